// Messages to Quick Ask's agent panel in the recording overlay: the event "agent-panel", whose
// object payloads carry "seq", a process-wide counter (from 1) the page uses to drop stale ones.
//
//   quick_ask::show_agent_panel(app);                                   // agent mode on, {"type":"open"}
//   quick_ask::emit_agent_panel(app, {{"type", "phase"}, {"phase", "working"}});
//   quick_ask::emit_agent_openable(app);                                // which agent may be opened
//
// Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace orvalo::shell {
class App;
}

namespace orvalo::quick_ask {

// The last "seq" handed out.
inline std::atomic<std::uint64_t> AGENT_PANEL_SEQ{0};

// The panel's content height; the overlay adds its margin (480 x 580).
inline constexpr double kAgentPanelHeight = 560;

// Sends `payload` (an object gets the next "seq" first; any payload takes a number) as
// "agent-panel" to the "recording_overlay" window, or to every window when that window does not
// exist. A failed send is dropped.
void emit_agent_panel(shell::App& app, nlohmann::json payload);

// Sets the agent mode flag, turns the overlay's "agent" mode on and sends {"type": "open"}.
void show_agent_panel(shell::App& app);

// Sends {"type": "openable", "agent": name}: the display name of the remembered agent session
// when it is Claude Code, Codex or Muse Code, else null.
void emit_agent_openable(shell::App& app);

// True when the cloud assistant may answer: `transcription_mode` is cloud.
bool quick_ask_assistant_available(shell::App& app);

}  // namespace orvalo::quick_ask
