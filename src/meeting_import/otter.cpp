#include "meeting_import/otter.h"

#include <charconv>
#include <map>
#include <vector>

#include "audio_toolkit/text/unicode.h"
#include "meeting_import/import_date.h"

namespace orvalo::meeting_import {

namespace {

namespace text = ::orvalo::audio_toolkit::text;

constexpr std::size_t kMaxSpeakerNameBytes = 80;
constexpr std::size_t kMaxTitleBytes = 120;

// Lines split at line feeds, a carriage return before a line feed removed; a final line feed
// makes no extra empty line.
std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (end < content.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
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
  std::optional<text::CodePoint> last_space;
  for (const auto& cp : text::decode(t)) {
    if (text::is_whitespace(cp.value)) last_space = cp;
  }
  if (!last_space) return std::nullopt;
  const std::string_view name = text::trim(t.substr(0, last_space->offset));
  if (name.empty() || name.size() > kMaxSpeakerNameBytes) return std::nullopt;
  const std::string_view time = text::trim(t.substr(last_space->offset + last_space->length));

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
  std::vector<std::string> header_lines;
  std::vector<ImportedSegment> segments;
  std::map<std::string, std::string> labels;         // name as written -> label
  std::map<std::string, std::string> speaker_names;  // "them:<n>" -> name
  std::uint32_t others = 0;

  struct Open {
    std::string label;
    std::int64_t start_ms;
    std::string text;
  };
  std::optional<Open> current;

  void close() {
    if (!current) return;
    std::string_view body = text::trim(current->text);
    if (!body.empty()) segments.push_back({current->label, std::string(body), current->start_ms});
    current.reset();
  }

  std::string label_for(const std::string& name) {
    if (auto found = labels.find(name); found != labels.end()) return found->second;
    std::string label;
    if (self) {
      const std::string n = text::to_lower(name);
      if (n == *self || n == first_word(*self) || first_word(n) == *self) label = "you";
    }
    if (label.empty()) {
      ++others;
      label = "them:" + std::to_string(others);
      speaker_names[label] = name;
    }
    labels[name] = label;
    return label;
  }
};

}  // namespace

std::optional<ImportedMeeting> parse_otter_txt(std::string_view title_hint, std::string_view content,
                                               const std::optional<std::string>& self_name, const core::Clock& clock) {
  Parser p;
  if (self_name) {
    std::string s = text::to_lower(text::trim(*self_name));
    if (!s.empty()) p.self = std::move(s);
  }

  for (std::string_view line : split_lines(content)) {
    const std::string_view t = text::trim(line);
    if (auto speaker = speaker_line(t)) {
      p.close();
      p.current = Parser::Open{p.label_for(speaker->name), speaker->start_ms, {}};
      continue;
    }
    if (t.empty()) continue;
    if (p.current) {
      if (!p.current->text.empty()) p.current->text += ' ';
      p.current->text += t;
    } else {
      p.header_lines.emplace_back(t);
    }
  }
  p.close();
  if (p.segments.empty()) return std::nullopt;

  ImportedMeeting meeting;
  meeting.id = std::string(title_hint);
  meeting.title = !p.header_lines.empty() && p.header_lines.front().size() <= kMaxTitleBytes ? p.header_lines.front()
                                                                                             : std::string(title_hint);
  std::optional<std::int64_t> started;
  for (const std::string& header : p.header_lines) {
    const std::size_t marker = header.find("Recorded on:");
    if (marker == std::string::npos) continue;
    started = parse_import_date(std::string_view(header).substr(marker + std::string_view("Recorded on:").size()));
    if (started) break;
  }
  meeting.started_at = started ? *started : clock.now_unix_ms();
  meeting.segments = std::move(p.segments);
  meeting.speaker_names = std::move(p.speaker_names);
  return meeting;
}

}  // namespace orvalo::meeting_import
