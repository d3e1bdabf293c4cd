/*
 * Turns shortcut presses and releases into work, by way of a fixed map from binding id to a
 * stateless action object. A dictation spans two calls: start opens the recording and stores the
 * focused field and frontmost application in shared slots, and stop ends the recording, empties
 * those slots and passes their contents to a background task. Quick Ask reuses the dictation's
 * start, then adds an automatic stop at the end of speech. The remaining actions do their work on
 * the press and, apart from the test action's log line, ignore the release. Side effects on the
 * tray, overlay and settings go through environment().
 */
#include "actions/shortcut_actions.h"

#include <chrono>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "actions/action_environment.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "managers/audio/manager.h"
#include "managers/coordinator/coordinator.h"
#include "managers/history/manager.h"
#include "managers/transcription/manager.h"
#include "overlay/overlay.h"
#include "shell/app.h"

namespace orvalo::actions {
namespace {

using Clock = std::chrono::steady_clock;

// The registered manager of type M; its absence is a programming error.
template <typename M>
std::shared_ptr<M> required(shell::App& app, std::string_view type_name) {
  // Callers that discard the result use this purely as a check that the manager is registered.
  // Those that keep it share ownership for the length of the call.
  auto value = app.state().try_get<M>();
  if (!value) logging::panic("state() called before manage() for {}", type_name);
  return value;
}

// The dictation's own mode wins when it is set; otherwise the general transcription mode applies.
settings::TranscriptionMode dictation_mode(const settings::AppSettings& s) {
  return s.dictation_transcription_mode.value_or(s.transcription_mode);
}

template <typename Slot, typename V>
void put(shell::App& app, V value) {
  // Without a registered slot the value is dropped silently. With one it replaces whatever was
  // there, so a value left over from an earlier start does not survive.
  if (auto slot = app.state().try_get<Slot>()) {
    std::lock_guard lock(slot->mutex);
    slot->value = std::move(value);
  }
}

// The return type is spelled out from the slot's value because the two returns, nullopt and the
// moved value, would otherwise deduce different types.
template <typename Slot>
auto take(shell::App& app) -> decltype(Slot{}.value) {
  auto slot = app.state().try_get<Slot>();
  if (!slot) return std::nullopt;
  std::lock_guard lock(slot->mutex);
  auto value = std::move(slot->value);
  // Moving from an optional leaves it engaged around a moved-from object. Without this reset the
  // next take would return that hollow value instead of none.
  slot->value.reset();
  return value;
}

std::string elapsed_text(Clock::time_point since) {
  return managers::audio::format_duration(Clock::now() - since);
}

class ReadAloudAction final : public ShortcutAction {
 public:
  void start(shell::App& app, const std::string& binding_id, const std::string& shortcut) override {
    environment().read_aloud_start(app, binding_id, shortcut);
  }
  void stop(shell::App&, const std::string&, const std::string&) override {}
};

class CancelAction final : public ShortcutAction {
 public:
  void start(shell::App& app, const std::string&, const std::string&) override {
    environment().cancel_current_operation(app);
  }
  void stop(shell::App&, const std::string&, const std::string&) override {}
};

class TestAction final : public ShortcutAction {
 public:
  void start(shell::App&, const std::string& binding_id, const std::string& shortcut) override {
    logging::info(kActionsTarget, "Shortcut ID '{}': Started - {} (App: {})", binding_id, shortcut, application_name());
  }
  void stop(shell::App&, const std::string& binding_id, const std::string& shortcut) override {
    logging::info(kActionsTarget, "Shortcut ID '{}': Stopped - {} (App: {})", binding_id, shortcut, application_name());
  }
};

class TransformAction final : public ShortcutAction {
 public:
  void start(shell::App& app, const std::string& binding_id, const std::string&) override {
    constexpr std::string_view prefix = "transform_";
    if (!binding_id.starts_with(prefix)) return;
    auto slot = binding_number(std::string_view(binding_id).substr(prefix.size()));
    // The range is tested on the 64-bit number, before the cast to int. After a narrowing cast,
    // 4294967297 would typically turn into 1 and pass for slot 1.
    if (!slot || *slot < 1 || *slot > 5) return;
    environment().transform_start(app, static_cast<int>(*slot));
  }
  void stop(shell::App&, const std::string&, const std::string&) override {}
};

ActionMap build_action_map() {
  ActionMap map;
  map.emplace(std::string(kTranscribeBinding), std::make_shared<TranscribeAction>());
  map.emplace(std::string(kQuickAskBinding), std::make_shared<QuickAskAction>());
  map.emplace("read_aloud", std::make_shared<ReadAloudAction>());
  map.emplace("cancel", std::make_shared<CancelAction>());
  map.emplace("test", std::make_shared<TestAction>());
  for (int slot = 1; slot <= 5; ++slot) map.emplace("transform_" + std::to_string(slot), std::make_shared<TransformAction>());
  return map;
}

}  // namespace

const ActionMap& action_map() {
  // Initialisation of a function-local static is thread-safe: if several threads make the first
  // call together, one builds the map and the others wait. Later reads need no lock because the
  // map is const.
  static const ActionMap map = build_action_map();
  return map;
}

std::shared_ptr<ShortcutAction> find_action(std::string_view binding_id) {
  const auto& map = action_map();
  // The map's transparent comparator (std::less<>) lets the string_view be looked up without
  // building a std::string.
  auto it = map.find(binding_id);
  return it == map.end() ? nullptr : it->second;
}

std::string application_name() { return "Orvalo"; }

std::optional<std::uint64_t> binding_number(std::string_view rest) {
  // One sign at the most is removed: "+3" gives 3, "++3" fails on the second plus, and "+" alone
  // becomes empty and gives none.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit against the limit without computing it, since unsigned arithmetic
    // would wrap unnoticed. With value 1844674407370955161, the digit 5 gives exactly UINT64_MAX
    // and is accepted, while 6 lowers the bound to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void TranscribeAction::start(shell::App& app, const std::string& binding_id, const std::string&) {
  auto& env = environment();
  const auto began = Clock::now();
  logging::debug(kActionsTarget, "TranscribeAction::start called for binding: {}", binding_id);

  // QuickAskAction::start runs this same method with its own binding id, so that id is exempt;
  // otherwise a Quick Ask press would close the session as a dictation does.
  if (binding_id != kQuickAskBinding && (env.quick_ask_running() || overlay::AGENT_PANEL_ACTIVE.load())) {
    logging::info(kActionsTarget, "Dictation pressed during a Quick Ask — closing the agent");
    env.close_quick_ask_session(app);
  }

  // Tray and overlay announce the recording before it is opened. The failure branch below
  // therefore has to replace both, with the error and the idle icon.
  env.set_tray(app, tray::TrayState::Recording);
  env.overlay_show_state(app, "recording");
  env.post_overlay_target_app(app);

  (void)required<managers::transcription::TranscriptionManager>(app,
                                                                 "orvalo::managers::transcription::TranscriptionManager");
  auto audio = required<managers::audio::AudioRecordingManager>(app, "orvalo::managers::audio::AudioRecordingManager");

  logging::debug(kActionsTarget, "Microphone mode - always_on: {}", env.settings().always_on_microphone);

  // A failure returns from inside this branch, so no context is noted, no model or ticket is
  // prepared and the cancel binding is not registered.
  if (!audio->start_recording(binding_id)) {
    logging::debug(kActionsTarget, "Failed to start recording");
    logging::error(kActionsTarget, "Recording did not start; showing microphone error overlay");
    env.overlay_show_error(app, "overlay.microphoneUnavailable");
    env.set_tray(app, tray::TrayState::Idle);
    // The timer thread outlives this call, so it gets copies of the sleeper pointer and the hide
    // callback. It holds app by reference, which requires app and the sleeper to outlive the wait.
    core::Sleeper* sleeper = env.sleeper;
    auto hide = env.overlay_hide;
    // The error's own ticket: whatever the overlay shows after it (the next recording, an agent
    // panel with choices to click) is not this timer's to hide.
    const auto shown = overlay::OVERLAY_GENERATION.load();
    env.start_thread([&app, sleeper, hide, shown] {
      // mic_error_overlay_timeout
      if (!sleeper->sleep_for(std::chrono::seconds(5))) return;
      if (overlay::OVERLAY_GENERATION.load() != shown) {
        logging::info(kActionsTarget, "microphone error's hide skipped: the overlay has shown something since");
        return;
      }
      hide(app, "mic_error_overlay_timeout");
    });
    return;
  }
  logging::debug(kActionsTarget, "Recording started: {}", true);
  audio->run_recording_start_feedback_async();

  if (env.settings().learn_words_from_edits) env.post_check_pending_correction(app);

  // Both slots are filled only once the recording runs, and they must be filled before the
  // matching stop takes them.
  put<actions::CapturedTextFieldContext>(app, env.read_text_field_context());
  put<CapturedFrontmostApp>(app, env.detect_frontmost_app());

  {
    const auto mode = dictation_mode(env.settings());
    // Being offline prepares the on-device model whatever mode is chosen, so a cloud dictation
    // without a network finds it loading already.
    if (mode == settings::TranscriptionMode::Local || env.offline()) {
      env.initiate_model_load(app);
      env.local_server_warm_up(app);
    }
  }
  if (dictation_mode(env.settings()) == settings::TranscriptionMode::Cloud) env.prefetch_session_ticket(app);

  // Registered last, when there is a recording to cancel; both stop methods unregister it again.
  env.register_cancel_shortcut(app);
  logging::debug(kActionsTarget, "TranscribeAction::start completed in {}", elapsed_text(began));
}

void TranscribeAction::stop(shell::App& app, const std::string& binding_id, const std::string&) {
  auto& env = environment();
  auto audio = required<managers::audio::AudioRecordingManager>(app, "orvalo::managers::audio::AudioRecordingManager");
  // The recording ends where the user let go: the task that takes it may start much later.
  audio->request_stop(binding_id);
  env.unregister_cancel_shortcut(app);
  const auto began = Clock::now();
  logging::debug(kActionsTarget, "TranscribeAction::stop called for binding: {}", binding_id);

  (void)required<managers::transcription::TranscriptionManager>(app,
                                                                 "orvalo::managers::transcription::TranscriptionManager");
  (void)required<managers::history::HistoryManager>(app, "orvalo::managers::history::HistoryManager");

  env.set_tray(app, tray::TrayState::Processing);
  env.overlay_show_state(app, "analyzing");
  const bool scheduled = audio->play_stop_sound_delayed();

  DictationTaskInput input;
  input.binding_id = binding_id;
  // Taking rather than reading ties the context to this one recording: a second stop without a new
  // start would hand over none.
  input.text_field = take<actions::CapturedTextFieldContext>(app);
  input.frontmost = take<CapturedFrontmostApp>(app);
  input.stop_sound_scheduled = scheduled;
  env.spawn_dictation_task(app, std::move(input));
  logging::debug(kActionsTarget, "TranscribeAction::stop completed in {}", elapsed_text(began));
}

void QuickAskAction::start(shell::App& app, const std::string& binding_id, const std::string& shortcut) {
  // A temporary is enough because the action has no state. binding_id is passed through unchanged,
  // so the recording is opened under the Quick Ask binding and request_stop must later name the
  // same one.
  TranscribeAction().start(app, binding_id, shortcut);
  app.emit("overlay-quick-ask", true);
  if (app.get_window("recording_overlay")) app.emit_to("recording_overlay", "overlay-quick-ask", true);
  auto audio = app.state().try_get<managers::audio::AudioRecordingManager>();
  // TranscribeAction::start reports no result, so the recorder itself is asked whether the
  // recording began. The callback copies both strings but keeps a plain pointer to app, which must
  // stay valid for as long as the callback can fire.
  if (audio && audio->is_recording())
    audio->set_speech_end_callback(SpeechEndAutoStop{&app, binding_id, shortcut});
}

void QuickAskAction::stop(shell::App& app, const std::string& binding_id, const std::string& shortcut) {
  auto& env = environment();
  auto audio = app.state().try_get<managers::audio::AudioRecordingManager>();
  // As for a dictation: the question ends where the user let go, not when its task runs.
  if (audio) audio->request_stop(binding_id);
  env.unregister_cancel_shortcut(app);
  env.set_tray(app, tray::TrayState::Processing);
  env.overlay_show_state(app, "analyzing");
  bool scheduled = false;
  // Unlike the dictation's stop, this one carries on without an audio manager; the task is then
  // told that no stop sound was scheduled.
  if (audio) scheduled = audio->play_stop_sound_delayed();
  DictationTaskInput input;
  input.binding_id = binding_id;
  input.shortcut = shortcut;
  input.frontmost = take<CapturedFrontmostApp>(app);
  input.stop_sound_scheduled = scheduled;
  env.spawn_quick_ask_task(app, std::move(input));
}

void SpeechEndAutoStop::operator()() const {
  logging::debug(kActionsTarget, "Quick Ask: VAD end-of-speech detected — auto-stopping recording");
  if (!app) return;
  // The release goes to the coordinator instead of directly to QuickAskAction::stop, so ending the
  // recording remains the coordinator's decision, as it is for a key the user lets go.
  if (auto coordinator = managers::coordinator::try_state_transcription_coordinator(*app))
    coordinator->send_input(binding_id, shortcut, false, true);
}

}  // namespace orvalo::actions
