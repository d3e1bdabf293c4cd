// Where the coding-agent programs are installed: the user's login shell is asked once for its
// PATH (bounded, cached for the life of the process, at most one attempt a minute until it
// answers), the well-known installation folders of npm, Homebrew, the Node.js version managers
// and the agents' own installers are added, and a program name is looked up in the result.
//
//   auto dirs = agent_cli::agent_search_dirs();                   // existing folders, in order
//   if (auto path = agent_cli::find_binary_in_dirs(dirs, "claude")) use(*path);
//   bool snapshots = agent_cli::cli_help_mentions(*path, "--prompt-snapshot");
//
// Folders that do not exist on this system (the macOS and Windows ones) are simply skipped.
// Threading: every function is safe from any thread. The login-shell cache has one mutex, held
// for a whole attempt, so concurrent first callers wait for the one attempt (about 5 s at most);
// everything else reads the environment and the file system afresh on each call.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace orvalo::agent_cli {

// The shell's PATH is printed between these markers, so that what a profile prints is ignored.
inline constexpr std::string_view kPathBeginMarker = "__ORVALO_PATH_BEGIN__";
inline constexpr std::string_view kPathEndMarker = "__ORVALO_PATH_END__";

struct LoginShellOptions {
  core::Clock* clock = &core::Clock::system();  // the once-a-minute rule reads its monotonic time
  std::chrono::milliseconds deadline{5000};      // for the shell's answer, from its start
  std::chrono::milliseconds step{25};
  std::chrono::milliseconds drain{500};  // after the shell's exit, a pause this long ends the reading
};

// One login-shell cache. The process has one (refresh_login_shell_path); tests make their own.
class LoginShellPath {
 public:
  explicit LoginShellPath(LoginShellOptions options = {});
  // The login shell's PATH entries, or an empty list while they cannot be had (no shell, no
  // markers, slower than the deadline: warned; or an attempt less than a minute ago).
  std::vector<std::string> refresh();

 private:
  std::vector<std::string> attempt();

  LoginShellOptions options_;
  std::mutex mutex_;
  std::optional<std::vector<std::string>> cached_;
  std::optional<std::chrono::steady_clock::time_point> last_attempt_;
};

// The process-wide cache's answer (see LoginShellPath::refresh).
std::vector<std::string> refresh_login_shell_path();

// The well-known installation folders, in search order (they may not exist).
std::vector<std::filesystem::path> candidate_bin_dirs();
// One folder per subfolder of `folder` (links to folders count), newest version first, each
// joined with `suffix`; empty when the folder cannot be listed.
std::vector<std::filesystem::path> version_bin_dirs(const std::filesystem::path& folder, std::string_view suffix);
// This process's PATH, the login shell's and the candidates: the existing folders, each once
// ("/usr/bin/" and "/usr/bin" are one), first occurrence first.
std::vector<std::filesystem::path> agent_search_dirs();
// The same with the login shell's PATH asked of `login_shell` (tests pass their own cache).
std::vector<std::filesystem::path> agent_search_dirs(LoginShellPath& login_shell);
// The first folder/name that is a regular file (links followed; the execute bit is not asked).
std::optional<std::filesystem::path> find_binary_in_dirs(const std::vector<std::filesystem::path>& dirs,
                                                         std::string_view name);

// How long the help probe waits before the option counts as unsupported.
inline constexpr std::chrono::seconds kHelpProbeLimit{10};
// Whether `program --help` mentions `option` on its standard output or standard error (run with
// the agent PATH, standard input on the null device). False when it cannot be started, or has not
// ended within `limit` (it is then killed).
bool cli_help_mentions(const std::filesystem::path& program, std::string_view option,
                       std::chrono::milliseconds limit = kHelpProbeLimit);

// The parts of `text` between ":" (empty parts kept).
std::vector<std::string> split_path_list(std::string_view text);

}  // namespace orvalo::agent_cli
