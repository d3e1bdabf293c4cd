#include "agent_cli/terminal_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <thread>

#include "agent_cli/runner.h"
#include "agent_cli/working_directory.h"
#include "core/paths.h"
#include "core/spawn.h"
#include "core/strings.h"
#include "logging/log.h"

namespace orvalo::agent_cli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::agent_cli";
constexpr std::string_view kFallbacks[] = {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm"};

std::optional<std::string> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::string nanoseconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return std::to_string(ns < 0 ? 0 : ns);
}

// The launcher, created new (never through a link) with mode 0700 from its first moment.
std::expected<void, std::string> write_new_file(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected(fmt::format("could not write launcher: {}", std::strerror(errno)));
  // The process's umask may have taken bits away; the file is ours and new.
  if (::fchmod(fd, 0700) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(fmt::format("could not mark launcher executable: {}", std::strerror(e)));
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected(fmt::format("could not write launcher: {}", std::strerror(e)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(fmt::format("could not write launcher: {}", std::strerror(errno)));
  return {};
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string launcher_script(const LaunchRequest& request, std::string_view path_value, const fs::path& working_directory) {
  std::string s = "#!/bin/sh\n";
  s += "export PATH=" + shell_quote(path_value) + "\n";
  for (const auto& name : request.unset) s += "unset " + name + "\n";
  s += "cd " + shell_quote(core::lossy_utf8(working_directory.string())) + " || exit 1\n";
  s += "printf '\\033]0;%s\\007' " + shell_quote("Orvalo · " + request.title) + "\n";
  s += "rm -f \"$0\"\n";
  s += "exec " + shell_quote(core::lossy_utf8(request.program.string()));
  for (const auto& arg : request.args) s += " " + shell_quote(arg);
  s += "\n";
  return s;
}

std::vector<std::string> terminal_command(const std::string& terminal, const fs::path& script) {
  const std::string name = fs::path(terminal).filename().string();
  if (name == "gnome-terminal") return {terminal, "--", script.string()};
  if (name == "xfce4-terminal") return {terminal, "-x", script.string()};
  // x-terminal-emulator, konsole, xterm and most others take -e with the program to run.
  return {terminal, "-e", script.string()};
}

std::optional<std::string> choose_terminal(const std::optional<std::string>& configured,
                                           const std::function<std::optional<std::string>(std::string_view)>& find_program) {
  if (configured && !configured->empty()) return configured;
  for (auto name : kFallbacks)
    if (auto found = find_program(name)) return found;
  return std::nullopt;
}

std::expected<void, std::string> open_in_terminal(const LaunchRequest& request, const TerminalOptions& options) {
  fs::path folder;
  if (options.folder) {
    folder = *options.folder;
  } else {
    auto run = core::runtime_dir();
    if (!run) return std::unexpected(fmt::format("could not write launcher: {}", run.error()));
    folder = *run;
  }
  const std::string path_value =
      options.path_value ? *options.path_value : agent_child_path(request.program.string());
  const fs::path cwd = options.working_directory ? *options.working_directory : agent_working_directory();
  const fs::path script = folder / fmt::format("orvalo-agent-{}-{}.command", ::getpid(), nanoseconds_now());
  if (auto written = write_new_file(script, launcher_script(request, path_value, cwd)); !written)
    return std::unexpected(written.error());

  std::optional<std::string> configured = options.terminal;
  if (!configured)
    if (const char* env = std::getenv("TERMINAL"); env && *env) configured = std::string(env);
  const auto terminal = choose_terminal(configured, on_path);
  if (!terminal) return std::unexpected(std::string("could not open a terminal: no terminal program was found"));

  const auto spawned = core::spawn_process({.argv = terminal_command(*terminal, script),
                                            .lookup = core::PathLookup::SearchPath,
                                            .input = core::ChildStream::null(),
                                            .output = core::ChildStream::null(),
                                            .error = core::ChildStream::null(),
                                            .group = core::ProcessGroup::Session});
  if (!spawned) return std::unexpected(fmt::format("could not open a terminal: {}", std::strerror(spawned.error())));
  const pid_t pid = *spawned;

  // A terminal that cannot open its window usually says so at once; one that stays is running it.
  const auto deadline = std::chrono::steady_clock::now() + options.settle;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (code != 0) {
        std::error_code ec;
        fs::remove(script, ec);
        return std::unexpected(fmt::format("could not open a terminal ({})", code));
      }
      break;
    }
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();  // reaped when the window closes
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  logging::info(kTarget, "agent_cli: opened {} in a terminal window", request.title);
  return {};
}

}  // namespace orvalo::agent_cli
