/*
 * Reads two environment variables to tell a Wayland session from another, then keeps the matching
 * hint in the state map and emits an event when it differs from before.
 */
#include "shortcut/wayland_session.h"

#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "shell/emitter.h"
#include "shell/state.h"
#include "shortcut/handler.h"
#include "shortcut/init.h"

namespace orvalo::shortcut {
namespace {

std::string ascii_lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::optional<std::string> process_environment(std::string_view name) {
  // getenv needs a null-terminated name, which a string_view does not promise, so a string is made
  // first.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_wayland_session(const EnvironmentLookup& environment) {
  const std::string type = ascii_lower(environment("XDG_SESSION_TYPE").value_or(""));
  // A non-empty type decides alone: "tty" gives false even with WAYLAND_DISPLAY set to
  // "wayland-0".
  if (!type.empty()) return type == "wayland";
  return !environment("WAYLAND_DISPLAY").value_or("").empty();
}

void note_session_kind(shell::StateMap& state, shell::Emitter* emitter, bool wayland) {
  if (!state.contains<WaylandHotkeyHint>()) state.manage(std::make_shared<WaylandHotkeyHint>());
  auto hint = state.try_get<WaylandHotkeyHint>();
  if (!hint) return;
  bool changed = false;
  {
    // The lock lasts only for this block, so it is released before the event goes out and a
    // listener can read the hint at once.
    auto text = hint->text.lock();
    if (text.poisoned()) return;
    std::optional<std::string> wanted;
    if (wayland) wanted = std::string(kWaylandSessionHint);
    changed = *text != wanted;
    *text = std::move(wanted);
  }
  if (!changed) return;
  if (wayland)
    logging::info(kShortcutTarget, "Wayland session: global shortcuts do not reach the application; the pages show how to bind one in the desktop");
  if (emitter) emitter->emit("wayland-hotkey-hint", nullptr);
}

}  // namespace orvalo::shortcut
