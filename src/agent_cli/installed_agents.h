// Which of the eight coding-agent programs are installed, for the Quick Ask agent picker: each
// kind in order, found on the agent search list or not, its path with the home folder written "~".
//
//   auto targets = agent_cli::quick_ask_targets(agent_cli::detect_installed_agents());
//
// Reads the environment and the file system afresh on each call; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent_cli/types.h"

namespace orvalo::agent_cli {

// The home folder from HOME, else USERPROFILE (a variable that is unset or not valid text is passed over).
std::optional<std::filesystem::path> home_folder();

// The path as text (invalid UTF-8 replaced); "~" and the rest when it lies in `home` (compared
// component by component), else whole.
std::string shorten_home(const std::filesystem::path& found, const std::optional<std::filesystem::path>& home);

// One entry per agent kind in order, looked up in `dirs`.
std::vector<AgentTarget> detect_installed_agents(const std::vector<std::filesystem::path>& dirs,
                                                 const std::optional<std::filesystem::path>& home);
// The same over agent_search_dirs() and home_folder().
std::vector<AgentTarget> detect_installed_agents();

// The picker's answer on this system: no Omarchy, no system agent, the given programs.
QuickAskTargets quick_ask_targets(std::vector<AgentTarget> clis);

}  // namespace orvalo::agent_cli
