#include "support/orvalo_instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/paths.h"
#include "managers/history/database.h"
#include "support/test_data.h"

extern char** environ;

namespace orvalo::testing {
namespace fs = std::filesystem;

std::size_t count_of(const std::string& text, const std::string& needle) {
  if (needle.empty()) return 0;
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

namespace {

// The whole of a /proc file, or what could be read of it: a process may end while it is read,
// and then the read fails with ESRCH (a stream would throw there).
std::string read_proc_file(const fs::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  return text;
}

// A process state letter from /proc/<pid>/stat ('Z' for a zombie), or 0 when it is gone.
char process_state(pid_t pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

bool running(pid_t pid) {
  const char state = process_state(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

}  // namespace

::testing::AssertionResult invoke_test_hook(OrvaloInstance& app, const fs::path& record, const std::string& call,
                                            const std::string& answer_start, std::chrono::milliseconds limit) {
  const auto mark = call.find('?');
  const std::string command = call.substr(0, mark);
  const std::string args = mark == std::string::npos ? "{}" : call.substr(mark + 1);
  const auto answer = HookInvoker(app, record).invoke(command, args, limit);
  if (!answer)
    return ::testing::AssertionFailure() << "no answer to " << call << "\n" << read_file(record) << app.log();
  if (answer->rfind(answer_start, 0) != 0)
    return ::testing::AssertionFailure() << call << " answered " << *answer << ", not " << answer_start;
  return ::testing::AssertionSuccess();
}

std::vector<nlohmann::json> recorded_events(const std::string& record, const std::string& label,
                                            const std::string& event) {
  std::vector<nlohmann::json> out;
  const std::string marker = "event " + label + " " + event + " ";
  std::size_t at = 0;
  while ((at = record.find(marker, at)) != std::string::npos) {
    const auto from = at + marker.size();
    const auto end = record.find('\n', from);
    out.push_back(nlohmann::json::parse(record.substr(from, end == std::string::npos ? end : end - from), nullptr, false));
    if (end == std::string::npos) break;
    at = end;
  }
  return out;
}

OrvaloInstance::Options headless_with_hooks(const fs::path& record,
                                            std::map<std::string, std::optional<std::string>> more) {
  OrvaloInstance::Options options{.env = {{"ORVALO_SHELL", "headless"},
                                          {"ORVALO_HEADLESS_RECORD", record.string()},
                                          {"DISPLAY", std::nullopt},
                                          {"ORVALO_TEST_HOOKS", "1"}},
                                  .args = {}};
  for (auto& [name, value] : more) options.env[name] = std::move(value);
  return options;
}

std::optional<fs::path> find_history_database(const fs::path& data_dir) {
  return find_file(data_dir, std::string(managers::history::kDatabaseFileName));
}

std::vector<pid_t> orvalo_processes_with_home(const fs::path& home, const std::optional<fs::path>& program) {
  std::vector<pid_t> found;
  std::error_code ec;
  const fs::path binary = fs::weakly_canonical(program.value_or(orvalo_binary()), ec);
  const std::string wanted = "HOME=" + home.string();
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid() || !running(pid)) continue;
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) != binary) continue;
    std::istringstream vars(read_proc_file(entry.path() / "environ"));
    for (std::string var; std::getline(vars, var, '\0');) {
      if (var == wanted) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

OrvaloInstance::OrvaloInstance(const TempEnv& env, Options options)
    : env_(env),
      options_(std::move(options)),
      binary_(options_.binary.value_or(orvalo_binary())),
      output_(env.root() / "orvalo-output.txt") {
  // The folders TempEnv leaves alone: desktop entries, GTK and WebKit caches stay inside the test.
  for (const auto& [name, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_CACHE_HOME", "cache"},
                                     std::pair{"XDG_STATE_HOME", "state"}}) {
    if (!options_.env.contains(name)) options_.env[name] = (env.root() / folder).string();
  }
  // The sign-in callback on a free port unless the test names one (here or in its own
  // environment): instances of tests run side by side would otherwise wait for each other's 21517.
  constexpr const char* kCallbackPort = "ORVALO_OAUTH_CALLBACK_PORT";
  if (!options_.env.contains(kCallbackPort) && std::getenv(kCallbackPort) == nullptr) options_.env[kCallbackPort] = "0";
}

OrvaloInstance::~OrvaloInstance() { stop(); }

bool OrvaloInstance::start() {
  // The environment is built before the fork: the child only calls exec.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view var(*e);
    auto eq = var.find('=');
    if (eq != std::string_view::npos) vars[std::string(var.substr(0, eq))] = std::string(var.substr(eq + 1));
  }
  for (const auto& [name, value] : options_.env) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {binary_.string()};
  argv_text.insert(argv_text.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_ = ::fork();
  if (pid_ == 0) {
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  reaped_ = false;
  return pid_ > 0;
}

bool OrvaloInstance::wait_until_ready(std::chrono::milliseconds limit) {
  auto path = core::handoff_socket_path();
  if (!path) return false;
  const fs::path socket = *path;
  return eventually(
      [&] {
        struct stat st{};
        return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && log_count("Opening main window") > 0;
      },
      limit);
}

bool OrvaloInstance::wait_for_exit(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || reaped_) return true;
  return eventually(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          reaped_ = true;
          exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return reaped_;
      },
      limit);
}

void OrvaloInstance::stop(std::chrono::milliseconds grace) {
  // Each process gets one SIGTERM: a second one ends the application at once, before its exit
  // clean-up (our own child is also among the processes found by their home).
  auto targets = orvalo_processes_with_home(env_.home(), binary_);
  if (pid_ > 0 && !reaped_ && std::find(targets.begin(), targets.end(), pid_) == targets.end()) targets.push_back(pid_);
  for (pid_t pid : targets) ::kill(pid, SIGTERM);
  bool ended = eventually(
      [&] {
        if (pid_ > 0 && !reaped_) wait_for_exit(std::chrono::milliseconds(0));
        for (pid_t pid : targets)
          if (running(pid)) return false;
        return true;
      },
      grace);
  if (!ended) {
    for (pid_t pid : orvalo_processes_with_home(env_.home(), binary_)) ::kill(pid, SIGKILL);
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
  }
  if (pid_ > 0 && !reaped_) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
  }
}

ProcessResult OrvaloInstance::second_launch(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {binary_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.env = options_.env;
  return run_process(argv, options);
}

fs::path OrvaloInstance::data_dir() const { return env_.data_home() / "com.tesk.orvalo"; }

std::string OrvaloInstance::log() const { return read_file(data_dir() / "logs" / "orvalo.log"); }

std::string OrvaloInstance::output() const { return read_file(output_); }

std::optional<pid_t> OrvaloInstance::published_pid() const {
  auto state = nlohmann::json::parse(read_file(data_dir() / "runtime-state.json"), nullptr, false);
  if (!state.is_object() || !state.contains("pid") || !state["pid"].is_number_unsigned()) return std::nullopt;
  return static_cast<pid_t>(state["pid"].get<std::uint64_t>());
}

}  // namespace orvalo::testing
