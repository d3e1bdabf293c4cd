// The real `orvalo` under a private Xvfb with a temporary HOME: the main window, titled "Orvalo",
// opens with the embedded page, the page's command calls are answered over IPC (with no speech
// model installed it opens on the first run), an event from the core (the window gaining the
// focus) reaches the page, and a screenshot shows the page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_env.h"
#include "support/test_data.h"
#include "support/xvfb.h"

// Last: the X11 headers define macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvalo::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

template <typename F>
bool eventually(F probe, std::chrono::seconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The application's top-level window: a mapped child of the root whose class is "orvalo" and
// which is larger than GTK's helper windows.
::Window find_app_window(Display* display) {
  ::Window root_return, parent;
  ::Window* children = nullptr;
  unsigned int count = 0;
  ::Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count; ++i) {
    XClassHint hint{};
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display, children[i], &attrs) || attrs.map_state != IsViewable || attrs.width < 200) continue;
    if (XGetClassHint(display, children[i], &hint)) {
      if (hint.res_name && std::string(hint.res_name) == "orvalo") found = children[i];
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
  }
  if (children) XFree(children);
  return found;
}

TEST(OrvaloDesktop, OpensTheMainWindowWithTheEmbeddedPageAnsweringOverIpc) {
  orvalo::testing::TempEnv env;
  orvalo::testing::Xvfb x;
  ASSERT_TRUE(x.start()) << x.error();
  fs::path out = env.root() / "stdout.txt";

  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("ORVALO_WEBVIEW_CONSOLE", "1", 1);
    unsetenv("ORVALO_SHELL");
    std::string bin = orvalo::testing::orvalo_binary().string();
    execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  auto printed = [&](const std::string& text) { return orvalo::testing::read_file(out).find(text) != std::string::npos; };

  // Opening the first run needs the answers of the settings and model commands.
  bool answered = eventually([&] { return printed("[ui] no speech model installed: opening the first run"); });
  std::string output = orvalo::testing::read_file(out);
  EXPECT_TRUE(answered) << output;
  EXPECT_TRUE(printed("[ui] app-name: Orvalo")) << output;
  EXPECT_TRUE(printed("[ui] app-version: Version 1.20.37")) << output;
  EXPECT_TRUE(printed("Opening main window: visible=false, minimized=false")) << output;

  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  ::Window window = 0;
  EXPECT_TRUE(eventually([&] { return (window = find_app_window(display)) != 0; })) << "no mapped main window";
  if (window) {
    XWindowAttributes attrs{};
    XGetWindowAttributes(display, window, &attrs);
    // 1200 x 840 does not fit the 1280 x 800 screen: the height was fitted to it.
    EXPECT_EQ(attrs.width, 1200);
    EXPECT_EQ(attrs.height, 800);
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
      EXPECT_STREQ(name, "Orvalo");
      XFree(name);
    } else {
      ADD_FAILURE() << "the main window has no title";
    }
    // Giving the window the focus makes the shell send window://focus to its page.
    bool focused = eventually([&] {
      XSetInputFocus(display, DefaultRootWindow(display), RevertToParent, CurrentTime);
      XSync(display, False);
      std::this_thread::sleep_for(200ms);
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
      XSync(display, False);
      std::this_thread::sleep_for(300ms);
      return printed("[ui] last-event: window://focus null");
    }, 30s);
    EXPECT_TRUE(focused) << orvalo::testing::read_file(out);
  }
  XCloseDisplay(display);

  fs::path png = env.tmp_dir() / "orvalo-main-window.png";
  EXPECT_TRUE(x.screenshot(png));
  EXPECT_GT(fs::file_size(png), 5000u) << "a blank screen compresses to almost nothing";

  EXPECT_TRUE(fs::exists(env.data_home() / "com.tesk.orvalo" / "logs" / "orvalo.log"));

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace
}  // namespace orvalo::app
