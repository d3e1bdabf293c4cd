// The folder a coding agent runs in: the project that the frontmost window's title names (a
// folder of that name under ~/Work, ~/code, ~/Projects, ...), else ~/Work, else the home folder.
//
//   auto cwd = agent_cli::agent_working_directory();   // asks the frontmost window for its title
//
// Pure functions of the environment and the file system apart from that one question; safe from
// any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::agent_cli {

// The folders under the home folder that may hold projects, in search order.
inline constexpr std::string_view kProjectRoots[] = {"Work", "code", "Code", "Projects", "projects", "src", "dev", "repos"};

// The words of a window title that may name a project, in order of first appearance, each of 2 to
// 64 characters ("README.md — website (git: main)" gives README.md, website, git, main).
std::vector<std::string> title_candidates(std::string_view title);

// The folder for a window title (none: no frontmost window or no title); never fails.
std::filesystem::path working_directory_for_title(const std::optional<std::string>& title);

// working_directory_for_title of the frontmost window's title.
std::filesystem::path agent_working_directory();

}  // namespace orvalo::agent_cli
