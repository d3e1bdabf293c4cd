/*
 * Routes each key event by binding id through a chain of early returns, so the order of the steps
 * decides the outcome. The held selection shortcut is noted before the synthetic-input check, so a
 * release dropped by that check still clears it. The settings are read once per event, after that
 * check. The cancel registration functions pick their backend from the settings at the time of the
 * call.
 */
#include "shortcut/handler.h"

#include "actions/action_environment.h"
#include "actions/shortcut_actions.h"
#include "logging/log.h"
#include "managers/audio/manager.h"
#include "managers/coordinator/coordinator.h"
#include "overlay/overlay.h"
#include "quick_ask/session.h"
#include "shell/app.h"
#include "shortcut/nimbo_keys.h"
#include "shortcut/plugin.h"
#include "text_output/text_output.h"
#include "transforms/selection_capture.h"

namespace orvalo::shortcut {
namespace {

bool is_dictation_binding(std::string_view id) {
  return id == actions::kTranscribeBinding || id == actions::kQuickAskBinding;
}

// Something the cancel binding may cancel runs now.
bool something_runs(shell::App& app) {
  // Without an audio manager in the state the recording test counts as false, and the other three
  // still apply.
  auto audio = app.state().try_get<managers::audio::AudioRecordingManager>();
  return (audio && audio->is_recording()) || quick_ask::quick_ask_conversation_open(app.state()) ||
         overlay::TTS_PLAYING.load() || overlay::READ_ALOUD_ACTIVE.load();
}

// Keeps the last pressed selection shortcut. A release clears it only if it is still the one held:
// press read_aloud, press transform_1, release read_aloud leaves transform_1 in place. A poisoned
// lock leaves the value untouched.
void note_held(const std::string& binding_id, bool is_pressed) {
  if (binding_id != "read_aloud" && !binding_id.starts_with("transform_")) return;
  auto held = transforms::HELD_SELECTION_SHORTCUT.lock();
  if (held.poisoned()) return;
  if (is_pressed) *held = binding_id;
  else if (*held == binding_id) held->reset();
}

}  // namespace

void dispatch_shortcut(shell::App& app, const std::string& binding_id, const std::string& shortcut, bool is_pressed) {
  auto& env = actions::environment();
  // 1. The held selection shortcut.
  note_held(binding_id, is_pressed);

  // 2. Our own typing: only a dictation release passes.
  if (text_output::SYNTHETIC_INPUT_ACTIVE.load() && (is_pressed || !is_dictation_binding(binding_id))) {
    // Dictation releases get past this check because the coordinator would otherwise see a press
    // without its release.
    logging::debug(kShortcutTarget, "shortcut: ignoring {} ({}) — synthetic input in progress", binding_id, shortcut);
    return;
  }

  // 3.
  const auto settings = env.settings();

  // 4. Language shortcuts.
  constexpr std::string_view language_prefix = "language_";
  if (binding_id.starts_with(language_prefix)) {
    if (!is_pressed) return;
    auto n = actions::binding_number(std::string_view(binding_id).substr(language_prefix.size()));
    // Ids count from 1 and the list from 0: language_2 takes entry 1. With language_0, language_4
    // or a suffix that is no number nothing changes, and the id still does not reach the action
    // lookup.
    if (n && *n >= 1 && *n <= 3) env.set_dictation_language(app, settings.language_shortcuts[*n - 1]);
    return;
  }

  // 5. Dictation bindings go to the coordinator.
  if (is_dictation_binding(binding_id)) {
    if (is_pressed && overlay::TTS_PLAYING.load()) env.stop_speaking(app);
    if (auto coordinator = managers::coordinator::try_state_transcription_coordinator(app))
      coordinator->send_input(binding_id, shortcut, is_pressed, settings.push_to_talk);
    else
      logging::warn(kShortcutTarget, "TranscriptionCoordinator is not initialized");
    return;
  }

  // 6. Every other binding calls its action.
  logging::info(kShortcutTarget, "shortcut dispatch: {} ({}) pressed={}", binding_id, shortcut, is_pressed);
  auto action = actions::find_action(binding_id);
  if (!action) {
    logging::warn(kShortcutTarget, "No action defined in ACTION_MAP for shortcut ID '{}'. Shortcut: '{}', Pressed: {}",
                  binding_id, shortcut, is_pressed);
    return;
  }
  if (binding_id == "cancel") {
    // Cancel acts on the press alone; its release calls no stop.
    if (is_pressed && something_runs(app)) action->start(app, binding_id, shortcut);
    return;
  }
  if (is_pressed) action->start(app, binding_id, shortcut);
  else action->stop(app, binding_id, shortcut);
}

// Values other than NimboKeys, Evdev included, go to the plugin backend.
void register_cancel_shortcut(shell::App& app) {
  if (actions::environment().settings().keyboard_implementation == settings::KeyboardImplementation::NimboKeys)
    register_nimbo_keys_cancel_binding(app);
  else
    register_cancel_plugin_shortcut(app);
}

void unregister_cancel_shortcut(shell::App& app) {
  if (actions::environment().settings().keyboard_implementation == settings::KeyboardImplementation::NimboKeys)
    unregister_nimbo_keys_cancel_binding(app);
  else
    unregister_cancel_plugin_shortcut(app);
}

}  // namespace orvalo::shortcut
