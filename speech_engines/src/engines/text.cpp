/*
 * Reads UTF-8 one sequence at a time and builds white-space trimming, lossy repair and validation
 * on that single decoder. These callers walk the bytes and ask for a sequence length, where 0
 * means no valid sequence starts there and a separate prefix length says how many bytes the bad
 * part covers. Replacement compares raw bytes and needs no decoding. The trimming functions return
 * views into the caller's bytes, so those must outlive the result.
 */
#include "speech_engines/src/engines/text.h"

namespace orvalo::speech_engines::text {
namespace {

// Length of the valid UTF-8 sequence at `s[i]`, with its code point; 0 when invalid there.
// `valid_prefix` receives how many bytes form the longest valid start of a sequence.
size_t decode_at(std::string_view s, size_t i, char32_t* out, size_t* valid_prefix) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = b(i);
  *valid_prefix = 1;
  if (lead < 0x80) { *out = lead; return 1; }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) need = 1;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // Only the second byte has narrower bounds: below A0 after E0 would be an overlong form, above
    // 9F after ED a surrogate.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The lead byte gives its low bits and each later byte six more: E2 96 81 goes 0x2, 0x96,
  // 0x2581.
  char32_t cp = lead & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char c = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) return 0;
    cp = (cp << 6) | (c & 0x3F);
    *valid_prefix = k + 1;
  }
  *out = cp;
  return need + 1;
}

}  // namespace

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // Find the start of the last code point.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    char32_t cp = 0;
    size_t prefix = 0;
    size_t len = decode_at(s, start, &cp, &prefix);
    // The length must reach the end exactly: with a space followed by a stray 0x80, the step back
    // lands on the space, whose length 1 falls short, so trimming stops.
    if (len == 0 || start + len != s.size() || !is_space(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    char32_t cp = 0;
    size_t prefix = 0;
    size_t len = decode_at(s, 0, &cp, &prefix);
    if (len == 0 || !is_space(cp)) break;
    s.remove_prefix(len);
  }
  return trim_end(s);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    size_t prefix = 0;
    size_t len = decode_at(bytes, i, &cp, &prefix);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // The prefix is at least 1, so the loop moves on even at a bad lead byte.
      i += prefix;
    }
  }
  return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    // An empty `from` would match without advancing, so it counts as no match and the text comes
    // back unchanged.
    size_t hit = from.empty() ? std::string_view::npos : s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace orvalo::speech_engines::text

namespace orvalo::speech_engines::text {

std::optional<Utf8Error> utf8_error(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    size_t prefix = 0;
    size_t len = decode_at(s, i, &cp, &prefix);
    if (len == 0) {
      const unsigned char lead = static_cast<unsigned char>(s[i]);
      // E2 96 at the very end is cut off and gets no length, while a lone 80 there cannot start a
      // sequence and gets length 1.
      const bool cut_off = lead >= 0xC2 && lead <= 0xF4 && i + prefix == s.size();
      return Utf8Error{i, cut_off ? std::nullopt : std::optional<size_t>(prefix)};
    }
    i += len;
  }
  return std::nullopt;
}

}  // namespace orvalo::speech_engines::text
