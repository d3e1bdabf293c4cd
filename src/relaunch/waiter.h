// The relaunch waiter: a short-lived copy of the executable, started detached by the running
// application with its own process id, that waits until that process has gone and then reopens
// the application with the kept options. It runs before any logging, settings or window exists
// and reports to its own log file (and, for bad arguments, to standard error).
//
//   orvalo --relaunch-after <pid> [--no-tray] [--debug] [--account <slot>] ...
//   exit status: 0 reopened, 1 not reopened (still running at the deadline, or the reopen
//   failed), 2 bad arguments
//
// The reopened program is $APPIMAGE when it is set to an absolute path (the running executable
// of an AppImage is a temporary mount that goes away), else the running executable itself.
//
// Single-threaded; every seam lives in WaiterOptions so tests drive time and processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace orvalo::relaunch {

inline constexpr const char* kWaiterLogName = "orvalo-relaunch.log";
// Above this size the log is truncated before the next line.
inline constexpr std::uintmax_t kWaiterLogLimit = 65536;

// "<runtime folder>/orvalo-relaunch.log", else "<log folder>/orvalo-relaunch.log"; nullopt
// when neither per-user folder can be had (the waiter then logs nothing).
std::optional<std::filesystem::path> waiter_log_path();

// Appends "{secs} waiter {pid}: {message}\n" to `log`. The file is opened without following a
// link, created 0600, and truncated through the same descriptor when larger than the limit.
// Never fails: every error is ignored.
void waiter_log(const std::filesystem::path& log, std::string_view message, const core::Clock& clock);

// Decimal digits with an optional leading '+', 1..2147483647; else "'{arg}' is not a process id".
std::expected<pid_t, std::string> parse_pid(std::string_view arg);

// The arguments passed on to the reopened application: --no-tray, --debug, and --account with a
// following value that is not empty and does not begin with '-'. Everything else is dropped.
std::vector<std::string> kept_arguments(std::span<const std::string> args);

// Whether `pid` still runs: signal 0 answers "no such process" -> false; a zombie (state Z or X
// in /proc/<pid>/stat) -> false; any other answer (also missing permission) -> true.
bool process_running(pid_t pid);

// The absolute path of the running executable; "could not locate the Orvalo executable: {}".
std::expected<std::filesystem::path, std::string> locate_executable();

// Starts `program` with `args` in a new session, standard streams on /dev/null, never waited
// for. Returns the child's pid or the start error.
std::expected<pid_t, std::string> spawn_detached(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args);

// $APPIMAGE when set to an absolute path, else locate_executable().
std::expected<std::filesystem::path, std::string> relaunch_target();

struct WaiterOptions {
  const core::Clock* clock = nullptr;      // null: the system clock
  core::Sleeper* sleeper = nullptr;        // null: a real sleeper
  std::chrono::milliseconds deadline{30000};
  std::chrono::milliseconds poll{50};
  std::function<bool(pid_t)> running = process_running;
  std::function<std::expected<std::filesystem::path, std::string>()> target = relaunch_target;
  std::function<std::expected<pid_t, std::string>(const std::filesystem::path&, const std::vector<std::string>&)>
      spawn = spawn_detached;
  std::optional<std::filesystem::path> log;  // unset: waiter_log_path()
  std::ostream* err = nullptr;               // null: std::cerr
};

// The waiter on the arguments after --relaunch-after; returns the exit status.
int run_relaunch_waiter(std::vector<std::string> args, const WaiterOptions& options = {});

}  // namespace orvalo::relaunch
