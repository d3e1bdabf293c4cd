// A finished dictation offered to the coding-agent session in the window it goes to: the card's
// events, the overlay held for it, and the text's one way out for each answer (typed, pasted,
// copied), with recording fakes of the desktop.
#include "actions/live_agent_offer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "actions/fake_outputs.h"
#include "live_agent/offer.h"

namespace orvalo::actions {
namespace {

using namespace std::chrono_literals;
using live_agent::LiveAgentOffers;
using testing::FakeOutputs;

// The fixture's agent check goes by pid alone: 77 has a session under it, 91 has none.
const frontmost_app::FrontmostApp kTerminal{.name = "XTerm", .bundle_id = std::nullopt, .window_title = "claude - my-app", .pid = 77};
const frontmost_app::FrontmostApp kEditor{.name = "Editor", .bundle_id = std::nullopt, .window_title = "notes", .pid = 91};
const live_agent::LiveAgentInfo kClaude{"claude_code", "Claude Code", 4321};
// Long enough that no offer runs out during a test. The card shows it as 3600 seconds.
constexpr auto kForever = std::chrono::milliseconds(std::chrono::hours(1));

// The offer is made on the test's thread and settled on a waiting thread that the fake's spawn
// starts. Tests answer through offers_ and see the outcome in the calls noted by fake_.
class LiveAgentOffer : public ::testing::Test {
 protected:
  // The fake's outputs with an agent under `kTerminal` only, the offers' slot and the overlay hold.
  std::shared_ptr<const Outputs> outputs(bool with_agent_check = true) {
    // The fake hands out its outputs as const, so they are copied before the offer's hooks are
    // added. The copy's callbacks still lead to the same fake_.
    auto o = std::make_shared<Outputs>(*fake_.outputs());
    // Left out, live_agent_in_front stays an empty function, which is how a desktop without agent
    // detection looks to the code under test.
    if (with_agent_check)
      o->live_agent_in_front = [this](std::int32_t pid) -> std::optional<live_agent::LiveAgentInfo> {
        ++agent_checks_;
        if (pid == kTerminal.pid) return kClaude;
        return std::nullopt;
      };
    o->live_agent_offers = [this] { return offers_; };
    o->hold_overlay_for_offer = [this](bool on) { holds_.push_back(on); };
    return o;
  }

  // The start application is the terminal by default, so offering with kTerminal as the current
  // one means that the window has not changed.
  PasteRequest request(std::shared_ptr<const Outputs> o, std::string text = "fix the login page") {
    return PasteRequest{std::move(o), std::move(text), kTerminal, std::chrono::steady_clock::now()};
  }

  // The id of the one offer the card was shown.
  std::uint64_t offered_id() {
    const auto shown = fake_.events(kLiveAgentOfferEvent);
    EXPECT_EQ(shown.size(), 1u);
    // Without an event, 0 is returned in place of reading shown[0]; the failed expectation above
    // has already marked the test.
    return shown.empty() ? 0 : shown[0].payload.at("id").get<std::uint64_t>();
  }

  std::shared_ptr<LiveAgentOffers> offers_ = std::make_shared<LiveAgentOffers>(kForever, kForever);
  std::vector<bool> holds_;
  int agent_checks_ = 0;
  FakeOutputs fake_;  // last: its destructor joins the waiting thread before the rest goes
};

// Until an answer comes, the text is only on the card. Declining then sends it down the usual
// paste path, which proves that it was kept.
TEST_F(LiveAgentOffer, TheCardShowsTheTextAndTheAgentAndNothingIsPastedYet) {
  fake_.frontmost = kTerminal;
  ASSERT_TRUE(offer_to_live_agent(request(outputs()), kTerminal));
  const auto shown = fake_.events(kLiveAgentOfferEvent);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].window, "*");
  // The id is chosen when the offer is made, so it is taken from the payload itself; this asks
  // only that it is present. The other members must match exactly, with none added.
  EXPECT_EQ(shown[0].payload, (nlohmann::json{{"id", shown[0].payload.at("id")},
                                              {"text", "fix the login page"},
                                              {"target", "claude_code"},
                                              {"displayName", "Claude Code"},
                                              {"seconds", 3600}}));
  // Held once and not released, since the offer is still open.
  EXPECT_EQ(holds_, std::vector<bool>{true});
  EXPECT_EQ(fake_.count("paste:fix the login page (dictation)"), 0u);
  // Settled so that the waiting thread ends with the test.
  ASSERT_TRUE(offers_->decline(offered_id()));
  EXPECT_TRUE(fake_.wait_for("paste:fix the login page (dictation)"));
}

// Sent means the agent has the text, so it is neither pasted nor copied. Failed typing leaves it
// on the clipboard, and a decline pastes it. The counts of the other ways out must stay at zero,
// or the text would arrive twice.
TEST_F(LiveAgentOffer, EachAnswerGivesTheTextExactlyOneWayOut) {
  struct Case {
    const char* what;
    std::function<void(LiveAgentOffers&, std::uint64_t)> answer;
    std::string final_call;  // the call that ends the offer
    std::size_t pastes, copies;
  };
  // begin_send gets the same text that request() uses by default. What it returns goes on to
  // end_send, with true when the typing worked and false when it did not.
  const Case cases[] = {
      {"sent", [](LiveAgentOffers& o, std::uint64_t) { o.end_send(*o.begin_send("fix the login page"), true); }, "hide-overlay", 0, 0},
      {"typing failed", [](LiveAgentOffers& o, std::uint64_t) { o.end_send(*o.begin_send("fix the login page"), false); },
       "copy:fix the login page", 0, 1},
      {"declined", [](LiveAgentOffers& o, std::uint64_t id) { ASSERT_TRUE(o.decline(id)); },
       "paste:fix the login page (dictation)", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOutputs fake;
    fake.frontmost = kTerminal;
    auto o = std::make_shared<Outputs>(*fake.outputs());
    // This check finds an agent under any pid. hold_overlay_for_offer is not set in this test, so
    // an offer must also work without that hook.
    o->live_agent_in_front = [](std::int32_t) { return std::optional(kClaude); };
    // Each case has its own slot and fake, so an offer settled in one case leaves nothing behind
    // for the next.
    auto offers = std::make_shared<LiveAgentOffers>(kForever, kForever);
    o->live_agent_offers = [offers] { return offers; };
    ASSERT_TRUE(offer_to_live_agent(request(o), kTerminal));
    const auto shown = fake.events(kLiveAgentOfferEvent);
    ASSERT_EQ(shown.size(), 1u);
    const auto id = shown[0].payload.at("id").get<std::uint64_t>();
    c.answer(*offers, id);
    ASSERT_TRUE(fake.wait_for(c.final_call)) << ::testing::PrintToString(fake.calls());
    // Read without a further wait, so the close event must go out before the call that ends the
    // offer.
    const auto closed = fake.events(kLiveAgentOfferCloseEvent);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].payload, (nlohmann::json{{"id", id}}));
    EXPECT_EQ(fake.count("paste:fix the login page (dictation)"), c.pastes);
    EXPECT_EQ(fake.count("copy:fix the login page"), c.copies);
    if (c.copies) EXPECT_EQ(fake.clipboard(), "fix the login page");
  }
}

TEST_F(LiveAgentOffer, NobodyAnsweringInTimePastesAsUsual) {
  // The first limit is the time for an answer. At 0 ms it has run out as soon as the thread waits,
  // so no clock has to be moved.
  offers_ = std::make_shared<LiveAgentOffers>(0ms, kForever);
  fake_.frontmost = kTerminal;
  ASSERT_TRUE(offer_to_live_agent(request(outputs()), kTerminal));
  EXPECT_TRUE(fake_.wait_for("paste:fix the login page (dictation)"));
  EXPECT_EQ(fake_.events(kLiveAgentOfferCloseEvent).size(), 1u);
  // holds_ has no lock and its false is added on the waiting thread, so it is read only after this
  // call is seen. The overlay must therefore be released before the tray goes idle.
  EXPECT_TRUE(fake_.wait_for("tray-idle"));
  EXPECT_EQ(holds_, (std::vector<bool>{true, false}));
  EXPECT_EQ(fake_.count("paste:fix the login page (dictation)"), 1u);
}

TEST_F(LiveAgentOffer, NoOfferWhereNoSessionIsInFrontOrTheWindowChanged) {
  struct Case {
    const char* what;
    std::optional<frontmost_app::FrontmostApp> current;
    std::string text;
    bool with_agent_check;
  };
  const Case cases[] = {
      {"no agent under the editor", kEditor, "fix it", true},
      {"nothing in front", std::nullopt, "fix it", true},
      {"a blank text", kTerminal, " \n ", true},
      {"no detection wired", kTerminal, "fix it", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto req = request(outputs(c.with_agent_check), c.text);
    // Makes the start application match the current one in the editor case. Otherwise the changed
    // window alone would explain the refusal, and the missing agent would go untested.
    if (c.current && c.current->pid == kEditor.pid) req.start_app = kEditor;
    EXPECT_FALSE(offer_to_live_agent(req, c.current));
  }
  // The dictation started in the editor and the terminal is in front now: the usual path copies it.
  auto moved = request(outputs());
  moved.start_app = kEditor;
  EXPECT_FALSE(offer_to_live_agent(moved, kTerminal));
  EXPECT_TRUE(fake_.events(kLiveAgentOfferEvent).empty());
  // A refusal leaves no trace: no card and no held overlay, so the caller can go on with the usual
  // paste.
  EXPECT_TRUE(holds_.empty());
}

// A decline is a JSON object with a non-negative integer id and send set to false. An id as a
// string or below zero, a missing id, an array and unparsable text all give no id, and none may
// throw.
TEST(LiveAgentOfferResponse, OnlyADeclineWithAnIdIsRead) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {R"({"id":3,"send":false})", 3},
      {R"({"id":3,"send":true})", std::nullopt},
      {R"({"id":"3","send":false})", std::nullopt},
      {R"({"id":-3,"send":false})", std::nullopt},
      {R"({"send":false})", std::nullopt},
      {R"([3,false])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [payload, expected] : cases) EXPECT_EQ(declined_offer(payload), expected) << payload;
}

}  // namespace
}  // namespace orvalo::actions
