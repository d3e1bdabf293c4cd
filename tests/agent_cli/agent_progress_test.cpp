// The agent panel's event sink with a fake speech splitter, panel and reply speaker: answer text
// is collected and spoken piece by piece, status lines reach the panel at once.
#include "agent_cli/agent_progress.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvalo::agent_cli {
namespace {

using nlohmann::json;

// Hands out every complete line ("\n"-terminated) of the pending text; with `final`, the rest.
class LineSplitter final : public SpeechSplitter {
 public:
  void append(std::string_view text) override { pending += text; }
  std::vector<std::string> take_speakable(bool final) override {
    std::vector<std::string> out;
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
      out.push_back(pending.substr(0, nl));
    if (final && !pending.empty()) out.push_back(std::exchange(pending, {}));
    ++asked;
    return out;
  }
  std::string pending;
  int asked = 0;
};

class AgentProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<LineSplitter>();
    splitter = owned.get();
    answer->value.splitter = std::move(owned);
  }
  AgentProgressSink sink(bool with_speaker) {
    AgentProgressSink s{answer, [this](const json& m) { panel.push_back(m); }, {}};
    if (with_speaker) s.speak = [this](const std::string& piece) { spoken.push_back(piece); };
    return s;
  }

  std::shared_ptr<SharedAgentAnswer> answer = std::make_shared<SharedAgentAnswer>();
  LineSplitter* splitter = nullptr;
  std::vector<json> panel;
  std::vector<std::string> spoken;
};

const json kSpeaking = {{"type", "phase"}, {"phase", "speaking"}};

TEST_F(AgentProgress, PiecesAreSpokenAsSoonAsTheyAreComplete) {
  const auto s = sink(true);
  report_agent_progress(s, TextDelta{"Hel"});
  EXPECT_TRUE(panel.empty()) << "no piece ready: nothing is sent";
  EXPECT_TRUE(spoken.empty());
  EXPECT_EQ(splitter->pending, "Hel");
  report_agent_progress(s, TextDelta{"lo.\nSecond line.\nThi"});
  EXPECT_EQ(spoken, (std::vector<std::string>{"Hello.", "Second line."}));
  EXPECT_EQ(panel, std::vector<json>{kSpeaking}) << "one phase message per batch";
  report_agent_progress(s, TextDelta{"rd.\n"});
  EXPECT_EQ(spoken.back(), "Third.");
  EXPECT_EQ(panel, (std::vector<json>{kSpeaking, kSpeaking}));
  std::lock_guard lock(answer->mutex);
  EXPECT_EQ(answer->value.text, "Hello.\nSecond line.\nThird.\n");
  EXPECT_EQ(splitter->pending, "");
}

TEST_F(AgentProgress, StatusGoesToThePanelAtOnceAndLeavesPendingTextAlone) {
  const auto s = sink(true);
  report_agent_progress(s, TextDelta{"Working on"});
  report_agent_progress(s, StatusLine{"Running npm test", "tool"});
  report_agent_progress(s, StatusLine{"Check the tests.", "thought"});
  EXPECT_EQ(panel, (std::vector<json>{{{"type", "status"}, {"kind", "tool"}, {"text", "Running npm test"}},
                                      {{"type", "status"}, {"kind", "thought"}, {"text", "Check the tests."}}}));
  EXPECT_EQ(panel.front().dump(), R"({"kind":"tool","text":"Running npm test","type":"status"})");
  EXPECT_EQ(splitter->pending, "Working on");
  EXPECT_EQ(splitter->asked, 1) << "a status does not ask the splitter";
  EXPECT_TRUE(spoken.empty());
}

TEST_F(AgentProgress, WithoutASpeakerPiecesAreTakenAndDroppedButThePhaseIsSent) {
  const auto s = sink(false);
  report_agent_progress(s, TextDelta{"One.\nTwo"});
  EXPECT_EQ(panel, std::vector<json>{kSpeaking});
  EXPECT_EQ(splitter->pending, "Two") << "the piece is not spoken later either";
  EXPECT_EQ(splitter->take_speakable(true), std::vector<std::string>{"Two"});
}

}  // namespace
}  // namespace orvalo::agent_cli
