// The notice for a Wayland session. There a global shortcut reaches neither the own key hook
// (XInput2 on the X server, which sees only keys typed into X windows) nor the shell's service, so
// the pages say how a desktop's own key binding can start dictation through the command line.
//
//   const bool wayland = shortcut::is_wayland_session(shortcut::process_environment);
//   shortcut::note_session_kind(app.state(), app.shared_emitter().get(), wayland);
//
// The hint is a translation key the pages show as a sentence (get_wayland_hotkey_hint answers it).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::shell {
class Emitter;
class StateMap;
}  // namespace orvalo::shell

namespace orvalo::shortcut {

inline constexpr std::string_view kWaylandSessionHint = "errors.waylandSessionShortcuts";

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment (getenv); an unset name is nullopt.
std::optional<std::string> process_environment(std::string_view name);

// A Wayland session: XDG_SESSION_TYPE is "wayland" (any case), or it is unset or empty while
// WAYLAND_DISPLAY names a display. An "x11" session type wins over a stray WAYLAND_DISPLAY.
bool is_wayland_session(const EnvironmentLookup& environment);

// Keeps the hint in the state (made when missing) for a Wayland session and clears it otherwise;
// tells every window ("wayland-hotkey-hint", payload null) when the hint changed.
void note_session_kind(shell::StateMap& state, shell::Emitter* emitter, bool wayland);

}  // namespace orvalo::shortcut
