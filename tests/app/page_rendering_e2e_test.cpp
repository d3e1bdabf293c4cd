// The real `orvalo` under a private Xvfb, as a user starts it: how its pages are drawn follows the
// machine. Xvfb has no GPU; on a machine without a hardware GL device (the usual test machine)
// the web process then paints on the CPU and runs none of the software GL rasterizer's threads
// (Mesa's "llvmpipe-N") and none of the engine's GPU painting or compositing threads, and its GDK
// opens the display without GL (no GLX driver loaded). Under automation the pages stay composited
// (the driver's screenshots wait for a composited frame).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/page_rendering.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/xvfb.h"

namespace orvalo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::OrvaloInstance;
using testing::TempEnv;
using testing::Xvfb;

// The web content processes below `root` (their command names are cut to 15 characters).
std::vector<pid_t> web_processes_below(pid_t root) {
  std::map<pid_t, std::pair<pid_t, std::string>> all;  // pid -> (parent, name)
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text;
    if (!std::getline(in, text)) continue;
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    all[static_cast<pid_t>(std::stol(name))] = {parent, text.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> below{root}, web;
  for (std::size_t i = 0; i < below.size(); ++i)
    for (const auto& [pid, info] : all)
      if (info.first == below[i]) {
        below.push_back(pid);
        if (info.second.starts_with("WebKitWebProces")) web.push_back(pid);
      }
  return web;
}

// The names of the threads of `pid`.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "comm");
    std::string name;
    if (std::getline(in, name)) names.push_back(name);
  }
  return names;
}

// The threads of a web process that draw through GL: the software rasterizer's, the engine's GPU
// painting workers and its compositor.
std::vector<std::string> gl_threads(pid_t pid) {
  std::vector<std::string> found;
  for (const auto& name : thread_names(pid))
    if (name.starts_with("llvmpipe") || name.starts_with("SkiaGPUWorker") || name.find("Compositor") != std::string::npos)
      found.push_back(name);
  return found;
}

// Whether `pid` has a file whose name contains `name` mapped.
bool maps_file(pid_t pid, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(in, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

struct Started {
  TempEnv env;
  Xvfb x;
  std::optional<OrvaloInstance> app;
};

// Starts the application with `args` under its own Xvfb (--automation accepted).
void start(Started& s, const std::vector<std::string>& args) {
  ASSERT_TRUE(s.x.start()) << s.x.error();
  s.app.emplace(s.env, OrvaloInstance::Options{.env = {{"ORVALO_SHELL", std::nullopt},
                                                       {"DISPLAY", s.x.display()},
                                                       {"WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt},
                                                       {"LIBGL_ALWAYS_SOFTWARE", std::nullopt},
                                                       {"GDK_GL", std::nullopt},
                                                       {"ORVALO_WEBVIEW_CONSOLE", "1"},
                                                       {"ORVALO_AUTOMATION", "1"}},
                                               .args = args});
  ASSERT_TRUE(s.app->start());
}

TEST(PageRenderingE2e, WithoutAHardwareGlDeviceThePagesArePaintedOnTheCpu) {
  const auto machine = shell::choose_page_rendering(shell::read_render_environment());
  if (machine.accelerated) GTEST_SKIP() << "this machine has a hardware GL device: " << machine.reason;
  Started s;
  ASSERT_NO_FATAL_FAILURE(start(s, {}));
  ASSERT_TRUE(s.app->wait_until_ready(90s)) << s.app->output() << s.app->log();
  EXPECT_NE(s.app->log().find("Pages are drawn on the CPU: " + machine.reason), std::string::npos) << s.app->log();
  // The main page drawn and settled (its input set-up answered): the threads a composited page
  // would have made are there by now.
  ASSERT_TRUE(eventually([&] {
    const std::string out = s.app->output();
    return out.find("[ui] first page drawn") != std::string::npos && out.find("initialize_shortcuts") != std::string::npos;
  }, 90s)) << s.app->output();
  std::vector<pid_t> web;
  ASSERT_TRUE(eventually([&] { return (web = web_processes_below(s.app->pid())).size() == 1; }, 30s))
      << web.size() << " web processes";
  EXPECT_EQ(joined(gl_threads(web.front())), "") << "threads of the web process: " << joined(thread_names(web.front()));
  // Its GDK opened the display without GL as well: no GLX driver (and its rasterizer start) in it.
  EXPECT_FALSE(maps_file(web.front(), "libGLX_mesa")) << "the web process started GDK's GL";
}

TEST(PageRenderingE2e, UnderAutomationThePagesStayComposited) {
  const auto machine = shell::choose_page_rendering(shell::read_render_environment());
  if (machine.accelerated) GTEST_SKIP() << "this machine has a hardware GL device: " << machine.reason;
  Started s;
  ASSERT_NO_FATAL_FAILURE(start(s, {"--automation"}));
  const std::string line = "Pages are drawn through the GPU: " + machine.reason + "; composited all the same under automation";
  EXPECT_TRUE(eventually([&] { return s.app->log().find(line) != std::string::npos; }, 90s)) << s.app->log();
}

}  // namespace
}  // namespace orvalo::app
