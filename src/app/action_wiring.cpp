#include "app/action_wiring.h"

#include <thread>

#include "cancel/cancel.h"
#include "quick_ask/capture.h"
#include "quick_ask/session.h"
#include "quick_ask/turn.h"
#include "read_aloud/start.h"
#include "recovery/recovery.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "shortcut/dictation_language.h"
#include "shortcut/handler.h"

namespace orvalo::app {

void wire_action_environment(actions::Environment& env) {
  env.register_cancel_shortcut = [](shell::App& app) { shortcut::register_cancel_shortcut(app); };
  env.unregister_cancel_shortcut = [](shell::App& app) { shortcut::unregister_cancel_shortcut(app); };
  env.set_dictation_language = [](shell::App& app, const std::string& code) {
    (void)shortcut::set_dictation_language(app, code);  // a failed save is logged there
  };
  env.spawn_quick_ask_task = [](shell::App& app, actions::DictationTaskInput input) {
    auto task = [&app, input = std::move(input)]() mutable {
      managers::coordinator::ProcessingGuard guard(app);
      quick_ask::quick_ask_stop_task(
          app, {std::move(input.binding_id), std::move(input.shortcut), input.stop_sound_scheduled, std::move(input.frontmost)},
          std::move(guard));
    };
    if (auto runtime = app.state().try_get<runtime::Runtime>()) runtime->spawn_blocking(std::move(task));
    else std::thread(std::move(task)).detach();
  };
  env.close_quick_ask_session = [](shell::App& app) { quick_ask::close_quick_ask_session(app); };
  env.quick_ask_running = [] { return quick_ask::QUICK_ASK_RUNNING.load(); };
  env.run_quick_ask = [](shell::App& app, managers::coordinator::ProcessingGuard guard, std::string question,
                         std::string binding_id, std::string hotkey) {
    quick_ask::run_quick_ask(app, std::move(guard), std::move(question), std::move(binding_id), std::move(hotkey));
  };
  env.save_recovery = [](std::span<const float> samples) { return recovery::save_recovery_wav(samples); };
  env.clear_recovery = [] { recovery::clear_recovery_wav(); };
  env.cancel_current_operation = [](shell::App& app) { cancel::cancel_current_operation(app); };
}

void wire_read_aloud_start() {
  auto& neighbours = read_aloud::start_neighbours();
  neighbours.quick_ask_running = [] { return quick_ask::QUICK_ASK_RUNNING.load(); };
  neighbours.close_quick_ask_session = [](shell::App& app) { quick_ask::close_quick_ask_session(app); };
  neighbours.register_cancel_shortcut = [](shell::App& app) { shortcut::register_cancel_shortcut(app); };
  neighbours.unregister_cancel_shortcut = [](shell::App& app) { shortcut::unregister_cancel_shortcut(app); };
}

}  // namespace orvalo::app
