// Agent conversations handed to the user in a terminal window: a small self-deleting shell script
// (PATH, unset variables, working folder, window title, then `exec` of the agent) written into
// the private runtime folder and given to a terminal program to run.
//
//   LaunchRequest request{program, {"--resume", id}, {}, "Claude Code — Orvalo"};
//   if (auto opened = agent_cli::open_in_terminal(request); !opened) say(opened.error());
//
// The terminal is $TERMINAL when it is set, else x-terminal-emulator, else the first of
// gnome-terminal, konsole, xfce4-terminal and xterm found on PATH, each with its own "run this
// file" arguments. A terminal that ends unsuccessfully within two seconds is a failure (the
// script is deleted again); one still running then, or ended successfully, has opened its window.
// Blocking (at most about two seconds); safe from any thread; each call writes its own file.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::agent_cli {

struct LaunchRequest {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::string> unset;  // environment variables the script removes first
  std::string title;               // shown as "Orvalo · {title}"
};

// `text` in single quotes, each "'" inside written "'\''".
std::string shell_quote(std::string_view text);

// The launcher's seven kinds of line (one "unset" line per name), each ending in "\n".
std::string launcher_script(const LaunchRequest& request, std::string_view path_value,
                            const std::filesystem::path& working_directory);

// The command line that makes `terminal` run `script` (by the terminal's base name).
std::vector<std::string> terminal_command(const std::string& terminal, const std::filesystem::path& script);

// Which terminal to use: `configured` (non-empty), else the first of the fallbacks that
// `find_program` finds; none when there is none.
std::optional<std::string> choose_terminal(const std::optional<std::string>& configured,
                                           const std::function<std::optional<std::string>(std::string_view)>& find_program);

struct TerminalOptions {
  std::optional<std::string> terminal;      // none: choose_terminal over $TERMINAL and PATH
  std::optional<std::filesystem::path> folder;  // none: core::runtime_dir()
  std::optional<std::string> path_value;    // none: agent_child_path(program)
  std::optional<std::filesystem::path> working_directory;  // none: agent_working_directory()
  std::chrono::milliseconds settle{2000};   // how long an unsuccessful end counts as a failure
};

// Writes the launcher (created new, mode 0700, never following a link) and starts the terminal.
// Errors: "could not write launcher: {}", "could not open a terminal: {}" (not started, or no
// terminal found), "could not open a terminal ({})" with the exit status (the file is deleted).
std::expected<void, std::string> open_in_terminal(const LaunchRequest& request, const TerminalOptions& options = {});

}  // namespace orvalo::agent_cli
