#include "quick_ask/reply.h"

#include <thread>

#include "actions/action_environment.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "managers/audio/manager.h"
#include "managers/coordinator/shortcut_action.h"
#include "quick_ask/turn.h"
#include "quick_ask/turn_steps.h"
#include "runtime/runtime.h"
#include "shell/app.h"

namespace orvalo::quick_ask {
namespace {

using managers::coordinator::kQuickAskBinding;

void spawn(shell::App& app, std::function<void()> task) {
  if (auto& seam = quick_ask_task_spawner()) return seam(std::move(task));
  if (auto runtime = app.state().try_get<runtime::Runtime>()) runtime->spawn_blocking(std::move(task));
  else std::thread(std::move(task)).detach();
}

// Steps that make the coordinator idle again: the recording in progress is dropped.
void cancel_recording_and_work(shell::App& app) {
  if (auto audio = app.state().try_get<managers::audio::AudioRecordingManager>()) audio->cancel_recording();
  turn_steps().notify_cancel(app);
}

}  // namespace

std::function<void(std::function<void()>)>& quick_ask_task_spawner() {
  static std::function<void(std::function<void()>)> spawner;
  return spawner;
}

std::string quick_ask_hotkey(shell::App&) {
  const auto settings = actions::environment().settings();
  const auto it = settings.bindings.find(std::string(kQuickAskBinding));
  return it == settings.bindings.end() ? std::string() : it->second.current_binding;
}

bool start_quick_ask_reply(shell::App& app, std::string_view text) {
  auto question = std::string(core::unicode_trim(text));
  if (question.empty()) return false;
  spawn(app, [&app, question = std::move(question)] {
    run_quick_ask_after_running_turn(
        app,
        [&app] {
          cancel_recording_and_work(app);
          return quick_ask_hotkey(app);
        },
        question, std::string(kQuickAskBinding));
  });
  return true;
}

void start_quick_ask_resume(shell::App& app, std::int64_t id) {
  spawn(app, [&app, id] {
    after_running_turn([&app, id] {
      cancel_recording_and_work(app);
      turn_steps().resume_conversation(app, id, std::string(kQuickAskBinding), quick_ask_hotkey(app));
    });
  });
}

}  // namespace orvalo::quick_ask
