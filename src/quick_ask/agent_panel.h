// Messages to Quick Ask's agent panel in the recording overlay: the event "agent-panel", whose
// object payloads carry "seq", a process-wide counter (from 1) the page uses to drop stale ones.
//
//   quick_ask::show_agent_panel(app, {{"type", "status"}, {"kind", "tool"}, {"text", "Reading a.rs"}});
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

// Sends `payload` (an object gets the next "seq" first) as "agent-panel" to the
// "recording_overlay" window, or to every window when that window does not exist.
void show_agent_panel(shell::App& app, nlohmann::json payload);

}  // namespace orvalo::quick_ask
