// The per-call channel: its argument form, and messages that reach the calling window alone, in
// the order sent, and are dropped once that window is gone.
#include "shell/channel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "shell/app.h"
#include "shell/headless_backend.h"

namespace orvalo::shell {
namespace {

std::unique_ptr<App> two_windows() {
  Context c;
  c.identity = {"Orvalo", "1.2.3", "com.tesk.orvalo"};
  for (const char* label : {"main", "voice_lab"}) {
    WindowConfig w;
    w.label = label;
    c.windows.push_back(w);
  }
  AppOptions o;
  o.backend = BackendKind::Headless;
  auto app = AppBuilder().options(o).build(std::move(c));
  // EXPECT is used because ASSERT cannot return from a function with a result. A failed build
  // therefore yields null, which the callers check.
  EXPECT_TRUE(app) << (app ? "" : app.error());
  return app ? std::move(*app) : nullptr;
}

TEST(ShellChannel, TheArgumentIsThePrefixAndADecimalId) {
  auto ok = core::json::decode_text<ChannelRef>("\"__CHANNEL__:7\"");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->id, 7u);
  EXPECT_EQ(core::json::encode(*ok), "\"__CHANNEL__:7\"");
  // Refused are a missing or differently cased prefix, an id that is empty, negative or not all
  // digits, and JSON that is not a string.
  for (const char* bad : {"\"7\"", "\"__CHANNEL__:\"", "\"__CHANNEL__:x\"", "\"__CHANNEL__:7a\"", "\"__channel__:7\"",
                          "\"__CHANNEL__:-1\"", "7", "null"}) {
    EXPECT_FALSE(core::json::decode_text<ChannelRef>(bad)) << bad;
  }
}

TEST(ShellChannel, MessagesReachTheCallingWindowInOrderAndNoOther) {
  auto app = two_windows();
  ASSERT_TRUE(app);
  auto channel = window_channel(app->shared_emitter(), "voice_lab", ChannelRef{7});
  std::thread sender([&] {
    for (int i = 0; i < 50; ++i) channel->send(i);
    channel->send("finished");
  });
  // The join comes before the flush, so all 51 messages have been sent when the flush begins.
  sender.join();
  app->headless()->flush();
  const auto events = app->headless()->events();
  // Each recorded event carries its window's label, so exactly 51 (50 numbers and "finished"), all
  // for voice_lab, leaves none for main.
  ASSERT_EQ(events.size(), 51u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(events[i].label, "voice_lab");
    EXPECT_EQ(events[i].event, "__CHANNEL__:7");
    EXPECT_EQ(events[i].payload_json, std::to_string(i));
  }
  EXPECT_EQ(events.back().payload_json, "\"finished\"");
}

TEST(ShellChannel, AGonePageDropsTheMessages) {
  auto app = two_windows();
  ASSERT_TRUE(app);
  auto channel = window_channel(app->shared_emitter(), "voice_lab", ChannelRef{3});
  ASSERT_TRUE(app->get_window("voice_lab")->destroy());
  // Lets the window's removal finish first, so that the message below meets a window that is
  // already gone.
  app->headless()->flush();
  channel->send("playing");
  app->headless()->flush();
  EXPECT_TRUE(app->headless()->events().empty());
  auto unbound = window_channel(nullptr, "main", ChannelRef{4});
  unbound->send("playing");  // no application: nothing, and no failure
  app.reset();
  // The channel outlives the application here. There is nothing left to inspect, so the check is
  // that send returns without a crash.
  channel->send("late");  // the application is gone
}

}  // namespace
}  // namespace orvalo::shell
