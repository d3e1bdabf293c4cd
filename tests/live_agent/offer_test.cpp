// The slot of a dictation offered to a live agent session: each offer is settled exactly once,
// by a send, a decline or its deadline, and a late answer never changes it.
#include "live_agent/offer.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/wait_deadline.h"

namespace orvalo::live_agent {
namespace {

using namespace std::chrono_literals;

// A decision time no test waits out, and one that has passed by the time anyone waits.
constexpr auto kForever = std::chrono::milliseconds(std::chrono::hours(1));
constexpr auto kPassed = 0ms;

OfferOutcome waited(LiveAgentOffers& offers, std::uint64_t id) {
  auto outcome = std::async(std::launch::async, [&] { return offers.wait(id); });
  testing::WaitDeadline deadline("the offer's wait");
  return outcome.get();
}

TEST(LiveAgentOffers, EachAnswerSettlesTheOfferOnce) {
  struct Case {
    const char* what;
    std::function<void(LiveAgentOffers&, std::uint64_t)> answer;
    OfferOutcome expected;
  };
  const Case cases[] = {
      {"typed", [](LiveAgentOffers& o, std::uint64_t id) { o.end_send(*o.begin_send("fix the login page"), true); (void)id; },
       OfferOutcome::Sent},
      {"typing failed", [](LiveAgentOffers& o, std::uint64_t) { o.end_send(*o.begin_send("fix the login page"), false); },
       OfferOutcome::SendFailed},
      {"declined", [](LiveAgentOffers& o, std::uint64_t id) { EXPECT_TRUE(o.decline(id)); }, OfferOutcome::Declined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LiveAgentOffers offers(kForever, kForever);
    const auto id = offers.open("fix the login page");
    ASSERT_TRUE(id);
    c.answer(offers, *id);
    EXPECT_EQ(waited(offers, *id), c.expected);
    // Settled: no later answer takes it again.
    EXPECT_FALSE(offers.begin_send("fix the login page"));
    EXPECT_FALSE(offers.decline(*id));
    EXPECT_EQ(waited(offers, *id), c.expected);
  }
}

TEST(LiveAgentOffers, AWaiterWakesWhenTheAnswerComesFromAnotherThread) {
  LiveAgentOffers offers(kForever, kForever);
  const auto id = offers.open("run the tests");
  ASSERT_TRUE(id);
  auto outcome = std::async(std::launch::async, [&] { return offers.wait(*id); });
  std::thread answer([&] {
    const auto sending = offers.begin_send("run the tests");
    ASSERT_EQ(sending, id);
    offers.end_send(*sending, true);
  });
  testing::WaitDeadline deadline("the offer's wait");
  EXPECT_EQ(outcome.get(), OfferOutcome::Sent);
  answer.join();
}

TEST(LiveAgentOffers, NoAnswerInTimeIsATimeOutThatALateSendCannotUndo) {
  LiveAgentOffers offers(kPassed, kForever);
  const auto id = offers.open("run the tests");
  ASSERT_TRUE(id);
  EXPECT_EQ(waited(offers, *id), OfferOutcome::TimedOut);
  // The text went the usual way: a Send now finds no open offer and is told it was pasted.
  EXPECT_FALSE(offers.begin_send("run the tests"));
  EXPECT_TRUE(offers.pasted_already("run the tests"));
  EXPECT_FALSE(offers.pasted_already("another text"));
}

TEST(LiveAgentOffers, ASendThatNeverReportsBackCountsAsFailed) {
  LiveAgentOffers offers(kForever, kPassed);
  const auto id = offers.open("run the tests");
  ASSERT_TRUE(id);
  ASSERT_TRUE(offers.begin_send("run the tests"));
  EXPECT_EQ(waited(offers, *id), OfferOutcome::SendFailed);
  // A report after the deadline changes nothing, and the text was not pasted.
  offers.end_send(*id, true);
  EXPECT_EQ(waited(offers, *id), OfferOutcome::SendFailed);
  EXPECT_FALSE(offers.pasted_already("run the tests"));
}

TEST(LiveAgentOffers, ASendClaimsOnlyTheOpenOfferOfExactlyThatText) {
  LiveAgentOffers offers(kForever, kForever);
  const auto id = offers.open("fix the login page");
  ASSERT_TRUE(id);
  EXPECT_FALSE(offers.begin_send("fix the login"));
  EXPECT_FALSE(offers.begin_send("fix the login page "));
  EXPECT_FALSE(offers.pasted_already("fix the login page"));  // still open
  EXPECT_EQ(offers.begin_send("fix the login page"), id);
  EXPECT_FALSE(offers.decline(*id));  // being sent: no longer the person's to decline
}

TEST(LiveAgentOffers, ANewOfferDeclinesTheOpenOneButNeverOneBeingSent) {
  LiveAgentOffers offers(kForever, kForever);
  const auto first = offers.open("first");
  ASSERT_TRUE(first);
  const auto second = offers.open("second");
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  // The first one's waiter pastes it; the second is open.
  EXPECT_EQ(waited(offers, *first), OfferOutcome::Declined);
  EXPECT_FALSE(offers.begin_send("first"));
  ASSERT_EQ(offers.begin_send("second"), second);
  // While "second" is typed, a third dictation is not offered (it goes the usual way) and the
  // send in progress keeps its offer.
  EXPECT_FALSE(offers.open("third"));
  offers.end_send(*second, true);
  EXPECT_EQ(waited(offers, *second), OfferOutcome::Sent);
}

}  // namespace
}  // namespace orvalo::live_agent
