#include "support/desktop_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace orvalo::testing {
namespace {

constexpr const char* kInSession = "ORVALO_TEST_IN_DESKTOP_SESSION";
constexpr std::chrono::seconds kDisplayDeadline{60};
constexpr std::chrono::seconds kWindowManagerDeadline{120};
constexpr int kWindowManagerAttempts = 5;

void stop_child(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    ::usleep(20'000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// Whether a window manager has announced itself on the root window.
bool window_manager_running() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool running = false;
  if (!xcb_connection_has_error(c)) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char* name = "_NET_SUPPORTING_WM_CHECK";
    auto atom_cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    if (auto* atom = xcb_intern_atom_reply(c, atom_cookie, nullptr)) {
      auto cookie = xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1);
      if (auto* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        running = xcb_get_property_value_length(reply) == 4;
        std::free(reply);
      }
      std::free(atom);
    }
  }
  xcb_disconnect(c);
  return running;
}

bool display_accepts_clients() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool ok = !xcb_connection_has_error(c);
  xcb_disconnect(c);
  return ok;
}

}  // namespace

bool in_desktop_session() { return std::getenv(kInSession) != nullptr; }

void run_in_desktop_session(const std::string& test, std::chrono::seconds limit) {
  TempEnv env;
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  ProcessOptions options;
  options.env[kInSession] = "1";
  options.env["DISPLAY"] = std::nullopt;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  options.env["AT_SPI_BUS_ADDRESS"] = std::nullopt;
  options.env["NO_AT_BRIDGE"] = std::nullopt;
  options.env["GTK_MODULES"] = std::nullopt;
  options.timeout = limit;
  // The bus daemon starts activated services (the accessibility bus among them) with its own
  // environment, not the test's: without this the accessibility bus of every session listens on
  // the one socket under the real HOME, and sessions running side by side take each other's.
  const char* script =
      "/usr/bin/dbus-update-activation-environment HOME XDG_RUNTIME_DIR XDG_DATA_HOME TMPDIR && exec \"$0\" \"$1\"";
  auto result = run_process(
      {"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script, self, "--gtest_filter=" + test}, options);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out << result.err;
}

DesktopSession::~DesktopSession() { stop(); }

bool DesktopSession::start() {
  // A write to a pipe whose reader has ended (a child's input, a server's socket) fails with
  // EPIPE and is reported by the code that wrote, rather than ending the test without a word.
  ::signal(SIGPIPE, SIG_IGN);
  if (!xvfb_.start()) {
    error_ = xvfb_.error();
    return false;
  }
  ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
  // Generous deadlines: beside a loaded machine the server and the window manager can take many
  // seconds to come up, and a slow one is waited for rather than killed and started again.
  if (!eventually([] { return display_accepts_clients(); }, kDisplayDeadline)) {
    error_ = "the X server does not accept clients";
    return false;
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string wm_log = std::string(tmp && *tmp ? tmp : "/tmp") + "/openbox-" + std::to_string(::getpid()) + ".log";
  // A window manager that exits (the server was not ready for it) is started again, until the one
  // deadline of the whole start has passed.
  const auto deadline = std::chrono::steady_clock::now() + kWindowManagerDeadline;
  std::string exits;
  for (int attempt = 0; attempt < kWindowManagerAttempts && std::chrono::steady_clock::now() < deadline; ++attempt) {
    wm_ = ::fork();
    if (wm_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test, even one that is killed
      int devnull = ::open("/dev/null", O_RDWR);
      int log = ::open(wm_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(devnull, 0);
      ::dup2(log >= 0 ? log : devnull, 1);
      ::dup2(log >= 0 ? log : devnull, 2);
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (wm_ < 0) {
      error_ = "fork failed";
      return false;
    }
    bool exited = false;
    int status = 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool settled = eventually(
        [&] {
          if (::waitpid(wm_, &status, WNOHANG) == wm_) exited = true;
          return exited || window_manager_running();
        },
        std::max(left, std::chrono::milliseconds(0)));
    if (settled && !exited) return true;
    if (!exited) break;  // still starting at the deadline
    wm_ = -1;
    exits += " [attempt " + std::to_string(attempt + 1) + ": " +
             (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status))) +
             "]";
    ::usleep(200'000);
  }
  stop_child(wm_);
  error_ = "openbox did not announce itself within " + std::to_string(kWindowManagerDeadline.count()) + " s" + exits +
           ": " + read_file(wm_log);
  return false;
}

void DesktopSession::stop() {
  stop_child(wm_);
  xvfb_.stop();
}

ChildProgram::~ChildProgram() { stop(); }

bool ChildProgram::start(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (pid_ < 0) return false;
  reader_ = std::thread([this] {
    std::string partial;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      partial.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = partial.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
        changed_.notify_all();
      }
    }
  });
  return true;
}

void ChildProgram::stop() {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  stop_child(pid_);
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) {
    ::close(out_);
    out_ = -1;
  }
}

bool ChildProgram::write_line(const std::string& line) {
  if (in_ < 0) return false;
  std::string data = line + "\n";
  const char* p = data.data();
  std::size_t left = data.size();
  while (left) {
    ssize_t n = ::write(in_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ChildProgram::wait_for_line(const std::string& line, std::chrono::milliseconds limit, std::size_t from) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i] == line) return true;
    }
    return false;
  });
}

std::vector<std::string> ChildProgram::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string ChildProgram::output() const {
  std::string out;
  for (const auto& l : lines()) out += l + "\n";
  return out;
}

bool TextFieldsApp::start(const std::string& program) {
  if (!child_.start({program})) return false;
  return child_.wait_for_line("ready", std::chrono::seconds(30));
}

bool TextFieldsApp::command(const std::string& line) {
  const std::size_t seen = child_.lines().size();
  if (!child_.write_line(line)) return false;
  const std::string cmd = line.substr(0, line.find(' '));
  return child_.wait_for_line("ok " + cmd, std::chrono::seconds(20), seen);
}

}  // namespace orvalo::testing
