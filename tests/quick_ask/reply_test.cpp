// quick_ask_reply and quick_ask_resume through the dispatcher, with the Quick Ask turn running on
// the headless shell: blanks do nothing, the trimmed text becomes the question, argument errors
// come before any cancel, and a reply during a spoken answer waits for that turn to end.
#include <gtest/gtest.h>

#include <thread>

#include "commands/command_harness.h"
#include "quick_ask/reply.h"
#include "quick_ask/turn.h"
#include "turn_rig.h"

namespace orvalo::commands {
namespace {

using quick_ask::TurnAnswer;
using Strings = std::vector<std::string>;

class QuickAskCommands : public ::testing::Test {
 protected:
  QuickAskCommands() {
    harness.state.manage(std::make_shared<shell::AppHandle>(shell::AppHandle{rig.app.get()}));
    quick_ask::quick_ask_task_spawner() = [this](std::function<void()> task) {
      rig.note("task started");
      std::lock_guard lock(mutex);
      tasks.emplace_back(std::move(task));
    };
  }
  ~QuickAskCommands() override {
    join();
    quick_ask::quick_ask_task_spawner() = nullptr;
  }
  void join() {
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mutex);
      all.swap(tasks);
    }
    for (auto& t : all) t.join();
  }
  // The position of the first `what` among the noted calls (the end when absent).
  std::ptrdiff_t at(const std::string& what) {
    const auto calls = rig.noted();
    return std::find(calls.begin(), calls.end(), what) - calls.begin();
  }

  quick_ask::testing::TurnRig rig;
  harness::CommandHarness harness;
  std::mutex mutex;
  std::vector<std::thread> tasks;
};

TEST_F(QuickAskCommands, BlanksAnswerNullAndTouchNothing) {
  EXPECT_EQ(harness.ok("quick_ask_reply", {{"text", "   "}}), nullptr);
  join();
  EXPECT_EQ(rig.count("task started"), 0u);
  EXPECT_EQ(rig.count("coordinator cancel"), 0u);
  EXPECT_TRUE(rig.panel().empty());
}

TEST_F(QuickAskCommands, TheTrimmedTextIsTheQuestionAfterTheCancel) {
  EXPECT_EQ(harness.ok("quick_ask_reply", {{"text", "  what's next?  "}}), nullptr);
  join();
  EXPECT_EQ(rig.count("assistant what's next?"), 1u);
  EXPECT_LT(at("coordinator cancel"), at("assistant what's next?"));
  EXPECT_EQ(rig.count("auto start quick_ask ctrl+alt"), 1u);
  EXPECT_EQ(rig.panel_messages().at(1)["text"], "what's next?");
}

TEST_F(QuickAskCommands, WithoutABindingTheFollowUpHasNoCombination) {
  rig.change_settings([](settings::AppSettings& s) { s.bindings.erase("quick_ask"); });
  harness.ok("quick_ask_reply", {{"text", "hello"}});
  join();
  EXPECT_EQ(rig.count("auto start quick_ask "), 1u);
}

TEST_F(QuickAskCommands, ArgumentErrorsComeBeforeAnyCancel) {
  EXPECT_FALSE(harness.call("quick_ask_reply", {{"text", 5}}).ok);
  EXPECT_FALSE(harness.call("quick_ask_reply", nlohmann::json::object()).ok);
  EXPECT_FALSE(harness.call("quick_ask_resume", {{"id", "seven"}}).ok);
  join();
  EXPECT_EQ(rig.count("task started"), 0u);
  EXPECT_EQ(rig.count("coordinator cancel"), 0u);
}

TEST_F(QuickAskCommands, ResumeCancelsThenResumesTheRow) {
  std::vector<std::string> resumed;
  {
    quick_ask::TurnSteps steps = quick_ask::turn_steps();
    steps.resume_conversation = [&](shell::App&, std::int64_t id, const std::string& binding, const std::string& hotkey) {
      rig.note("resume " + std::to_string(id) + " " + binding + " " + hotkey);
    };
    quick_ask::ScopedTurnSteps scoped(steps);
    EXPECT_EQ(harness.ok("quick_ask_resume", {{"id", 42}}), nullptr);
    join();
  }
  EXPECT_EQ(rig.count("resume 42 quick_ask ctrl+alt"), 1u);
  EXPECT_LT(at("coordinator cancel"), at("resume 42 quick_ask ctrl+alt"));
}

TEST_F(QuickAskCommands, AReplyDuringASpokenAnswerWaitsForThatTurn) {
  rig.change_settings([](settings::AppSettings& s) { s.tts_provider = settings::TtsProvider::Speechify; });
  rig.answer = [](const std::string& q) { return TurnAnswer{TurnAnswer::Kind::Answer, "Answer to " + q + "."}; };
  std::thread first([&] { rig.ask("first"); });
  ASSERT_TRUE(rig.wait_playing(1));
  EXPECT_EQ(harness.ok("quick_ask_reply", {{"text", "second"}}), nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (quick_ask::turns_waiting() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(quick_ask::turns_waiting(), 1u);
  EXPECT_EQ(rig.count("assistant second"), 0u);
  rig.release_speech();
  first.join();
  join();
  EXPECT_EQ(rig.spoken(), (Strings{"Answer to first.", "Answer to second."}));
  EXPECT_EQ(rig.appended, (Strings{"first|Answer to first.", "second|Answer to second."}));
  // The second turn cancels the follow-up recording the first one started, then answers.
  EXPECT_LT(at("auto start quick_ask ctrl+alt"), at("coordinator cancel"));
  EXPECT_LT(at("coordinator cancel"), at("assistant second"));
  EXPECT_EQ(rig.count("finished"), 1u);  // the first turn's guard; the command's turn has its own
  EXPECT_EQ(rig.count("auto start quick_ask ctrl+alt"), 2u);
}


TEST_F(QuickAskCommands, ResumingARowThatIsNoConversationChangesNothing) {
  {
    std::lock_guard lock(rig.conversation->mutex);
    rig.conversation->value = {{"user", "kept"}, {"assistant", "still here"}};
  }
  EXPECT_EQ(harness.ok("quick_ask_resume", {{"id", 999}}), nullptr);
  join();
  EXPECT_TRUE(rig.log.contains("Quick Ask: could not load conversation 999: ")) << "the stored rows hold no 999";
  EXPECT_EQ(rig.conversation->value.size(), 2u);
  EXPECT_EQ(rig.count("auto start quick_ask ctrl+alt"), 0u);
}

}  // namespace
}  // namespace orvalo::commands
