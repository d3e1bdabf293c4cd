// The end of a Quick Ask recording: the task the Quick Ask stop step spawns. It takes the samples
// from the recorder, turns away recordings that are empty or too short, transcribes the question
// on the device and hands the text to the Quick Ask turn, which then owns the overlay, the tray and
// the coordinator's ProcessingFinished.
//
//   quick_ask::quick_ask_stop_task(app, {binding, hotkey, scheduled, frontmost}, ProcessingGuard(app));
//
// Blocks for the transcription and the whole turn: run it on the runtime's blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontmost_app/frontmost_app.h"
#include "managers/coordinator/processing_guard.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::quick_ask {

// Samples a second of a recording holds (16 kHz mono).
inline constexpr float kQuickAskSampleRate = 16000.0F;
// A question shorter than this many seconds is not transcribed.
inline constexpr float kMinQuestionSeconds = 0.3F;

struct StopTaskInput {
  std::string binding_id;
  std::string hotkey;                                 // the binding's key combination
  bool stop_sound_scheduled = false;                  // the stop step already scheduled the stop sound
  std::optional<frontmost_app::FrontmostApp> context; // the application captured at the start
};

// Emits "recording-too-short" to every window with the recording's length in whole milliseconds.
void emit_recording_too_short(shell::App& app, std::uint32_t milliseconds);

// The recorder as the stop task uses it.
struct CaptureRecorder {
  // Ends the recording of the binding: its 16 kHz mono samples, none when there was none.
  std::function<std::optional<std::vector<float>>(const std::string& binding_id)> stop_recording;
  std::function<void()> remove_speech_end_callback;
  // Removes the recording mute; plays the stop sound unless it was scheduled already.
  std::function<void(bool stop_sound_scheduled)> restore_after_recording;
};
// The AudioRecordingManager of `app` (members that do nothing without one).
CaptureRecorder app_recorder(shell::App& app);

// The stop task. Every early ending (no samples, too short, cancelled, failed, nothing said)
// releases `guard` after hiding the overlay and setting the tray idle (the cancelled one leaves
// both to the cancel); a question is handed to run_quick_ask together with the guard.
void quick_ask_stop_task(shell::App& app, StopTaskInput input, managers::coordinator::ProcessingGuard guard);
void quick_ask_stop_task(shell::App& app, const CaptureRecorder& recorder, StopTaskInput input,
                         managers::coordinator::ProcessingGuard guard);

}  // namespace orvalo::quick_ask
