/*
 * Connects the web interface's shortcut commands to the shortcut modules. Suspending and resuming
 * look up a binding in the settings, then let the stored keyboard implementation decide which
 * backend removes or adds it; they write no settings. Start-up registration leaves a marker in the
 * state map, which makes one command a single-time step while the other registers again
 * regardless. Changing the implementation needs a set of backends, resolved by a function other
 * commands can call too.
 */
#include "commands/shortcut_commands.h"

#include "cancel/cancel.h"
#include "commands/dispatch/dispatcher.h"
#include "logging/log.h"
#include "shell/app.h"
#include "shortcut/backend_environment.h"
#include "shortcut/handler.h"
#include "shortcut/implementation_switch.h"
#include "shortcut/init.h"
#include "shortcut/nimbo_keys.h"
#include "shortcut/plugin.h"

namespace orvalo::commands {
namespace {

using settings::KeyboardImplementation;
using Result = std::expected<void, std::string>;

// The result is a view into the argument, so it must not outlive that text. For " F8 " the first
// and last kept positions are 1 and 2, giving length 2; text of white space alone gives an empty
// view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

// Returns the record by value, so iterators into a caller's copy stay valid while that copy lives.
// The environment's settings pointer must be set before this runs.
settings::AppSettings read_settings() { return shortcut::backend_environment().settings->get_settings(); }

// A successful result holds a non-null pointer, so callers need to check only the result before
// dereferencing twice.
std::expected<shell::App*, std::string> app_of(CommandContext& ctx) {
  auto handle = ctx.state.try_get<shell::AppHandle>();
  if (!handle || !handle->app) return std::unexpected(std::string("the application is not available"));
  return handle->app;
}

Result suspend_binding(CommandContext& ctx, std::string id) {
  const auto s = read_settings();
  auto it = s.bindings.find(id);
  // An unknown id counts as success, and is settled before the application is needed.
  if (it == s.bindings.end()) return {};
  auto app = app_of(ctx);
  if (!app) return std::unexpected(app.error());
  const auto binding = it->second;
  // Shell and Evdev both take the plugin branch. Resuming chooses in the same way, so a binding
  // returns to the backend it was removed from as long as the setting has not changed in between.
  Result r = read_settings().keyboard_implementation == KeyboardImplementation::NimboKeys
                 ? shortcut::unregister_nimbo_keys_binding(**app, binding)
                 : shortcut::unregister_plugin_shortcut(**app, binding);
  if (!r) logging::error(shortcut::kShortcutTarget, "suspend_binding error for id '{}': {}", id, r.error());
  return r;
}

Result resume_binding(CommandContext& ctx, std::string id) {
  const auto s = read_settings();
  // A binding whose feature is off stays unregistered, and that is a success. Suspending has no
  // such test, so it can still remove one after its feature was turned off.
  if (!shortcut::binding_feature_on(id, s)) return {};
  auto it = s.bindings.find(id);
  if (it == s.bindings.end()) return {};
  // A binding with a blank shortcut has nothing to register.
  if (trim(it->second.current_binding).empty()) return {};
  auto app = app_of(ctx);
  if (!app) return std::unexpected(app.error());
  const auto binding = it->second;
  Result r = read_settings().keyboard_implementation == KeyboardImplementation::NimboKeys
                 ? shortcut::register_nimbo_keys_binding(**app, binding)
                 : shortcut::register_plugin_shortcut(**app, binding);
  if (!r) logging::error(shortcut::kShortcutTarget, "resume_binding error for id '{}': {}", id, r.error());
  return r;
}

Result start_recording(CommandContext& ctx, std::string binding_id) {
  std::shared_ptr<shell::Emitter> emitter;
  // The emitter is shared and moved into the call, so it does not depend on this command's context
  // staying alive.
  if (auto app = app_of(ctx)) emitter = (*app)->shared_emitter();
  else return std::unexpected(app.error());
  return shortcut::start_nimbo_keys_recording(ctx.state, std::move(emitter), binding_id);
}

std::string keyboard_implementation() {
  switch (read_settings().keyboard_implementation) {
    case KeyboardImplementation::Shell: return "shell";
    case KeyboardImplementation::NimboKeys: return "nimbo_keys";
    case KeyboardImplementation::Evdev: return "evdev";
  }
  // Reached only for a value outside the listed enumerators; the switch has no default label, so
  // compilers can warn when a new one is not handled.
  return "shell";
}

std::optional<std::string> wayland_hotkey_hint(CommandContext& ctx) {
  auto hint = ctx.state.try_get<shortcut::WaylandHotkeyHint>();
  if (!hint) return std::nullopt;
  auto text = hint->text.lock();
  // A poisoned lock is answered like a missing hint. Otherwise the answer is built while the guard
  // still holds the lock.
  if (text.poisoned()) return std::nullopt;
  return *text;
}

Result initialize_shortcuts(CommandContext& ctx) {
  auto app = app_of(ctx);
  if (!app) return std::unexpected(app.error());
  if (ctx.state.contains<shortcut::ShortcutsInitialized>()) {
    logging::debug(shortcut::kShortcutTarget, "Shortcuts already initialized");
    return {};
  }
  // The marker is set only after success, so a failed attempt is tried again by the next call
  // instead of stopping at the check above.
  if (auto r = shortcut::init_shortcuts(**app); !r) return r;
  shortcut::mark_shortcuts_initialized(**app);
  logging::info(shortcut::kShortcutTarget, "Shortcuts initialized successfully");
  return {};
}

Result reinitialize_shortcuts(CommandContext& ctx) {
  auto app = app_of(ctx);
  if (!app) return std::unexpected(app.error());
  // Skips the marker check on purpose of a repeat run; setting the marker afterwards makes a later
  // initialize_shortcuts return early.
  if (auto r = shortcut::init_shortcuts(**app); !r) return r;
  shortcut::mark_shortcuts_initialized(**app);
  logging::info(shortcut::kShortcutTarget, "Shortcuts re-initialized after a permission grant");
  return {};
}

std::expected<shortcut::ImplementationChangeResult, std::string> change_keyboard_implementation(
    CommandContext& ctx, std::string implementation) {
  auto backends = switch_backends(ctx);
  if (!backends) return std::unexpected(std::string("the application is not available"));
  return shortcut::change_keyboard_implementation(implementation, *backends, ctx.state, ctx.emitter);
}

}  // namespace

std::optional<shortcut::SwitchBackends> switch_backends(CommandContext& ctx) {
  // A registered set takes precedence and works even without an application.
  if (auto registered = ctx.state.try_get<shortcut::SwitchBackends>()) return *registered;
  auto app = app_of(ctx);
  if (!app) return std::nullopt;
  return shortcut::real_switch_backends(**app);
}

void register_shortcut_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::change_keyboard_implementation_setting>(&change_keyboard_implementation);
  bodies.bind<CommandId::suspend_binding>(&suspend_binding);
  bodies.bind<CommandId::resume_binding>(&resume_binding);
  bodies.bind<CommandId::start_nimbo_keys_recording>(&start_recording);
  // Stopping needs only the state map, while starting also needs the application for its emitter.
  bodies.bind<CommandId::stop_nimbo_keys_recording>(
      [](CommandContext& ctx) { return shortcut::stop_nimbo_keys_recording(ctx.state); });
  bodies.bind<CommandId::get_keyboard_implementation>(&keyboard_implementation);
  bodies.bind<CommandId::get_wayland_hotkey_hint>(&wayland_hotkey_hint);
  bodies.bind<CommandId::initialize_shortcuts>(&initialize_shortcuts);
  bodies.bind<CommandId::reinitialize_shortcuts>(&reinitialize_shortcuts);
}

}  // namespace orvalo::commands
