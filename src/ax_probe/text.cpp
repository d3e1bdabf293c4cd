/*
 * Turns accessibility values into the strings the probe stores, compares and prints. Shortening
 * and quoting walk the text by code point through one helper, so a cut never lands inside a UTF-8
 * sequence and malformed bytes count as characters too. Clipping and quoting are separate steps,
 * and where both are wanted the clipping comes first.
 */
#include "ax_probe/text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvalo::ax_probe {
namespace {

constexpr std::size_t kArrayElements = 12;
constexpr std::size_t kTitleListLimit = 50;

bool printable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buf, static_cast<std::size_t>(len));
}

// Calls `f` with each code point of `text` (an invalid sequence as U+FFFD).
template <typename F>
void each_code_point(std::string_view text, F f) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves `i` past the sequence and gives a negative code for a malformed one. `f` then
    // gets U+FFFD together with the original bytes, which lets it tell a replaced sequence from a
    // real U+FFFD.
    U8_NEXT(s, i, length, c);
    if (c < 0) c = 0xFFFD;
    f(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

std::string number_text(double v) {
  if (!std::isfinite(v)) return fmt::format("{}", v);
  if (std::trunc(v) != v) return fmt::format("{:.3f}", v);
  // Whole numbers outside the 64-bit range are written in full rather than converted.
  if (v < -9.2e18 || v > 9.2e18) return fmt::format("{:.0f}", v);
  // The range check above keeps this conversion defined. 3.0 gives "3", while 2.5 has left earlier
  // as "2.500".
  return fmt::format("{}", static_cast<std::int64_t>(v));
}

}  // namespace

std::optional<std::string> ax_value_text(const platform::AxValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* b = std::get_if<bool>(&value)) return std::string(*b ? "true" : "false");
  if (const auto* d = std::get_if<double>(&value)) return number_text(*d);
  if (const auto* array = std::get_if<platform::AxTextArray>(&value)) {
    std::string out;
    bool any = false;
    // The limit counts positions, missing elements included: when the first twelve are missing, a
    // text in the thirteenth is not reached and the result is none.
    for (std::size_t i = 0; i < array->size() && i < kArrayElements; ++i) {
      if (!(*array)[i]) continue;
      if (any) out += ' ';
      out += *(*array)[i];
      // Kept apart from `out.empty()` so that an array holding only an empty text gives "" rather
      // than none.
      any = true;
    }
    if (any) return out;
  }
  return std::nullopt;
}

std::string clip_text(std::string_view text, std::size_t limit) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  std::size_t count = 0;
  std::size_t cut = escaped.size();  // byte offset after limit - 1 characters
  each_code_point(escaped, [&](UChar32, std::string_view piece) {
    ++count;
    // With limit 5, "abcdefg" sets the cut after "d" and ends as "abcd…", five characters in all;
    // "abcde" is returned whole.
    if (limit > 0 && count == limit - 1) cut = static_cast<std::size_t>(piece.data() + piece.size() - escaped.data());
  });
  if (count <= limit) return escaped;
  // For these limits the lambda never sets a useful cut, so the result is the ellipsis alone.
  if (limit <= 1) cut = 0;
  return escaped.substr(0, cut) + "…";
}

std::string quoted_form(std::string_view text) {
  std::string out = "\"";
  each_code_point(text, [&](UChar32 c, std::string_view piece) {
    switch (c) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\t': out += "\\t"; return;
      case '\r': out += "\\r"; return;
      case '\n': out += "\\n"; return;
      case 0: out += "\\0"; return;
      default: break;
    }
    if (!printable(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else if (c == 0xFFFD && piece != "\xEF\xBF\xBD") {
      // `piece` still holds the malformed bytes, so the mark is written from the code point
      // instead of being copied.
      append_utf8(out, c);
    } else {
      out.append(piece);
    }
  });
  out += '"';
  return out;
}

std::string quoted_title_list(const std::vector<std::string>& titles) {
  std::string out;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (i) out += ", ";
    // The limit does not count the quotes and escapes that quoted_form adds afterwards.
    out += quoted_form(clip_text(titles[i], kTitleListLimit));
  }
  return out;
}

}  // namespace orvalo::ax_probe
