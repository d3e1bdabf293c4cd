/*
 * Boils a stream of parsed meetings down to two counts and a few sample rows. The parser calls
 * add_to_preview once per meeting through the sink, and summarize_import runs that same function
 * over a ready list, so both ways count alike. Unreadable parts stay out of the returned figures
 * and only reach the log.
 */
#include "meeting_import/preview.h"

#include "audio_toolkit/text/unicode.h"
#include "logging/log.h"
#include "meeting_import/parse.h"

namespace orvalo::meeting_import {

namespace {
constexpr std::string_view kTarget = "orvalo_app_lib::meeting_import";
constexpr std::size_t kSampleRows = 3;
}  // namespace

void add_to_preview(ImportPreview& preview, const ImportedMeeting& m) {
  ++preview.total;
  if (!m.segments.empty()) ++preview.with_transcripts;
  // The counters above run before this return, so they cover the meetings past the sample too:
  // five meetings give total 5 and three rows.
  if (preview.sample.size() >= kSampleRows) return;
  std::size_t chars = 0;
  for (const auto& section : m.sections) chars += audio_toolkit::text::char_count(section.body);
  preview.sample.push_back(
      {m.title, m.started_at, static_cast<std::uint32_t>(chars), static_cast<std::uint32_t>(m.segments.size())});
}

ImportPreview summarize_import(const std::vector<ImportedMeeting>& meetings) {
  ImportPreview preview;
  for (const auto& m : meetings) add_to_preview(preview, m);
  return preview;
}

std::string unreadable_summary(const UnreadableParts& unreadable) {
  std::string text = std::to_string(unreadable.count) + (unreadable.count == 1 ? " part" : " parts") +
                     " of the export could not be read (";
  for (std::size_t i = 0; i < unreadable.where.size(); ++i) {
    if (i > 0) text += "; ";
    text += unreadable.where[i];
  }
  // The list of places stops growing at kNamed while the count goes on, so 12 unreadable parts
  // print ten places and then the dots.
  if (unreadable.count > unreadable.where.size()) text += "; ...";
  return text + ")";
}

std::expected<ImportPreview, std::string> preview_meeting_import(ImportSource source, const std::string& path,
                                                                 const std::optional<std::string>& self_name,
                                                                 const core::Clock& clock) {
  ImportPreview preview;
  auto read = read_meeting_import(
      source, path, self_name, [&](ImportedMeeting&& m) { add_to_preview(preview, m); }, clock);
  // The parser can fail after the sink has already counted meetings; returning the error here
  // drops that partial preview.
  if (!read) return std::unexpected(std::move(read).error());
  if (read->unreadable.count > 0) logging::warn(kTarget, "meeting import: preview: {}", unreadable_summary(read->unreadable));
  return preview;
}

}  // namespace orvalo::meeting_import
