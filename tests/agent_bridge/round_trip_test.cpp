#include "agent_bridge/round_trip.h"

#include <gtest/gtest.h>

#include <future>

#include "agent_bridge/bridge_fakes.h"
#include "support/fake_clock.h"
#include "support/orvalo_instance.h"

namespace orvalo::agent_bridge {
namespace {

using namespace std::chrono_literals;
using orvalo::testing::eventually;
using testing::FakeBus;

std::string answer(const std::string& id, const std::string& rest) { return "{\"id\":\"" + id + "\"," + rest + "}"; }

TEST(RoundTripId, ReadsAgentMillisecondsCounter) {
  EXPECT_EQ(round_trip_id(1767225600123, 0), "agent-1767225600123-0");
  EXPECT_EQ(round_trip_id(5, 42), "agent-5-42");
}

TEST(AskMainWindow, SendsTheRequestAndTakesTheFirstAnswerWithItsIdFromTheMainWindow) {
  FakeBus bus;
  orvalo::testing::FakeClock clock;
  auto result = std::async(std::launch::async, [&] {
    return ask_main_window(bus, "add_recording", {{"path", "/a.wav"}, {"title", nullptr}}, {.clock = &clock});
  });
  ASSERT_TRUE(eventually([&] { return bus.last_request_id().has_value(); }));
  const auto sent = bus.emitted().back();
  EXPECT_EQ(sent.first, "agent-bridge-request");
  const std::string id = sent.second.at("id");
  EXPECT_TRUE(id.starts_with("agent-" + std::to_string(clock.now_unix_ms()) + "-")) << id;
  EXPECT_EQ(sent.second.at("action"), "add_recording");
  EXPECT_EQ(sent.second.at("params"), nlohmann::json({{"path", "/a.wav"}, {"title", nullptr}}));
  EXPECT_EQ(sent.second.dump(), "{\"action\":\"add_recording\",\"id\":\"" + id +
                                    "\",\"params\":{\"path\":\"/a.wav\",\"title\":null}}");

  // Ignored: another id, text that is not JSON, the right id from another window's page.
  bus.deliver("agent-bridge-response", answer(id + "0", "\"status\":\"ok\",\"result\":1"));
  bus.deliver("agent-bridge-response", "not json");
  bus.deliver("agent-bridge-response", answer(id, "\"status\":\"ok\",\"result\":\"forged\""), "recording_overlay");
  bus.deliver("agent-bridge-response", answer(id, "\"status\":\"ok\",\"result\":\"from core\""), "");
  bus.deliver("agent-bridge-response", answer(id, "\"status\":\"maybe\""));
  // The first proper answer counts, the second is dropped.
  bus.deliver("agent-bridge-response", answer(id, "\"status\":\"ok\",\"result\":{\"meeting_id\":\"m1\"}"));
  bus.deliver("agent-bridge-response", answer(id, "\"status\":\"error\",\"code\":\"late\",\"message\":\"x\""));
  const Reply got = result.get();
  EXPECT_EQ(got, Reply::success({{"meeting_id", "m1"}}));
  EXPECT_EQ(bus.listener_count(), 0u);
}

TEST(AskMainWindow, CountsRoundTripsSoIdsDiffer) {
  FakeBus bus;
  bus.has_main_window = true;
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    auto result = std::async(std::launch::async, [&] { return ask_main_window(bus, "add_recording", nullptr); });
    ASSERT_TRUE(eventually([&] { return bus.emitted().size() == static_cast<std::size_t>(i + 1); }));
    ids.push_back(*bus.last_request_id());
    bus.deliver("agent-bridge-response", answer(ids.back(), "\"status\":\"error\",\"code\":\"c\",\"message\":\"m\""));
    EXPECT_EQ(result.get(), Reply::error("c", "m"));
  }
  const auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  EXPECT_EQ(counter(ids[1]), counter(ids[0]) + 1);
}

TEST(AskMainWindow, WithoutAMainWindowAnswersNotReadyAndRemovesItsListener) {
  FakeBus bus;
  bus.has_main_window = false;
  EXPECT_EQ(ask_main_window(bus, "add_recording", nullptr),
            Reply::error("app_not_ready", "Orvalo's window isn't ready yet. Try again in a moment."));
  EXPECT_EQ(bus.listener_count(), 0u);
}

TEST(AskMainWindow, GivesUpAfterSixtySecondsOnTheClockAndLosesALateAnswer) {
  FakeBus bus;
  orvalo::testing::FakeClock clock;
  auto result = std::async(std::launch::async, [&] { return ask_main_window(bus, "add_recording", nullptr, {.clock = &clock}); });
  ASSERT_TRUE(eventually([&] { return bus.last_request_id().has_value(); }));
  clock.advance(60s);
  const Reply got = result.get();
  EXPECT_EQ(got, Reply::error("app_not_ready",
                              "Orvalo didn't answer in time. Make sure Orvalo is open and signed in, then try again."));
  EXPECT_EQ(bus.listener_count(), 0u);
  bus.deliver("agent-bridge-response", answer(*bus.last_request_id(), "\"status\":\"ok\",\"result\":1"));
}

TEST(AskMainWindow, AnAnswerJustInsideTheLimitCounts) {
  FakeBus bus;
  orvalo::testing::FakeClock clock;
  auto result = std::async(std::launch::async, [&] { return ask_main_window(bus, "add_recording", nullptr, {.clock = &clock}); });
  ASSERT_TRUE(eventually([&] { return bus.last_request_id().has_value(); }));
  clock.advance(59s);
  bus.deliver("agent-bridge-response", answer(*bus.last_request_id(), "\"status\":\"ok\",\"result\":2"));
  EXPECT_EQ(result.get(), Reply::success(2));
}

}  // namespace
}  // namespace orvalo::agent_bridge
