/*
 * White space is recognised by comparing raw bytes with a fixed table, while ICU lower-cases
 * non-ASCII text and steps over the other characters. The trims and the split return views into
 * the caller's text, which must outlive them. unicode_space_at looks forward from a position and
 * space_before looks back from one; both give a byte length, and a length of 0 ends the trim
 * loops.
 */
#include "core/unicode.h"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace orvalo::core {
namespace {

// The white-space characters past ASCII, as their UTF-8 bytes. Each begins with a lead byte,
// which no UTF-8 decoding ever takes as part of the character before it: matching these bytes
// at any position, also from the end, finds exactly the characters a forward decoding finds.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The length of the white-space character that ends at byte `end`, else 0.
std::size_t space_before(std::string_view text, std::size_t end) {
  // Stops unicode_trim_end when the whole text was white space.
  if (end == 0) return 0;
  const auto last = static_cast<unsigned char>(text[end - 1]);
  if (last < 0x80) return ascii_space(last) ? 1 : 0;
  const std::string_view head = text.substr(0, end);
  for (std::string_view wide : kWideSpaces)
    if (head.ends_with(wide)) return wide.size();
  return 0;
}

// The length of the (possibly ill-formed) character at `i`.
std::size_t char_at(std::string_view text, std::size_t i) {
  std::int32_t at = static_cast<std::int32_t>(i);
  UChar32 cp = 0;
  // U8_NEXT moves on by at least one byte even on an ill-formed sequence, so the loop in
  // unicode_split cannot stall. It needs i to be below text.size().
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()), cp);
  return static_cast<std::size_t>(at) - i;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  // An ICU failure is not reported: the caller gets the text back in its original case.
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can lengthen text: U+0130 takes two bytes, its lower-case form (i and U+0307)
  // three.
  std::string out(text.size() * 3 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU calls return at once when status already holds a failure, so the overflow of the first
    // pass must be cleared before the second.
    status = U_ZERO_ERROR;
    const std::int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                                                text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow n is the full length needed; the extra byte leaves room for the terminating
      // NUL.
      out.resize(static_cast<std::size_t>(n) + 1);
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

std::size_t unicode_space_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return ascii_space(c) ? 1 : 0;
  const std::string_view rest = text.substr(at);
  for (std::string_view wide : kWideSpaces)
    if (rest.starts_with(wide)) return wide.size();
  return 0;
}

std::string_view unicode_trim_start(std::string_view text) {
  std::size_t begin = 0;
  while (const std::size_t n = unicode_space_at(text, begin)) begin += n;
  return text.substr(begin);
}

std::string_view unicode_trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (const std::size_t n = space_before(text, end)) end -= n;
  return text.substr(0, end);
}

std::string_view unicode_trim(std::string_view text) { return unicode_trim_end(unicode_trim_start(text)); }

std::vector<std::string_view> unicode_split(std::string_view text) {
  std::vector<std::string_view> pieces;
  // npos means that no piece is open. For " ab c", start becomes 1, "ab" is pushed at the space at
  // 3, and start becomes 4.
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t space = unicode_space_at(text, i);
    if (space) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
      i += space;
    } else {
      if (start == std::string_view::npos) start = i;
      i += char_at(text, i);
    }
  }
  // A piece that runs to the end of the text has no space after it to close it.
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace orvalo::core
