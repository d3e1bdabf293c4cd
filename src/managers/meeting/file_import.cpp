#include "managers/meeting/file_import.h"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "meeting_import/parse.h"

namespace orvalo::managers::meeting {

namespace mi = ::orvalo::meeting_import;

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
  ImportedMeetingRow row;
  row.id = fmt::format("{}-{}", id_prefix, meeting.id);
  if (meeting.earlier_id) row.earlier_id = fmt::format("{}-{}", id_prefix, *meeting.earlier_id);
  row.title = meeting.title;
  row.source = std::string(source_value);
  row.started_at = meeting.started_at;

  nlohmann::ordered_json sections = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < meeting.sections.size(); ++i) {
    nlohmann::ordered_json section;
    section["body"] = meeting.sections[i].body;
    section["heading"] = meeting.sections[i].heading;
    section["id"] = fmt::format("s{}", i);
    sections.push_back(std::move(section));
  }
  row.sections = sections.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  nlohmann::json names = nlohmann::json::object();
  for (const auto& [label, name] : meeting.speaker_names) names[label] = name;
  row.speaker_names = names.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  row.folder = meeting.folder;

  const auto& segments = meeting.segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::int64_t start = segments[i].start_ms;
    const std::int64_t end = i + 1 < segments.size() ? std::max(segments[i + 1].start_ms, saturating_add(start, 1000))
                                                     : saturating_add(start, 5000);
    row.segments.push_back({segments[i].speaker, start, end, segments[i].text});
  }
  row.duration_ms = segments.empty() ? 0 : saturating_add(segments.back().start_ms, 5000);
  return row;
}

std::expected<GranolaImportReport, std::string> insert_imported_meetings(const ImportTarget& target,
                                                                        mi::ImportSource source,
                                                                        const std::string& path,
                                                                        const std::optional<std::string>& self_name,
                                                                        std::string_view source_value,
                                                                        std::string_view id_prefix) {
  auto meetings = mi::parse_meeting_import(source, path, self_name, *target.clock);
  if (!meetings) return std::unexpected(std::move(meetings).error());
  auto writer = ImportWriter::open(target);
  if (!writer) return std::unexpected(std::move(writer).error());
  for (std::size_t i = 0; i < meetings->size(); ++i) {
    writer->write(imported_meeting_row((*meetings)[i], source_value, id_prefix), i);
  }
  return writer->finish(fmt::format("{} import", source_value), meetings->size());
}

}  // namespace orvalo::managers::meeting
