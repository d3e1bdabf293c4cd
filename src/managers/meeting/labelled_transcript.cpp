#include "managers/meeting/labelled_transcript.h"

#include "core/unicode.h"
#include "managers/history/database.h"
#include "managers/meeting/records.h"
#include "managers/meeting/transcript_helpers.h"

namespace orvalo::managers::meeting {
namespace sqlite = core::sqlite;

namespace {

// A calendar invite with exactly one attendee who has a name names every remote voice the map
// leaves unnamed. Any failure on the way leaves the map as it was.
void name_remote_voices_after_single_attendee(sqlite::Database& db, std::string_view meeting_id, SpeakerMap& map) {
  auto stored = load_meeting_attendees_json(db, meeting_id);
  if (!stored || !*stored) return;
  auto attendees = parse_meeting_attendees(**stored);
  if (!attendees || attendees->size() != 1) return;
  const auto& name = attendees->front().name;
  if (!name || core::unicode_trim(*name).empty()) return;
  auto rows = db.prepare("SELECT DISTINCT speaker FROM meeting_segments WHERE meeting_id = ?1 AND speaker LIKE 'them:%'");
  if (!rows || !rows->bind_all(meeting_id)) return;
  while (true) {
    auto more = rows->step();
    if (!more || !*more) return;
    auto label = rows->get<std::string>(0);
    if (!label) continue;
    map.try_emplace(std::move(*label), *name);
  }
}

}  // namespace

std::expected<std::string, std::string> build_labelled_transcript(const std::filesystem::path& db_path,
                                                                  std::string_view meeting_id) {
  auto db = history::open_connection(db_path);
  if (!db) return std::unexpected(std::move(db).error().message);

  // Names over guesses for the same label.
  SpeakerMap map = load_meeting_json_map(*db, SpeakerMapColumn::SpeakerGuesses, meeting_id);
  for (auto& [label, name] : load_meeting_json_map(*db, SpeakerMapColumn::SpeakerNames, meeting_id))
    map.insert_or_assign(label, std::move(name));
  name_remote_voices_after_single_attendee(*db, meeting_id, map);

  auto rows = db->prepare(
      "SELECT speaker, text, speaker_name, speaker_name_zoom_origin FROM meeting_segments WHERE meeting_id = ?1 "
      "ORDER BY start_ms ASC");
  if (!rows) return std::unexpected(std::move(rows).error().message);
  if (auto bound = rows->bind_all(meeting_id); !bound) return std::unexpected(std::move(bound).error().message);
  std::string out;
  bool first = true;
  while (true) {
    auto more = rows->step();
    if (!more) return std::unexpected(std::move(more).error().message);
    if (!*more) break;
    auto line = transcript_line_for_segment(map, *rows);
    if (!line) continue;
    if (!first) out += '\n';
    out += *line;
    first = false;
  }
  return out;
}

}  // namespace orvalo::managers::meeting
