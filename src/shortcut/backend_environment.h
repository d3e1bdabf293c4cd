// What the two keyboard backends and the shortcut initialisation reach outside this module, as
// replaceable members: the settings store, the key sources of the own key hook (the hotkey
// manager's and the shortcut recorder's), the dispatcher the backends report to and the
// Accessibility check. The process-wide backend_environment() starts with the real ones (the
// settings files, XInput2 on $DISPLAY, shortcut::dispatch_shortcut,
// check_accessibility_with_fallback); tests swap them with ScopedBackendEnvironment.
//
// Threading: members are called from any thread; replace them only while no backend runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/scoped_replacement.h"
#include "nimbo_keys/event_tap.h"
#include "settings/default_bindings.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::shortcut {

struct BackendEnvironment {
  std::shared_ptr<settings::SettingsAccess> settings;
  std::function<std::shared_ptr<nimbo_keys::KeySource>()> key_source;
  std::function<std::shared_ptr<nimbo_keys::KeySource>()> recording_key_source;
  std::function<void(shell::App&, const std::string& binding_id, const std::string& shortcut, bool pressed)> dispatch;
  std::function<bool()> accessibility;
  // How long the start of the own hook waits for its manager thread.
  std::chrono::milliseconds manager_ready_timeout = std::chrono::seconds(5);
};

BackendEnvironment& backend_environment();
BackendEnvironment real_backend_environment();

class ScopedBackendEnvironment : public core::ScopedReplacement<BackendEnvironment> {
 public:
  explicit ScopedBackendEnvironment(BackendEnvironment replacement)
      : ScopedReplacement(backend_environment(), std::move(replacement)) {}
};

// Whether `binding_id` is a transform slot of the built-in table: "transform_" and a decimal
// number from 1 to 5 (an optional leading "+", leading zeros allowed).
bool is_transform_slot(std::string_view binding_id);

// Whether the Quick Ask shortcut may be held: only while both the experimental features and the
// agent features are on (with either off, its default chord ctrl+option would take every
// Ctrl+Alt chord of the desktop).
bool quick_ask_shortcut_enabled(const settings::AppSettings& s);

// Whether the built-in binding `binding_id` is registered with a keyboard backend under `s`: not
// while the feature it belongs to is off (the transform slots 1 to 5 while transforms are off,
// "quick_ask" while quick_ask_shortcut_enabled is false). The one rule of every path that
// registers bindings (start-up, re-initialisation, the backend switch, a binding change, a
// resume, the secure-input fallback); "cancel" has its own (registered only while something runs).
bool binding_feature_on(std::string_view binding_id, const settings::AppSettings& s);

// Runs `task` on the runtime's blocking pool, or on a thread of its own without a runtime.
void spawn_backend_task(shell::App& app, std::function<void()> task);

// spawn_backend_task for the cancel binding's register and unregister tasks, which must take
// effect in the order they were asked for: two pool threads could otherwise run a register after
// the unregister that followed it and leave Escape taken while nothing runs. Each task is numbered
// when spawned; when it runs it does its work only if no later one was asked for since (that later
// one decides the outcome), and never while another does its work.
void spawn_cancel_binding_task(shell::App& app, std::function<void()> task);

}  // namespace orvalo::shortcut
