// Agent feedback: the acknowledgement and its panel hints, the chat turn wrapper, signed-out
// answers, open offers and reply options.
#include "quick_ask/agent_feedback.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "quick_ask/agent_panel.h"
#include "shell/app.h"
#include "shell/headless_backend.h"
#include "headless_app.h"
#include "tts/quick_ask_speech.h"

namespace orvalo::quick_ask {
namespace {

using nlohmann::json;

// The overlay is the only window here, so a message shows up once in the recorded events.
std::unique_ptr<shell::App> overlay_app() { return testing::headless_app({"recording_overlay"}); }

// Flushes before reading, so that messages still queued are among the events. The "seq" number
// comes from a process-wide counter that keeps rising from test to test, so it is erased and
// callers can compare whole objects. Erasing by key throws on JSON that is not an object, so use
// this only where the panel messages are objects.
std::vector<json> panel(shell::App& app) {
  app.headless()->flush();
  std::vector<json> out;
  for (const auto& e : app.headless()->events())
    if (e.event == "agent-panel") {
      auto j = json::parse(e.payload_json);
      j.erase("seq");
      out.push_back(std::move(j));
    }
  return out;
}

// The index is the sum of the question's bytes modulo 4, so the same question gets the same
// sentence and an empty one gets index 0. For "ab" the sum is 97 + 98 = 195, which leaves 3.
TEST(AgentFeedback, AcknowledgementByByteSum) {
  EXPECT_EQ(acknowledgement_index(""), 0u);
  EXPECT_EQ(acknowledgement_index("\x04"), 0u);   // sum 4
  EXPECT_EQ(acknowledgement_index("\x02\x03"), 1u);  // sum 5
  EXPECT_EQ(acknowledgement_index("ab"), (97u + 98u) % 4);
  // 195 + 169 = 364 leaves 0, while the single code point U+00E9 (233) would leave 1, so this
  // input tells the two ways of counting apart.
  EXPECT_EQ(acknowledgement_index("\xC3\xA9"), (0xC3u + 0xA9u) % 4);  // bytes, not characters
  EXPECT_EQ(acknowledgement_index("same question"), acknowledgement_index("same question"));
}

// The working phase is expected in every case, and the disk hint comes after it unless access is
// granted or the stored dismissal is the boolean true. A missing value, the string "true" and a
// store that can't be read all leave the hint showing.
TEST(AgentFeedback, AcknowledgementIsSpokenThenWorkingAndTheDiskHint) {
  const json working = {{"type", "phase"}, {"phase", "working"}};
  const json disk = {{"type", "disk"}};
  struct Case {
    const char* name;
    bool granted;
    std::expected<json, std::string> dismissed;
    std::vector<json> expected;
  };
  const std::vector<Case> cases = {
      {"granted", true, std::unexpected(std::string("missing")), {working}},
      {"dismissed true", false, json(true), {working}},
      {"dismissed false", false, json(false), {working, disk}},
      {"missing", false, std::unexpected(std::string("missing")), {working, disk}},
      {"not boolean", false, json("true"), {working, disk}},
      {"unreadable store", false, std::unexpected(std::string("Failed to initialize settings store")), {working, disk}},
  };
  // Each case gets an app of its own, so the events of one case can't turn up in the next.
  for (const auto& c : cases) {
    auto app = overlay_app();
    ASSERT_TRUE(app);
    DiskHintProbe probe{[&] { return c.granted; }, [&] { return c.dismissed; }};
    // With no speech stream the panel messages are still expected; only the spoken part has
    // nowhere to go.
    speak_agent_acknowledgement(nullptr, "question", *app, probe);
    EXPECT_EQ(panel(*app), c.expected) << c.name;
  }
}

// The fakes make the speech pipeline synchronous and transparent: spawn runs the body inline and
// chunk hands the text on in one piece, so the sentence is in the list by the time the call
// returns. The question's bytes add up to 5, and 5 % 4 = 1 picks the sentence expected below.
TEST(AgentFeedback, AcknowledgementGoesIntoTheSpeechStream) {
  // Filled by reference from the synthesize fake, so it is declared before the speech object and
  // outlives it.
  std::vector<std::string> queued;
  tts::QuickAskSpeechDeps deps;
  deps.spawn = [](std::function<void()> body) { body(); };
  deps.chunk = [](std::string_view text, bool) { return std::vector<std::string>{std::string(text)}; };
  deps.synthesize = [&](const std::string& text, bool, const core::CancelToken&) -> std::expected<tts::SpeechAudio, std::string> {
    queued.push_back(text);
    return tts::SpeechAudio{};
  };
  deps.play = [](std::vector<std::uint8_t>) -> std::expected<void, std::string> { return {}; };
  tts::QuickAskSpeech speech(std::move(deps), false);
  auto app = overlay_app();
  ASSERT_TRUE(app);
  speak_agent_acknowledgement(&speech, "\x02\x03", *app, {[] { return true; }, {}});
  EXPECT_EQ(queued, std::vector<std::string>{"Sure, I'm working on that now."});
}

// Covers the three ways a turn can end. A returned answer or error comes back unchanged, while an
// exception is caught and turned into an error with the prefix "agent task failed: ", so callers
// have only one kind of failure to handle.
TEST(AgentFeedback, ChatTurnRunsAsATask) {
  const ChatTurn answer = [](const ChatTurnRequest& r) -> std::expected<std::string, std::string> {
    return r.system_prompt + "|" + r.message + (r.continue_session ? "|continued" : "");
  };
  EXPECT_EQ(run_agent_task(nullptr, answer, {"sys", "hello", true}), "sys|hello|continued");
  const ChatTurn refuse = [](const ChatTurnRequest&) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("cancelled"));
  };
  EXPECT_EQ(run_agent_task(nullptr, refuse, {}), std::unexpected(std::string("cancelled")));
  const ChatTurn crash = [](const ChatTurnRequest&) -> std::expected<std::string, std::string> {
    throw std::runtime_error("pool gone");
  };
  EXPECT_EQ(run_agent_task(nullptr, crash, {}), std::unexpected(std::string("agent task failed: pool gone")));
}

// Matching ignores case, as the all-capitals OAuth line shows. A 401 status is not enough by
// itself: "401 Unauthorized" is false, and the other text with 401 in it also says that
// authentication failed.
TEST(AgentFeedback, SignInErrors) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Error: Invalid API Key provided", true},
      {"Failed to authenticate. API Error: 401", true},
      {"please run /login", true},
      {"OAuth token has expired", true},
      {"OAUTH SESSION EXPIRED", true},
      {"Not logged in", true},
      {"type: authentication_error", true},
      {"run codex login first", true},
      {"Missing bearer or basic authentication in header", true},
      {"401 Unauthorized", false},
      {"chat turn failed: timeout", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_agent_sign_in_error(text), expected) << text;
}

// Agents 0 and 1 get sign-in steps with their own commands, while 6 gets the general wording built
// around its display name.
TEST(AgentFeedback, SignedOutAnswersAndNames) {
  EXPECT_EQ(agent_signed_out_answer(0),
            "Claude Code is signed out, so I couldn't answer that. Open a terminal, type claude, then type /login to "
            "sign back in, then ask me again.");
  EXPECT_EQ(agent_signed_out_answer(1),
            "Codex is signed out, so I couldn't answer that. Open a terminal and type codex login to sign back in, "
            "then ask me again.");
  EXPECT_EQ(agent_signed_out_answer(6),
            "Grok is signed out, so I couldn't answer that. Open Grok in a terminal and sign back in, then ask me again.");
  // The position in this list is the agent's number, so the order matters. Entry 8 repeats the
  // name of entry 7 because numbers past the known agents fall back to it, as 200 does below.
  const std::vector<std::string_view> names = {"Claude Code", "Codex",    "Gemini CLI", "OpenCode", "Hermes",
                                               "OpenClaw",    "Grok",     "Muse Code",  "Muse Code"};
  // The counter is cast to int for the failure text, since a std::uint8_t would be printed as a
  // character.
  for (std::uint8_t k = 0; k < names.size(); ++k) EXPECT_EQ(agent_kind_display_name(k), names[k]) << int(k);
  EXPECT_EQ(agent_kind_display_name(200), "Muse Code");
}

TEST(AgentFeedback, OpenOffers) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"The tests pass. Should I commit the fix?", false},
      {"Done! Anything else I can help with?", true},
      {"Did that work?\nIt should be fine now.", true},
      {"Ready. Did that work? It should be fine now.", false},  // "?" is no split point
      {"Here it is.\nIs that all?", true},
      {"Want me to open the file?  ", false},
      {"Is there something else you need?", true},
      {"", true},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(answer_ends_with_open_offer(answer), expected) << answer;
}

// Each pair is a label and a value, and the value decides the translation key: "Yes please" still
// gets "yes" because its value is exactly "Yes". Lower-case "yes" does not match. Without a match
// the key is present and null, not left out.
TEST(AgentFeedback, OptionItemsTranslateOnlyExactYesAndNo) {
  const auto items = option_items({{"Yes please", "Yes"}, {"No thanks", "No"}, {"Later", "Later"}, {"yes", "yes"}});
  EXPECT_EQ(items, json::parse(R"([{"label":"Yes please","value":"Yes","i18n":"yes"},
                                   {"label":"No thanks","value":"No","i18n":"no"},
                                   {"label":"Later","value":"Later","i18n":null},
                                   {"label":"yes","value":"yes","i18n":null}])"));
  // A default-made json is null, so no options must still give an explicit empty array.
  EXPECT_EQ(option_items({}), json::array());
}

}  // namespace
}  // namespace orvalo::quick_ask
