#include "managers/meeting/file_import.h"

#include <algorithm>
#include <map>
#include <string>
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
  // than one meeting.
  if (auto checked = mi::check_meeting_import(source, path, self_name, *target.clock); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  auto writer = ImportWriter::open(target);
  if (!writer) return std::unexpected(std::move(writer).error());
  std::size_t position = 0;
  auto written = mi::read_meeting_import(
      source, path, self_name,
      [&](mi::ImportedMeeting&& meeting) {
        const bool large = text_bytes(meeting) >= kTrimAfterBytes;
        writer->write(imported_meeting_row(std::move(meeting), source_value, id_prefix), position++);
        if (large) core::return_free_memory();  // the next meeting starts from what this one held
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
