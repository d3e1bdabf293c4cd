#include "managers/meeting/live_transcription.h"

#include <nlohmann/json.hpp>

#include "audio_toolkit/text/custom_words.h"
#include "audio_toolkit/text/dictionary.h"
#include "audio_toolkit/text/output_filter.h"
#include "core/json/codec.h"
#include "core/unicode.h"
#include "managers/history/database.h"
#include "managers/meeting/records.h"
#include "managers/transcription/manager.h"
#include "logging/log.h"

namespace orvalo::managers::meeting {

namespace text = ::orvalo::audio_toolkit::text;

namespace {
constexpr const char* kTarget = "orvalo_app_lib::managers::meeting";
}

std::expected<bool, std::string> meeting_allows_cloud(const std::filesystem::path& db_path, std::string_view id) {
  auto db = history::open_connection(db_path);
  if (!db) return std::unexpected(db.error().message);
  auto mode = db->query_value<std::optional<std::string>>("SELECT captured_mode FROM meetings WHERE id = ?1", id);
  if (!mode) return std::unexpected(mode.error().message);
  return *mode != std::optional<std::string>("device");
}

bool meetings_use_cloud(const settings::AppSettings& s) {
  return s.meetings_transcription_mode.value_or(s.transcription_mode) == settings::TranscriptionMode::Cloud;
}

std::expected<std::string, std::string> transcribe_utterance_locally(transcription::TranscriptionManager& manager,
                                                                    const settings::AppSettings& s,
                                                                    std::vector<float> samples) {
  const std::string model = s.meetings_model && !s.meetings_model->empty() ? *s.meetings_model : s.selected_model;
  if (auto loaded = manager.load_model(model); !loaded) return std::unexpected(loaded.error());
  return manager.transcribe(samples, std::nullopt);
}

std::string clean_meeting_text(const settings::AppSettings& s, std::string_view raw) {
  std::string out(raw);
  if (!s.custom_words.empty()) out = text::apply_custom_words(out, s.custom_words, s.word_correction_threshold);
  out = text::filter_transcription_output(out, s.selected_language);
  out = text::apply_dictionary_entries(out, s.dictionary);
  return std::string(core::unicode_trim(out));
}

void emit_meeting_transcript_segment(shell::Emitter& emitter, const MeetingSegment& segment) {
  emitter.emit_to("main", kMeetingTranscriptSegment, nlohmann::json::parse(serialize_meeting_segment(segment)));
}

bool store_meeting_segment(shell::Emitter* emitter, const settings::AppSettings& s,
                           const std::filesystem::path& db_path, std::string_view meeting_id,
                           std::string_view speaker, std::uint64_t start_ms, std::uint64_t end_ms,
                           std::string_view raw, bool emit) {
  const std::string cleaned = clean_meeting_text(s, raw);
  if (cleaned.empty()) return false;
  auto db = history::open_connection(db_path);
  if (!db) return false;
  auto inserted = db->execute(
      "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES (?1, ?2, ?3, ?4, ?5)",
      meeting_id, speaker, static_cast<std::int64_t>(start_ms), static_cast<std::int64_t>(end_ms), cleaned);
  if (!inserted) return false;
  if (emit && emitter) {
    MeetingSegment segment;
    segment.id = db->last_insert_rowid();
    segment.meeting_id = std::string(meeting_id);
    segment.speaker = std::string(speaker);
    segment.start_ms = static_cast<std::int64_t>(start_ms);
    segment.end_ms = static_cast<std::int64_t>(end_ms);
    segment.text = cleaned;
    emit_meeting_transcript_segment(*emitter, segment);
  }
  return true;
}

bool transcribe_utterances(const UtteranceTranscriber& t, MeetingUtterance utterance, bool quiet) {
  const settings::AppSettings s = t.settings();
  std::optional<std::string> text_out;
  // The cloud is tried only for a meeting that may use it, in cloud mode, while online.
  bool cloud = false;
  if (t.cloud_stt) {
    auto allowed = meeting_allows_cloud(t.db_path, t.meeting_id);
    cloud = allowed && *allowed && meetings_use_cloud(s) && !(t.offline_reason && t.offline_reason());
  }
  if (cloud) {
    auto answer = t.cloud_stt(utterance.samples, t.meeting_id);
    if (answer) {
      text_out = std::move(*answer);
    } else {
      logging::warn(kTarget, "Meeting utterance cloud STT failed, falling back to local: {}", answer.error());
    }
  }
  if (!text_out) {
    auto local = t.transcription ? transcribe_utterance_locally(*t.transcription, s, std::move(utterance.samples))
                                 : std::expected<std::string, std::string>(std::unexpected(std::string("no engine")));
    text_out = local ? std::move(*local) : std::string();
  }
  const std::string_view speaker = utterance.is_system ? "them" : "you";
  return store_meeting_segment(t.emitter, s, t.db_path, t.meeting_id, speaker, utterance.start_ms, utterance.end_ms,
                               *text_out, !quiet);
}

void meeting_transcribe_thread(const UtteranceTranscriber& t, core::Receiver<MeetingUtterance> queue,
                               std::shared_ptr<std::atomic<bool>> cancel) {
  while (auto utterance = queue.recv()) {
    if (cancel && cancel->load(std::memory_order_acquire)) continue;
    (void)transcribe_utterances(t, std::move(*utterance), false);
  }
}

}  // namespace orvalo::managers::meeting
