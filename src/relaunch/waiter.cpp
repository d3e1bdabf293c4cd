#include "relaunch/waiter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "core/files.h"
#include "core/paths.h"
#include "core/spawn.h"

namespace orvalo::relaunch {
namespace fs = std::filesystem;

std::optional<fs::path> waiter_log_path() {
  if (auto run = core::runtime_dir()) return *run / kWaiterLogName;
  if (auto logs = core::log_dir()) {
    (void)core::create_private_folders(*logs);
    return *logs / kWaiterLogName;
  }
  return std::nullopt;
}

void waiter_log(const fs::path& log, std::string_view message, const core::Clock& clock) {
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) > kWaiterLogLimit) {
    (void)::ftruncate(fd, 0);
  }
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  if (secs < 0) secs = 0;
  std::string line = fmt::format("{} waiter {}: {}\n", secs, ::getpid(), message);
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::expected<pid_t, std::string> parse_pid(std::string_view arg) {
  auto refuse = [&] { return std::unexpected(fmt::format("'{}' is not a process id", arg)); };
  std::string_view digits = arg;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return refuse();
  for (char c : digits)
    if (c < '0' || c > '9') return refuse();
  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return refuse();
  if (value < 1 || value > 2147483647LL) return refuse();
  return static_cast<pid_t>(value);
}

std::vector<std::string> kept_arguments(std::span<const std::string> args) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (arg == "--no-tray" || arg == "--debug") {
      kept.push_back(arg);
    } else if (arg == "--account") {
      if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1].front() != '-') {
        kept.push_back(arg);
        kept.push_back(args[i + 1]);
        ++i;
      }
    }
  }
  return kept;
}

namespace {

// The state letter of /proc/<pid>/stat (after the last ')' of the command name), or 0.
char process_state(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  if (!in) return 0;
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string stat = buffer.str();
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

}  // namespace

bool process_running(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  char state = process_state(pid);
  return !(state == 'Z' || state == 'X');
}

std::expected<fs::path, std::string> locate_executable() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("could not locate the Orvalo executable: {}", ec.message()));
  return path;
}

std::expected<pid_t, std::string> spawn_detached(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pid = core::spawn_process({.argv = std::move(argv),
                                  .input = core::ChildStream::null(),
                                  .output = core::ChildStream::null(),
                                  .error = core::ChildStream::null(),
                                  .group = core::ProcessGroup::Session});
  if (!pid) return std::unexpected(std::string(std::strerror(pid.error())));
  return *pid;
}

std::expected<fs::path, std::string> relaunch_target() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage == '/') return fs::path(appimage);
  return locate_executable();
}

int run_relaunch_waiter(std::vector<std::string> args, const WaiterOptions& options) {
  const core::Clock& clock = options.clock ? *options.clock : core::Clock::system();
  core::RealSleeper real_sleeper;
  core::Sleeper& sleeper = options.sleeper ? *options.sleeper : real_sleeper;
  std::ostream& err = options.err ? *options.err : std::cerr;
  auto log_path = options.log ? options.log : waiter_log_path();
  auto log = [&](std::string_view message) {
    if (log_path) waiter_log(*log_path, message, clock);
  };

  auto bad_arguments = [&](const std::string& message) {
    log(fmt::format("bad arguments: {}", message));
    err << fmt::format("orvalo --relaunch-after: {}\n", message) << std::flush;
    return 2;
  };
  if (args.empty()) return bad_arguments("missing <pid>");
  auto pid = parse_pid(args.front());
  if (!pid) return bad_arguments(pid.error());
  auto kept = kept_arguments(std::span<const std::string>(args).subspan(1));

  const auto deadline = clock.monotonic() + options.deadline;
  while (options.running(*pid)) {
    if (clock.monotonic() >= deadline) {
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(options.deadline).count();
      log(fmt::format("{} still running after {}s; not reopening", *pid, secs));
      return 1;
    }
    sleeper.sleep_for(options.poll);
  }

  auto outcome = [&]() -> std::expected<std::string, std::string> {
    auto target = options.target();
    if (!target) return std::unexpected(target.error());
    auto child = options.spawn(*target, kept);
    if (!child) return std::unexpected(fmt::format("{}: {}", target->string(), child.error()));
    return fmt::format("started {} as {}", target->string(), *child);
  }();
  if (!outcome) {
    log(fmt::format("{} exited; could not reopen Orvalo: {}", *pid, outcome.error()));
    return 1;
  }
  log(fmt::format("{} exited; reopened Orvalo: {}", *pid, *outcome));
  return 0;
}

}  // namespace orvalo::relaunch
