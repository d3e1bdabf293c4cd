// A private desktop for tests that read or drive other applications' windows: a session bus
// (the accessibility bus starts on it by activation), Xvfb on a free display and openbox (so
// `_NET_ACTIVE_WINDOW`, `_NET_WM_PID` and the focus exist), and the GTK 3 text-fields program
// (tests/support/text_fields_app.c) as the application under test.
//
//   TEST(Suite, Name) {
//     if (!testing::in_desktop_session()) return testing::run_in_desktop_session("Suite.Name");
//     testing::DesktopSession desktop;                 // Xvfb + openbox, DISPLAY set here
//     ASSERT_TRUE(desktop.start()) << desktop.error();
//     testing::TextFieldsApp app;
//     ASSERT_TRUE(app.start()) << app.output();        // shown, active, the entry focused
//     ASSERT_TRUE(app.command("set entry Hello"));     // waits for the program's "ok"
//     EXPECT_TRUE(app.wait_for_line("entry: Hello"));
//   }
//
// run_in_desktop_session runs this test binary again, filtered to the one test, inside
// `dbus-run-session` with a fresh TempEnv (HOME, XDG_*, TMPDIR), which activated services such as
// the accessibility bus get too, and checks that it passed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/build_paths.h"
#include "support/xvfb.h"

namespace orvalo::testing {

bool in_desktop_session();
void run_in_desktop_session(const std::string& test, std::chrono::seconds limit = std::chrono::seconds(240));

class DesktopSession {
 public:
  DesktopSession() = default;
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Starts Xvfb and openbox, sets DISPLAY in this process and waits for the window manager.
  bool start();
  void stop();
  const std::string& display() const { return xvfb_.display(); }
  const std::string& error() const { return error_; }
  // Saves a screenshot of the whole screen as PNG; false on failure.
  bool screenshot(const std::filesystem::path& png) const { return xvfb_.screenshot(png); }

 private:
  Xvfb xvfb_;
  pid_t wm_ = -1;
  std::string error_;
};

// A program run as a child with its standard input and output on pipes; lines it prints are
// collected by a reader thread.
class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool start(const std::vector<std::string>& argv);
  void stop();
  pid_t pid() const { return pid_; }
  bool write_line(const std::string& line);
  // Waits until a printed line equals `line` (after `from` lines already seen); true when it came.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20),
                     std::size_t from = 0);
  std::vector<std::string> lines() const;
  std::string output() const;  // every line, joined

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The GTK 3 text-fields program.
class TextFieldsApp {
 public:
  // Starts it (the program at `program`, for example a link to it under a name of the test's
  // own) and waits for "ready".
  bool start(const std::string& program = ORVALO_TEST_TEXT_FIELDS_APP);
  void stop() { child_.stop(); }
  pid_t pid() const { return child_.pid(); }
  // Sends a command and waits for its "ok".
  bool command(const std::string& line);
  bool wait_for_line(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return child_.wait_for_line(line, limit);
  }
  // The same, among the lines printed after the first `from` (see line_count).
  bool wait_for_line_after(std::size_t from, const std::string& line,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return child_.wait_for_line(line, limit, from);
  }
  std::size_t line_count() const { return child_.lines().size(); }
  std::string output() const { return child_.output(); }
  static constexpr const char* kWmClass = "Orvalo-text-fields";
  static constexpr const char* kTitle = "Orvalo text fields";

 private:
  ChildProgram child_;
};

}  // namespace orvalo::testing
