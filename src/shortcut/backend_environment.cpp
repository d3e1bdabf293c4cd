#include "shortcut/backend_environment.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "accessibility_diagnostic/diagnostic.h"
#include "actions/shortcut_actions.h"
#include "frontmost_app/frontmost_app.h"
#include "platform/key_source_x11.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shortcut/handler.h"

namespace orvalo::shortcut {
namespace {

// The order of the cancel binding's tasks, one per application.
struct CancelBindingOrder {
  std::mutex working;  // held by the task doing its work
  std::atomic<std::uint64_t> latest{0};
};

}  // namespace

BackendEnvironment real_backend_environment() {
  BackendEnvironment e;
  e.settings = std::make_shared<settings::StoreSettingsAccess>();
  e.key_source = [] { return platform::make_x11_key_source(); };
  e.recording_key_source = [] { return platform::make_x11_key_source(); };
  e.dispatch = [](shell::App& app, const std::string& id, const std::string& shortcut, bool pressed) {
    dispatch_shortcut(app, id, shortcut, pressed);
  };
  e.accessibility = [] { return accessibility_diagnostic::check_accessibility_with_fallback(*frontmost_app::desktop()); };
  return e;
}

BackendEnvironment& backend_environment() {
  static BackendEnvironment environment = real_backend_environment();
  return environment;
}

bool is_transform_slot(std::string_view binding_id) {
  constexpr std::string_view prefix = "transform_";
  if (!binding_id.starts_with(prefix)) return false;
  const auto n = actions::binding_number(binding_id.substr(prefix.size()));
  return n && *n >= 1 && *n <= 5;
}

bool quick_ask_shortcut_enabled(const settings::AppSettings& s) { return s.experimental_enabled && s.agent_enabled; }

bool binding_feature_on(std::string_view binding_id, const settings::AppSettings& s) {
  if (binding_id == "quick_ask") return quick_ask_shortcut_enabled(s);
  if (is_transform_slot(binding_id)) return s.transforms_enabled;
  return true;
}

void spawn_backend_task(shell::App& app, std::function<void()> task) {
  if (auto runtime = app.state().try_get<orvalo::runtime::Runtime>()) {
    runtime->spawn_blocking(std::move(task));
    return;
  }
  // Without a runtime (before start-up made one, or in a test) a detached thread could outlive
  // the application it refers to: the task runs on the caller's thread instead, unless that is
  // the main thread, which the task may have to wait on.
  if (!app.is_main_thread()) {
    task();
    return;
  }
  std::thread(std::move(task)).detach();
}

void spawn_cancel_binding_task(shell::App& app, std::function<void()> task) {
  app.state().manage(std::make_shared<CancelBindingOrder>());  // the first one made stays
  auto order = app.state().try_get<CancelBindingOrder>();
  const std::uint64_t number = ++order->latest;
  spawn_backend_task(app, [order, number, task = std::move(task)] {
    std::lock_guard lock(order->working);
    if (order->latest.load() != number) return;
    task();
  });
}

}  // namespace orvalo::shortcut
