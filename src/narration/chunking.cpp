#include "narration/chunking.h"

#include <algorithm>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"

namespace orvalo::narration {
namespace {

namespace text = audio_toolkit::text;

// The length in bytes of the white-space character at `at`, or 0 when the character there is not
// white space (or `at` is the end).
std::size_t whitespace_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return 0;
  const auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return b == ' ' || (b >= 0x09 && b <= 0x0D) ? 1 : 0;
  const auto p = text::decode_at(s, at);
  return text::is_whitespace(p.value) ? p.length : 0;
}

// The length in bytes of the character that starts at `at` (< s.size()).
std::size_t char_length_at(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  return b < 0x80 ? 1 : text::decode_at(s, at).length;
}

// Calls `fn` with each piece of `whole` separated by `separator` (left to right, none overlapping).
template <typename Fn>
void for_each_split(std::string_view whole, std::string_view separator, Fn&& fn) {
  std::size_t begin = 0;
  while (true) {
    const auto at = whole.find(separator, begin);
    if (at == std::string_view::npos) {
      fn(whole.substr(begin));
      return;
    }
    fn(whole.substr(begin, at - begin));
    begin = at + separator.size();
  }
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for_each_split(s, from, [&, first = true](std::string_view part) mutable {
    if (!first) out += to;
    first = false;
    out += part;
  });
  s = std::move(out);
}

// The pieces of `s`: each ends after a line feed, or after a sentence mark followed by white space
// or the end of the text; together they are the whole text.
std::vector<std::string_view> pieces_of(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n' || ((c == '.' || c == '!' || c == '?') && (i + 1 == s.size() || whitespace_at(s, i + 1) > 0))) {
      pieces.push_back(s.substr(begin, i + 1 - begin));
      begin = i + 1;
    }
  }
  if (begin < s.size()) pieces.push_back(s.substr(begin));
  return pieces;
}

bool blank(std::string_view s) { return core::unicode_trim(s).empty(); }

// The quick-start cut of a first chunk: after the last clause mark at 45..90 followed by white
// space, else before the last white space at or before 75; npos when there is neither.
std::size_t quick_cut(std::string_view first) {
  std::size_t after_mark = std::string_view::npos;
  std::size_t before_space = std::string_view::npos;
  for (std::size_t i = 0; i < first.size();) {
    const std::size_t len = char_length_at(first, i);
    const std::string_view ch = first.substr(i, len);
    if (i >= 45 && i <= 90 && (ch == "," || ch == ";" || ch == ":" || ch == "\xE2\x80\x94") &&
        whitespace_at(first, i + len) > 0) {
      after_mark = i + len;
    }
    if (i <= 75 && whitespace_at(first, i) > 0) before_space = i;
    if (i > 90) break;
    i += len;
  }
  return after_mark != std::string_view::npos ? after_mark : before_space;
}

}  // namespace

std::string clean_text_for_reading(std::string_view input) {
  std::string s(input);
  replace_all(s, "\xEF\xBF\xBC", " ");
  replace_all(s, "\r\n", "\n");
  std::replace(s.begin(), s.end(), '\r', '\n');

  std::string out;
  out.reserve(s.size());
  for_each_split(s, "\n\n", [&](std::string_view paragraph) {
    std::string built;
    bool any = false;
    for_each_split(paragraph, "\n", [&](std::string_view raw) {
      const auto line = core::unicode_trim(raw);
      if (line.empty()) return;
      if (any) {
        if (built.ends_with('-')) built.pop_back();
        else built.push_back(' ');
      }
      built += line;
      any = true;
    });
    if (built.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += built;
  });
  return out;
}

std::vector<std::string> split_into_chunks(std::string_view s, std::span<const std::size_t> targets, std::size_t max) {
  std::vector<std::string> chunks;
  std::string buffer;
  auto flush = [&] {
    chunks.push_back(std::move(buffer));
    buffer.clear();
  };
  for (const auto piece : pieces_of(s)) {
    const std::size_t target =
        targets.empty() ? max : targets[std::min(chunks.size(), targets.size() - 1)];
    if (!buffer.empty() && buffer.size() + piece.size() > target) flush();
    if (piece.size() <= max) {
      buffer += piece;
      continue;
    }
    for (const auto word : text::split_whitespace(piece)) {
      if (!buffer.empty()) {
        if (buffer.size() + 1 + word.size() > max) flush();
        else buffer.push_back(' ');
      }
      buffer += word;
    }
  }
  if (!blank(buffer)) chunks.push_back(std::move(buffer));
  std::erase_if(chunks, [](const std::string& c) { return blank(c); });
  return chunks;
}

std::vector<std::string> chunk_text_for_speech(std::string_view s, bool quick_start) {
  if (!quick_start) return split_into_chunks(s, kCloudTargets, kCloudMax);
  auto chunks = split_into_chunks(s, kQuickTargets, kQuickMax);
  if (chunks.empty() || chunks.front().size() < kQuickCutFrom) return chunks;
  const std::string_view first = chunks.front();
  const std::size_t cut = quick_cut(first);
  if (cut == std::string_view::npos) return chunks;
  const auto tail = core::unicode_trim(first.substr(cut));
  const auto head = core::unicode_trim(first.substr(0, cut));
  // A cut that leaves either side empty would give an empty chunk: keep the chunk whole.
  if (tail.empty() || head.empty()) return chunks;
  std::string tail_text(tail), head_text(head);
  chunks.front() = std::move(head_text);
  chunks.insert(chunks.begin() + 1, std::move(tail_text));
  return chunks;
}

}  // namespace orvalo::narration
