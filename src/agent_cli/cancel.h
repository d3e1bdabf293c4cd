// The coding-agent runner's cancel request: a run clears it when it starts and checks it while it
// waits for the agent process; once it is set the run stops the process and ends "cancelled".
// Set by the cancel of the current operation and by the end of Read Aloud and Quick Ask.
#pragma once

#include <atomic>

namespace orvalo::agent_cli {

inline std::atomic<bool> AGENT_CANCEL_REQUESTED{false};

}  // namespace orvalo::agent_cli
