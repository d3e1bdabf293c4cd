// The one owner of the dictation microphone. It opens and closes the microphone stream (detector,
// recorder, choice of the input device with a separate choice while the lid is closed), runs the
// two microphone modes (always-on keeps the stream open; on-demand opens it for a recording and
// closes it 60 s after the last one), marks recordings out on the stream, and plays the start and
// stop sounds and mutes the system output around a recording. Events: "mic-stream" (bool) when the
// stream opens or closes, "mic-level" (16 numbers) while it is open.
//
//   AudioRecordingManager manager(deps);                 // opens at once in always-on mode
//   manager.start_recording("transcribe");               // true when it started
//   manager.run_recording_start_feedback_async();        // start sound, then the mute if asked
//   bool scheduled = manager.play_stop_sound_delayed();  // at the moment the user stops
//   auto result = manager.stop_recording("transcribe");  // 16 kHz mono samples
//   manager.restore_after_recording(scheduled);          // unmute; the stop sound unless scheduled
//
// Threads: every method is safe from any thread; a copy shares all state with the original (the
// background threads hold copies). The locks are taken in one order: recording binding, mode,
// stream open, muted, recorder, recording active, last device, idle generation. The idle close
// and a recording start are decided under the recording-binding lock, and a stop in progress
// keeps a new start waiting until the recorder has answered it, so no start is ever stopped by an
// older stop. A stop asked for early (request_stop) keeps the binding until stop_recording or a
// cancel takes its answer, so no start can come in between either.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_toolkit/audio/recorder.h"
#include "core/clock.h"
#include "platform/audio.h"
#include "settings/default_bindings.h"
#include "shell/emitter.h"

namespace orvalo::managers::audio {

using audio_toolkit::audio::InputDevice;
using audio_toolkit::audio::RecordingResult;
using audio_toolkit::audio::SpeechEndCallback;

// One row of list_input_devices().
struct InputDeviceEntry {
  std::string index;   // position in the list, decimal, from "0"
  std::string name;    // "Unknown" when unreadable
  InputDevice device;  // is_default false
  bool is_default = false;  // the name equals the system default input's name
};

// The device opened last and the setting it was chosen for (empty: system default).
struct LastDevice {
  std::optional<std::string> requested;
  InputDevice device;
};

using DetectorFactory = std::function<std::expected<std::unique_ptr<audio_toolkit::vad::VoiceDetector>, std::string>(
    const std::filesystem::path& model)>;

// Everything the manager uses from outside; make_default_deps() fills what can be defaulted.
struct AudioManagerDeps {
  std::shared_ptr<platform::AudioSystem> audio;
  std::shared_ptr<shell::Emitter> emitter;               // may be null (no events)
  std::shared_ptr<settings::SettingsAccess> settings;
  // The application's resource folder (holds resources/...): resolution of bundled files.
  std::function<std::expected<std::filesystem::path, std::string>()> resource_dir;
  // The application data folder (custom sounds).
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  // Whether the lid is closed (the clamshell microphone applies).
  std::function<bool()> lid_closed;
  // Builds the dictation detector on the model file (Silero at 0.3, smoothed 15/15/1).
  DetectorFactory make_detector;
  // Waits of the idle close (interrupt() abandons every pending idle close).
  std::shared_ptr<core::Sleeper> idle_sleeper;
  // Pause and resume of playing media applications around a dictation.
  std::function<void()> pause_media;
  std::function<void()> resume_media;
  std::chrono::milliseconds device_query_timeout{6000};
  // How long an open waits for the recorder's stream to play (a worker still setting up then
  // counts as open).
  std::chrono::milliseconds stream_start_timeout{6000};
  std::chrono::milliseconds idle_close_after{60000};
  std::chrono::milliseconds stream_live_wait{3000};
  std::chrono::milliseconds stop_sound_delay{100};
};

// Fills every empty member but audio, emitter and settings with the real implementations.
AudioManagerDeps with_default_deps(AudioManagerDeps deps);

// "412.3ms", "1.25s", "84µs": a short duration for log lines.
std::string format_duration(std::chrono::nanoseconds d);

class AudioRecordingManager {
 public:
  // Builds the manager; in always-on mode opens the stream, and when that fails logs the warning
  // and carries on in on-demand mode with the stream closed.
  explicit AudioRecordingManager(AudioManagerDeps deps);

  // Opens the stream (success when already open) or returns the error text. The open waits (up to
  // stream_start_timeout) until the recorder's worker has its stream playing, so a device that
  // cannot be set up fails here. An open stream whose worker has ended or whose device went away
  // counts as closed: it is closed ("mic-stream" false) and opened anew.
  std::expected<void, std::string> start_microphone_stream() const;
  // Closes the stream; nothing when it is closed.
  void stop_microphone_stream() const;
  // Switches between always-on (true) and on-demand; the error of a failed open.
  std::expected<void, std::string> update_mode(bool always_on) const;
  bool is_stream_open() const;
  bool is_on_demand() const;

  // Starts a recording for `binding_id`; false when one exists or the stream cannot be used. On
  // demand it opens the stream; in always-on mode it opens it only when the open stream no longer
  // delivers audio (worker ended, device gone). A start that fails on demand leaves the stream
  // closed.
  bool start_recording(const std::string& binding_id) const;
  // Ends the recording of `binding_id` and returns it (short ones padded to 20000 samples);
  // nothing when no recording of that binding exists.
  std::optional<RecordingResult> stop_recording(const std::string& binding_id) const;
  // Asks the recorder to end the recording of `binding_id` now, post-roll kept, without waiting
  // for it: called the moment the user lets go. The stop_recording() that follows returns that
  // recording rather than recording on until it runs. False when no recording of that binding
  // exists, a stop was asked for already, or the recorder cannot be asked (stop_recording() then
  // stops it as usual).
  bool request_stop(const std::string& binding_id) const;
  // True once the recorder has answered a request_stop() whose recording no stop_recording() or
  // cancel has taken yet (tests and diagnostics).
  bool stop_answered() const;
  // Ends any recording and discards it.
  void cancel_recording() const;
  bool is_recording() const;
  // Installs (or with nullopt removes) the end-of-speech callback in the recorder.
  void set_speech_end_callback(std::optional<SpeechEndCallback> callback) const;

  // Feedback around a recording.
  void run_recording_start_feedback_async() const;
  void run_recording_start_feedback() const;
  bool play_stop_sound_delayed() const;
  void restore_after_recording(bool skip_stop_sound) const;

  // The name of the input device opened last: the microphone setting's name when one was
  // chosen, else the system's name for the default device; none before any open or when the
  // system cannot name it.
  std::optional<std::string> current_input_device_name() const;

  // The input devices that offer an input configuration, in the layer's order.
  std::expected<std::vector<InputDeviceEntry>, std::string> list_input_devices() const;

  const AudioManagerDeps& deps() const;
  // Waits until the feedback threads started so far have ended; false on timeout (for tests and
  // an orderly exit).
  bool wait_for_feedback(std::chrono::milliseconds timeout) const;

  struct State;

 private:
  explicit AudioRecordingManager(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void schedule_idle_close() const;
  void spawn_feedback(std::function<void()> body) const;

  std::shared_ptr<State> state_;
};

// Sends "mic-stream" with `open` to every window.
void emit_mic_stream(shell::Emitter* emitter, bool open);
// Sends "mic-level" with the 16 levels to every window.
void emit_mic_level(shell::Emitter* emitter, std::vector<float> levels);

}  // namespace orvalo::managers::audio
