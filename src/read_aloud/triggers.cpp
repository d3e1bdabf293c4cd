/*
 * Turns a shortcut press or a supplied text into one spawned reading, after dealing with speech
 * that already plays and with the voice checks. Both entries run check_voice on the caller's
 * thread, and a refusal ends there without a task. The shortcut captures its text before spawning,
 * whereas a supplied text is trimmed first and its task waits briefly before starting. The spawned
 * job owns its text and a copy of the start callback, so TriggerDeps may be gone when it runs; the
 * App and the sleeper must still exist.
 */
#include "read_aloud/triggers.h"

#include <thread>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "overlay/overlay.h"
#include "read_aloud/start.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "tts/playback_state.h"
#include "tts/synthesis.h"

namespace orvalo::read_aloud {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::read_aloud";

enum class Gate { Open, Refused };

// The provider, sign-in and on-device voice checks shared by both paths. `source` is empty for the
// shortcut (its log lines name no source).
Gate check_voice(const TriggerDeps& deps, std::string_view source) {
  // One copy serves the provider and mode tests, so a settings change in between cannot mix two
  // states.
  const settings::AppSettings s = deps.settings();
  if (s.tts_provider == settings::TtsProvider::None) {
    if (source.empty()) logging::info(kTarget, "read_aloud: skipped \u2014 TTS provider is None");
    else logging::info(kTarget, "read_aloud: {} request skipped \u2014 no TTS provider", source);
    return Gate::Refused;
  }
  // Asked before the local voice is considered, so a reading that needs sign-in never loads the
  // on-device engine.
  if (deps.needs_sign_in()) {
    if (source.empty()) logging::info(kTarget, "read_aloud: blocked \u2014 cloud voice requires sign-in");
    else logging::info(kTarget, "read_aloud: {} blocked \u2014 cloud voice requires sign-in", source);
    deps.report_error("overlay.readAloudSignInForCloud", kSignInHideMs);
    return Gate::Refused;
  }
  const bool onboarding = overlay::ONBOARDING_ACTIVE.load();
  const bool local = !tts::is_read_aloud_cloud_mode(s, false);
  // During onboarding neither the installed check nor the preload runs, whatever mode the settings
  // give.
  if (!onboarding && local) {
    if (!deps.voice_installed()) {
      logging::info(kTarget, "read_aloud: blocked \u2014 on-device voice not installed");
      deps.report_error("overlay.readAloudLocalVoiceNeeded", kLocalVoiceHideMs);
      return Gate::Refused;
    }
    deps.preload_voice();  // the engine loads while the text is captured
  }
  return Gate::Open;
}

}  // namespace

// Splits at white space and counts the pieces: "read  this aloud" gives 3 despite the double
// space, and blank text gives 0.
std::uint32_t count_words(std::string_view text) {
  return static_cast<std::uint32_t>(audio_toolkit::text::split_whitespace(text).size());
}

void handle_read_aloud_shortcut(const TriggerDeps& deps) {
  logging::info(kTarget, "read_aloud: shortcut pressed");
  if (overlay::TTS_PLAYING.load()) {
    // Both cases below need the stop, so it comes before they are told apart. A press during a
    // reading ends here, while one during narration goes on to read the selection.
    deps.stop_speaking();
    if (!overlay::NARRATION_SPEAKING.load()) {
      logging::info(kTarget, "read_aloud: toggle \u2192 stopping playback");
      return;
    }
    logging::info(kTarget, "read_aloud: toggle \u2192 narration interrupted to read the selection");
  }
  // Checked before the capture, so a refused press neither queries the selection nor shows the
  // speaking state.
  if (check_voice(deps, "") == Gate::Refused) return;

  // Tried while the overlay is not yet shown by this press. Only if it yields nothing does
  // capture_selection run, after the speaking state is up.
  auto early = deps.selected_text_via_ax();
  if (!early) logging::debug(kTarget, "read_aloud: no AX selection before overlay; will try clipboard");
  deps.show_state("speaking");
  std::string text;
  std::string capture;
  if (early) {
    text = std::move(*early);
    capture = "ax-early";
  } else if (auto selection = deps.capture_selection()) {
    text = std::move(selection->text);
    capture = std::string(selection->method);
  } else {
    logging::info(kTarget, "read_aloud: no selected text found");
    deps.track({{"event", "read_aloud_no_selection"}, {"source", "shortcut"}});
    // The overlay already says "speaking" at this point, so the message has to replace it, and its
    // delayed hide takes the overlay down.
    deps.report_error("overlay.readAloudNoSelection", kNoSelectionHideMs);
    return;
  }
  logging::info(kTarget, "read_aloud: starting \u2014 {} chars captured via {}", text.size(), capture);
  deps.track({{"event", "read_aloud_used"}, {"source", "shortcut"}, {"capture", capture}, {"words", count_words(text)}});
  // The text is moved away here, so the log line and the usage record, which read it, must stay
  // above. The start callback is copied because the App overload passes a temporary TriggerDeps.
  deps.spawn([start = deps.start, text = std::move(text)] { start(text); });
}

void begin_read_aloud(const TriggerDeps& deps, std::string text, std::string_view source) {
  // Unlike the shortcut this is no toggle: new text replaces whatever plays. The stop precedes the
  // checks, so even a refused or blank text silences current speech.
  if (overlay::TTS_PLAYING.load()) deps.stop_speaking();
  if (check_voice(deps, source) == Gate::Refused) return;
  std::string trimmed(core::unicode_trim(text));
  // Blank text leaves before the usage record and the task, but after the checks, which may
  // already have shown a message or begun a preload.
  if (trimmed.empty()) return;
  deps.track({{"event", "read_aloud_used"}, {"source", std::string(source)}, {"words", count_words(trimmed)}});
  core::Sleeper* sleeper = deps.sleeper;
  deps.spawn([start = deps.start, sleeper, trimmed = std::move(trimmed)] {
    // A null sleeper means no delay. A false return from the wait drops the reading, although its
    // usage record has already been sent.
    if (sleeper && !sleeper->sleep_for(kBeginDelay)) return;
    start(trimmed);
  });
}

TriggerDeps trigger_deps_for(shell::App& app) {
  // Static because the spawned task uses the sleeper through a raw pointer after this function and
  // its deps are gone.
  static core::RealSleeper real_sleeper;
  shell::App* a = &app;
  TriggerDeps deps;
  deps.settings = [] { return settings::get_settings(); };
  deps.stop_speaking = [a] {
    // Only raises the flag and returns; nothing here waits for the speech to end.
    if (auto stop = a->state().try_get<tts::StopSpeaking>()) stop->value.store(true);
  };
  deps.needs_sign_in = [] { return tts::cloud_voice_needs_sign_in(); };
  deps.voice_installed = [a] {
    auto voice = a->state().try_get<OnDeviceVoice>();
    // Guards against both a missing OnDeviceVoice and an unset callback, since calling an empty
    // std::function throws.
    return voice && voice->installed && voice->installed();
  };
  deps.preload_voice = [a] {
    auto voice = a->state().try_get<OnDeviceVoice>();
    if (voice && voice->preload) voice->preload();
  };
  deps.selected_text_via_ax = [] { return frontmost_app::selected_text_via_ax(); };
  deps.capture_selection = [a] { return transforms::capture_selection(*a); };
  deps.show_state = [a](std::string_view state) { overlay::show_state(*a, state); };
  deps.report_error = [a](std::string_view key, std::uint64_t delay_ms) {
    overlay::report_overlay_error(*a, key, nullptr, delay_ms);
  };
  deps.track = [a](const nlohmann::json& payload) { a->emit_to("main", "read-aloud-track", payload); };
  deps.spawn = [a](std::function<void()> job) {
    if (auto runtime = a->state().try_get<runtime::Runtime>()) runtime->spawn_blocking(std::move(job));
    else std::thread(std::move(job)).detach();
  };
  deps.start = [a](const std::string& text) { start_read_aloud(*a, text); };
  deps.sleeper = &real_sleeper;
  return deps;
}

void handle_read_aloud_shortcut(shell::App& app) { handle_read_aloud_shortcut(trigger_deps_for(app)); }

void begin_read_aloud(shell::App& app, std::string text, std::string_view source) {
  begin_read_aloud(trigger_deps_for(app), std::move(text), source);
}

}  // namespace orvalo::read_aloud
