/*
 * Validates a shortcut text, then puts it on the shell's global-shortcut service or takes it off
 * again. Registration runs the validation, parses the text, asks whether the shortcut is taken and
 * then hands the service a handler that forwards its events to the dispatch function of the
 * backend environment. No table of bindings is kept here: the service holds the registrations, and
 * removal parses the binding's text again to say which one to drop. The two cancel functions take
 * their binding from the stored settings, inside a task, and then go the same way.
 */
#include "shortcut/plugin.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "logging/log.h"
#include "shell/app.h"
#include "shell/global_shortcut.h"
#include "shortcut/backend_environment.h"
#include "shortcut/handler.h"

namespace orvalo::shortcut {
namespace {

// Compared byte for byte with the pieces of a shortcut. A spelling outside this list, such as
// "Ctrl", counts as a main key in the check below and is left to the parser.
constexpr std::array<std::string_view, 11> kModifierNames = {"alt",   "cmd",   "win",     "ctrl",    "meta",   "shift",
                                                             "super", "option", "control", "command", "windows"};

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

// Splits at each "+" and keeps empty pieces: "ctrl++a" gives "ctrl", "" and "a", and a text
// without "+" gives itself. The pieces are views into the caller's text, so they must not outlive
// it.
std::vector<std::string_view> pieces(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto plus = s.find('+');
    out.push_back(s.substr(0, plus));
    if (plus == std::string_view::npos) return out;
    s.remove_prefix(plus + 1);
  }
}

}  // namespace

std::expected<void, std::string> validate_plugin_shortcut(std::string_view shortcut) {
  if (trim(shortcut).empty()) return std::unexpected(std::string("Shortcut cannot be empty"));
  const auto parts = pieces(shortcut);
  // This must be refused by name: "fn" is not in the modifier list, so the next check would take
  // it for a main key.
  for (auto p : parts) {
    if (p == "fn" || p == "function")
      return std::unexpected(std::string(
          "The fn key is not supported by the shell's global shortcuts. Switch the keyboard implementation to "
          "nimbo_keys to use it."));
  }
  // One piece outside the list is enough to pass: "ctrl+shift" leaves the flag set and is refused,
  // while in "ctrl+d" the "d" clears it.
  bool only_modifiers = true;
  for (auto p : parts) {
    if (std::find(kModifierNames.begin(), kModifierNames.end(), p) == kModifierNames.end()) only_modifiers = false;
  }
  if (only_modifiers)
    return std::unexpected(std::string(
        "The shell's global shortcuts must include a main key (a letter, a number, an F-key and so on) in addition "
        "to modifiers."));
  if (auto parsed = shell::parse_shortcut(shortcut); !parsed)
    return std::unexpected(fmt::format("Failed to parse shortcut '{}': {}", shortcut, parsed.error()));
  return {};
}

std::expected<void, std::string> register_plugin_shortcut(shell::App& app, const settings::ShortcutBinding& binding) {
  const std::string& text = binding.current_binding;
  if (auto valid = validate_plugin_shortcut(text); !valid) {
    logging::warn(kShortcutTarget, "register_plugin_shortcut: invalid shortcut for {}: {}", binding.id, valid.error());
    return valid;
  }
  // The validation reports success or an error but not the parsed shortcut, so the text is parsed
  // a second time here.
  auto parsed = shell::parse_shortcut(text);
  if (!parsed) {
    auto message = fmt::format("Failed to parse shortcut '{}': {}", text, parsed.error());
    logging::error(kShortcutTarget, "register_plugin_shortcut: {}", message);
    return std::unexpected(message);
  }
  auto& service = shell::global_shortcuts(app);
  if (service.is_registered(*parsed)) {
    auto message = fmt::format("Shortcut '{}' is already in use", text);
    logging::warn(kShortcutTarget, "register_plugin_shortcut: {} ({})", message, binding.id);
    return std::unexpected(message);
  }
  const shell::Shortcut mine = *parsed;
  // The handler outlives this call, so it holds its own copies of the id and the shortcut instead
  // of referring to `binding`. The dispatch function is read now, at registration, not at each key
  // event.
  auto registered = service.register_shortcut(
      mine, [id = binding.id, mine, dispatch = backend_environment().dispatch](
                shell::App& app, const shell::Shortcut& reported, shell::ShortcutState state) {
        if (!(reported == mine)) return;
        // The dispatcher gets the text of the reported shortcut, not `current_binding`; a release
        // arrives as false.
        dispatch(app, id, reported.text(), state == shell::ShortcutState::Pressed);
      });
  if (!registered) {
    // Another registration may have taken it between the check and the grab.
    auto message = registered.error() == "already registered"
                       ? fmt::format("Shortcut '{}' is already in use", text)
                       : fmt::format("Couldn't register shortcut '{}': {}", text, registered.error());
    logging::error(kShortcutTarget, "register_plugin_shortcut: {} ({})", message, binding.id);
    return std::unexpected(message);
  }
  logging::debug(kShortcutTarget, "register_plugin_shortcut: {} -> {}", binding.id, text);
  return {};
}

std::expected<void, std::string> unregister_plugin_shortcut(shell::App& app, const settings::ShortcutBinding& binding) {
  const std::string& text = binding.current_binding;
  // Validation refuses a blank text, so a blank binding was not registered through here and there
  // is nothing to remove.
  if (trim(text).empty()) return {};
  auto parsed = shell::parse_shortcut(text);
  if (!parsed) {
    auto message = fmt::format("Failed to parse shortcut '{}' for unregistration: {}", text, parsed.error());
    logging::error(kShortcutTarget, "unregister_plugin_shortcut: {}", message);
    return std::unexpected(message);
  }
  if (auto done = shell::global_shortcuts(app).unregister_shortcut(*parsed); !done) {
    auto message = fmt::format("Failed to unregister shortcut '{}': {}", text, done.error());
    logging::error(kShortcutTarget, "unregister_plugin_shortcut: {}", message);
    return std::unexpected(message);
  }
  logging::debug(kShortcutTarget, "unregister_plugin_shortcut: {} ({})", binding.id, text);
  return {};
}

void register_cancel_plugin_shortcut(shell::App& app) {
  // The task refers to `app`, which must therefore outlive it. The settings are read when the task
  // runs, so it uses the binding stored at that moment.
  spawn_cancel_binding_task(app, [&app] {
    auto s = backend_environment().settings->get_settings();
    auto it = s.bindings.find("cancel");
    if (it == s.bindings.end()) return;
    if (auto r = register_plugin_shortcut(app, it->second); !r)
      logging::error(kShortcutTarget, "Failed to register cancel shortcut: {}", r.error());
  });
}

void unregister_cancel_plugin_shortcut(shell::App& app) {
  spawn_cancel_binding_task(app, [&app] {
    auto s = backend_environment().settings->get_settings();
    auto it = s.bindings.find("cancel");
    // The result below is dropped because unregister_plugin_shortcut has logged its failures
    // already.
    if (it == s.bindings.end()) return;
    (void)unregister_plugin_shortcut(app, it->second);
  });
}

}  // namespace orvalo::shortcut
