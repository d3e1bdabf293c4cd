/*
 * Wraps one blocking session in its screen and shortcut handling: a Quick Ask is cleared away
 * first, and afterwards the outcome decides what stays visible. Apart from the flag
 * overlay::READ_ALOUD_ACTIVE, the sequence touches the application only through the callbacks of
 * StartDeps, which start_deps_for binds. Those callbacks hold a plain pointer to the App, so the
 * App must outlive them. The flag is cleared here on every ending that takes the panel down, while
 * a finished reading with its text shown returns with it still set.
 */
#include "read_aloud/start.h"

#include "logging/log.h"
#include "managers/audio/manager.h"
#include "managers/coordinator/coordinator.h"
#include "managers/transcription/manager.h"
#include "overlay/overlay.h"
#include "read_aloud/session.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "tts/playback_state.h"

namespace orvalo::read_aloud {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::read_aloud";
constexpr std::string_view kStalledPrefix = "audio-stalled:";
constexpr std::string_view kExpiredSignIn = "sign-in token expired and no refreshed one arrived";

}  // namespace

// Built on the first call, with the language guarding that construction against concurrent
// callers; later assignments to the members have no such guard. Each member starts as a callable,
// so callers invoke them without a null test.
StartNeighbours& start_neighbours() {
  static StartNeighbours neighbours{
      [] { return false; },
      [](shell::App&) {},
      [](shell::App&) {},
      [](shell::App&) {},
  };
  return neighbours;
}

OverlayMessage overlay_message_for(std::string_view error) {
  // This test comes first and looks only at the start of the text, while those below search
  // anywhere in it. "audio-stalled:USB Headset" gives the device "USB Headset"; with nothing after
  // the colon the device is an empty string.
  if (error.starts_with(kStalledPrefix))
    return {"overlay.readAloudNoAudio", {{"device", std::string(error.substr(kStalledPrefix.size()))}}};
  if (error.find("401 Unauthorized") != std::string_view::npos || error.find(kExpiredSignIn) != std::string_view::npos)
    return {"overlay.readAloudSignInForCloud", nullptr};
  // The transport's words (libcurl's) for a host that could not be found or reached.
  for (std::string_view unreachable : {"Could not resolve host", "Couldn't resolve host", "Could not resolve proxy",
                                       "Failed to connect to", "Couldn't connect to server"}) {
    // The match is case-sensitive and depends on the transport's exact wording: "Failed to connect
    // to host port 443" lands here, while a reworded text falls through to the generic message.
    if (error.find(unreachable) != std::string_view::npos) return {"overlay.readAloudUnreachable", nullptr};
  }
  return {"overlay.errorGeneric", nullptr};
}

void start_read_aloud(const StartDeps& deps, const std::string& text) {
  // 1. Room for the reading: a Quick Ask on screen is closed and what it started is cancelled.
  if (deps.quick_ask_open()) {
    logging::info(kTarget, "Read Aloud started during a Quick Ask \u2014 closing the agent");
    deps.close_quick_ask();
    deps.cancel_recording();
    deps.cancel_transcription();
    deps.cancel_coordinator();
  }
  // 2-3. The overlay speaks, the cancel binding stops the reading, the panel shows the text.
  overlay::READ_ALOUD_ACTIVE.store(true);
  deps.show_speaking();
  deps.register_cancel_shortcut();
  // Read once and kept, so the ending undoes what was set up here even if the setting changes
  // during the reading.
  const bool show_text = deps.show_text();
  if (show_text) deps.set_reading_mode(true);

  // 4-5. The session, to its end.
  auto result = deps.run_session(text);
  OverlayMessage message;
  if (!result) {
    logging::warn(kTarget, "read_aloud: playback failed: {}", result.error());
    message = overlay_message_for(result.error());
  }
  // 6-7. A reading that ended by itself with the text shown keeps its panel until it is closed.
  const bool stopped = deps.stopped();
  // This return skips all the clean-up below: reading mode, the active flag and the cancel binding
  // stay in force for the open panel.
  if (!stopped && result && show_text) {
    deps.emit_finished();
    logging::info(kTarget, "read_aloud: finished \u2014 panel stays open until closed");
    return;
  }
  // 8. Otherwise the panel goes; a dictation that records meanwhile keeps the overlay and binding.
  if (show_text) deps.set_reading_mode(false);
  // Cleared before the dictation test, because the reading is over even when the overlay and
  // binding now serve a dictation. In that case a failure appears only in the log.
  overlay::READ_ALOUD_ACTIVE.store(false);
  if (deps.is_recording()) return;
  deps.unregister_cancel_shortcut();
  // A stop outranks an error: a session that fails after being stopped just hides the overlay, so
  // the message is shown only for a failure nobody asked for.
  if (result || stopped) {
    deps.hide_overlay();
    return;
  }
  deps.report_error(message, kErrorHideMs);
}

// The managers are looked up at each call, not captured, so one registered after this runs is
// still found and an absent one turns its callback into a no-op or false.
StartDeps start_deps_for(shell::App& app) {
  StartDeps deps;
  shell::App* a = &app;
  deps.quick_ask_open = [] {
    // Either condition is enough: the panel can be up with no answer running, and it has to make
    // room too.
    return start_neighbours().quick_ask_running() || overlay::AGENT_PANEL_ACTIVE.load();
  };
  deps.close_quick_ask = [a] { start_neighbours().close_quick_ask_session(*a); };
  deps.cancel_recording = [a] {
    if (auto audio = a->state().try_get<managers::audio::AudioRecordingManager>()) audio->cancel_recording();
  };
  deps.cancel_transcription = [a] {
    if (auto t = a->state().try_get<managers::transcription::TranscriptionManager>()) t->request_cancel();
  };
  deps.cancel_coordinator = [a] {
    if (auto coordinator = managers::coordinator::try_state_transcription_coordinator(*a)) coordinator->notify_cancel();
  };
  deps.show_text = [] { return settings::get_settings().read_aloud_show_text; };
  deps.show_speaking = [a] { overlay::show_state(*a, "speaking"); };
  deps.set_reading_mode = [a](bool on) { overlay::set_overlay_mode(*a, on, "reading", kReadingPanelHeight); };
  deps.register_cancel_shortcut = [a] { start_neighbours().register_cancel_shortcut(*a); };
  deps.unregister_cancel_shortcut = [a] { start_neighbours().unregister_cancel_shortcut(*a); };
  deps.run_session = [a](const std::string& text) { return read_aloud_session(*a, text); };
  deps.stopped = [a] {
    auto stop = a->state().try_get<tts::StopSpeaking>();
    return stop && stop->value.load();
  };
  deps.is_recording = [a] {
    auto audio = a->state().try_get<managers::audio::AudioRecordingManager>();
    return audio && audio->is_recording();
  };
  deps.hide_overlay = [a] { overlay::hide_overlay(*a); };
  deps.report_error = [a](const OverlayMessage& m, std::uint64_t delay_ms) {
    overlay::report_overlay_error(*a, m.key, m.args, delay_ms);
  };
  deps.emit_finished = [a] { a->emit("read-aloud-finished", nullptr); };
  return deps;
}

void start_read_aloud(shell::App& app, const std::string& text) { start_read_aloud(start_deps_for(app), text); }

}  // namespace orvalo::read_aloud
