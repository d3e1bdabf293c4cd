/*
 * Both public functions walk their input and share one path for anything past ASCII: decode_at
 * turns the bytes at the current index into a code point and reports how far to advance, and
 * append_code_point writes it as escapes. ascii_json copies ASCII untouched because its input is
 * already JSON, while js_string_literal also adds the quotes and escapes what would break them.
 * Malformed bytes never stop either one.
 */
#include "shell/json_text.h"

#include <cstdint>

namespace orvalo::shell {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_unit(std::string& out, std::uint32_t unit) {
  out += "\\u";
  out.push_back(kHex[(unit >> 12) & 15]);
  out.push_back(kHex[(unit >> 8) & 15]);
  out.push_back(kHex[(unit >> 4) & 15]);
  out.push_back(kHex[unit & 15]);
}

void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x10000) return append_unit(out, cp);
  // The pair is UTF-16 surrogates: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give d83d
  // and whose low ten bits 0x200 give de00.
  cp -= 0x10000;
  append_unit(out, 0xD800 + (cp >> 10));
  append_unit(out, 0xDC00 + (cp & 0x3FF));
}

// The code point of the well-formed UTF-8 sequence at text[i] (its lead byte past ASCII), and its
// length; U+FFFD and 1 for a byte that begins none.
std::uint32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t need = 0;
  std::uint32_t cp = 0, min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) need = 1, cp = lead & 0x1F, min = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) need = 2, cp = lead & 0x0F, min = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) need = 3, cp = lead & 0x07, min = 0x10000;
  // Every failing return leaves the length at 1, so the scan resumes at the very next byte and
  // swallows no valid text; a cut-off E2 82 at the end gives two U+FFFD.
  length = 1;
  if (need == 0 || i + need >= text.size()) return 0xFFFD;
  for (std::size_t k = 1; k <= need; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms, such as E0 80 80 for zero, and encoded surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  length = need + 1;
  return cp;
}

}  // namespace

std::string ascii_json(std::string_view json) {
  std::string out;
  out.reserve(json.size() + json.size() / 16);
  std::size_t i = 0;
  while (i < json.size()) {
    // The ASCII run up to the next byte past it goes in one copy.
    std::size_t run = i;
    while (run < json.size() && static_cast<unsigned char>(json[run]) < 0x80) ++run;
    out.append(json.data() + i, run - i);
    i = run;
    if (i >= json.size()) break;
    std::size_t length = 1;
    append_code_point(out, decode_at(json, i, length));
    i += length;
  }
  return out;
}

std::string js_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t length = 1;
      append_code_point(out, decode_at(text, i, length));
      i += length;
      continue;
    }
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      append_unit(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

}  // namespace orvalo::shell
