// The per-call channel in a real page (GTK + WebKitGTK under a private Xvfb): the page makes a
// channel with the bridge, passes it as a call argument, and receives the core's messages on it in
// the order sent.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/context.h"
#include "app/ui_assets.h"
#include "shell/app.h"
#include "shell/channel.h"
#include "support/gtk_page.h"
#include "support/temp_env.h"
#include "support/xvfb.h"

namespace orvalo::shell {
namespace {

using namespace std::chrono_literals;

// Returns true as soon as the probe does, and false once the limit has passed. It sleeps on the
// calling thread, so it belongs on the driver thread and not on the one inside app.run().
template <typename F>
bool eventually(F probe, std::chrono::seconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(GtkChannel, APageReceivesTheMessagesOfItsChannelInOrder) {
  orvalo::testing::TempEnv env;
  orvalo::testing::Xvfb x;
  ASSERT_TRUE(orvalo::testing::start_gtk_display(env, x)) << x.error();

  Context context = app::generate_context(app::embedded_ui_assets());
  context.windows[0].visible = false;
  AppOptions options;
  options.backend = BackendKind::Gtk;
  // The handler is written before the application exists, so it captures this pointer by
  // reference. It is set after the build and before app.run().
  App* running = nullptr;
  std::string argument;
  auto built = AppBuilder()
                   .options(options)
                   .invoke_handler([&](std::string_view label, std::string_view command, std::string_view args,
                                       Responder reply) {
                     if (command == "get_available_typing_tools") return reply(InvokeResult{true, "[\"auto\"]"});
                     if (command != "send_on_channel") return reply(InvokeResult{false, "\"unknown\""});
                     // With exceptions turned off, malformed text gives a discarded value instead
                     // of a throw, and is_object() is false for it.
                     auto parsed = nlohmann::json::parse(args, nullptr, false);
                     argument = parsed.is_object() && parsed.contains("events") ? parsed["events"].dump() : "";
                     auto ref = core::json::decode<ChannelRef>(parsed.value("events", nlohmann::json()));
                     if (!ref) return reply(InvokeResult{false, nlohmann::json(ref.error().message).dump()});
                     auto channel = window_channel(running->shared_emitter(), std::string(label), *ref);
                     // Sends two strings with a number between them, all before the call is
                     // answered, so the page can show that both order and JSON type survive.
                     channel->send("playing");
                     channel->send(2);
                     channel->send("finished");
                     reply(InvokeResult{true, "null"});
                   })
                   .build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;
  running = &app;

  std::string failure;
  // app.run() blocks the test's thread, so a second thread drives the page. It alone writes
  // `failure`, which is read only after join(), so no lock is needed.
  std::thread driver([&] {
    auto eval = [&](const std::string& script) { return orvalo::testing::page_string(app, "main", script); };
    if (!eventually([&] { return eval("document.getElementById('app-version')?.textContent ?? ''") == "Version 1.20.37"; })) {
      failure = "the page never loaded";
    } else {
      // The script ends in 1 so that its result is a plain value and not the promise of the call.
      eval("window.__got = []; const ch = window.__ORVALO__.channel((m) => window.__got.push(m));"
           "window.__ORVALO__.invoke('send_on_channel', {events: ch}).then(() => { window.__done = 'yes'; }); 1");
      if (!eventually([&] { return eval("JSON.stringify(window.__got)") == R"(["playing",2,"finished"])"; }))
        failure = "messages: " + eval("JSON.stringify(window.__got)") + " done: " + eval("String(window.__done)");
    }
    // Reached on failure too; otherwise app.run() would not return and the test would hang.
    app.exit(0);
  });
  int code = app.run();
  driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failure, "");
  // dump() keeps the JSON quotes, hence the leading quote: the page's channel object arrived as a
  // plain string.
  EXPECT_TRUE(argument.starts_with("\"__CHANNEL__:")) << argument;
}

}  // namespace
}  // namespace orvalo::shell
