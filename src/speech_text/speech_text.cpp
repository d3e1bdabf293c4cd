/*
 * Reduces Markdown to text a voice can read, and cuts a growing buffer into such pieces.
 * take_speech_segments looks for the next cut in the raw buffer (a fence, a sentence end, an
 * overlong run or a first clause) and passes what lies before it through speakable_text. That
 * function goes line by line: block markup is stripped first, then inline markup, and a last pass
 * settles the white space. Inline markup is judged within one segment, while the ``` state lives
 * in the SpeechSegmenter and carries over between calls. Pieces are fed, segments taken as often
 * as wanted, and finish_speech_segments flushes the remainder.
 */
#include "speech_text/speech_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>

namespace orvalo::speech_text {
namespace {

constexpr std::string_view kFence = "```";
// A buffer longer than this many bytes without a sentence end is cut at a space instead.
constexpr std::size_t kLongCut = 320;
// Byte offsets, both inclusive, between which the first segment may break at a clause; a comma at
// offset 10 is passed over.
constexpr std::size_t kClauseFrom = 28;
constexpr std::size_t kClauseTo = 120;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_left_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  return s;
}

// Byte length of the UTF-8 character starting at `i` (1 for an ill-formed byte).
std::size_t char_len(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xE2 >> 4 is 0xE, so three bytes. Anything that cannot lead
  // counts as one, so callers always move forward.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A character cut off by the end of the text counts as single bytes, which keeps callers inside
  // the view.
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// Whether the character ending just before `end` is a letter or digit of any script.
bool alnum_before(std::string_view s, std::size_t end) {
  if (end == 0) return false;
  // Steps back over at most three continuation bytes, the most a UTF-8 character has, to find
  // where the last character starts.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::int32_t i = static_cast<std::int32_t>(start);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(end), c);
  // U8_NEXT yields a negative value for ill-formed input, which therefore counts as neither letter
  // nor digit.
  return c >= 0 && u_isalnum(c);
}

bool alnum_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return false;
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(s.size()), c);
  return c >= 0 && u_isalnum(c);
}

// A rule or table separator: only * - : = _ | besides white space, and at least one of them.
bool is_rule_line(std::string_view line) {
  // Keeps a blank line from passing as a separator: it has no forbidden character, but no mark
  // either.
  bool any = false;
  for (char c : line) {
    if (is_ascii_space(c)) continue;
    if (c == '*' || c == '-' || c == ':' || c == '=' || c == '_' || c == '|') any = true;
    else return false;
  }
  return any;
}

// Strips the marks in the order they nest at the start of a trimmed line: heading, quotes, one
// list marker, task box. "> - [x] done" becomes "done".
std::string_view strip_block_markup(std::string_view line) {
  while (!line.empty() && line.front() == '#') line.remove_prefix(1);
  line = trim_left_ascii(line);
  while (!line.empty() && line.front() == '>') line = trim_left_ascii(line.substr(1));
  if (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ ")) {
    line.remove_prefix(2);
  } else if (line.starts_with("\xE2\x80\xA2 ")) {
    // The bullet U+2022 takes three bytes in UTF-8, and the space is the fourth.
    line.remove_prefix(4);
  } else {
    // Counts up to four digits so that a fourth one rules the marker out: "12. Mix" loses its
    // number, while "2024. Then" keeps it.
    std::size_t digits = 0;
    while (digits < line.size() && digits < 4 && is_digit(line[digits])) ++digits;
    if (digits >= 1 && digits <= 3 && line.size() >= digits + 2 && (line[digits] == '.' || line[digits] == ')') &&
        line[digits + 1] == ' ')
      line.remove_prefix(digits + 2);
  }
  if (line.size() >= 4 && (line.starts_with("[ ] ") || line.starts_with("[x] ") || line.starts_with("[X] ")))
    line.remove_prefix(4);
  return line;
}

// Takes the text between "<" and ">", which must not be empty because front() is read. Attributes
// are accepted after "a " and "img " and whatever begins with "br"; other tags may hold no space,
// so the "<" in "x < y > z" stays.
bool is_html_tag(std::string_view inner) {
  if (inner.starts_with("a ") || inner.starts_with("img ") || inner.starts_with("br")) return true;
  if (!is_ascii_letter(inner.front()) && inner.front() != '/') return false;
  for (char c : inner)
    if (c == ' ') return false;
  return true;
}

// One pass from left to right over a single line. Each branch moves `i` past what it handled, so
// the loop ends; the marks are all ASCII and cannot match inside a multi-byte character.
std::string rewrite_inline(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '!' && i + 1 < line.size() && line[i + 1] == '[') {
      if (auto link = markdown_link_at(line, i + 1)) {
        out += link->first;
        i = link->second;
      } else {
        ++i;  // the "!" goes; the "[" is handled on its own
      }
      continue;
    }
    if (c == '[') {
      if (auto link = markdown_link_at(line, i)) {
        out += link->first;
        i = link->second;
      } else {
        out += '[';
        ++i;
      }
      continue;
    }
    if (c == '<') {
      const auto close = line.find('>', i + 1);
      if (close != std::string_view::npos && close > i + 1 && is_html_tag(line.substr(i + 1, close - i - 1))) {
        // A space, not nothing, so that "one<br>two" does not fuse into one word; final_pass
        // collapses any surplus.
        out += ' ';
        i = close + 1;
      } else {
        out += '<';
        ++i;
      }
      continue;
    }
    if (c == '_') {
      // An underscore between two letters or digits belongs to a name: "snake_case" keeps it,
      // "_word_" loses both. The test reads the source line, so marks already dropped from `out`
      // do not affect it.
      if (alnum_before(line, i) && alnum_at(line, i + 1)) out += '_';
      ++i;
      continue;
    }
    if (c == '*' || c == '`') {
      ++i;
      continue;
    }
    if (c == '|') {
      // The bar becomes a space so that neighbouring table cells stay separate words.
      out += ' ';
      ++i;
      continue;
    }
    if (c == '~' && i + 1 < line.size() && line[i + 1] == '~') {
      i += 2;
      continue;
    }
    const auto n = char_len(line, i);
    out.append(line.substr(i, n));
    i += n;
  }
  return out;
}

// Trailing spaces before a line feed go, a line feed after a line feed goes, other white-space
// runs become one space (none right after a line feed); then the whole is trimmed.
std::string final_pass(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A space is held back until a visible character follows, so a run before a line feed or at the
  // end is never written.
  bool pending_space = false;
  for (char c : text) {
    if (c == '\n') {
      pending_space = false;
      while (!out.empty() && out.back() == ' ') out.pop_back();
      if (!out.empty() && out.back() == '\n') continue;
      out += '\n';
    } else if (is_ascii_space(c)) {
      pending_space = true;
    } else {
      if (pending_space && !out.empty() && out.back() != '\n') out += ' ';
      pending_space = false;
      out += c;
    }
  }
  return std::string(trim_ascii(out));
}

// Where a sentence, line or long-run cut falls in `buf`, or npos.
std::size_t sentence_cut(std::string_view buf, bool final) {
  std::size_t i = 0;
  while (i < buf.size()) {
    const char c = buf[i];
    // A line feed ends a segment even without punctuation, but one at offset 0 has nothing before
    // it to cut off.
    if (c == '\n' && i > 0) return i;
    if (c == '.' || c == '!' || c == '?') {
      // Takes closing marks along with the terminator, so that in `"Stop!" he said` the cut falls
      // after the quote.
      std::size_t q = i + 1;
      while (q < buf.size()) {
        const char t = buf[q];
        if (t == '!' || t == '"' || t == '\'' || t == ')' || t == '.' || t == '?' || t == ']') ++q;
        else break;
      }
      // The next piece may continue the run or the number ("3." may become "3.14"), so a
      // terminator at the end of the buffer waits unless this is the final call.
      if (q >= buf.size()) return final ? q : std::string_view::npos;
      if (is_ascii_space(buf[q])) return q;
      // No white space follows, as in "3.14", so this is no sentence end; the scan goes on behind
      // the run.
      i = q;
      continue;
    }
    ++i;
  }
  return std::string_view::npos;
}

// An early clause break for the first segment: the offset to cut at, or npos (wait for more).
std::size_t clause_cut(std::string_view buf) {
  // Advances by whole characters, so a returned offset never splits one. Past kClauseTo the search
  // gives up, and the first segment waits for a sentence end or the long cut.
  std::size_t o = 0;
  while (o < buf.size() && o <= kClauseTo) {
    if (o >= kClauseFrom) {
      const char c = buf[o];
      if ((c == ',' || c == ';' || c == ':') && o + 1 < buf.size() && buf[o + 1] == ' ') {
        // The mark stays with the first segment, hence o + 1. Reading o - 1 is fine because `o` is
        // at least kClauseFrom here.
        if (!is_digit(buf[o - 1])) return o + 1;
        std::size_t k = o + 2;
        while (k < buf.size() && (buf[k] == ' ' || buf[k] == '\t')) ++k;
        // After a digit the next number may still be on its way: wait rather than cut inside it.
        if (k >= buf.size()) return std::string_view::npos;
        // Between two numbers, as in "10, 20", there is no break and the scan continues.
        if (!is_digit(buf[k])) return o + 1;
      }
      if (c == ' ' && (buf.substr(o + 1).starts_with("\xE2\x80\x94 ") || buf.substr(o + 1).starts_with("\xE2\x80\x93 ")))
        return o;
    }
    o += char_len(buf, o);
  }
  return std::string_view::npos;
}

// Keeps only a trailing run of up to two backticks: the rest of an open code block is never spoken.
void drop_open_code(std::string& buffer) {
  // A closing fence can arrive split over two pieces, "``" and then "`". Dropping those backticks
  // would hide it and leave the segmenter inside the block.
  std::size_t keep = 0;
  while (keep < 2 && keep < buffer.size() && buffer[buffer.size() - 1 - keep] == '`') ++keep;
  buffer.erase(0, buffer.size() - keep);
}

}  // namespace

std::optional<std::pair<std::string, std::size_t>> markdown_link_at(std::string_view text, std::size_t open) {
  if (open >= text.size() || text[open] != '[') return std::nullopt;
  // The first "]" and the first ")" after it end the parts, so "[a](b) c" with `open` 0 gives "a"
  // and offset 6. A link still lacking its ")" is none.
  const auto close = text.find(']', open + 1);
  if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != '(') return std::nullopt;
  const auto end = text.find(')', close + 2);
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(text.substr(open + 1, close - open - 1)), end + 1};
}

std::string speakable_text(std::string_view text) {
  std::string out;
  bool in_fence = false;
  std::size_t start = 0;
  // The test is <= so that the empty line after a final line feed gets its turn; start = end + 1
  // then passes the size and ends the loop.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    start = end + 1;

    const auto trimmed = trim_ascii(line);
    // A fence line is dropped whole, with any language name after the marks, and toggles the
    // state.
    if (trimmed.starts_with(kFence) || trimmed.starts_with("~~~")) {
      in_fence = !in_fence;
      continue;
    }
    if (in_fence) continue;
    // Tested before the block markup is stripped, since "- - -" would otherwise lose its first
    // mark as a list marker. The separator ends the paragraph.
    if (is_rule_line(trimmed)) {
      out += '\n';
      continue;
    }
    const auto rewritten = rewrite_inline(strip_block_markup(trimmed));
    const auto piece = trim_ascii(rewritten);
    // Lines join with a space, and a line with nothing left to say ends the paragraph: "a\nb\n\nc"
    // becomes "a b", a line feed, then "c".
    if (!piece.empty()) {
      if (!out.empty() && out.back() != '\n') out += ' ';
      out += piece;
    } else if (!out.empty() && out.back() != '\n') {
      out += '\n';
    }
  }
  return final_pass(out);
}

void feed(SpeechSegmenter& segmenter, std::string_view piece) {
  segmenter.full_text += piece;
  segmenter.buffer += piece;
}

std::vector<std::string> take_speech_segments(SpeechSegmenter& s, bool final) {
  std::vector<std::string> out;
  // Each turn that does not break removes at least one byte from the buffer, so the loop ends.
  for (;;) {
    if (s.in_code_block) {
      const auto fence = s.buffer.find(kFence);
      if (fence == std::string::npos) {
        drop_open_code(s.buffer);
        break;
      }
      s.buffer.erase(0, fence + kFence.size());
      s.in_code_block = false;
    }

    std::string segment;
    // False for text in front of a fence: it is returned but does not set first_segment_done, so
    // an early clause break stays possible afterwards.
    bool counts = true;
    // The fence is sought before any sentence end, so the code never reaches sentence_cut. "Run
    // this: ```ls``` Done. " gives "Run this:", skips "ls", then gives "Done.".
    if (const auto fence = s.buffer.find(kFence); fence != std::string::npos) {
      segment = s.buffer.substr(0, fence);
      s.buffer.erase(0, fence + kFence.size());
      s.in_code_block = true;
      counts = false;
    } else {
      std::string_view buf = s.buffer;
      std::size_t cut = sentence_cut(buf, final);
      std::size_t rest = cut;
      if (cut == std::string_view::npos && buf.size() > kLongCut) {
        // Cuts at the last space within the first kLongCut bytes and leaves that space out of both
        // parts. Without a space the run keeps growing rather than being split inside a word.
        const auto space = buf.substr(0, kLongCut).rfind(' ');
        if (space != std::string_view::npos) {
          cut = space;
          rest = space + 1;
        }
      }
      if (cut == std::string_view::npos) {
        // Clause breaks serve the first segment alone; later ones wait for a sentence end, a fence
        // or the long cut.
        if (s.first_segment_done) break;
        cut = rest = clause_cut(buf);
        if (cut == std::string_view::npos) break;
      }
      segment = s.buffer.substr(0, cut);
      const auto tail = trim_left_ascii(std::string_view(s.buffer).substr(rest));
      // `tail` points into the buffer, so a new string is built from it before the buffer is
      // replaced.
      s.buffer = std::string(tail);
    }
    if (!counts) s.buffer = std::string(trim_left_ascii(s.buffer));

    auto spoken = speakable_text(segment);
    // A segment of mere markup, such as "---", leaves nothing to speak and does not count as the
    // first one.
    if (!trim_ascii(spoken).empty()) {
      out.push_back(std::move(spoken));
      if (counts) s.first_segment_done = true;
    }
  }
  return out;
}

std::vector<std::string> finish_speech_segments(SpeechSegmenter& s) {
  auto out = take_speech_segments(s, true);
  // What is left here has no cut in it, typically a last sentence without its full stop.
  const std::string rest = std::move(s.buffer);
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  s.buffer.clear();
  if (!s.in_code_block) {
    auto spoken = speakable_text(rest);
    if (!spoken.empty()) out.push_back(std::move(spoken));
  }
  s.in_code_block = false;
  return out;
}

std::expected<std::vector<std::string>, std::string> finish_speech_segments(
    core::PoisonableMutex<SpeechSegmenter>::Guard& locked) {
  if (locked.poisoned()) return std::unexpected(std::string("speech segmenter lock poisoned"));
  return finish_speech_segments(*locked);
}

}  // namespace orvalo::speech_text
