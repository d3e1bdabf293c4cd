// Handing a question to an open coding-agent session: which sessions a question is about (named
// projects, shadowed names, one project, the focused one, transcript scores from the last 64 KiB
// of the newest transcript), the labels, the sentences, the agent names and the agent search; and,
// through a whole turn, the offer and the next turn's pick.
#include "quick_ask/open_sessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/temp_env.h"
#include "turn_rig.h"

namespace orvalo::quick_ask {
namespace {

namespace fs = std::filesystem;
using live_agent::LiveSession;
using live_delivery::LiveSendKind;
using live_delivery::LiveSendOutcome;
using Strings = std::vector<std::string>;
using Pick = LiveSessionPick;

// The static counter gives each call its own pid, starting at 101. The folder comes from the
// project name alone, so two sessions of one project share a folder and with it any transcript.
LiveSession session(std::string project, bool focused = false, std::string display = "Claude Code") {
  static std::uint32_t pid = 100;
  return LiveSession{std::move(display), ++pid, project, focused, "/work/" + project};
}

// The folder comes from the same function the tested code offers for it, so these fixtures depend
// on its rule. The rule itself is checked against literal paths in a separate test below.
void write_transcript(const fs::path& home, const LiveSession& s, const std::string& name, const std::string& bytes) {
  orvalo::testing::write_file(transcript_folder(home, s.dir) / name, bytes);
}

// One JSON object per line, with the content as a plain string. The form where content is an array
// of parts is written by hand in the newest-transcript test.
std::string user_line(const std::string& text) {
  return nlohmann::json{{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}}.dump() + "\n";
}
// Differs from a user line in its role and in having no outer "type". A line without that outer
// type still counts when its role is user, so it is the role that must keep these words out.
std::string assistant_line(const std::string& text) {
  return nlohmann::json{{"message", {{"role", "assistant"}, {"content", text}}}}.dump() + "\n";
}

// Runs with a temporary home that holds no transcripts, so only names, focus and list order can
// decide the result.
TEST(OpenSessionsPick, NamedProjectsOneProjectAndFocus) {
  orvalo::testing::TempEnv env;
  struct Case {
    const char* name;
    std::vector<LiveSession> sessions;
    const char* question;
    Pick expected;
  };
  // The expected numbers are indexes into the case's own session list. "fix the tests in my app"
  // contains both "app" and "my app"; the longer name wins, giving index 1 or 0 depending on the
  // order. Focus settles a single project only when the question does not name it: "what is the
  // weather" gives one(1), while "fix the orvalo tests" leaves both sessions as candidates in list
  // order.
  const Case cases[] = {
      {"no sessions", {}, "fix the tests in my app", Pick::none()},
      {"app is shadowed by my-app", {session("app"), session("my-app")}, "fix the tests in my app", Pick::one(1)},
      {"shadowing in the other order", {session("my-app"), session("app")}, "Fix the tests in My App", Pick::one(0)},
      {"only the short name said", {session("app"), session("my-app")}, "fix the app", Pick::one(0)},
      {"one project, the second focused", {session("orvalo"), session("orvalo", true)}, "what is the weather",
       Pick::one(1)},
      {"one project, none focused", {session("orvalo"), session("orvalo")}, "what is the weather", Pick::one(0)},
      {"one project named: focus not considered", {session("orvalo"), session("orvalo", true)},
       "fix the orvalo tests", Pick::ranked({0, 1})},
      {"two named projects", {session("web"), session("api"), session("docs")}, "the api and the web",
       Pick::ranked({0, 1})},
      {"x.y_z is spoken x y z", {session("web"), session("x.y_z")}, "open x y z", Pick::one(1)},
      {"a dotted name said with dashes", {session("web"), session("my.site")}, "look at my-site", Pick::one(1)},
      {"different projects: the focused first at score 0", {session("web"), session("api", true)},
       "what is the weather", Pick::ranked({1, 0})},
      {"different projects, none focused, no transcripts", {session("web"), session("api")}, "hello there",
       Pick::ranked({0, 1})},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_live_sessions(c.question, c.sessions), c.expected) << c.name;
}

// The question names no project here, so the ranking rests on focus first, then on words shared
// with each session's transcript, then on list order.
TEST(OpenSessionsPick, TranscriptsRankSessionsAfterFocus) {
  orvalo::testing::TempEnv env;
  const std::vector<LiveSession> sessions{session("web"), session("api"), session("docs")};
  // web shares one word, api two, docs none: best first.
  write_transcript(env.home(), sessions[0], "a.jsonl", user_line("the invoice pages"));
  // The two lines are scored together: "invoice" and "totals" come from the first and "rounding"
  // from the second, while web's transcript shares only "invoice". That puts index 1 ahead of
  // index 0.
  write_transcript(env.home(), sessions[1], "b.jsonl", user_line("invoice totals are wrong") + user_line("rounding"));
  EXPECT_EQ(pick_live_sessions("why are invoice totals rounding oddly", sessions), Pick::ranked({1, 0, 2}));

  // A focused session still comes first, whatever its score.
  auto focused = sessions;
  // docs has no transcript and scores 0, yet focus lifts it to the front. The other two keep their
  // order by score, so {1, 0, 2} becomes {2, 1, 0}.
  focused[2].focused = true;
  EXPECT_EQ(pick_live_sessions("why are invoice totals rounding oddly", focused), Pick::ranked({2, 1, 0}));

  // Without HOME the user profile folder is read; with neither, every score is 0.
  env.set("USERPROFILE", env.home().string());
  // The variable is removed, not emptied. USERPROFILE already points at the same folder, so the
  // same transcripts are found and the ranking must not change.
  env.set("HOME", std::nullopt);
  EXPECT_EQ(pick_live_sessions("why are invoice totals rounding oddly", sessions), Pick::ranked({1, 0, 2}));
  env.set("USERPROFILE", std::nullopt);
  // The transcripts are still on disk, but no variable leads to them. All scores tie at 0 and the
  // list order {0, 1, 2} is what remains.
  EXPECT_EQ(pick_live_sessions("why are invoice totals rounding oddly", sessions), Pick::ranked({0, 1, 2}));
}

TEST(OpenSessionsPick, TheTranscriptIsTheNewestJsonlAndOnlyUserWordsCount) {
  orvalo::testing::TempEnv env;
  const auto folder = transcript_folder(env.home(), "/home/u/my_proj.v2");
  // Slash, underscore and dot each become a dash, and the leading slash gives the leading dash.
  // The digits and letters stay as they are.
  EXPECT_EQ(folder, env.home() / ".claude" / "projects" / "-home-u-my-proj-v2");
  // Backslashes become dashes too, but the colon after the drive letter is kept.
  EXPECT_EQ(transcript_folder(env.home(), "C:\\code\\site"), env.home() / ".claude" / "projects" / "C:-code-site");
  EXPECT_EQ(transcript_user_text(folder), "");  // no folder

  orvalo::testing::write_file(folder / "old.jsonl", user_line("old words"));
  orvalo::testing::write_file(folder / "newer.txt", user_line("not a transcript"));
  // Bad lines must be skipped without ending the read: plain text, a message that is a string, and
  // a top-level array. In the array content, the image part has no text and adds nothing, while
  // the part with text but no type still counts. The pieces are joined with single spaces, giving
  // "first from parts last".
  orvalo::testing::write_file(folder / "new.jsonl",
                              "not json at all\n" + assistant_line("assistant words") + user_line("first") +
                                  R"({"message":{"role":"user","content":[{"type":"text","text":"from"},{"type":"image"},{"text":"parts"}]}})" "\n"
                                  R"({"message":"flat"})" "\n"
                                  R"([1,2])" "\n" +
                                  user_line("last"));
  // Times are set by hand because files written this quickly could carry equal ones. The .txt file
  // gets the latest time, so choosing by time without checking the extension would return "not a
  // transcript".
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(folder / "old.jsonl", now - std::chrono::hours(2));
  fs::last_write_time(folder / "new.jsonl", now - std::chrono::hours(1));
  fs::last_write_time(folder / "newer.txt", now);
  EXPECT_EQ(transcript_user_text(folder), "first from parts last");

  // Only the time of old.jsonl changes, which shows that the choice follows the modification time
  // and is made afresh on each call. A time in the future is accepted.
  fs::last_write_time(folder / "old.jsonl", now + std::chrono::hours(1));
  EXPECT_EQ(transcript_user_text(folder), "old words");
}

// A transcript of 5,242,880 bytes in 128-byte lines. Every line before byte 5,177,344 is a user
// line with the question's word when `word_before`; after it only assistant lines carry the word,
// except the very first line after it when `word_after`.
std::string big_transcript(bool word_before, bool word_after) {
  // 5,242,880 - 5,177,344 = 65,536, the size of the tail that is read. Both sizes are multiples of
  // 128, so the tail begins exactly at a line start and holds 512 lines: one chosen line and 511
  // filler lines.
  constexpr std::size_t kSize = 5'242'880, kStart = 5'177'344, kLine = 128;
  // Returns a line of exactly 128 bytes, its line break included; an object of 68 characters gets
  // 59 spaces. The object must be at most 127 characters long, because the subtraction is unsigned
  // and would wrap to a huge count.
  auto padded = [](std::string line) {
    line.pop_back();  // the line break
    // Pad inside the JSON: spaces after the object are still one JSON value.
    line.append(kLine - 1 - line.size(), ' ');
    return line + "\n";
  };
  const auto before = padded(word_before ? user_line("zebra crossing") : user_line("nothing here"));
  // The filler carries the word in an assistant line, so counting assistant words by mistake would
  // raise the score even when no user line in the tail has it.
  const auto filler = padded(assistant_line("zebra crossing"));
  const auto first_after = padded(word_after ? user_line("zebra crossing") : user_line("nothing here"));
  std::string out;
  out.reserve(kSize);
  while (out.size() < kStart) out += before;
  // Exactly one such line, placed at the first byte of the tail. A reader that starts one line
  // late, or drops its first line as partial, would lose it.
  out += first_after;
  while (out.size() < kSize) out += filler;
  // These two checks guard the fixture itself: if the line length or padding changed, the boundary
  // would shift and the cases below would no longer test it.
  EXPECT_EQ(out.size(), kSize);
  EXPECT_EQ(out.substr(kStart, first_after.size()), first_after);
  return out;
}

// In the first case the word stands in 40,448 user lines, the last ending right where the tail
// begins, and must still score 0, so list order {0, 1} holds. In the second it stands only in the
// tail's first line, which is enough to put api first.
TEST(OpenSessionsPick, OnlyTheLast65536BytesOfAFiveMegabyteTranscriptAreRead) {
  struct Case {
    bool word_before, word_after;
    Pick expected;
  };
  // api (index 1) scores only from its big transcript; web has none (score 0).
  for (const auto& c : {Case{true, false, Pick::ranked({0, 1})}, Case{false, true, Pick::ranked({1, 0})},
                        Case{true, true, Pick::ranked({1, 0})}}) {
    orvalo::testing::TempEnv env;
    const std::vector<LiveSession> sessions{session("web"), session("api")};
    write_transcript(env.home(), sessions[1], "big.jsonl", big_transcript(c.word_before, c.word_after));
    // "zebra" is the only word the question shares with the fixture lines, so the score depends on
    // that word alone.
    EXPECT_EQ(pick_live_sessions("is the zebra safe", sessions), c.expected)
        << "word before " << c.word_before << ", after " << c.word_after;
  }
}

// With no sessions there is no match at all, rather than a match with an empty candidate list.
TEST(OpenSessionsPick, MatchCarriesTheSessionsAndTheCandidates) {
  orvalo::testing::TempEnv env;
  EXPECT_EQ(match_live_sessions("hello", {}), std::nullopt);
  const std::vector<LiveSession> sessions{session("app"), session("my-app")};
  // The match keeps the whole session list, and its candidates are indexes into it: {1} is my-app.
  // The parentheses around the expected value stop the macro from splitting it at the comma inside
  // the braces.
  EXPECT_EQ(match_live_sessions("fix my app", sessions), (LiveSessionMatch{sessions, {1}}));
}

TEST(OpenSessions, LabelsSentencesAndNames) {
  const std::vector<LiveSession> sessions{session("app"), session("site", false, "Codex")};
  // Labels follow the order of the given indexes, not of the sessions. Index 7 lies past the end
  // of the two-session list and is dropped without an error.
  EXPECT_EQ(live_session_labels(sessions, {1, 7, 0}), (Strings{"Codex · site", "Claude Code · app"}));
  EXPECT_EQ(live_session_labels(sessions, {}), Strings{});

  const auto& s = sessions[1];
  EXPECT_EQ(live_send_sentence({LiveSendKind::Sent, {}}, s), "Got it. I sent that to your Codex session in site.");
  EXPECT_EQ(live_send_sentence({LiveSendKind::CopiedWindowUp, {}}, s),
            "Your site window is up, but I can't type into Codex there. It's on your clipboard, so paste it in.");
  EXPECT_EQ(live_send_sentence({LiveSendKind::Copied, {}}, s),
            "I couldn't find your site window. It's on your clipboard, so paste it into Codex.");
  // The failure detail is left out of the spoken sentence; it appears only in the log line, as the
  // turn tests below check.
  EXPECT_EQ(live_send_sentence({LiveSendKind::Failed, "no clipboard"}, s), "I couldn't get that to your site session.");

  using live_agent::AgentCli;
  // Slugs match exactly, including case, so "Claude" gives nothing. "gemini" gives nothing either,
  // although that agent has a display name below.
  const std::pair<std::optional<std::string_view>, std::optional<AgentCli>> slugs[] = {
      {"claude", AgentCli::ClaudeCode}, {"codex", AgentCli::Codex},     {"opencode", AgentCli::OpenCode},
      {"hermes", AgentCli::Hermes},     {"openclaw", AgentCli::OpenClaw}, {"grok", AgentCli::Grok},
      {"muse", AgentCli::Muse},         {"gemini", std::nullopt},       {"Claude", std::nullopt},
      {"", std::nullopt},               {std::nullopt, std::nullopt}};
  for (const auto& [slug, kind] : slugs) EXPECT_EQ(agent_kind_from_slug(slug), kind) << slug.value_or("(none)");

  EXPECT_EQ(agent_display_name(std::nullopt, AgentCli::Muse), "Muse Code");
  EXPECT_EQ(agent_display_name(std::nullopt, AgentCli::Gemini), "Gemini CLI");
  // A given name wins over the built-in name for the agent kind.
  EXPECT_EQ(agent_display_name("My Claude", AgentCli::ClaudeCode), "My Claude");
}

TEST(OpenSessions, AgentBinariesAreFoundInTheAgentSearchFolders) {
  orvalo::testing::TempEnv env;
  const auto first = env.root() / "bin1";
  const auto second = env.root() / "bin2";
  // The folder sits in the first search folder, so the search has to pass over it and go on to the
  // second instead of stopping at the first matching name.
  fs::create_directories(first / "codex");  // a folder is not a program
  orvalo::testing::write_file(second / "codex", "#!/bin/sh\n");
  orvalo::testing::write_file(second / "orvalo-test-agent", "#!/bin/sh\n");
  env.set("PATH", first.string() + ":" + second.string() + ":/usr/bin:/bin");
  EXPECT_EQ(find_agent_binary("orvalo-test-agent"), second / "orvalo-test-agent");
  EXPECT_EQ(find_agent_binary("codex"), second / "codex");
  EXPECT_EQ(find_agent_binary("orvalo-no-such-agent"), std::nullopt);
}

// ---- Through a turn -------------------------------------------------------------------------

using testing::TurnRig;

// The rig with the application's own handling of the pending follow-up.
void use_real_pending(TurnRig&) { turn_steps().apply_pending = default_turn_steps().apply_pending; }

// What the voice said, its pieces put back together.
std::string said(TurnRig& rig) {
  // Nothing is put between the pieces, so they must carry their own spaces for the result to equal
  // a whole sentence.
  std::string out;
  for (const auto& piece : rig.spoken()) out += piece;
  return out;
}

// Also expects each item's value to equal its label, so a test that uses this checks both.
std::vector<std::string> labels_of(const nlohmann::json& options) {
  std::vector<std::string> out;
  for (const auto& item : options["items"]) {
    EXPECT_EQ(item["label"], item["value"]);
    out.push_back(item["label"]);
  }
  return out;
}

// Follows one turn to its end: the panel shows the offer, the offer is stored for the next turn,
// and listening starts again for the reply.
TEST(OpenSessionsTurn, AMatchingQuestionIsOfferedAndNothingIsSpoken) {
  TurnRig rig;
  rig.change_settings([](settings::AppSettings& s) { s.tts_provider = settings::TtsProvider::Speechify; });
  // Only site is named in the question, so web appears neither in the options nor in the stored
  // offer.
  rig.live_sessions = {session("web"), session("site", false, "Codex")};
  rig.ask("fix the header on the site");

  EXPECT_EQ(rig.panel(), (Strings{"open", "question", "options", "phase:waiting"}));
  const auto messages = rig.panel_messages();
  EXPECT_EQ(messages[1]["text"], "fix the header on the site");
  EXPECT_EQ(messages[2]["options"]["kind"], "session");
  EXPECT_EQ(labels_of(messages[2]["options"]), (Strings{"Codex · site", "Ask Orvalo instead"}));

  const auto pending = peek_pending_quick_ask();
  ASSERT_TRUE(pending);
  // The offer stores the question and the matched sessions themselves, not indexes, so the next
  // turn can resolve a pick without searching again.
  EXPECT_EQ(pending->offer, (decltype(pending->offer){LiveSessionOffer{"fix the header on the site", {rig.live_sessions[1]}}}));

  const auto calls = rig.noted();
  const auto finished = std::find(calls.begin(), calls.end(), "finished");
  const auto auto_start = std::find(calls.begin(), calls.end(), "auto start quick_ask ctrl+alt");
  ASSERT_NE(auto_start, calls.end());
  // Listening may restart only after the turn has finished. If "finished" were absent, its
  // iterator would be the end and this comparison would fail as well.
  EXPECT_LT(finished, auto_start);
  EXPECT_EQ(rig.count("finished"), 1u);
  EXPECT_EQ(rig.count("tray Idle"), 1u);
  EXPECT_EQ(rig.events("read-aloud-finished").size(), 1u);
  EXPECT_EQ(rig.spoken(), Strings{});
  EXPECT_EQ(rig.count("assistant fix the header on the site"), 0u);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("send "); }), 0);
  // The running flag is cleared when the turn ends, even though an offer is still waiting for its
  // reply.
  EXPECT_FALSE(QUICK_ASK_RUNNING.load());
}

TEST(OpenSessionsTurn, WhoGetsTheOfferAndWhoKeepsTheMatch) {
  struct Case {
    const char* name;
    settings::QuickAskTarget target;
    bool own_window;
    bool claude_installed;
    bool kept;  // handed to Claude Code's chat turn instead of being offered at once
  };
  using settings::QuickAskTarget;
  // Only the last row meets all the conditions for keeping the match: Claude Code as target, not
  // in its own window, and installed. Each row before it breaks at least one.
  const Case cases[] = {
      {"orvalo", QuickAskTarget::Orvalo, false, true, false},
      {"system agent (none designated here)", QuickAskTarget::SystemAgent, false, true, false},
      {"codex", QuickAskTarget::Codex, false, true, false},
      {"claude in its own window", QuickAskTarget::ClaudeCode, true, true, false},
      {"claude not installed", QuickAskTarget::ClaudeCode, false, false, false},
      {"claude installed keeps the match for its chat turn", QuickAskTarget::ClaudeCode, false, true, true},
  };
  for (const auto& c : cases) {
    TurnRig rig;
    rig.change_settings([&](settings::AppSettings& s) {
      s.quick_ask_target = c.target;
      s.quick_ask_open_agent_window = c.own_window;
    });
    turn_steps().agent_installed = [&](std::string_view name) { return name == "claude" && c.claude_installed; };
    // A turn that tries to open an agent window gets an error here, so no real window can appear
    // during the test.
    turn_steps().open_own_window = [](const settings::AppSettings&, const std::string&) -> std::expected<void, std::string> {
      return std::unexpected(std::string("no window here"));
    };
    rig.live_sessions = {session("web"), session("site")};
    rig.ask("fix the site");
    // Every case ends with the offer: a kept match goes to the chat turn first, and this rig has
    // no claude program to run it, so the failed chat turn offers the kept sessions.
    const auto pending = peek_pending_quick_ask();
    EXPECT_TRUE(pending && std::holds_alternative<LiveSessionOffer>(pending->offer)) << c.name;
    EXPECT_EQ(rig.panel().back(), "phase:waiting") << c.name;
    // The final offer looks the same on both routes, so this log line is what shows whether the
    // chat turn was tried first.
    EXPECT_EQ(rig.log.contains("Quick Ask: chat turn unavailable"), c.kept) << c.name;
    EXPECT_EQ(rig.count("finished"), 1u) << c.name;
  }
}

TEST(OpenSessionsTurn, TheSecondOneGetsTheQuestionAskedBeforeTheOffer) {
  TurnRig rig;
  // Has to be in place before the second question, because that is the turn that reads the stored
  // offer.
  use_real_pending(rig);
  rig.change_settings([](settings::AppSettings& s) { s.tts_provider = settings::TtsProvider::Speechify; });
  rig.release_speech();
  rig.live_sessions = {session("web"), session("site", false, "Codex")};
  // Both projects are named, so the options are web, site and "Ask Orvalo instead", in that order.
  // "the second one" is therefore site.
  rig.ask("fix the web and the site headers");
  ASSERT_TRUE(peek_pending_quick_ask());

  rig.ask("the second one");
  // The session receives the question stored in the offer; the reply only selects who gets it.
  EXPECT_EQ(rig.count("send site: fix the web and the site headers"), 1u);
  EXPECT_EQ(said(rig), "Got it. I sent that to your Codex session in site.");
  EXPECT_EQ(rig.count("hide live_session_sent"), 1u);
  EXPECT_EQ(rig.count("auto start quick_ask ctrl+alt"), 1u);  // only the offer's
  EXPECT_EQ(rig.count("finished"), 2u);
  EXPECT_EQ(rig.count("assistant the second one"), 0u);
  EXPECT_FALSE(peek_pending_quick_ask());
  EXPECT_TRUE(rig.log.contains("Ask Agent: site session → Sent"));
}

TEST(OpenSessionsTurn, TheLastOneAsksOrvaloWithTheQuestionAndDoesNotOfferItAgain) {
  TurnRig rig;
  use_real_pending(rig);
  rig.live_sessions = {session("web"), session("site")};
  rig.ask("fix the web and the site headers");
  ASSERT_TRUE(peek_pending_quick_ask());

  // The options are web, site and "Ask Orvalo instead", so the last one is the third entry and not
  // the last session.
  rig.ask("the last one");
  EXPECT_EQ(rig.count("assistant fix the web and the site headers"), 1u);
  // The declined question still names two open projects. Searching again would produce the same
  // offer, so the second turn must skip the search.
  EXPECT_EQ(rig.count("find sessions 0"), 1u);  // only the first turn looked
  EXPECT_EQ(rig.count("auto start quick_ask ctrl+alt"), 2u);  // the offer's and the answer's
  // The answer may leave some other follow-up pending, so only a session offer is ruled out.
  EXPECT_FALSE(peek_pending_quick_ask() && std::holds_alternative<LiveSessionOffer>(peek_pending_quick_ask()->offer));
  EXPECT_TRUE(rig.log.contains("Ask Agent: live session declined, asking Orvalo"));
  const auto noted = rig.noted();
  EXPECT_EQ(std::count_if(noted.begin(), noted.end(), [](const std::string& c) { return c.starts_with("send "); }), 0);
}

TEST(OpenSessionsTurn, AReplyThatPicksNothingIsANewQuestion) {
  TurnRig rig;
  use_real_pending(rig);
  // Storing the offer directly replaces the first turn. The rig lists no open sessions, so the new
  // question has nothing to match and goes to the assistant.
  set_pending_quick_ask(PendingQuickAsk{LiveSessionOffer{"fix the site", {session("site")}}});
  rig.ask("what is the weather");  // no sessions open now
  EXPECT_EQ(rig.count("assistant what is the weather"), 1u);
  EXPECT_TRUE(rig.log.contains("Ask Agent: live-session offer superseded by a new question"));

  // A new question that matches open sessions is offered again.
  set_pending_quick_ask(PendingQuickAsk{LiveSessionOffer{"fix the site", {session("site")}}});
  // The site session of the stored offer is no longer open. "and the api" picks none of the
  // offered items but names an open project, so a new offer replaces the old one.
  rig.live_sessions = {session("web"), session("api")};
  rig.ask("and the api");
  const auto pending = peek_pending_quick_ask();
  ASSERT_TRUE(pending);
  ASSERT_TRUE(std::holds_alternative<LiveSessionOffer>(pending->offer));
  EXPECT_EQ(std::get<LiveSessionOffer>(pending->offer).question, "and the api");
}

TEST(OpenSessionsTurn, EachSendOutcomeIsSpokenAndLogged) {
  struct Case {
    std::function<LiveSendOutcome()> send;
    const char* sentence;
    const char* log;
  };
  // The last row throws instead of returning. The turn must handle that like a returned failure:
  // the same sentence is spoken, and the exception's text takes the place of the detail in the
  // log.
  const Case cases[] = {
      {[] { return LiveSendOutcome{LiveSendKind::Sent, {}}; }, "Got it. I sent that to your Codex session in site.",
       "Ask Agent: site session → Sent"},
      {[] { return LiveSendOutcome{LiveSendKind::CopiedWindowUp, {}}; },
       "Your site window is up, but I can't type into Codex there. It's on your clipboard, so paste it in.",
       "Ask Agent: site session → CopiedWindowUp"},
      {[] { return LiveSendOutcome{LiveSendKind::Copied, {}}; },
       "I couldn't find your site window. It's on your clipboard, so paste it into Codex.",
       "Ask Agent: site session → Copied"},
      {[] { return LiveSendOutcome{LiveSendKind::Failed, "clipboard refused"}; },
       "I couldn't get that to your site session.", "Ask Agent: site session → Failed(clipboard refused)"},
      {[]() -> LiveSendOutcome { throw std::runtime_error("typing task died"); },
       "I couldn't get that to your site session.", "Ask Agent: site session → Failed(typing task died)"},
  };
  for (const auto& c : cases) {
    TurnRig rig;
    use_real_pending(rig);
    rig.change_settings([](settings::AppSettings& s) { s.tts_provider = settings::TtsProvider::Speechify; });
    rig.release_speech();
    rig.send = [&](const LiveSession&, const std::string&) { return c.send(); };
    set_pending_quick_ask(PendingQuickAsk{LiveSessionOffer{"deploy it", {session("web"), session("site", false, "Codex")}}});
    // Picks by agent name instead of by position. It is unambiguous because the web session
    // carries the default name "Claude Code".
    rig.ask("codex");
    EXPECT_EQ(rig.count("send site: deploy it"), 1u) << c.log;
    EXPECT_EQ(said(rig), c.sentence) << c.log;
    EXPECT_TRUE(rig.log.contains(c.log)) << c.log;
    // The panel is hidden whatever the outcome, failures included, and listening does not restart
    // because no reply is expected.
    EXPECT_EQ(rig.count("hide live_session_sent"), 1u) << c.log;
    EXPECT_EQ(rig.count("auto start quick_ask ctrl+alt"), 0u) << c.log;
  }
}

}  // namespace
}  // namespace orvalo::quick_ask
