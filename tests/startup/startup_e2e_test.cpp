// The real `orvalo` with a temporary HOME, started through the real setup step: under a private
// Xvfb with the GTK backend (and once on the headless backend) it publishes its runtime state,
// shows the main window, and a quit request (SIGTERM) ends it through the exit clean-up, which
// leaves no runtime-state file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "status/runtime_state.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/test_data.h"
#include "support/xvfb.h"

namespace orvalo::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

template <typename F>
bool eventually(F probe, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return probe();
}

// Starts the binary with its output in `out`; `display` empty selects the headless backend.
pid_t start_orvalo(const fs::path& out, const std::string& display) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (display.empty()) {
      ::setenv("ORVALO_SHELL", "headless", 1);
      ::unsetenv("DISPLAY");
    } else {
      ::unsetenv("ORVALO_SHELL");
      ::setenv("DISPLAY", display.c_str(), 1);
      ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    }
    ::setenv("ORVALO_OAUTH_CALLBACK_PORT", "0", 1);  // parallel runs never share the listener port
    const std::string bin = orvalo::testing::orvalo_binary().string();
    ::execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The exit status, or nullopt when the process did not end within the limit (then it is killed).
std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds limit = 30s) {
  int status = 0;
  const bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void starts_shows_and_quits_cleanly(const std::string& display) {
  orvalo::testing::TempEnv env;
  const fs::path out = env.root() / "output.txt";
  const fs::path state_file = orvalo::status::runtime_state_paths().front();
  const pid_t pid = start_orvalo(out, display);
  ASSERT_GT(pid, 0);
  auto printed = [&](const std::string& text) { return orvalo::testing::read_file(out).find(text) != std::string::npos; };

  // The setup step ran to its end: the main window was opened (not a hidden start).
  const bool shown = eventually([&] { return printed("Opening main window: visible=false, minimized=false"); });
  EXPECT_TRUE(shown) << orvalo::testing::read_file(out);
  // The runtime state this process published names it.
  bool published = eventually([&] {
    auto json = nlohmann::json::parse(orvalo::testing::read_file(state_file), nullptr, false);
    return json.is_object() && json.value("pid", 0) == pid && json.value("phase", "") == "idle";
  });
  EXPECT_TRUE(published) << orvalo::testing::read_file(state_file);
  // The account bootstrap ran before the per-account files.
  EXPECT_TRUE(fs::exists(env.data_home() / "com.tesk.orvalo" / "accounts.json"));

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const auto code = wait_for_exit(pid);
  const std::string output = orvalo::testing::read_file(out);
  ASSERT_TRUE(code.has_value()) << "still running 30 s after SIGTERM\n" << output;
  EXPECT_EQ(*code, 0) << output;
  EXPECT_NE(output.find("Received SIGTERM: quitting"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(state_file)) << "the exit clean-up left " << state_file;
}

TEST(StartupDesktop, GtkUnderXvfbShowsTheMainWindowAndLeavesNoRuntimeStateOnQuit) {
  orvalo::testing::Xvfb x;
  ASSERT_TRUE(x.start()) << x.error();
  starts_shows_and_quits_cleanly(x.display());
}

TEST(StartupDesktop, HeadlessShowsTheMainWindowAndLeavesNoRuntimeStateOnQuit) {
  starts_shows_and_quits_cleanly("");
}

// At rest the application has mapped neither Tesseract nor poppler (their bridges are opened when
// an image or a PDF is first read), and the core library it loaded exports its entry alone.
TEST(StartupDesktop, HeadlessAtRestMapsNoTextRecognitionNorPdfLibraryAndItsCoreExportsOnlyTheEntry) {
  orvalo::testing::TempEnv env;
  const fs::path out = env.root() / "output.txt";
  const pid_t pid = start_orvalo(out, "");
  ASSERT_GT(pid, 0);
  const bool shown = eventually([&] {
    return orvalo::testing::read_file(out).find("Opening main window: visible=false") != std::string::npos;
  });
  ASSERT_TRUE(shown) << orvalo::testing::read_file(out);

  const std::string maps = orvalo::testing::read_file("/proc/" + std::to_string(pid) + "/maps");
  for (const char* library : {"libtesseract", "liblept", "libpoppler", "liborvalo_text_recognition", "liborvalo_pdf_text"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped at rest";
  std::string core;
  std::istringstream lines(maps);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find('/');
    if (at != std::string::npos && line.ends_with("/liborvalo_core.so")) core = line.substr(at);
  }
  ASSERT_FALSE(core.empty()) << maps;
  const auto listed = orvalo::testing::run_process({"/usr/bin/nm", "-D", "--defined-only", "--format=posix", core});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::set<std::string> exported;
  std::istringstream symbols(listed.out);
  for (std::string line; std::getline(symbols, line);) exported.insert(line.substr(0, line.find(' ')));
  EXPECT_EQ(exported, std::set<std::string>{"orvalo_application_entry"}) << listed.out.substr(0, 2000);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_for_exit(pid), std::optional<int>(0)) << orvalo::testing::read_file(out);
}

}  // namespace
}  // namespace orvalo::app
