#include "meeting_import/granola_csv.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "audio_toolkit/text/unicode.h"
#include "core/strings.h"
#include "meeting_import/content_id.h"
#include "meeting_import/import_date.h"

namespace orvalo::meeting_import {

std::string os_error_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

std::expected<std::size_t, std::string> FileSource::read(char* buffer, std::size_t size) {
  const std::size_t n = std::fread(buffer, 1, size, file_);
  if (n == 0 && std::ferror(file_)) return std::unexpected(os_error_text(errno ? errno : EIO));
  return n;
}

namespace {

namespace text = ::orvalo::audio_toolkit::text;

constexpr std::size_t kMaxRecordBytes = 64u << 20;
constexpr std::size_t kMaxTitleChars = 120;

// RFC 4180 records over a byte source: comma-separated fields, double-quoted fields holding
// commas, line breaks and doubled quotes; records end at LF, CR LF or CR; blank lines are
// skipped. Text after a closing quote joins the field (lenient, as common readers are).
class CsvReader {
 public:
  explicit CsvReader(ByteSource& source) : source_(source) {}

  enum class Status { Record, End, Failed };

  // The next record into `fields`; Failed with error() set on a read failure, an oversized record
  // or a quote still open at the end of the file (unclosed_quote() then holds).
  Status next(std::vector<std::string>& fields) {
    while (true) {
      fields.clear();
      record_line_ = line_;
      std::size_t bytes = 0;
      std::string field;
      bool any = false;       // anything at all in this record (a blank line has nothing)
      bool quoted = false;    // inside quotes
      bool after_quote = false;
      while (true) {
        auto c = get();
        if (!c) {
          if (!error_.empty()) return Status::Failed;
          if (quoted) {
            // Everything after the quote would be one field: the file is not what it claims.
            unclosed_quote_ = true;
            error_ = "unclosed quote in the record starting on line " + std::to_string(record_line_);
            return Status::Failed;
          }
          if (!any) return Status::End;
          fields.push_back(std::move(field));
          return Status::Record;
        }
        if (++bytes > kMaxRecordBytes) {
          error_ = "record larger than 64 MiB";
          return Status::Failed;
        }
        const char ch = *c;
        if (quoted) {
          if (ch == '"') {
            auto peeked = peek();
            if (!peeked && !error_.empty()) return Status::Failed;
            if (peeked && *peeked == '"') {
              get();
              ++bytes;
              field += '"';
            } else {
              quoted = false;
              after_quote = true;
            }
          } else {
            field += ch;
          }
          continue;
        }
        if (ch == ',') {
          any = true;
          fields.push_back(std::move(field));
          field.clear();
          after_quote = false;
          continue;
        }
        if (ch == '\n' || ch == '\r') {
          if (ch == '\r') {
            auto peeked = peek();
            if (!peeked && !error_.empty()) return Status::Failed;
            if (peeked && *peeked == '\n') get();
          }
          if (!any) break;  // blank line: start over
          fields.push_back(std::move(field));
          return Status::Record;
        }
        any = true;
        if (ch == '"' && field.empty() && !after_quote) {
          quoted = true;
          continue;
        }
        field += ch;
      }
    }
  }

  const std::string& error() const { return error_; }
  bool unclosed_quote() const { return unclosed_quote_; }

 private:
  // One byte; lines are counted at LF, and at a CR that no LF follows.
  std::optional<char> get() {
    if (pos_ == len_ && !fill()) return std::nullopt;
    const char c = buffer_[pos_++];
    if (c == '\n') {
      ++line_;
    } else if (c == '\r') {
      auto next = peek();
      if (!next || *next != '\n') ++line_;
    }
    return c;
  }
  std::optional<char> peek() {
    if (pos_ == len_ && !fill()) return std::nullopt;
    return buffer_[pos_];
  }
  bool fill() {
    if (eof_ || !error_.empty()) return false;
    auto n = source_.read(buffer_.data(), buffer_.size());
    if (!n) {
      error_ = n.error();
      return false;
    }
    if (*n == 0) {
      eof_ = true;
      return false;
    }
    pos_ = 0;
    len_ = *n;
    return true;
  }

  ByteSource& source_;
  std::array<char, 1 << 16> buffer_{};
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  std::string error_;
  std::uint64_t line_ = 1;         // the line of the next byte, from 1
  std::uint64_t record_line_ = 1;  // the line the current record (or blank line) starts on
  bool unclosed_quote_ = false;
};

bool all_utf8(const std::vector<std::string>& fields) {
  for (const auto& f : fields) {
    if (!core::is_valid_utf8(f)) return false;
  }
  return true;
}

enum Field { kTitle, kDate, kSummary, kNotes, kTranscript, kId, kFolder, kFieldCount };

using Names = std::vector<std::string_view>;
const std::array<Names, kFieldCount>& accepted_names() {
  static const std::array<Names, kFieldCount> names{{
      {"document_title", "title", "name", "subject"},
      {"document_created", "created_at", "date", "created", "started", "start"},
      {"summary", "notes_markdown", "content", "body"},
      {"notes"},
      {"transcript"},
      {"document_id", "id", "uuid"},
      {"workspace_name", "workspace", "folder"},
  }};
  return names;
}

std::optional<std::size_t> find_column(const std::vector<std::string>& header, const Names& names) {
  for (std::string_view name : names) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == name) return i;
    }
  }
  for (std::string_view name : names) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i].find(name) != std::string::npos) return i;
    }
  }
  return std::nullopt;
}

// Lines at line feeds, a carriage return before each line feed removed.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = s.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = s.substr(start, last ? std::string_view::npos : end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (last) break;
    start = end + 1;
  }
  return lines;
}

// `s` without its leading White_Space characters.
std::string_view trim_start(std::string_view s) {
  for (const auto& cp : text::decode(s)) {
    if (!text::is_whitespace(cp.value)) return s.substr(cp.offset);
  }
  return {};
}

}  // namespace

std::vector<ImportedSection> split_markdown_sections(std::string_view input, std::string_view default_heading) {
  std::vector<ImportedSection> sections;
  std::optional<std::string> heading;
  std::string body;
  auto flush = [&] {
    std::string_view trimmed = text::trim(body);
    if (!trimmed.empty()) sections.push_back({heading ? *heading : std::string(default_heading), std::string(trimmed)});
    body.clear();
    heading.reset();
  };
  for (std::string_view line : lines_of(input)) {
    std::string_view rest = trim_start(line);
    if (!rest.empty() && rest.front() == '#') {
      while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
      std::string_view title = text::trim(rest);
      if (!title.empty()) {
        flush();
        heading = std::string(title);
        continue;
      }
    }
    body += line;
    body += '\n';
  }
  flush();
  return sections;
}

std::expected<void, std::string> parse_granola_csv(ByteSource& source, std::vector<ImportedMeeting>& out,
                                                   const core::Clock& clock) {
  CsvReader reader(source);
  std::vector<std::string> header;
  switch (reader.next(header)) {
    case CsvReader::Status::Failed:
      return std::unexpected("csv_unreadable: " + reader.error());
    case CsvReader::Status::End:
      return std::unexpected(std::string("csv_unrecognized"));
    case CsvReader::Status::Record:
      break;
  }
  if (!all_utf8(header)) return std::unexpected(std::string("csv_unreadable: header is not valid UTF-8"));
  for (auto& name : header) name = text::to_lower(text::trim(name));

  std::array<std::optional<std::size_t>, kFieldCount> column;
  for (int f = 0; f < kFieldCount; ++f) column[f] = find_column(header, accepted_names()[f]);
  if (!column[kTitle] && !column[kSummary] && !column[kTranscript]) return std::unexpected(std::string("csv_unrecognized"));

  std::vector<std::string> record;
  std::uint64_t row = 0;
  std::vector<ImportedMeeting> rows;
  while (true) {
    const CsvReader::Status status = reader.next(record);
    if (status == CsvReader::Status::Failed && reader.unclosed_quote())
      return std::unexpected("csv_unreadable: " + reader.error());
    if (status != CsvReader::Status::Record) break;
    const std::uint64_t number = row++;
    if (record.size() != header.size() || !all_utf8(record)) continue;
    auto value = [&](Field f) -> std::string_view {
      return column[f] ? text::trim(record[*column[f]]) : std::string_view{};
    };

    const std::string_view summary = value(kSummary), notes = value(kNotes), transcript = value(kTranscript);
    if (summary.empty() && notes.empty() && transcript.empty()) continue;

    ImportedMeeting meeting;
    const std::string_view title = value(kTitle);
    meeting.title = title.empty() ? std::string("Imported meeting") : text::first_chars(title, kMaxTitleChars);
    std::int64_t k = 0;
    for (std::string_view line : lines_of(transcript)) {
      std::string_view t = text::trim(line);
      if (t.empty()) continue;
      meeting.segments.push_back({"unknown", std::string(t), k++});
    }
    meeting.sections = split_markdown_sections(summary, "Summary");
    if (!notes.empty()) {
      for (auto& s : split_markdown_sections(notes, "My notes")) meeting.sections.push_back(std::move(s));
    }
    // Without an id column the row's content tells it apart: a second export numbers its rows
    // from 0 again, so row numbers alone would take new meetings for ones already imported.
    const std::string_view id = value(kId);
    if (id.empty()) {
      meeting.id = content_id("row", {title, value(kDate), summary, notes, transcript});
      meeting.earlier_id = "row-" + std::to_string(number);
    } else {
      meeting.id = std::string(id);
    }
    auto started = parse_import_date(value(kDate));
    meeting.started_at = started ? *started : clock.now_unix_ms();
    if (const std::string_view folder = value(kFolder); !folder.empty()) meeting.folder = std::string(folder);
    rows.push_back(std::move(meeting));
  }
  // Nothing of a refused file reaches `out`.
  for (auto& meeting : rows) out.push_back(std::move(meeting));
  return {};
}

}  // namespace orvalo::meeting_import
