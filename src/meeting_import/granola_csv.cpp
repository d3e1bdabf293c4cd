#include "meeting_import/granola_csv.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "audio_toolkit/text/unicode.h"
#include "core/strings.h"
#include "core/unicode.h"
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

constexpr std::size_t kMaxTitleChars = 120;

// "8 MiB", or a byte count for a bound that is no whole number of MiB.
std::string size_text(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// RFC 4180 records over a byte source: comma-separated fields, double-quoted fields holding
// commas, line breaks and doubled quotes; records end at LF, CR LF or CR; blank lines are
// skipped. Text after a closing quote joins the field (lenient, as common readers are), except
// after a quoted field that ran over a line break: there the quote that "closed" it was most
// likely the opening quote of a later line's field, and the opening one a stray quote that
// swallowed the lines between. Such a record is Unreadable, and the bytes after its first line are
// read again as records of their own.
class CsvReader {
 public:
  CsvReader(ByteSource& source, std::size_t max_record_bytes) : source_(source), max_record_bytes_(max_record_bytes) {}

  enum class Status { Record, Unreadable, End, Failed };

  // From now on records are only read through: next() gives their status and leaves `fields`
  // empty, so a reading that wants only the errors still to come copies no field text.
  void skip_fields() { keep_fields_ = false; }

  // The next record into `fields`; Unreadable with problem() set for a record that cannot be used
  // (the reader has gone past it); Failed with error() set on a read failure or a quote still open
  // at the end of the file (unclosed_quote() then holds).
  Status next(std::vector<std::string>& fields) {
    while (true) {
      fields.clear();
      raw_.clear();
      record_line_ = line_;
      std::size_t bytes = 0;
      std::string field;
      bool field_started = false;  // the current field has a character or an opening quote
      bool any = false;            // anything at all in this record (a blank line has nothing)
      bool quoted = false;         // inside quotes
      bool after_quote = false;
      bool broke_in_quotes = false;  // the current field's quotes held a line break
      bool swallowed = false;        // text followed the closing quote of such a field
      bool oversized = false;        // past the bound: read through, nothing kept
      // Keeps `ch` (one byte of this record) unless the record has grown past the bound.
      auto take = [&](char ch) {
        if (oversized) return;
        if (++bytes > max_record_bytes_) {
          oversized = true;
          std::vector<std::string>().swap(fields);
          std::string().swap(field);
          std::string().swap(raw_);
          return;
        }
        raw_ += ch;
      };
      auto finish = [&]() -> Status {
        if (oversized) {
          problem_ = "record larger than " + size_text(max_record_bytes_);
          return Status::Unreadable;
        }
        if (keep_fields_) fields.push_back(std::move(field));
        if (swallowed) {
          read_again_after_first_line();
          problem_ = "a quote opened on this line is only closed on a later line";
          return Status::Unreadable;
        }
        return Status::Record;
      };
      while (true) {
        // A run of bytes that change nothing in the record's structure goes in at once: inside
        // quotes anything but a quote or a line break, outside them also no comma. It is what the
        // byte-by-byte steps below do with each of them, so a run near the bound goes that way.
        if (replay_pos_ >= replay_.size() && pos_ < len_) {
          const std::size_t n = plain_run(quoted);
          if (n > 0 && (oversized || bytes + n <= max_record_bytes_)) {
            const char* run = buffer_.data() + pos_;
            pos_ += n;
            if (!oversized) {
              bytes += n;
              raw_.append(run, n);
              if (keep_fields_) field.append(run, n);
            }
            if (!quoted) {
              any = true;
              if (after_quote && broke_in_quotes) swallowed = true;
              field_started = true;
            }
            continue;
          }
        }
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
          return finish();
        }
        const char ch = *c;
        take(ch);
        if (quoted) {
          if (ch == '"') {
            auto peeked = peek();
            if (!peeked && !error_.empty()) return Status::Failed;
            if (peeked && *peeked == '"') {
              take(*get());
              if (!oversized && keep_fields_) field += '"';
            } else {
              quoted = false;
              after_quote = true;
            }
          } else {
            if (ch == '\n' || ch == '\r') broke_in_quotes = true;
            if (!oversized && keep_fields_) field += ch;
          }
          continue;
        }
        if (ch == ',') {
          any = true;
          if (!oversized && keep_fields_) fields.push_back(std::move(field));
          field.clear();
          field_started = after_quote = broke_in_quotes = false;
          continue;
        }
        if (ch == '\n' || ch == '\r') {
          if (ch == '\r') {
            auto peeked = peek();
            if (!peeked && !error_.empty()) return Status::Failed;
            if (peeked && *peeked == '\n') take(*get());
          }
          if (!any) break;  // blank line: start over
          return finish();
        }
        any = true;
        if (ch == '"' && !field_started) {
          quoted = field_started = true;
          continue;
        }
        if (after_quote && broke_in_quotes) swallowed = true;
        field_started = true;
        if (!oversized && keep_fields_) field += ch;
      }
    }
  }

  const std::string& error() const { return error_; }
  const std::string& problem() const { return problem_; }
  bool unclosed_quote() const { return unclosed_quote_; }
  std::uint64_t record_line() const { return record_line_; }

 private:
  // The record just read is given up: what followed its first line break is read again, from the
  // line after the one it started on.
  void read_again_after_first_line() {
    std::size_t at = raw_.find_first_of("\r\n");
    if (at == std::string::npos) return;
    at += raw_.compare(at, 2, "\r\n") == 0 ? 2 : 1;
    std::string again = raw_.substr(at);
    again.append(replay_, replay_pos_, std::string::npos);
    replay_ = std::move(again);
    replay_pos_ = 0;
    line_ = record_line_ + 1;
  }

  // The bytes from pos_ on, within what the buffer holds, that are neither a quote nor a line
  // break, nor (outside quotes) a comma.
  std::size_t plain_run(bool quoted) const {
    static constexpr auto kStops = [] {
      std::array<std::uint8_t, 256> t{};
      t['"'] = t['\n'] = t['\r'] = 3;  // 1: stops inside quotes, 2: outside
      t[','] = 2;
      return t;
    }();
    const std::uint8_t stop = quoted ? 1 : 2;
    std::size_t i = pos_;
    while (i < len_ && !(kStops[static_cast<unsigned char>(buffer_[i])] & stop)) ++i;
    return i - pos_;
  }

  // One byte; lines are counted at LF, and at a CR that no LF follows.
  std::optional<char> get() {
    char c;
    if (replay_pos_ < replay_.size()) {
      c = replay_[replay_pos_++];
      if (replay_pos_ == replay_.size()) {
        std::string().swap(replay_);
        replay_pos_ = 0;
      }
    } else {
      if (pos_ == len_ && !fill()) return std::nullopt;
      c = buffer_[pos_++];
    }
    if (c == '\n') {
      ++line_;
    } else if (c == '\r') {
      auto next = peek();
      if (!next || *next != '\n') ++line_;
    }
    return c;
  }
  std::optional<char> peek() {
    if (replay_pos_ < replay_.size()) return replay_[replay_pos_];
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
  const std::size_t max_record_bytes_;
  std::array<char, 1 << 16> buffer_{};
  std::size_t pos_ = 0, len_ = 0;
  std::string raw_;           // the current record's bytes as read (up to the bound)
  std::string replay_;        // bytes to read again before the source's
  std::size_t replay_pos_ = 0;
  bool eof_ = false;
  std::string error_;
  std::string problem_;
  std::uint64_t line_ = 1;         // the line of the next byte, from 1
  std::uint64_t record_line_ = 1;  // the line the current record (or blank line) starts on
  bool unclosed_quote_ = false;
  bool keep_fields_ = true;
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

// Calls `visit` with each line of `s`, split at line feeds, a carriage return before each line
// feed removed (a text ending in a line feed has an empty last line); stops when `visit` returns
// false. Nothing is held besides the text itself.
template <typename Visit>
void for_each_line(std::string_view s, Visit visit) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = s.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = s.substr(start, last ? std::string_view::npos : end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!visit(line) || last) return;
    start = end + 1;
  }
}

// The sections as split_markdown_sections cuts them, or none past `limit` sections.
std::optional<std::vector<ImportedSection>> markdown_sections(std::string_view input, std::string_view default_heading,
                                                              std::size_t limit) {
  std::vector<ImportedSection> sections;
  std::optional<std::string> heading;
  std::string body;
  bool over = false;
  auto flush = [&] {
    std::string_view trimmed = core::unicode_trim(body);
    if (!trimmed.empty()) {
      if (sections.size() == limit) {
        over = true;
      } else {
        sections.push_back({heading ? *heading : std::string(default_heading), std::string(trimmed)});
      }
    }
    body.clear();
    heading.reset();
  };
  for_each_line(input, [&](std::string_view line) {
    std::string_view rest = core::unicode_trim_start(line);
    if (!rest.empty() && rest.front() == '#') {
      while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
      std::string_view title = core::unicode_trim(rest);
      if (!title.empty()) {
        flush();
        heading = std::string(title);
        return !over;
      }
    }
    body += line;
    body += '\n';
    return true;
  });
  if (!over) flush();
  if (over) return std::nullopt;
  return sections;
}

}  // namespace

std::vector<ImportedSection> split_markdown_sections(std::string_view input, std::string_view default_heading) {
  return *markdown_sections(input, default_heading, SIZE_MAX);
}

namespace {

// The header of an export and the column of each field, or the error that ends its reading.
struct CsvHeader {
  std::vector<std::string> names;
  std::array<std::optional<std::size_t>, kFieldCount> column;
};

std::expected<CsvHeader, std::string> read_header(CsvReader& reader) {
  CsvHeader header;
  switch (reader.next(header.names)) {
    case CsvReader::Status::Failed:
      return std::unexpected("csv_unreadable: " + reader.error());
    case CsvReader::Status::Unreadable:
      return std::unexpected("csv_unreadable: the header: " + reader.problem());
    case CsvReader::Status::End:
      return std::unexpected(std::string("csv_unrecognized"));
    case CsvReader::Status::Record:
      break;
  }
  if (!all_utf8(header.names)) return std::unexpected(std::string("csv_unreadable: header is not valid UTF-8"));
  for (auto& name : header.names) name = text::to_lower(core::unicode_trim(name));
  for (int f = 0; f < kFieldCount; ++f) header.column[f] = find_column(header.names, accepted_names()[f]);
  if (!header.column[kTitle] && !header.column[kSummary] && !header.column[kTranscript])
    return std::unexpected(std::string("csv_unrecognized"));
  return header;
}

}  // namespace

namespace {

// The rows of an export after its header, each meeting to `sink`. With `first_only`, once one
// meeting has gone to the sink the records after it are only read through, for the one error a
// later record can still end the reading with: a quote open at the end of the file.
std::expected<void, std::string> read_rows(ByteSource& source, const MeetingSink& sink, UnreadableParts& unreadable,
                                           const core::Clock& clock, const CsvLimits& limits, bool first_only) {
  CsvReader reader(source, limits.max_record_bytes);
  auto parsed_header = read_header(reader);
  if (!parsed_header) return std::unexpected(std::move(parsed_header).error());
  const std::vector<std::string>& header = parsed_header->names;
  const auto& column = parsed_header->column;

  std::vector<std::string> record;
  std::uint64_t row = 0;
  bool made_one = false;
  while (true) {
    if (first_only && made_one) reader.skip_fields();
    const CsvReader::Status status = reader.next(record);
    if (first_only && made_one) {
      if (status == CsvReader::Status::Failed && reader.unclosed_quote())
        return std::unexpected("csv_unreadable: " + reader.error());
      if (status == CsvReader::Status::Failed || status == CsvReader::Status::End) break;
      continue;
    }
    if (status == CsvReader::Status::Failed) {
      if (reader.unclosed_quote()) return std::unexpected("csv_unreadable: " + reader.error());
      // The rows already read stay; the rest of the file is counted as one part not read.
      unreadable.add("line " + std::to_string(reader.record_line()) + " onwards: " + reader.error());
      break;
    }
    if (status == CsvReader::Status::End) break;
    const std::uint64_t number = row++;
    const std::string line = "line " + std::to_string(reader.record_line()) + ": ";
    if (status == CsvReader::Status::Unreadable) {
      unreadable.add(line + reader.problem());
      continue;
    }
    if (record.size() != header.size()) {
      unreadable.add(line + std::to_string(record.size()) + " fields where the header has " + std::to_string(header.size()));
      continue;
    }
    if (!all_utf8(record)) {
      unreadable.add(line + "not valid UTF-8");
      continue;
    }
    auto value = [&](Field f) -> std::string_view {
      return column[f] ? core::unicode_trim(record[*column[f]]) : std::string_view{};
    };

    const std::string_view summary = value(kSummary), notes = value(kNotes), transcript = value(kTranscript);
    if (summary.empty() && notes.empty() && transcript.empty()) continue;

    ImportedMeeting meeting;
    const std::string_view title = value(kTitle);
    meeting.title = title.empty() ? std::string("Imported meeting") : text::first_chars(title, kMaxTitleChars);
    std::int64_t k = 0;
    bool too_long = false;
    for_each_line(transcript, [&](std::string_view l) {
      std::string_view t = core::unicode_trim(l);
      if (t.empty()) return true;
      if (meeting.segments.size() == limits.max_segments) {
        too_long = true;
        return false;
      }
      meeting.segments.push_back({"unknown", std::string(t), k++});
      return true;
    });
    if (too_long) {
      unreadable.add(line + "transcript of more than " + std::to_string(limits.max_segments) + " lines");
      continue;
    }
    auto sections = markdown_sections(summary, "Summary", limits.max_sections);
    if (sections && !notes.empty()) {
      auto more = markdown_sections(notes, "My notes", limits.max_sections - sections->size());
      if (more) {
        for (auto& s : *more) sections->push_back(std::move(s));
      } else {
        sections.reset();
      }
    }
    if (!sections) {
      unreadable.add(line + "notes of more than " + std::to_string(limits.max_sections) + " sections");
      continue;
    }
    meeting.sections = std::move(*sections);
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
    record.clear();  // the row's text is in the meeting now
    made_one = true;
    sink(std::move(meeting));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> read_granola_csv(ByteSource& source, const MeetingSink& sink,
                                                  UnreadableParts& unreadable, const core::Clock& clock,
                                                  const CsvLimits& limits) {
  return read_rows(source, sink, unreadable, clock, limits, false);
}

std::expected<bool, std::string> check_granola_csv(ByteSource& source, const CsvLimits& limits) {
  UnreadableParts ignored;
  bool any = false;
  auto read = read_rows(source, [&](ImportedMeeting&&) { any = true; }, ignored, core::Clock::system(), limits, true);
  if (!read) return std::unexpected(std::move(read).error());
  return any;
}

std::expected<void, std::string> parse_granola_csv(ByteSource& source, std::vector<ImportedMeeting>& out,
                                                   const core::Clock& clock, UnreadableParts* unreadable) {
  std::vector<ImportedMeeting> rows;
  UnreadableParts found;
  auto done = read_granola_csv(source, [&](ImportedMeeting&& m) { rows.push_back(std::move(m)); }, found, clock);
  if (!done) return done;
  // Nothing of a refused file reaches `out`.
  for (auto& meeting : rows) out.push_back(std::move(meeting));
  if (unreadable) {
    unreadable->count += found.count;
    for (const auto& where : found.where) {
      if (unreadable->where.size() < UnreadableParts::kNamed) unreadable->where.push_back(unreadable->prefix + where);
    }
  }
  return {};
}

}  // namespace orvalo::meeting_import
