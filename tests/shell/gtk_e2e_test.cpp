// The GTK + WebKitGTK backend under a private Xvfb: the embedded interface loads through the
// private scheme, its command call is answered over IPC, an event from the core reaches the page,
// and the view refuses to navigate away from the application's pages.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/context.h"
#include "app/ui_assets.h"
#include "platform/pasteboard.h"
#include "shell/app.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/xvfb.h"

namespace orvalo::shell {
namespace {

using namespace std::chrono_literals;

// Polls `probe` until it is true; generous, since a slow machine only makes it wait longer.
template <typename F>
bool eventually(F probe, std::chrono::seconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(GtkShell, PageCallsOverIpcReceivesEventsAndStaysOnItsOwnPages) {
  orvalo::testing::TempEnv env;
  orvalo::testing::Xvfb x;
  ASSERT_TRUE(x.start()) << x.error();
  env.set("DISPLAY", x.display());
  env.set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");

  Context context = app::generate_context(app::embedded_ui_assets());
  context.windows[0].visible = true;
  std::mutex mutex;
  std::vector<std::string> calls;
  AppOptions options;
  options.backend = BackendKind::Gtk;
  auto built = AppBuilder()
                   .options(options)
                   .invoke_handler([&](std::string_view label, std::string_view command, std::string_view args,
                                       Responder reply) {
                     {
                       std::lock_guard lock(mutex);
                       calls.push_back(std::string(label) + " " + std::string(command) + " " + std::string(args));
                     }
                     if (command == "get_available_typing_tools") return reply(InvokeResult{true, "[\"auto\"]"});
                     reply(InvokeResult{false, "\"unknown\""});
                   })
                   .build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;

  std::string failure;
  std::thread driver([&] {
    auto text_of = [&](const std::string& id) -> std::string {
      auto r = app.evaluate_script("main", "document.getElementById('" + id + "')?.textContent ?? ''");
      if (!r) return "";
      auto v = nlohmann::json::parse(*r, nullptr, false);
      return v.is_string() ? v.get<std::string>() : "";
    };
    if (!eventually([&] { return text_of("command-answer") == "[\"auto\"]"; }))
      failure = "the command answer never showed: " + text_of("command-answer");
    else if (text_of("app-name") != "Orvalo" || text_of("app-version") != "Version 1.20.37")
      failure = "identity: " + text_of("app-name") + " / " + text_of("app-version");
    if (failure.empty()) {
      app.emit("settings-changed", {{"setting", "start_hidden"}, {"value", true}});
      if (!eventually([&] { return text_of("last-event") == R"(settings-changed {"setting":"start_hidden","value":true})"; }))
        failure = "the event never reached the page: " + text_of("last-event");
    }
    if (failure.empty()) {
      (void)app.evaluate_script("main", "location.href = 'about:blank'; 1");
      std::this_thread::sleep_for(500ms);
      auto href = app.evaluate_script("main", "location.href");
      if (!href || *href != "\"orvalo-app://localhost/index.html\"") failure = "navigated away: " + href.value_or("?");
    }
    auto png = orvalo::testing::make_temp_folder("orvalo-shot") / "gtk-shell.png";
    if (failure.empty() && !x.screenshot(png)) failure = "no screenshot";
    app.exit(0);
  });
  int code = app.run();
  driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failure, "");
  std::lock_guard lock(mutex);
  EXPECT_EQ(calls, std::vector<std::string>{"main get_available_typing_tools {}"});
}

// The shell's clipboard writes go through the process's one clipboard owner: other programs read
// them, pasting code may read the clipboard even on the GTK thread (a selection held by GTK itself
// could only be converted by that blocked thread), and a later copy by another program is seen.
TEST(GtkShell, ClipboardWritesUseTheProcessClipboardOwner) {
  orvalo::testing::TempEnv env;
  orvalo::testing::Xvfb x;
  ASSERT_TRUE(x.start()) << x.error();
  env.set("DISPLAY", x.display());
  env.set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");

  Context context = app::generate_context(app::embedded_ui_assets());
  AppOptions options;
  options.backend = BackendKind::Gtk;
  auto built = AppBuilder()
                   .options(options)
                   .invoke_handler([](std::string_view, std::string_view, std::string_view, Responder reply) {
                     reply(InvokeResult{false, "\"unknown\""});
                   })
                   .build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;

  orvalo::testing::ProcessOptions xclip;
  xclip.env = {{"DISPLAY", x.display()}};
  xclip.timeout = 10s;
  std::string failure;
  std::thread driver([&] {
    auto fail = [&](std::string why) {
      if (failure.empty()) failure = std::move(why);
    };
    if (auto written = app.write_clipboard_text("copied by the shell"); !written) fail("write: " + written.error());
    std::string seen;
    if (!eventually([&] {
          seen = orvalo::testing::run_process({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, xclip).out;
          return seen == "copied by the shell";
        }))
      fail("xclip read: " + seen);
    auto on_main = app.run_on_main([] {
      auto board = platform::shared_pasteboard();
      return board ? (*board)->read_text() : std::unexpected(board.error());
    });
    if (!on_main || !*on_main || **on_main != std::optional<std::string>("copied by the shell"))
      fail("read on the GTK thread: " +
           (!on_main ? on_main.error() : !*on_main ? on_main->error() : (*on_main)->value_or("<none>")));
    orvalo::testing::run_process(
        {"/bin/sh", "-c", "printf %s 'copied elsewhere' | xclip -selection clipboard -i >/dev/null 2>&1"}, xclip);
    std::optional<std::string> read;
    if (!eventually([&] {
          auto r = app.read_clipboard_text();
          read = r ? *r : std::nullopt;
          return read == std::optional<std::string>("copied elsewhere");
        }))
      fail("read after another program's copy: " + read.value_or("<none>"));
    app.exit(0);
  });
  int code = app.run();
  driver.join();
  platform::close_shared_pasteboard();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace orvalo::shell
