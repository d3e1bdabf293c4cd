// Transcription of a running meeting's utterances: the thread "meeting-transcribe" takes them from
// an unbounded queue one at a time, transcribes each (the cloud when the meeting may use it and a
// cloud client is there, else or on failure on this computer), cleans the text and stores it as
// one row of meeting_segments, announcing it with "meeting-transcript-segment" to the main window.
//
//   UtteranceTranscriber t{.emitter = &app, .settings = read, .transcription = manager,
//                          .db_path = db, .meeting_id = id};
//   std::thread worker([&] { meeting_transcribe_thread(t, std::move(rx), cancel); });
//   bool stored = transcribe_utterances(t, std::move(utterance), /*quiet=*/true);   // reprocess
//
// Settings are read anew for every utterance. Every stored segment uses a connection of its own.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "managers/meeting/types.h"
#include "managers/meeting/utterance_segmenter.h"
#include "settings/app_settings.h"
#include "shell/emitter.h"

namespace orvalo::managers::transcription {
class TranscriptionManager;
}

namespace orvalo::managers::meeting {

inline constexpr std::string_view kMeetingTranscriptSegment = "meeting-transcript-segment";

// Whether the meeting may use the cloud: false when its captured_mode is "device", true otherwise
// (NULL included). Errors: the database's text, "Query returned no rows" for an id without a row;
// every caller reads an error as "not allowed".
std::expected<bool, std::string> meeting_allows_cloud(const std::filesystem::path& db_path, std::string_view id);

// What transcribing one utterance needs.
struct UtteranceTranscriber {
  // The cloud speech-to-text request for one utterance: its text (possibly empty) or the error.
  using CloudStt = std::function<std::expected<std::string, std::string>(const std::vector<float>& samples,
                                                                         const std::string& meeting_id)>;
  shell::Emitter* emitter = nullptr;  // none: nothing is announced
  std::function<settings::AppSettings()> settings;
  std::shared_ptr<transcription::TranscriptionManager> transcription;
  std::filesystem::path db_path;
  std::string meeting_id;
  CloudStt cloud_stt;  // none: the device route only
  std::function<std::optional<std::string>()> offline_reason;  // none: online
};

// The effective meeting mode is cloud: meetings_transcription_mode when set, else transcription_mode.
bool meetings_use_cloud(const settings::AppSettings& s);

// Loads the meetings model (meetings_model when set and not empty, else selected_model) and runs
// the engine on `samples` with no target application; the text or the error.
std::expected<std::string, std::string> transcribe_utterance_locally(transcription::TranscriptionManager& manager,
                                                                    const settings::AppSettings& s,
                                                                    std::vector<float> samples);

// The meeting text clean-up: custom words (when there are any), the output filter, the dictionary,
// then white space trimmed at both ends.
std::string clean_meeting_text(const settings::AppSettings& s, std::string_view text);

// Cleans `text`; stores nothing for an empty result. Otherwise inserts the row (meeting_id,
// speaker, start_ms, end_ms, text) and, when `emit`, announces it. Whether a row was inserted.
bool store_meeting_segment(shell::Emitter* emitter, const settings::AppSettings& s,
                           const std::filesystem::path& db_path, std::string_view meeting_id,
                           std::string_view speaker, std::uint64_t start_ms, std::uint64_t end_ms,
                           std::string_view text, bool emit);

// "meeting-transcript-segment" with the segment's JSON form to the window "main".
void emit_meeting_transcript_segment(shell::Emitter& emitter, const MeetingSegment& segment);

// Transcribes ONE utterance and stores it (speaker "them" for system audio, else "you");
// announces the row unless `quiet`. Whether a row was inserted.
bool transcribe_utterances(const UtteranceTranscriber& t, MeetingUtterance utterance, bool quiet);

// The body of "meeting-transcribe": until the queue closes, each utterance is transcribed (not
// quiet), or dropped untranscribed while `cancel` is set.
void meeting_transcribe_thread(const UtteranceTranscriber& t, core::Receiver<MeetingUtterance> queue,
                               std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace orvalo::managers::meeting
