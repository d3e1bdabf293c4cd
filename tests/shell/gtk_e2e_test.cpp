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
#include "shell/app.h"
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

}  // namespace
}  // namespace orvalo::shell
