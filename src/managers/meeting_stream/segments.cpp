#include "managers/meeting_stream/segments.h"

#include <nlohmann/json.hpp>

#include "core/unicode.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/meeting/live_transcription.h"
#include "managers/meeting/records.h"
#include "settings/settings_store.h"

namespace orvalo::managers::meeting_stream {
namespace {

constexpr const char* kTarget = "orvalo_app_lib::managers::meeting_stream";

// Only while the meeting exists: a stream that outlives a cancel, a bin or a delete adds nothing.
constexpr const char* kInsertSegment =
    "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) "
    "SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM meetings WHERE id = ?1)";

// More than 1,500 ms between the pending segment's end and `start` (no overflow at the extremes).
bool after_gap(std::int64_t start, std::int64_t last_end) {
  if (start <= last_end) return false;
  return static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(last_end) >
         static_cast<std::uint64_t>(kSegmentGapMs);
}

void start_segment(StreamSegmentBuilder& b, std::int64_t start_ms, bool has_speaker, std::int64_t speaker_key) {
  b.segment_start_ms = start_ms;
  b.has_speaker = has_speaker;
  b.speaker_key = has_speaker ? speaker_key : 0;
}

// The live event: the segment's JSON form without speaker_name_zoom_origin.
void announce(shell::Emitter& emitter, const meeting::MeetingSegment& segment) {
  auto payload = nlohmann::json::parse(meeting::serialize_meeting_segment(segment));
  payload.erase("speaker_name_zoom_origin");
  emitter.emit_to("main", meeting::kMeetingTranscriptSegment, payload);
}

void count_lost(const StreamSegmentBuilder& b, std::string_view error) {
  logging::warn(kTarget, "Meeting {} [{}]: couldn't store a live segment: {}", b.meeting_id, b.label, error);
  if (b.never_reached) b.never_reached->fetch_add(1);
}

}  // namespace

void push_stream_token(StreamSegmentBuilder& b, std::string_view text, std::int64_t start_ms, std::int64_t end_ms,
                       bool has_speaker, std::int64_t speaker_key) {
  if (text == "<end>" || text == "<fin>") {
    insert_stream_segment(b);
    return;
  }
  if (b.text.empty()) {
    start_segment(b, start_ms, has_speaker, speaker_key);
  } else if ((b.has_speaker && has_speaker && b.speaker_key != speaker_key) || after_gap(start_ms, b.last_end_ms)) {
    insert_stream_segment(b);
    start_segment(b, start_ms, has_speaker, speaker_key);
  } else if (!b.has_speaker && has_speaker) {
    b.has_speaker = true;
    b.speaker_key = speaker_key;
  }
  b.text.append(text);
  b.last_end_ms = end_ms;
}

void insert_stream_segment(StreamSegmentBuilder& b) {
  // 1. The speaker; a new voice takes its number now, whatever its text turns out to be.
  std::string speaker = b.label;
  if (b.label == "them" && b.has_speaker) {
    auto [it, fresh] = b.voice_numbers.try_emplace(b.speaker_key, static_cast<std::int64_t>(b.voice_numbers.size()) + 1);
    speaker = "them:" + std::to_string(it->second);
  }
  // 2. Take the pending text out; the times stay until the next segment starts.
  const std::string raw = std::move(b.text);
  b.text.clear();
  b.has_speaker = false;
  b.speaker_key = 0;

  // 3, 4. Trim, clean with the settings of this moment, trim again.
  if (core::unicode_trim(raw).empty()) return;
  const settings::AppSettings s = b.settings ? b.settings() : settings::get_settings();
  const std::string cleaned = meeting::clean_meeting_text(s, core::unicode_trim(raw));
  if (cleaned.empty()) return;

  // 5. The row, only while the meeting exists.
  auto db = history::open_connection(b.db_path);
  if (!db) return count_lost(b, db.error().message);
  auto inserted = db->execute(kInsertSegment, b.meeting_id, speaker, b.segment_start_ms, b.last_end_ms, cleaned);
  if (!inserted) return count_lost(b, inserted.error().message);
  if (*inserted == 0) return;  // the meeting is gone

  // 6. The event.
  if (!b.emitter) return;
  meeting::MeetingSegment segment;
  segment.id = db->last_insert_rowid();
  segment.meeting_id = b.meeting_id;
  segment.speaker = speaker;
  segment.start_ms = b.segment_start_ms;
  segment.end_ms = b.last_end_ms;
  segment.text = cleaned;
  announce(*b.emitter, segment);
}

}  // namespace orvalo::managers::meeting_stream
