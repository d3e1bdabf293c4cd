/*
 * Prepares the speech stream of a turn by filling a set of callbacks and starting a player on
 * them. The play, stop and end callbacks share one speech turn, which decides whether the stream
 * may go on. Seams are read while the voice is being prepared, so replacing one later does not
 * reach a stream already running.
 */
#include "quick_ask/voice.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "actions/action_environment.h"
#include "logging/log.h"
#include "overlay/overlay.h"
#include "quick_ask/agent_panel.h"
#include "narration/chunking.h"
#include "read_aloud/session.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "tts/playback.h"
#include "tts/speech_rate.h"
#include "tts/synthesis.h"

namespace orvalo::quick_ask {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::quick_ask";

settings::AppSettings current_settings() {
  // Without a settings reader in the environment, default settings apply. The result is a copy, so
  // one caller works on one consistent snapshot.
  const auto& read = actions::environment().settings;
  return read ? read() : settings::AppSettings{};
}

core::TaskSpawner spawner(shell::App& app) {
  if (auto& seam = voice_seams().spawn) return seam;
  // Held weakly because the stream keeps this spawner and must not prolong the runtime's life. The
  // lock is tried for each task, so the thread fallback also serves after the runtime has gone.
  std::weak_ptr<runtime::Runtime> weak = app.state().try_get<runtime::Runtime>();
  return [weak](std::function<void()> body) {
    if (auto runtime = weak.lock()) runtime->spawn_blocking(std::move(body));
    else std::thread(std::move(body)).detach();  // no runtime (a command-line role): a thread of its own
  };
}

std::function<std::expected<tts::SpeechAudio, std::string>(const std::string&, const std::string&, bool)> synthesizer() {
  if (auto& seam = voice_seams().synthesize) return seam;
  return [](const std::string& text, const std::string& voice, bool continuation) {
    return tts::synthesize(text, voice, continuation);
  };
}

}  // namespace

VoiceSeams& voice_seams() {
  static VoiceSeams seams;
  return seams;
}

bool quick_chunks_for(const settings::AppSettings& settings, bool onboarding_active) {
  // The read-aloud mode wins when set: Local there gives quick chunks whatever transcription_mode
  // says. Only when it is unset does transcription_mode decide.
  const auto mode = settings.read_aloud_transcription_mode.value_or(settings.transcription_mode);
  return !onboarding_active && mode == settings::TranscriptionMode::Local;
}

std::shared_ptr<tts::QuickAskSpeech> prepare_quick_ask_voice(shell::App& app, VoiceRequest request) {
  const tts::SpeechTurnOptions options{.hold_media = true, .rate_percent = kQuickAskRatePercent};
  // Shared because the callbacks below outlive this function and must all see the same turn.
  auto turn = std::make_shared<tts::SpeechTurn>(voice_seams().take_turn ? voice_seams().take_turn(options)
                                                                         : tts::SpeechTurn::take(app.state(), options));
  // The same speed as the 125 percent in the options, written as a factor; change both constants
  // together.
  tts::emit_tts_rate(app, kQuickAskRate);
  const bool quick = quick_chunks_for(current_settings(), overlay::ONBOARDING_ACTIVE.load());

  auto synthesize = synthesizer();
  auto play = voice_seams().play;
  auto emitter = app.shared_emitter();
  tts::QuickAskSpeechDeps deps;
  deps.spawn = spawner(app);
  deps.chunk = [](std::string_view text, bool quick_start) { return narration::chunk_text_for_speech(text, quick_start); };
  // The voice is copied into the callback, so the whole stream keeps it even if the settings
  // change meanwhile.
  deps.synthesize = [synthesize, voice = request.voice](const std::string& text, bool continuation,
                                                        const core::CancelToken&) {
    return synthesize(text, voice, continuation);
  };
  // Captures app by reference, and the player may still call this after the function has returned,
  // so app must outlive the stream.
  deps.play = [&app, play, turn, device = request.output_device](std::vector<std::uint8_t> audio) {
    if (play) return play(std::move(audio), device, *turn);
    return tts::play_tts_audio(app, std::move(audio), device, turn.get());
  };
  deps.stopped = [turn] { return turn->should_stop(); };
  deps.panel = [&app](nlohmann::json message) { emit_agent_panel(app, std::move(message)); };
  // A null emitter only drops the event; the speech itself goes on.
  deps.emit_chunk = [emitter](nlohmann::json payload) {
    if (emitter) emitter->emit("read-aloud-chunk", payload);
  };
  deps.emit_seconds = [emitter](double seconds) {
    if (emitter) read_aloud::emit_read_aloud_seconds(*emitter, seconds);
  };
  deps.on_end = [turn] { turn->end(); };

  // The callbacks are moved into the stream here, so they must be complete by now. The player
  // starts before any text has been added.
  auto speech = std::make_shared<tts::QuickAskSpeech>(std::move(deps), quick);
  tts::start_quick_ask_player(speech);
  return speech;
}

tts::ChunkSynthesis spawn_chunk_speech(shell::App& app, const std::string& voice, std::string text, bool continuation) {
  // Spawner and synthesizer are chosen on the calling thread; only the synthesis runs in the task.
  // No speech turn is taken, so this does not stop a running speech.
  return core::spawn_task(spawner(app), [synthesize = synthesizer(), voice, text = std::move(text),
                                         continuation](const core::CancelToken&) {
    return synthesize(text, voice, continuation);
  });
}

void speak_quick_ask_line(shell::App& app, std::string_view text) {
  const auto settings = current_settings();
  if (settings.tts_provider == settings::TtsProvider::None) return;
  emit_agent_panel(app, {{"type", "phase"}, {"phase", "speaking"}});
  if (auto& show = actions::environment().overlay_show_state) show(app, "speaking");
  auto speech = prepare_quick_ask_voice(app, {settings.tts_voice, settings.selected_output_device});
  tts::quick_ask_reply_in_panel(*speech, text);
  // Waits for the speech to finish. A failure is only logged, so the caller continues as after a
  // spoken line.
  if (auto spoken = tts::finish_quick_ask_speech(*speech); !spoken)
    logging::warn(kTarget, "Quick Ask: TTS failed: {}", spoken.error());
}

}  // namespace orvalo::quick_ask
