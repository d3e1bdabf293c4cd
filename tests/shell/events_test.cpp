/*
 * Checks the listeners that the core itself registers for events, on a headless application with
 * two windows. The fixture registers one listener for "ping", which stores the payload text and
 * the source of each event. Tests emit from the core or through a simulated page call, then read
 * the record with flushed(), which first lets pending deliveries finish.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/app.h"

namespace orvalo::shell {
namespace {

struct Heard {
  std::string payload;
  // The label of the window whose page emitted the event, or empty when the core did.
  std::string source;
  bool operator==(const Heard&) const = default;
};

class ShellCoreListeners : public ::testing::Test {
 protected:
  void SetUp() override {
    Context c;
    c.identity = {"Orvalo", "1.2.3", "com.tesk.orvalo"};
    WindowConfig main, overlay;
    main.label = "main";
    overlay.label = "recording_overlay";
    c.windows = {main, overlay};
    AppOptions o;
    o.backend = BackendKind::Headless;
    auto built = AppBuilder().options(o).build(std::move(c));
    ASSERT_TRUE(built) << built.error();
    app = std::move(*built);
    id = app->listen_event("ping", [this](const std::string& payload, const std::string& source) {
      std::lock_guard lock(mutex);
      heard.push_back({payload, source});
    });
  }
  std::vector<Heard> flushed() {
    // Flushes before taking the lock: the listener takes the same mutex, so holding it here could
    // block the deliveries being waited for.
    app->headless()->flush();
    std::lock_guard lock(mutex);
    return heard;
  }
  void page_emit(const std::string& label, const nlohmann::json& args, const std::string& command = "plugin:event|emit") {
    // get() waits for the answer, so page calls are made one after another. A failed ASSERT leaves
    // only this helper, not the test that called it.
    auto r = app->headless()->page_call(label, command, args.dump()).get();
    ASSERT_TRUE(r.ok) << r.json;
  }

  std::unique_ptr<App> app;
  std::uint64_t id = 0;
  std::mutex mutex;
  std::vector<Heard> heard;
};

TEST_F(ShellCoreListeners, CoreListenersHearTheCoreAndEveryPageWithItsLabel) {
  app->emit("ping", nlohmann::json{{"b", 1}, {"a", 2}});
  page_emit("recording_overlay", {{"event", "ping"}, {"payload", {{"id", "x"}}}});
  page_emit("main", {{"event", "ping"}, {"payload", true}});
  page_emit("main", {{"event", "pong"}, {"payload", 1}});
  // nlohmann::json sorts object keys, so b, a comes out as a, b. "pong" is absent because
  // listeners are matched by event name.
  EXPECT_EQ(flushed(), (std::vector<Heard>{{R"({"a":2,"b":1})", ""}, {R"({"id":"x"})", "recording_overlay"},
                                           {"true", "main"}}));
}

TEST_F(ShellCoreListeners, AnEventToOneWindowReachesThemOnlyWhenTheWindowExists) {
  app->emit_to("recording_overlay", "ping", 1);
  app->emit_to("nowhere", "ping", 2);
  page_emit("main", {{"event", "ping"}, {"target", "recording_overlay"}, {"payload", 3}}, "plugin:event|emit_to");
  // The 2 sent to an unknown window is dropped. The source of the 3 is the emitting page, main,
  // not the target window.
  EXPECT_EQ(flushed(), (std::vector<Heard>{{"1", ""}, {"3", "main"}}));
}

TEST_F(ShellCoreListeners, JsonTextIsSentAsWritten) {
  // The text is passed on without being parsed and written again: z stays ahead of a, where a json
  // value would have sorted them.
  app->emit_json("ping", R"({"z":1,"a":"\"q\""})");
  app->emit_json_to("main", "ping", R"(["k",true])");
  EXPECT_EQ(flushed(), (std::vector<Heard>{{R"({"z":1,"a":"\"q\""})", ""}, {R"(["k",true])", ""}}));
  std::vector<std::string> to_pages;
  for (const auto& e : app->headless()->events())
    if (e.event == "ping") to_pages.push_back(e.label + " " + e.payload_json);
  // emit_json reaches both windows, emit_json_to only the one named, which makes three deliveries.
  EXPECT_EQ(to_pages, (std::vector<std::string>{"main {\"z\":1,\"a\":\"\\\"q\\\"\"}", "recording_overlay {\"z\":1,\"a\":\"\\\"q\\\"\"}",
                                                "main [\"k\",true]"}));
}

TEST_F(ShellCoreListeners, UnlistenStopsDeliveryAndOthersStillHear) {
  std::vector<std::string> second;
  std::mutex m;
  const auto other = app->listen_event("ping", [&](const std::string& p, const std::string&) {
    std::lock_guard lock(m);
    second.push_back(p);
  });
  EXPECT_NE(other, id);
  app->emit("ping", 1);
  // The first event has to be delivered while the listener is still registered; without this flush
  // the removal could overtake it.
  app->headless()->flush();
  app->unlisten_event(id);
  app->emit("ping", 2);
  EXPECT_EQ(flushed(), (std::vector<Heard>{{"1", ""}}));
  std::lock_guard lock(m);
  EXPECT_EQ(second, (std::vector<std::string>{"1", "2"}));
  // This listener refers to local variables, and the application outlives the test body, so it is
  // removed before they go.
  app->unlisten_event(other);
}

// A handler may remove itself (or add another) while it is being called.
TEST_F(ShellCoreListeners, AHandlerMayUnlistenItself) {
  // Captured by reference, because the id is known only after listen_event returns and the handler
  // needs it when called.
  std::uint64_t self = 0;
  int calls = 0;
  self = app->listen_event("once", [&](const std::string&, const std::string&) {
    ++calls;
    app->unlisten_event(self);
  });
  app->emit("once", 1);
  // Emitted before the flush, so the second event may already be waiting when the handler removes
  // itself; it must still not be delivered.
  app->emit("once", 2);
  app->headless()->flush();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace orvalo::shell
