// Neighbours of the shortcut actions whose own modules are not built yet. Each stands where the
// neighbour's operation will be called and behaves as the rest of the dictation road expects of
// it: a flag keeps its value, an operation that only shows or starts something logs what it would
// do. Safe from any thread.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace orvalo::shell {
class App;
}

namespace orvalo::actions::seams {

inline constexpr std::string_view kSeamTarget = "orvalo_app_lib::actions";

// The overlay's process-wide flags: speech is playing; the overlay serves as a reading panel; the
// overlay shows the Quick Ask agent panel.
inline std::atomic<bool> TTS_PLAYING{false};
inline std::atomic<bool> READ_ALOUD_ACTIVE{false};
inline std::atomic<bool> AGENT_PANEL_ACTIVE{false};

// The overlay in `state` ("recording", "analyzing", ...); the error `key` in the overlay; the
// overlay hidden (`caller` names the place); a mode ("reading", "agent") on or off.
void overlay_show_state(shell::App& app, std::string_view state);
void overlay_show_error(shell::App& app, std::string_view key);
void overlay_hide(shell::App& app, std::string_view caller);
void overlay_set_mode(shell::App& app, bool on, std::string_view mode, double height);

// The dictation language of the language shortcuts (the tray's language submenu shares it).
void set_dictation_language(shell::App& app, const std::string& code);

// Read Aloud's shortcut handling, on a new thread.
void read_aloud_start(shell::App& app, const std::string& binding_id, const std::string& shortcut);

}  // namespace orvalo::actions::seams
