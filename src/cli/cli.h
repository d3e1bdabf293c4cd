// Process entry and command line: decides which role of the executable runs, parses the options
// into CliArgs, and hands a second launch over to the running instance.
//
// Order (run_entry):
//   1. first argument exactly "--relaunch-after" / "ax-probe" / "status" -> that role, its status
//   2. parse the options (help, --version -> 0 on stdout, any error -> 2 on stderr, before any hand-off)
//   3. --mcp-serve, else --approve-serve -> that role, its status
//   4. hand the cwd and the raw arguments to the running instance -> 0 (never with --automation)
//   5. the hand-off failed at any step -> start the application with CliArgs
//
// Nothing here sets up logging, settings, windows or threads. Single-threaded.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvalo::cli {

// The parsed command line; kept by the application as shared state for its whole life.
struct CliArgs {
  bool start_hidden = false;
  bool no_tray = false;
  bool toggle_transcription = false;
  bool start_transcription = false;
  bool stop_transcription = false;
  bool cancel = false;
  bool quick_ask = false;
  bool read_aloud = false;
  bool copy_last = false;
  bool toggle_meeting_pause = false;
  bool open_fullscreen = false;
  bool debug = false;
  bool mcp_serve = false;
  std::optional<std::string> account;
  bool approve_serve = false;
  std::optional<std::string> deep_link_url;
  // --automation: a WebDriver drives this run (accepted only under kAutomationEnv).
  bool automation = false;
  // The whole command line as given (program path first), for a hand-off made after start-up
  // found another instance already listening; empty when not parsed by run_entry.
  std::vector<std::string> command_line;

  bool operator==(const CliArgs&) const = default;
};

// The environment switch that only tests set: with it "1", the option --automation is accepted
// (a WebDriver starts the application, see shell/automation.h); without it --automation is an
// unknown option like any other.
inline constexpr const char* kAutomationEnv = "ORVALO_AUTOMATION";
bool automation_switch_on();

// The value check of the positional DEEP_LINK_URL: the text when it starts with "orvalo://" or
// names an existing path (links followed), else the reason shown by the parser.
std::expected<std::string, std::string> parse_deep_link_arg(std::string_view raw);

// Parses the arguments after the program path. `program_path` names the program in messages.
// Returns CliArgs, or the exit status after help or the version (0, on `out`) or a parse error (2, on `err`).
std::variant<CliArgs, int> parse_command_line(const std::string& program_path,
                                              std::span<const std::string> args, std::ostream& out,
                                              std::ostream& err);

// The hand-off message: cwd, 0x00 0x00, then the arguments joined by single 0x00 bytes.
std::string build_handoff_message(std::string_view cwd, std::span<const std::string> args);

// The current folder as UTF-8, or empty when it cannot be determined or is not UTF-8.
std::string current_folder_utf8();

// Connects to `socket_path` and writes the hand-off message of `args` (program path first).
// Refuses a path that is not a socket owned by this user. Returns true only when every byte was sent.
bool hand_off_to_running_instance(const std::filesystem::path& socket_path,
                                  std::span<const std::string> args);

// The roles the entry can run; each returns the process's exit status.
struct EntryRoles {
  std::function<int(std::vector<std::string>)> relaunch_waiter;
  std::function<int(std::vector<std::string>)> ax_probe;
  std::function<int(std::vector<std::string>)> status;
  std::function<int(std::optional<std::string> account)> mcp_serve;
  std::function<int()> approve_serve;
  // Starts the desktop application; returns its exit status when it ends.
  std::function<int(const CliArgs&)> start_application;
  // Where the running instance listens; empty when no per-user folder could be had.
  std::function<std::optional<std::filesystem::path>()> handoff_socket;
};

// The whole entry for `argv` (program path first). SIGPIPE is ignored for every role except the
// two diagnostics, which get its default action back.
int run_entry(const std::vector<std::string>& argv, const EntryRoles& roles, std::ostream& out,
              std::ostream& err);

}  // namespace orvalo::cli
