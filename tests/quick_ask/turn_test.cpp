// A Quick Ask turn on the headless shell, from the question to the follow-up recording: the
// panel's order, the answer event, the history row, the spoken text, the reply options and the
// coordinator's ProcessingFinished and AutoStart; and every early ending (errors, the user's stop,
// On-Device Mode, the own window, the custom command, a closing phrase).
#include "quick_ask/turn.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "quick_ask/follow_up.h"
#include "turn_rig.h"

namespace orvalo::quick_ask {
namespace {

using Kind = TurnAnswer::Kind;
using testing::TurnRig;
using Strings = std::vector<std::string>;

TEST(QuickAskTurn, AnAnswerIsShownSpokenSavedAndFollowedByARecording) {
  TurnRig rig;
  rig.change_settings([](settings::AppSettings& s) { s.tts_provider = settings::TtsProvider::Speechify; });
  rig.answer = [](const std::string& q) {
    return TurnAnswer{Kind::Answer, "About " + q + ". Do you want the details?"};
  };
  rig.release_speech();
  rig.ask("the weather");

  EXPECT_EQ(rig.panel(), (Strings{"open", "question", "openable", "phase:thinking", "text:About the weather.",
                                  "text:Do you want the details?", "phase:speaking", "options", "openable",
                                  "phase:done"}));
  std::uint64_t last = 0;
  for (const auto& m : rig.panel_messages()) {
    ASSERT_GT(m["seq"].get<std::uint64_t>(), last) << m.dump();
    last = m["seq"].get<std::uint64_t>();
  }
  EXPECT_EQ(rig.panel_messages()[1]["text"], "the weather");
  EXPECT_EQ(rig.events("quick-ask-answer"), std::vector<nlohmann::json>{"About the weather. Do you want the details?"});
  EXPECT_EQ(rig.spoken(), (Strings{"About the weather.", "Do you want the details?"}));

  const auto options = rig.panel_messages()[7]["options"];
  EXPECT_EQ(options["kind"], "reply");
  EXPECT_EQ(options["items"].size(), 2u);
  EXPECT_EQ(options["items"][0]["label"], "Yes");
  ASSERT_EQ(rig.offered.size(), 1u);
  EXPECT_EQ(rig.offered[0], (std::vector<ReplyOption>{{"Yes", "Yes"}, {"No", "No"}}));
  EXPECT_EQ(rig.appended, Strings{"the weather|About the weather. Do you want the details?"});

  const auto rows = rig.history_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].first.starts_with("agent-")) << rows[0].first;
  EXPECT_EQ(nlohmann::json::parse(rows[0].second)[0]["question"], "the weather");

  // ProcessingFinished once, before the follow-up recording with the binding's combination.
  const auto calls = rig.noted();
  EXPECT_EQ(rig.count("finished"), 1u);
  const auto finished = std::find(calls.begin(), calls.end(), "finished");
  const auto auto_start = std::find(calls.begin(), calls.end(), "auto start quick_ask ctrl+alt");
  ASSERT_NE(auto_start, calls.end());
  EXPECT_LT(finished, auto_start);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "overlay thinking"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "overlay speaking"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "register cancel"), calls.end());
  EXPECT_EQ(rig.events("read-aloud-finished").size(), 1u);
  EXPECT_FALSE(QUICK_ASK_RUNNING.load());
  EXPECT_TRUE(rig.log.contains("Quick Ask question: <11 chars>"));
  EXPECT_FALSE(rig.log.contains("Quick Ask question: the weather"));
}

TEST(QuickAskTurn, TheNextAnswerIsAppendedToTheSameRow) {
  TurnRig rig;
  rig.ask("first question");
  rig.ask("second question");
  const auto rows = rig.history_rows();
  ASSERT_EQ(rows.size(), 1u);
  const auto turns = nlohmann::json::parse(rows[0].second);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[1]["question"], "second question");
  EXPECT_EQ(rig.count("finished"), 2u);
  EXPECT_EQ(rig.count("auto start quick_ask ctrl+alt"), 2u);
}

TEST(QuickAskTurn, WithoutAProviderTheAnswerGoesOutAtOnceAndNothingIsSpoken) {
  TurnRig rig;
  rig.answer = [](const std::string&) { return TurnAnswer{Kind::Answer, "Pick one:\n1. Tea\n2) Coffee\nWhich one?"}; };
  rig.ask("drinks");
  EXPECT_EQ(rig.panel(), (Strings{"open", "question", "openable", "phase:thinking", "options", "openable", "phase:done"}));
  EXPECT_TRUE(rig.spoken().empty());
  ASSERT_EQ(rig.offered.size(), 1u);
  EXPECT_EQ(rig.offered[0], (std::vector<ReplyOption>{{"Tea", "Tea"}, {"Coffee", "Coffee"}}));
  EXPECT_EQ(rig.count("auto start quick_ask ctrl+alt"), 1u);
}

TEST(QuickAskTurn, AnErrorShowsTheErrorForASecondAndAHalfAndKeepsNothing) {
  TurnRig rig;
  rig.answer = [](const std::string&) { return TurnAnswer{Kind::Error, "proxy said 502"}; };
  std::thread turn([&] { rig.ask("why"); });
  ASSERT_TRUE(rig.sleeper.wait_for_sleepers(1, std::chrono::seconds(10)));
  EXPECT_EQ(rig.count("hide quick_ask_error"), 0u);
  EXPECT_EQ(rig.count("error overlay.error"), 1u);
  rig.sleeper.advance(std::chrono::milliseconds(1499));
  EXPECT_TRUE(rig.sleeper.wait_for_settled_sleepers(1, std::chrono::seconds(10)));
  EXPECT_EQ(rig.count("hide quick_ask_error"), 0u);
  rig.sleeper.advance(std::chrono::milliseconds(1));
  turn.join();
  EXPECT_EQ(rig.count("hide quick_ask_error"), 1u);
  EXPECT_TRUE(rig.history_rows().empty());
  EXPECT_TRUE(rig.appended.empty());
  EXPECT_TRUE(rig.events("quick-ask-answer").empty());
  EXPECT_EQ(rig.count("auto start quick_ask ctrl+alt"), 0u);
  EXPECT_EQ(rig.count("finished"), 1u);
  EXPECT_TRUE(rig.log.contains("proxy said 502"));
}

TEST(QuickAskTurn, StoppedBeforeTheAnswerDropsIt) {
  TurnRig rig;
  rig.answer = [&rig](const std::string&) {
    rig.stop->value = true;  // the user pressed stop while the assistant worked
    return TurnAnswer{Kind::Answer, "Too late."};
  };
  rig.ask("slow one");
  EXPECT_TRUE(rig.log.contains("Quick Ask: stopped before the answer was ready — answer dropped"));
  EXPECT_TRUE(rig.events("quick-ask-answer").empty());
  EXPECT_TRUE(rig.history_rows().empty());
  EXPECT_EQ(rig.count("auto start quick_ask ctrl+alt"), 0u);
  EXPECT_EQ(rig.count("finished"), 1u);
  EXPECT_FALSE(overlay::AGENT_PANEL_ACTIVE.load());
}

TEST(QuickAskTurn, AnAnswererThatWasStoppedEndsQuietly) {
  TurnRig rig;
  rig.answer = [](const std::string&) { return TurnAnswer{Kind::Stopped, ""}; };
  rig.ask("stop me");
  EXPECT_TRUE(rig.log.contains("Quick Ask: stopped by the user"));
  EXPECT_EQ(rig.count("error overlay.error"), 0u);
  EXPECT_EQ(rig.count("finished"), 1u);
  EXPECT_EQ(rig.count("auto start quick_ask ctrl+alt"), 0u);
}

TEST(QuickAskTurn, StoppedDuringTheSpokenAnswerClosesTheConversation) {
  TurnRig rig;
  rig.change_settings([](settings::AppSettings& s) { s.tts_provider = settings::TtsProvider::Speechify; });
  rig.answer = [](const std::string&) { return TurnAnswer{Kind::Answer, "A long answer. With two sentences?"}; };
  std::thread turn([&] { rig.ask("talk"); });
  ASSERT_TRUE(rig.wait_playing(1));
  rig.stop_speech();
  turn.join();
  EXPECT_TRUE(rig.log.contains("Quick Ask: stopped during the answer — conversation closed"));
  EXPECT_TRUE(rig.offered.empty());
  EXPECT_EQ(rig.count("auto start quick_ask ctrl+alt"), 0u);
  EXPECT_EQ(rig.count("finished"), 1u);
  // The answer was given, so it was kept before it was spoken.
  EXPECT_EQ(rig.history_rows().size(), 1u);
}

TEST(QuickAskTurn, OnDeviceModeBlocksTheAssistant) {
  TurnRig rig;
  rig.change_settings([](settings::AppSettings& s) {
    s.transcription_mode = settings::TranscriptionMode::Local;
    s.quick_ask_target = settings::QuickAskTarget::Orvalo;
  });
  rig.ask("anything");
  const auto errors = rig.events("overlay-error-message");
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].dump().find("overlay.orvaloAssistantOnDevice"), std::string::npos) << errors[0].dump();
  EXPECT_EQ(rig.count("assistant anything"), 0u);
  EXPECT_TRUE(rig.panel().empty());
  EXPECT_EQ(rig.count("finished"), 1u);
  EXPECT_EQ(rig.count("auto start quick_ask ctrl+alt"), 0u);
  EXPECT_TRUE(rig.log.contains("Quick Ask: Orvalo's assistant blocked in On-Device Mode"));
}

TEST(QuickAskTurn, TheOwnWindowTakesTheQuestionAndNothingIsSpoken) {
  TurnRig rig;
  rig.change_settings([](settings::AppSettings& s) {
    s.quick_ask_target = settings::QuickAskTarget::Codex;
    s.quick_ask_open_agent_window = true;
    s.tts_provider = settings::TtsProvider::Speechify;
  });
  rig.ask("fix the build");
  EXPECT_EQ(rig.count("own window fix the build"), 1u);
  const auto errors = rig.events("overlay-error-message");
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].dump().find("overlay.sentToAgent"), std::string::npos);
  EXPECT_NE(errors[0].dump().find("Codex"), std::string::npos) << errors[0].dump();
  EXPECT_TRUE(rig.spoken().empty());
  EXPECT_TRUE(rig.panel().empty());
  EXPECT_EQ(rig.count("finished"), 1u);
  EXPECT_EQ(rig.count("assistant fix the build"), 0u);
}

TEST(QuickAskTurn, AnOwnWindowThatFailsIsAnsweredQuietly) {
  TurnRig rig;
  rig.change_settings([](settings::AppSettings& s) {
    s.quick_ask_target = settings::QuickAskTarget::Codex;
    s.quick_ask_open_agent_window = true;
  });
  rig.own_window = [](const settings::AppSettings&, const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no terminal"));
  };
  rig.ask("fix it");
  EXPECT_TRUE(rig.log.contains("Quick Ask: opening the agent's window failed (no terminal); answering quietly instead"));
  EXPECT_EQ(rig.count("assistant fix it"), 1u);
  EXPECT_EQ(rig.count("finished"), 1u);
}

TEST(QuickAskTurn, TheCustomCommandAnswersAndItsFailureIsAnError) {
  TurnRig rig;
  rig.change_settings([](settings::AppSettings& s) {
    s.quick_ask_target = settings::QuickAskTarget::Custom;
    s.quick_ask_command = "  my-ask {prompt}  ";
    s.transcription_mode = settings::TranscriptionMode::Local;  // the assistant is not needed
  });
  rig.ask("hello there");
  EXPECT_EQ(rig.count("custom my-ask {prompt}"), 1u);
  EXPECT_EQ(rig.events("quick-ask-answer"), std::vector<nlohmann::json>{"ran hello there"});
  EXPECT_TRUE(rig.log.contains("Quick Ask via custom command"));

  rig.custom = [](const std::string&, const std::string&) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("exit status 3"));
  };
  std::thread turn([&] { rig.ask("again"); });
  ASSERT_TRUE(rig.sleeper.wait_for_sleepers(1, std::chrono::seconds(10)));
  rig.sleeper.advance(std::chrono::milliseconds(1500));
  turn.join();
  EXPECT_TRUE(rig.log.contains("Quick Ask via custom command: exit status 3"));
  EXPECT_EQ(rig.count("error overlay.error"), 1u);
  EXPECT_EQ(rig.count("assistant again"), 0u);
}

// The voice fails on the acknowledgement while the custom command works: its answer is shown in
// the agent panel all the same, after the acknowledgement, and the turn ends as usual.
TEST(QuickAskTurn, TheCustomCommandsAnswerIsShownWhenItsSpeechFails) {
  TurnRig rig;
  rig.change_settings([](settings::AppSettings& s) {
    s.quick_ask_target = settings::QuickAskTarget::Custom;
    s.quick_ask_command = "my-ask {prompt}";
    s.transcription_mode = settings::TranscriptionMode::Local;
    s.tts_provider = settings::TtsProvider::Speechify;
  });
  rig.speech_fails = true;
  rig.custom = [&rig](const std::string&, const std::string& q) -> std::expected<std::string, std::string> {
    // The command answers once the speech of the acknowledgement has failed.
    if (!rig.wait_speech_ended(1)) return std::unexpected(std::string("the speech never ended"));
    return "Stand-in answer: " + q;
  };
  rig.ask("what is a monad");
  const auto panel = rig.panel();
  const auto answer = std::find(panel.begin(), panel.end(), "text:Stand-in answer: what is a monad");
  ASSERT_NE(answer, panel.end()) << ::testing::PrintToString(panel);
  const auto working = std::find(panel.begin(), panel.end(), "phase:working");
  EXPECT_LT(working, answer);
  EXPECT_EQ(panel.back(), "phase:done");
  EXPECT_TRUE(rig.spoken().empty());
  EXPECT_TRUE(rig.log.contains("Quick Ask: TTS failed: Speech request failed: 401"));
  EXPECT_EQ(rig.events("quick-ask-answer"), std::vector<nlohmann::json>{"Stand-in answer: what is a monad"});
  EXPECT_EQ(rig.count("finished"), 1u);
}

TEST(QuickAskTurn, AClosingPhraseEndsTheConversationWithAndWithoutAVoice) {
  for (const bool voice : {false, true}) {
    SCOPED_TRACE(voice);
    TurnRig rig;
    rig.change_settings([voice](settings::AppSettings& s) {
      s.tts_provider = voice ? settings::TtsProvider::Speechify : settings::TtsProvider::None;
    });
    rig.release_speech();
    {
      std::lock_guard lock(rig.conversation->mutex);
      rig.conversation->value.resize(2);
    }
    {
      std::lock_guard lock(rig.history_id->mutex);
      rig.history_id->value = 7;
    }
    rig.ask("thanks, bye");
    EXPECT_TRUE(rig.log.contains("Quick Ask: session closed by the user"));
    EXPECT_EQ(rig.spoken(), voice ? Strings{std::string(kClosingLine)} : Strings{});
    if (!voice) {
      EXPECT_TRUE(rig.log.contains("TTS provider is None, skipping speech"));
    }
    EXPECT_TRUE(rig.conversation->value.empty());
    EXPECT_FALSE(rig.history_id->value.has_value());
    EXPECT_EQ(rig.count("assistant thanks, bye"), 0u);
    EXPECT_EQ(rig.count("hide quick_ask_closed"), 1u);
    EXPECT_EQ(rig.count("finished"), 1u);
    EXPECT_EQ(rig.count("auto start quick_ask ctrl+alt"), 0u);
  }
}

TEST(QuickAskTurn, AClosingPhraseWithoutAConversationIsAQuestion) {
  TurnRig rig;
  rig.ask("thanks, bye");
  EXPECT_EQ(rig.count("assistant thanks, bye"), 1u);
}

TEST(QuickAskTurn, ASignInAnswerIsShownButNotRemembered) {
  TurnRig rig;
  rig.answer = [](const std::string&) {
    TurnAnswer a{Kind::Answer, "Claude Code is signed out, so I couldn't answer that."};
    a.remember = false;
    return a;
  };
  rig.ask("status");
  EXPECT_EQ(rig.events("quick-ask-answer").size(), 1u);
  EXPECT_TRUE(rig.appended.empty());
  EXPECT_TRUE(rig.history_rows().empty());
}

TEST(QuickAskTurn, TurnsRunOneAtATime) {
  TurnRig rig;
  std::promise<void> entered;
  std::promise<void> leave;
  auto leave_future = leave.get_future().share();
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  bool first = true;
  rig.answer = [&](const std::string& q) {
    const int now = ++inside;
    most = std::max(most.load(), now);
    if (first) {
      first = false;
      entered.set_value();
      leave_future.wait();
    }
    --inside;
    return TurnAnswer{Kind::Answer, "answer to " + q};
  };
  std::thread one([&] { rig.ask("one"); });
  entered.get_future().wait();
  std::thread two([&] { rig.ask("two"); });
  // The second turn waits for the first before any of its steps.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (turns_waiting() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(turns_waiting(), 1u);
  EXPECT_EQ(rig.count("assistant two"), 0u);
  leave.set_value();
  one.join();
  two.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(rig.appended, (Strings{"one|answer to one", "two|answer to two"}));
  EXPECT_EQ(rig.count("finished"), 2u);
}


TEST(QuickAskTurn, TheConversationKeepsItsLastTwentyMessages) {
  TurnRig rig;
  TurnSteps steps = turn_steps();
  steps.append_turn = default_turn_steps().append_turn;
  ScopedTurnSteps real_append(steps);
  for (int i = 1; i <= 11; ++i) rig.ask("question " + std::to_string(i));
  const auto messages = conversation_messages(rig.app->state());
  ASSERT_EQ(messages.size(), 20u);
  EXPECT_EQ(messages.front(), (QuickAskMessage{"user", "question 2"}));
  EXPECT_EQ(messages.back(), (QuickAskMessage{"assistant", "It is sunny."}));
  // The history row holds every turn.
  ASSERT_EQ(rig.history_rows().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(rig.history_rows()[0].second).size(), 11u);
}

TEST(QuickAskTurn, APickedOptionBecomesTheQuestionOnce) {
  TurnRig rig;
  TurnSteps steps = turn_steps();
  const auto real = default_turn_steps();
  steps.apply_pending = real.apply_pending;
  steps.set_pending_options = real.set_pending_options;
  ScopedTurnSteps real_pending(steps);
  rig.answer = [](const std::string& q) {
    return TurnAnswer{Kind::Answer, q == "drinks" ? "Options:\n- Green tea\n- Black coffee\nWhich one?" : "Done."};
  };
  rig.ask("drinks");
  ASSERT_TRUE(peek_pending_quick_ask().has_value());
  rig.ask("the second one");
  EXPECT_EQ(rig.count("assistant Black coffee"), 1u);
  EXPECT_FALSE(peek_pending_quick_ask().has_value());
  rig.ask("the second one");
  EXPECT_EQ(rig.count("assistant the second one"), 1u) << "the offer applies to one turn only";
}

}  // namespace
}  // namespace orvalo::quick_ask
