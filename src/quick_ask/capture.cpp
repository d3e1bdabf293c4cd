/*
 * Takes a finished Quick Ask recording from samples to a question and hands it to the turn. The
 * recorder is stopped and its audio settings restored before anything is judged, so each later
 * exit leaves that work done. Recordings that are empty or too short, failed transcriptions and
 * blank text end with the overlay hidden and the tray idle. The processing guard is held
 * throughout and moves on only with a real question.
 */
#include "quick_ask/capture.h"

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions/action_environment.h"
#include "actions/local_fallback.h"
#include "agent_cli/session.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "managers/audio/manager.h"
#include "managers/transcription/manager.h"
#include "quick_ask/session.h"
#include "quick_ask/turn.h"
#include "quick_ask/turn_steps.h"
#include "shell/app.h"

namespace orvalo::quick_ask {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::quick_ask";

void hide_and_idle(shell::App& app, std::string_view caller) {
  auto& env = actions::environment();
  env.overlay_hide(app, caller);
  env.set_tray(app, tray::TrayState::Idle);
}

}  // namespace

void emit_recording_too_short(shell::App& app, std::uint32_t milliseconds) {
  app.emit("recording-too-short", milliseconds);
}

CaptureRecorder app_recorder(shell::App& app) {
  CaptureRecorder recorder;
  // The callbacks hold a weak pointer, so a stored recorder does not keep the audio manager alive.
  // Each call locks it again; once the manager is gone, stopping yields nothing and the other two
  // do nothing.
  std::weak_ptr<managers::audio::AudioRecordingManager> weak = app.state().try_get<managers::audio::AudioRecordingManager>();
  recorder.stop_recording = [weak](const std::string& binding_id) -> std::optional<std::vector<float>> {
    auto audio = weak.lock();
    if (!audio) return std::nullopt;
    auto recording = audio->stop_recording(binding_id);
    if (!recording) return std::nullopt;
    return std::move(recording->samples);
  };
  recorder.remove_speech_end_callback = [weak] {
    if (auto audio = weak.lock()) audio->set_speech_end_callback(std::nullopt);
  };
  recorder.restore_after_recording = [weak](bool scheduled) {
    if (auto audio = weak.lock()) audio->restore_after_recording(scheduled);
  };
  return recorder;
}

void quick_ask_stop_task(shell::App& app, StopTaskInput input, managers::coordinator::ProcessingGuard guard) {
  quick_ask_stop_task(app, app_recorder(app), std::move(input), std::move(guard));
}

void quick_ask_stop_task(shell::App& app, const CaptureRecorder& recorder, StopTaskInput input,
                         managers::coordinator::ProcessingGuard guard) {
  auto& env = actions::environment();
  auto transcription = app.state().try_get<managers::transcription::TranscriptionManager>();

  std::vector<float> samples;
  // No recording and a recording without samples both leave the vector empty, so one test below
  // covers them.
  if (auto taken = recorder.stop_recording(input.binding_id)) samples = std::move(*taken);
  // These two steps must stay ahead of the early returns, or an empty or short recording would
  // leave the speech-end callback installed and the audio state unrestored.
  recorder.remove_speech_end_callback();
  recorder.restore_after_recording(input.stop_sound_scheduled);
  if (samples.empty()) {
    hide_and_idle(app, "quick_ask_no_samples");
    return;
  }

  // The cast makes this a fractional division; the milliseconds reported below are then truncated,
  // so 0.25 s is sent as 250.
  const float seconds = static_cast<float>(samples.size()) / kQuickAskSampleRate;
  if (seconds < kMinQuestionSeconds) {
    logging::debug(kTarget, "Quick Ask: speech too short ({:.2f}s), skipping", seconds);
    emit_recording_too_short(app, static_cast<std::uint32_t>(seconds * 1000.0F));
    hide_and_idle(app, "quick_ask_too_short");
    return;
  }

  env.overlay_show_state(app, "transcribing");
  if (!transcription) {
    logging::error(kTarget, "Quick Ask: transcription failed: {}", "the transcription manager is not running");
    hide_and_idle(app, "quick_ask_transcription_failed");
    return;
  }
  // Taken before transcription starts, so a cancel during the work shows up as a changed epoch
  // afterwards.
  const auto epoch = transcription->cancel_epoch();
  std::optional<std::string_view> app_name;
  // May refer to text inside input.context, so input must stay intact until transcription returns;
  // its fields are moved out only in the final call.
  if (input.context) app_name = input.context->name;
  auto text = actions::transcribe_locally_fallback(env.settings(), *transcription, samples, app_name);
  // Tested before the error, so a cancelled transcription that also failed is not reported as a
  // failure. This exit leaves the overlay and tray as they are.
  if (transcription->cancel_epoch() != epoch) {
    logging::info(kTarget, "Quick Ask: transcription cancelled mid-flight — discarding result");
    return;
  }
  if (!text) {
    logging::error(kTarget, "Quick Ask: transcription failed: {}", text.error());
    hide_and_idle(app, "quick_ask_transcription_failed");
    return;
  }
  // Trimming first makes a transcription of nothing but whitespace count as empty.
  const auto question = std::string(core::unicode_trim(*text));
  if (question.empty()) {
    logging::debug(kTarget, "Quick Ask: empty transcription");
    // Only an open conversation has state to reset; a first recording with no words just hides the
    // overlay.
    if (quick_ask_conversation_open(app.state())) {
      // The follow-up recording after an answer heard nothing: the conversation ends.
      logging::info(kTarget, "Quick Ask: nothing said after the answer — session closed");
      // Each lock lives in its own block, so the two mutexes are never held together and both are
      // released before the pending options and agent session are cleared.
      if (auto conversation = app.state().try_get<QuickAskConversation>()) {
        std::lock_guard lock(conversation->mutex);
        conversation->value.clear();
      }
      if (auto id = app.state().try_get<QuickAskHistoryId>()) {
        std::lock_guard lock(id->mutex);
        id->value.reset();
      }
      turn_steps().set_pending_options({});
      agent_cli::clear_agent_session();
    }
    hide_and_idle(app, "quick_ask_empty");
    return;
  }
  // The guard passes to the turn here; on every earlier return it is destroyed with this
  // function's parameters.
  run_quick_ask(app, std::move(guard), question, std::move(input.binding_id), std::move(input.hotkey));
}

}  // namespace orvalo::quick_ask
