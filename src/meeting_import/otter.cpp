#include "meeting_import/otter.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "meeting_import/content_id.h"
#include "meeting_import/import_date.h"

namespace orvalo::meeting_import {

namespace {

namespace text = ::orvalo::audio_toolkit::text;

constexpr std::size_t kMaxSpeakerNameBytes = 80;
constexpr std::size_t kMaxTitleBytes = 120;
// The readable part of an id: the file stem, cut to this many characters (ids stay under 200 bytes).
constexpr std::size_t kMaxIdStemChars = 40;

// Calls `visit` with each line, split at line feeds, a carriage return before a line feed
// removed; a final line feed makes no extra empty line. Nothing is held besides the text itself.
template <typename Visit>
void for_each_line(std::string_view content, Visit visit) {
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (end < content.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
    start = end + 1;
  }
}

// A decimal 64-bit integer with an optional sign, nothing else.
std::optional<std::int64_t> strict_integer(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (s.front() == '+') s.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

struct SpeakerLine {
  std::string name;
  std::int64_t start_ms;
};

// "<name> <time>": split at the last white-space character; a name of 1 to 80 bytes; a time
// of two or three integers joined by ":" (no bounds: "0:75" is 75 s). A time too large for
// 64-bit milliseconds makes the line ordinary text.
std::optional<SpeakerLine> speaker_line(std::string_view t) {
  // Code points one at a time: a line may be megabytes long, its decoded form many times that.
  std::optional<text::CodePoint> last_space;
  for (std::size_t i = 0; i < t.size();) {
    const text::CodePoint cp = text::decode_at(t, i);
    if (text::is_whitespace(cp.value)) last_space = cp;
    i += cp.length;
  }
  if (!last_space) return std::nullopt;
  const std::string_view name = core::unicode_trim(t.substr(0, last_space->offset));
  if (name.empty() || name.size() > kMaxSpeakerNameBytes) return std::nullopt;
  const std::string_view time = core::unicode_trim(t.substr(last_space->offset + last_space->length));

  std::vector<std::int64_t> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = time.find(':', start);
    auto piece = strict_integer(time.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (!piece) return std::nullopt;
    pieces.push_back(*piece);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;

  std::int64_t seconds = 0;
  for (std::int64_t piece : pieces) {
    if (__builtin_mul_overflow(seconds, std::int64_t{60}, &seconds) || __builtin_add_overflow(seconds, piece, &seconds)) {
      return std::nullopt;
    }
  }
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms)) return std::nullopt;
  return SpeakerLine{std::string(name), ms};
}

std::string_view first_word(std::string_view s) {
  auto words = text::split_whitespace(s);
  return words.empty() ? std::string_view{} : words.front();
}

struct Parser {
  std::optional<std::string> self;  // trimmed and lower-cased, none when blank
  // Of the lines before the first turn only the first (the title) and the first date are kept.
  std::optional<std::string> first_header;
  std::optional<std::int64_t> started;
  std::vector<ImportedSegment> segments;
  // Each name as written, once, with its number: 0 for the user ("you"), n for "them:<n>". The
  // labels and the speaker names are made from it at the end, so that a transcript of many
  // speakers holds each name once while it is read.
  std::unordered_map<std::string, std::uint32_t> numbers;
  std::uint32_t others = 0;

  struct Open {
    std::string label;
    std::int64_t start_ms;
    std::string text;
  };
  std::optional<Open> current;
  std::size_t max_segments = SIZE_MAX;
  std::size_t max_speakers = SIZE_MAX;
  bool too_many = false;           // a turn past max_segments was met
  bool too_many_speakers = false;  // a name past max_speakers was met

  void close() {
    if (!current) return;
    std::string_view body = core::unicode_trim(current->text);
    if (!body.empty()) {
      if (segments.size() == max_segments) {
        too_many = true;
      } else {
        segments.push_back({current->label, std::string(body), current->start_ms});
      }
    }
    current.reset();
  }

  static std::string label_of(std::uint32_t number) { return number == 0 ? "you" : "them:" + std::to_string(number); }

  std::string label_for(std::string&& name) {
    if (auto found = numbers.find(name); found != numbers.end()) return label_of(found->second);
    if (numbers.size() == max_speakers) {
      too_many_speakers = true;
      return {};
    }
    std::uint32_t number = 0;
    bool you = false;
    if (self) {
      const std::string n = text::to_lower(name);
      you = n == *self || n == first_word(*self) || first_word(n) == *self;
    }
    if (!you) number = ++others;
    numbers.emplace(std::move(name), number);
    return label_of(number);
  }

  // "them:<n>" -> name for every other speaker; the names are moved out.
  std::map<std::string, std::string> take_speaker_names() {
    std::map<std::string, std::string> names;
    while (!numbers.empty()) {
      auto node = numbers.extract(numbers.begin());
      if (node.mapped() != 0) names.emplace(label_of(node.mapped()), std::move(node.key()));
    }
    return names;
  }
};

}  // namespace

std::optional<ImportedMeeting> parse_otter_txt(std::string_view title_hint, std::string_view content,
                                               const std::optional<std::string>& self_name, const core::Clock& clock) {
  return *parse_otter_transcript(title_hint, content, self_name, clock, SIZE_MAX, SIZE_MAX);
}

std::expected<std::optional<ImportedMeeting>, std::string> parse_otter_transcript(
    std::string_view title_hint, std::string_view content, const std::optional<std::string>& self_name,
    const core::Clock& clock, std::size_t max_segments, std::size_t max_speakers) {
  Parser p;
  p.max_segments = max_segments;
  p.max_speakers = max_speakers;
  if (self_name) {
    std::string s = text::to_lower(core::unicode_trim(*self_name));
    if (!s.empty()) p.self = std::move(s);
  }

  constexpr std::string_view kRecordedOn = "Recorded on:";
  for_each_line(content, [&](std::string_view line) {
    if (p.too_many || p.too_many_speakers) return;
    const std::string_view t = core::unicode_trim(line);
    if (auto speaker = speaker_line(t)) {
      p.close();
      std::string label = p.label_for(std::move(speaker->name));
      if (p.too_many_speakers) return;
      p.current = Parser::Open{std::move(label), speaker->start_ms, {}};
      return;
    }
    if (t.empty()) return;
    if (p.current) {
      if (!p.current->text.empty()) p.current->text += ' ';
      p.current->text += t;
      return;
    }
    if (!p.first_header) p.first_header = std::string(t);
    if (!p.started) {
      if (const std::size_t marker = t.find(kRecordedOn); marker != std::string_view::npos)
        p.started = parse_import_date(t.substr(marker + kRecordedOn.size()));
    }
  });
  p.close();
  if (p.too_many) return std::unexpected("more than " + std::to_string(max_segments) + " turns");
  if (p.too_many_speakers) return std::unexpected("more than " + std::to_string(max_speakers) + " speakers");
  if (p.segments.empty()) return std::nullopt;

  ImportedMeeting meeting;
  // Exports name their files after the meeting's title, so a recurring meeting gives the same
  // file name in every export: the transcript itself tells the meetings apart.
  meeting.id = content_id(text::first_chars(title_hint, kMaxIdStemChars), {title_hint, content});
  meeting.earlier_id = std::string(title_hint);
  meeting.title = p.first_header && p.first_header->size() <= kMaxTitleBytes ? *p.first_header : std::string(title_hint);
  meeting.started_at = p.started ? *p.started : clock.now_unix_ms();
  meeting.segments = std::move(p.segments);
  meeting.speaker_names = p.take_speaker_names();
  return meeting;
}

}  // namespace orvalo::meeting_import
