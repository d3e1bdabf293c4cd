// The dictation task: what happens to one finished dictation recording, from the stop of the
// recorder to the pasted text. TranscribeAction::stop spawns it on the runtime's blocking pool;
// it runs once per recording and always ends by telling the coordinator that processing has
// finished (through the ProcessingGuard it holds, or the Quick Ask turn it handed the guard to).
//
//   auto deps = actions::app_dictation_deps(app);        // the application's collaborators
//   actions::run_dictation_task(*deps, std::move(input)); // blocks this worker until the end
//
// The task is split in two halves that share one DictationState:
//   front (dictation_task.cpp): intake and skip rules, the recovery save, the destination, the
//     polish decision (decide_polish), speech-to-text on the cloud or the device with the model
//     wait, the cancel check, the output filter, the empty-transcript and failure reports, voice
//     commands, the wake phrase, the Chinese conversion, dictionary and style for cloud results,
//     the snippet placeholders, and the common ending;
//   back (dictation_handoff.cpp, over dictation_polish.h): on-device polish or the rule clean-up,
//     the fit to the caret, the snippet restore, then the delivery: counts, health, analytics,
//     the history commit, the result events and the paste hand-off.
// The hand-off points are decide_polish (before speech-to-text) and finish_dictation (ordinary
// text after the snippet step). Both receive the deps and the state; neither sends
// ProcessingFinished, which is the common ending's job once they return.
//
// Threading: the task runs on one worker thread; the state belongs to it alone, except that the
// recovery save of a long recording runs on a thread of its own beside speech-to-text (it only
// reads the samples, which nothing changes after the intake). The samples are lent to the engine
// in place, never copied. Whatever reads "recovery saved" or removes the recording waits for that
// save first; the clear after a committed dictation waits until the paste has been handed off.
// The deps are immutable once built and shared by pointer with timers that outlive the task.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "actions/action_environment.h"
#include "actions/destination.h"
#include "actions/dictation_polish.h"
#include "actions/outputs.h"
#include "actions/voice_commands.h"
#include "audio_toolkit/audio/recorder.h"
#include "core/clock.h"
#include "frontmost_app/frontmost_app.h"
#include "managers/cloud_stt/cloud_stt.h"
#include "managers/coordinator/processing_guard.h"
#include "managers/model/model_info.h"
#include "network/reachability.h"
#include "settings/app_settings.h"
#include "text_field_context/text_field_context.h"

namespace orvalo::shell {
class App;
}
namespace orvalo::managers::transcription {
class TranscriptionManager;
}

namespace orvalo::actions {

using managers::coordinator::ProcessingGuard;

inline constexpr std::string_view kDictationTarget = "orvalo_app_lib::actions";
inline constexpr std::string_view kRecordingTooShortEvent = "recording-too-short";
inline constexpr std::string_view kDefaultMicrophoneName = "the default microphone";
inline constexpr std::string_view kModelNotReadyError = "On-device model is not ready yet";
inline constexpr std::string_view kEmptyResultError = "empty_result";

// Skip-rule thresholds (16 kHz samples).
inline constexpr std::size_t kShortestCapture = 4'800;
inline constexpr std::size_t kShortestWeakVoiceCapture = 24'000;
inline constexpr std::uint32_t kWeakVoiceRun = 3;
inline constexpr float kSilencePeak = 0.002F;
inline constexpr float kRecoveryAtIntakeSeconds = 10.0F;
inline constexpr std::chrono::milliseconds kSkipMessageDuration{3400};
inline constexpr std::chrono::seconds kModelWaitLimit{30};
inline constexpr std::chrono::milliseconds kModelWaitPoll{500};
inline constexpr std::chrono::milliseconds kCommandErrorDuration{2200};

enum class IntakeVerdict { Proceed, TooShort, NoSpeech, NothingHeard };

// What the recorder handed back: samples (short recordings zero-padded to 20,000), the detector's
// longest voice run (none without a detector) and the number of samples actually captured.
struct StoppedRecording {
  std::vector<float> samples;
  std::optional<std::uint32_t> longest_voice_run;
  std::size_t captured_samples = 0;
};
StoppedRecording stopped_recording(audio_toolkit::audio::RecordingResult result);

// One snippet expansion kept out of the text while it is cleaned up: `placeholder` is one
// private-use character (UTF-8), put back by `expansion` last.
struct SnippetPlaceholder {
  std::string placeholder;
  std::string expansion;
  bool operator==(const SnippetPlaceholder&) const = default;
};

// A recovery save running beside the task; waited for (at the latest) when it is destroyed.
class BackgroundRecoverySave {
 public:
  BackgroundRecoverySave() = default;
  BackgroundRecoverySave(const BackgroundRecoverySave&) = delete;
  BackgroundRecoverySave& operator=(const BackgroundRecoverySave&) = delete;
  ~BackgroundRecoverySave() { wait(); }
  // Runs `save` on a new thread; on the calling thread when no thread can be started.
  void start(std::function<void()> save);
  // Returns once no save is running.
  void wait();
  bool running() const { return thread_.joinable(); }

 private:
  std::thread thread_;
};

// Everything the steps of one dictation read and write.
struct DictationState {
  // Handed over by the stop.
  std::string binding_id;
  std::optional<frontmost_app::FrontmostApp> frontmost;  // in front when the recording started
  std::optional<text_field_context::TextFieldContext> text_field;   // the focused field then
  bool stop_sound_scheduled = false;

  // Intake.
  std::chrono::steady_clock::time_point task_start{};
  std::uint64_t cancel_generation = 0;
  std::vector<float> samples;
  float recording_seconds = 0;  // captured samples / 16000
  float peak = 0;
  IntakeVerdict verdict = IntakeVerdict::TooShort;
  bool recovery_saved = false;  // written by the save below; read only after recovery_save.wait()
  // The intake's save (after `samples`, so it ends before they go).
  BackgroundRecoverySave recovery_save;
  std::chrono::steady_clock::time_point transcription_start{};

  // Destination and polish switch (decided before speech-to-text).
  Destination surface;
  bool polish = false;

  // Speech-to-text.
  bool cloud_mode = false;
  bool cloud_result_used = false;
  std::optional<std::string> raw_text_for_history;  // the cloud's unpolished transcript
  std::optional<OverlayError> overlay_error;         // a specific message for the failure report
  std::string transcript;                            // after the output filter
  std::string final_text;                            // what is committed and pasted

  // Text steps.
  settings::AppSettings settings;                    // read once after the transcript arrived
  std::vector<SnippetPlaceholder> snippets;          // in the order they were made
  bool had_polish = false;                           // set by the back half

  // The duty to send ProcessingFinished; empty after a Quick Ask hand-off.
  std::optional<ProcessingGuard> guard;
};

// The collaborators of the task. app_dictation_deps fills every member with the application's;
// tests replace single members.
struct DictationDeps {
  shell::App* app = nullptr;  // null in tests that need no shell
  // Settings, overlay error and hide, tray idle, events, history, main thread, timers.
  std::shared_ptr<const Outputs> outputs;
  std::function<void(std::string_view state)> show_overlay_state;
  // The recorder: stop (blocks until the recorder replies), restore the feedback, the name of
  // the current input device (none when unknown).
  std::function<std::optional<StoppedRecording>(const std::string& binding_id)> stop_recording;
  std::function<void(bool stop_sound_scheduled)> restore_after_recording;
  std::function<std::optional<std::string>()> input_device_name;
  // The transcription manager (cancel generation, current model, device transcription); null
  // when none is registered.
  std::shared_ptr<managers::transcription::TranscriptionManager> transcription;
  // The model catalogue; none when no model manager is registered.
  std::function<std::optional<std::vector<managers::model::ModelInfo>>()> available_models;
  std::function<std::optional<network::OfflineReason>()> offline_reason;
  // Whether a cloud sign-in session is there; without one a Cloud Mode dictation stays on this
  // computer instead of trying the cloud first. Unset: signed in.
  std::function<bool()> signed_in;
  std::function<std::expected<managers::cloud_stt::CloudTranscript, std::string>(
      std::span<const float> samples, bool polish, std::optional<std::string> surface,
      std::optional<text_field_context::TextFieldContext> field)>
      transcribe_cloud;
  // The recovery recording: save (the byte count or the reason) and delete.
  std::function<std::expected<std::size_t, std::string>(std::span<const float>)> save_recovery;
  std::function<void()> clear_recovery;
  CommandLaunchers launchers;
  // The Quick Ask turn for a wake-phrase question; owns the guard from then on.
  std::function<void(ProcessingGuard guard, std::string question, std::string binding_id, std::string hotkey)>
      run_quick_ask;
  // The language models of the on-device polish.
  PolishModels polish_models;
  // "custom", the model id, or "unknown" (no model manager, or a model outside the catalogue).
  std::function<std::string(const std::string& model_id)> engine_label;
  // The model wait's clock and sleeper (the sleeper suspends this worker only).
  const core::Clock* clock = nullptr;
  std::shared_ptr<core::Sleeper> sleeper;
  // Builds the guard the task holds; the default tells the application's coordinator.
  std::function<ProcessingGuard()> make_guard;
};

std::shared_ptr<const DictationDeps> app_dictation_deps(shell::App& app);

// The task, start to end, on the calling thread.
void run_dictation_task(const DictationDeps& deps, DictationTaskInput input);

// The skip rules over the captured length, the voice figure and the peak.
IntakeVerdict intake_verdict(std::size_t captured_samples, std::optional<std::uint32_t> longest_voice_run, float peak);
// The largest absolute sample (NaN never wins; 0 for none).
float peak_level(std::span<const float> samples);

// ---- Hand-off to the back half (defined with it) ----

// Whether this dictation is polished by a language model; decided once, before speech-to-text
// (the cloud request carries it). Reads state.frontmost and the settings.
bool decide_polish(const DictationDeps& deps, const DictationState& state);

// Ordinary text after the snippet step: polish or clean-up, the fit to the caret, the snippet
// restore, the history commit and the paste hand-off; after the hand-off, the recovery clear of a
// committed row (once its save has ended). Returns without sending ProcessingFinished.
void finish_dictation(const DictationDeps& deps, DictationState& state);

}  // namespace orvalo::actions
