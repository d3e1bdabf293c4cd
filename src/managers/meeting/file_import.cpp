#include "managers/meeting/file_import.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/free_memory.h"
#include "core/json/codec.h"
#include "core/strings.h"
#include "logging/log.h"
#include "meeting_import/parse.h"
#include "meeting_import/preview.h"

namespace orvalo::managers::meeting {

namespace mi = ::orvalo::meeting_import;

namespace {

// A meeting this large leaves enough freed blocks behind to be worth handing back before the next
// one: below it the next meeting's allocations reuse them, and a trim per meeting would only cost
// a walk over the heap and the page faults of taking the pages back.
constexpr std::size_t kTrimAfterBytes = 1u << 20;

std::size_t text_bytes(const mi::ImportedMeeting& meeting) {
  std::size_t n = meeting.title.size();
  for (const auto& s : meeting.sections) n += s.heading.size() + s.body.size();
  for (const auto& s : meeting.segments) n += s.speaker.size() + s.text.size() + sizeof s;
  for (const auto& [label, name] : meeting.speaker_names) n += label.size() + name.size() + 64;
  return n;
}

// The `sections` column: one object per section, keys in the order body, heading, id ("s0", "s1",
// ...), compact. Valid UTF-8 (what the parsers give) goes through the plain writer, which writes
// what the general one does at a fraction of its cost (the notes are most of an export's bytes);
// other text keeps the general writer's replacement of what is not UTF-8.
std::string sections_json(const std::vector<mi::ImportedSection>& sections) {
  std::size_t bytes = 2;
  bool utf8 = true;
  for (const auto& s : sections) {
    bytes += s.body.size() + s.heading.size() + 40;
    utf8 = utf8 && core::is_valid_utf8(s.body) && core::is_valid_utf8(s.heading);
  }
  if (!utf8) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < sections.size(); ++i) {
      nlohmann::ordered_json section;
      section["body"] = sections[i].body;
      section["heading"] = sections[i].heading;
      section["id"] = fmt::format("s{}", i);
      array.push_back(std::move(section));
    }
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  core::json::Writer w;
  w.reserve(bytes);
  w.begin_array();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    w.begin_object();
    w.key("body");
    w.string(sections[i].body);
    w.key("heading");
    w.string(sections[i].heading);
    w.key("id");
    w.string(fmt::format("s{}", i));
    w.end_object();
  }
  w.end_array();
  return w.take();
}

// Rows made on the reading thread wait here for the writing one. Small meetings are read ahead of
// the writer, at most kReadAheadBytes of them; a large one (kTrimAfterBytes or more) goes alone:
// its reader waits until it has been written and let go before it reads on, so that an export of
// long transcripts is never held more than one meeting at a time, as when reading and writing
// took turns.
class ReadAhead {
 public:
  static constexpr std::size_t kReadAheadBytes = 8u << 20;

  struct Item {
    ImportedMeetingRow row;
    std::size_t bytes = 0;  // text_bytes of the meeting it was made from
  };

  // Queues `item`, waiting for room (and, for a large one, for it to be written); false once the
  // writer has stopped taking rows.
  bool put(Item item) {
    const bool large = item.bytes >= kTrimAfterBytes;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] {
      return stopped_ || in_flight() == 0 || (!large && queued_bytes_ + item.bytes <= kReadAheadBytes);
    });
    if (stopped_) return false;
    queued_bytes_ += item.bytes;
    items_.push_back(std::move(item));
    const std::uint64_t mine = ++queued_;
    ready_.notify_one();
    if (large) room_.wait(lock, [&] { return stopped_ || done_ >= mine; });
    return !stopped_;
  }

  // No more rows will come.
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    ready_.notify_one();
  }

  // The next row; nothing once the reader has ended and every row was taken. The row taken last
  // counts as being written until the next call (or done()).
  std::optional<Item> take() {
    std::unique_lock lock(mutex_);
    if (taken_ > done_) mark_done(lock);
    ready_.wait(lock, [&] { return !items_.empty() || ended_; });
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    ++taken_;
    writing_bytes_ = item.bytes;
    return item;
  }

  // The row taken last has been written and let go.
  void done() {
    std::unique_lock lock(mutex_);
    if (taken_ > done_) mark_done(lock);
  }

  // The writer takes no more rows: the reader's waits end and what it still queues is dropped.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    items_.clear();
    room_.notify_all();
  }

 private:
  std::uint64_t in_flight() const { return queued_ - done_; }
  void mark_done(std::unique_lock<std::mutex>&) {
    done_ = taken_;
    queued_bytes_ -= writing_bytes_;
    writing_bytes_ = 0;
    room_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable ready_;  // the writer waits for a row
  std::condition_variable room_;   // the reader waits for room
  std::deque<Item> items_;
  std::size_t queued_bytes_ = 0;   // rows queued or being written
  std::size_t writing_bytes_ = 0;  // the row being written
  std::uint64_t queued_ = 0, taken_ = 0, done_ = 0;
  bool ended_ = false;
  bool stopped_ = false;
};

// Reads the export on a thread of its own, making each meeting's row there, while this thread
// hands the rows to `write` in the export's order (with the text_bytes of their meeting); the
// reading's answer. Only for CSV exports: they are read a record at a time. A transcript file is
// read whole, and the memory its reading gives back would stay with the reading thread's heap
// instead of going to the writer's page cache, as it does when the two take turns on one thread.
template <typename Write>
std::expected<mi::ImportTally, std::string> read_ahead_of_writes(mi::ImportSource source, const std::string& path,
                                                                  const std::optional<std::string>& self_name,
                                                                  const core::Clock& clock,
                                                                  std::string_view source_value,
                                                                  std::string_view id_prefix, Write& write) {
  ReadAhead ahead;
  std::expected<mi::ImportTally, std::string> read = std::unexpected(std::string());
  std::exception_ptr thrown;
  std::thread reader([&] {
    pthread_setname_np(pthread_self(), "meeting-import");
    try {
      read = mi::read_meeting_import(
          source, path, self_name,
          [&](mi::ImportedMeeting&& meeting) {
            const std::size_t bytes = text_bytes(meeting);
            (void)ahead.put({imported_meeting_row(std::move(meeting), source_value, id_prefix), bytes});
          },
          clock);
    } catch (...) {
      thrown = std::current_exception();
    }
    ahead.end();
  });
  // However this thread leaves, the reader is let go and waited for.
  struct JoinReader {
    ReadAhead& ahead;
    std::thread& reader;
    ~JoinReader() {
      ahead.stop();
      if (reader.joinable()) reader.join();
    }
  } join_reader{ahead, reader};
  while (auto item = ahead.take()) {
    write(std::move(item->row), item->bytes);
    item.reset();
    ahead.done();
  }
  reader.join();
  if (thrown) std::rethrow_exception(thrown);
  return read;
}

}  // namespace

ImportLabels import_labels(mi::ImportSource source) {
  switch (source) {
    case mi::ImportSource::GranolaCsv:
      return {"granola-import", "granola-csv"};
    case mi::ImportSource::OtterTxt:
      break;
  }
  return {"otter-import", "otter"};
}

ImportedMeetingRow imported_meeting_row(const mi::ImportedMeeting& meeting, std::string_view source_value,
                                        std::string_view id_prefix) {
  return imported_meeting_row(mi::ImportedMeeting(meeting), source_value, id_prefix);
}

ImportedMeetingRow imported_meeting_row(mi::ImportedMeeting&& meeting, std::string_view source_value,
                                        std::string_view id_prefix) {
  ImportedMeetingRow row;
  row.id = fmt::format("{}-{}", id_prefix, meeting.id);
  if (meeting.earlier_id) row.earlier_id = fmt::format("{}-{}", id_prefix, *meeting.earlier_id);
  row.title = meeting.title;
  row.source = std::string(source_value);
  row.started_at = meeting.started_at;

  row.sections = sections_json(meeting.sections);

  // The object's text is written member by member: a transcript may name many thousands of
  // speakers, and a JSON value of them all beside the meeting would hold each name twice more.
  row.speaker_names = "{";
  bool first = true;
  for (const auto& [label, name] : meeting.speaker_names) {
    if (!first) row.speaker_names += ',';
    first = false;
    row.speaker_names += nlohmann::json(label).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    row.speaker_names += ':';
    row.speaker_names += nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  row.speaker_names += '}';
  const bool many_names = meeting.speaker_names.size() > 1000;
  std::map<std::string, std::string>().swap(meeting.speaker_names);
  // The names' many small blocks go back before the segments' one large block is taken.
  if (many_names) core::return_free_memory();
  row.folder = meeting.folder;

  auto& segments = meeting.segments;
  row.segments.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::int64_t start = segments[i].start_ms;
    const std::int64_t end = i + 1 < segments.size() ? std::max(segments[i + 1].start_ms, saturating_add(start, 1000))
                                                     : saturating_add(start, 5000);
    row.segments.push_back({std::move(segments[i].speaker), start, end, std::move(segments[i].text)});
  }
  row.duration_ms = segments.empty() ? 0 : saturating_add(segments.back().start_ms, 5000);
  // What was moved out is let go now rather than when the caller's meeting goes.
  std::vector<mi::ImportedSegment>().swap(segments);
  return row;
}

std::expected<GranolaImportReport, std::string> insert_imported_meetings(const ImportTarget& target,
                                                                        mi::ImportSource source,
                                                                        const std::string& path,
                                                                        const std::optional<std::string>& self_name,
                                                                        std::string_view source_value,
                                                                        std::string_view id_prefix) {
  // Checked first without writing, so that every parser error (a later file's header, an unclosed
  // quote, the archive bound) arises before the first row is written. Neither reading holds more
  // than one meeting at a time, beside the rows of a CSV export read ahead of the writes.
  if (auto checked = mi::check_meeting_import(source, path, self_name, *target.clock); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  auto writer = ImportWriter::open(target);
  if (!writer) return std::unexpected(std::move(writer).error());
  std::size_t position = 0;
  auto write = [&](ImportedMeetingRow&& row, std::size_t bytes) {
    writer->write(row, position++);
    row = ImportedMeetingRow{};
    if (bytes >= kTrimAfterBytes) core::return_free_memory();  // the next meeting starts from what this one held
  };
  auto written = source == mi::ImportSource::GranolaCsv
                     ? read_ahead_of_writes(source, path, self_name, *target.clock, source_value, id_prefix, write)
                     : mi::read_meeting_import(
                           source, path, self_name,
                           [&](mi::ImportedMeeting&& meeting) {
                             const std::size_t bytes = text_bytes(meeting);
                             write(imported_meeting_row(std::move(meeting), source_value, id_prefix), bytes);
                           },
                           *target.clock);
  const std::string label = fmt::format("{} import", source_value);
  if (!written) {
    // The export changed between the two readings: what was written stays, the error is the answer.
    (void)writer->finish(label, position);
    return std::unexpected(std::move(written).error());
  }
  // What could not be read is counted as skipped and named in the log, never dropped silently.
  const mi::UnreadableParts& unreadable = written->unreadable;
  if (unreadable.count > 0) {
    logging::warn(kMeetingLogTarget, "{}: {}", label, mi::unreadable_summary(unreadable));
    writer->count_unreadable(unreadable.count);
  }
  return writer->finish(label, position + unreadable.count);
}

}  // namespace orvalo::managers::meeting
