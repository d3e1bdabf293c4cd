/*
 * Byte-level checks and repairs of text, built around one UTF-8 validator: lossy_utf8 cuts out one
 * candidate sequence at a time and asks is_valid_utf8 about it, so both agree on what is
 * well-formed. No state is shared between calls. non_blank judges blankness through unicode_trim,
 * so wide spaces count as blank too.
 */
#include "core/strings.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "core/unicode.h"

namespace orvalo::core {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Runs of ASCII (most text) are passed over eight bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      // Copied instead of read through a cast pointer, as this position need not be aligned for a
      // 64-bit read.
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      const auto cc = static_cast<std::uint8_t>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Only the shortest form is accepted: C1 81 decodes to 0x41, below 0x80, so it is refused.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len && i + len <= s.size() && is_valid_utf8(s.substr(i, len))) {
      out.append(s, i, len);
      i += len;
    } else {
      // Only one byte is skipped, so the bytes after a bad lead are judged afresh: E2 82 41 gives
      // two replacement characters, then A.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

std::string error_body_excerpt(std::string_view body) {
  if (body.size() <= kErrorBodyLimit) return std::string(body);
  // body[end] is readable because the body is longer than the limit. With a three-byte character
  // at bytes 299 to 301, end moves from 300 to 299.
  std::size_t end = kErrorBodyLimit;
  // Back to the start of the sequence the limit falls in (continuation bytes are 10xxxxxx).
  while (end > 0 && (static_cast<std::uint8_t>(body[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{}… ({} bytes)", body.substr(0, end), body.size());
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || unicode_trim(*text).empty()) return std::nullopt;
  return text;
}

}  // namespace orvalo::core
