// Small UTF-8 text helpers of the speech engines: Unicode white space, lossy decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalo::speech_engines::text {

// The word marker of sentence-piece vocabularies, U+2581.
inline constexpr std::string_view kWordMarker = "\xE2\x96\x81";

// True for a code point with the Unicode White_Space property.
bool is_space(char32_t c);
// `s` without Unicode white space at both ends / at its end. Invalid UTF-8 is never trimmed.
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);
// `bytes` as UTF-8, every maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// `s` with every occurrence of `from` replaced by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

}  // namespace orvalo::speech_engines::text

namespace orvalo::speech_engines::text {

// Where UTF-8 validation failed: the index of the first bad byte and, when the input did not
// simply end inside a sequence, the length of the bad sequence.
struct Utf8Error {
  size_t valid_up_to = 0;
  std::optional<size_t> error_len;
};
// None when `s` is valid UTF-8.
std::optional<Utf8Error> utf8_error(std::string_view s);

}  // namespace orvalo::speech_engines::text
