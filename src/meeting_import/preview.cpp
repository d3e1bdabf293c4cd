#include "meeting_import/preview.h"

#include <algorithm>

#include "audio_toolkit/text/unicode.h"
#include "meeting_import/parse.h"

namespace orvalo::meeting_import {

ImportPreview summarize_import(const std::vector<ImportedMeeting>& meetings) {
  ImportPreview preview;
  preview.total = static_cast<std::uint32_t>(meetings.size());
  preview.with_transcripts = static_cast<std::uint32_t>(
      std::count_if(meetings.begin(), meetings.end(), [](const ImportedMeeting& m) { return !m.segments.empty(); }));
  for (std::size_t i = 0; i < std::min<std::size_t>(3, meetings.size()); ++i) {
    const ImportedMeeting& m = meetings[i];
    std::size_t chars = 0;
    for (const auto& section : m.sections) chars += audio_toolkit::text::char_count(section.body);
    preview.sample.push_back({m.title, m.started_at, static_cast<std::uint32_t>(chars),
                              static_cast<std::uint32_t>(m.segments.size())});
  }
  return preview;
}

std::expected<ImportPreview, std::string> preview_meeting_import(ImportSource source, const std::string& path,
                                                                 const std::optional<std::string>& self_name,
                                                                 const core::Clock& clock) {
  auto meetings = parse_meeting_import(source, path, self_name, clock);
  if (!meetings) return std::unexpected(meetings.error());
  return summarize_import(*meetings);
}

}  // namespace orvalo::meeting_import
