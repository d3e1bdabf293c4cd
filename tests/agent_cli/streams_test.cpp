// The agents' event streams: recorded runs of each agent (tests/fixtures/agent_streams) replayed
// line by line into the events they give and the state they leave, the edge cases of each reader,
// and the phrase builder, reasoning summary, clipping and path tails.
#include "agent_cli/streams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "agent_cli/phrases.h"
#include "agent_cli/session.h"
#include "support/test_data.h"

namespace orvalo::agent_cli {

// GoogleTest finds this printer by argument-dependent lookup, which looks in the namespace of the
// variant's member types and ignores using-directives. It therefore has to stay outside the
// unnamed namespace below, or failed comparisons would no longer show events in this form.
void PrintTo(const AgentStreamEvent& e, std::ostream* os) {
  if (const auto* d = std::get_if<TextDelta>(&e)) *os << "TextDelta(" << ::testing::PrintToString(d->text) << ")";
  else {
    // Any event that is not a TextDelta must be a StatusLine. A further alternative in the variant
    // would make std::get throw here, so it needs a branch of its own.
    const auto& s = std::get<StatusLine>(e);
    *os << "Status(" << s.kind << ": " << ::testing::PrintToString(s.text) << ")";
  }
}

namespace {

using Events = std::vector<AgentStreamEvent>;
AgentStreamEvent delta(std::string t) { return TextDelta{std::move(t)}; }
// The aggregate takes the text first and the kind second, the reverse of the order PrintTo writes
// them in.
AgentStreamEvent tool(std::string t) { return StatusLine{std::move(t), "tool"}; }
AgentStreamEvent thought(std::string t) { return StatusLine{std::move(t), "thought"}; }

// Feeds `lines` to `parse` with one state and collects what the sink is given.
template <typename State, typename Parse>
Events feed(State& state, const std::vector<std::string>& lines, Parse parse) {
  // The state comes in by reference, so a test can inspect it afterwards or feed more lines into
  // it, as the Codex error test does. The sink refers to the local event list and must not be kept
  // by a parser beyond this call.
  Events events;
  const EventSink sink = [&](const AgentStreamEvent& e) { events.push_back(e); };
  for (const auto& line : lines) parse(state, line, sink);
  return events;
}

std::vector<std::string> fixture(const std::string& name) {
  std::ifstream in(testing::fixtures_dir() / "agent_streams" / name);
  std::vector<std::string> lines;
  // getline removes the newline, so parsers see bare lines, and a last line without a newline
  // still counts.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A missing or misnamed fixture would otherwise look like a run without events. The check is not
  // fatal, so the caller goes on with an empty list and its own expectations fail as well.
  EXPECT_FALSE(lines.empty()) << name;
  return lines;
}

class Streams : public ::testing::Test {
 protected:
  // The parsers record the session id outside their state object, so an id left by an earlier test
  // would still be visible here. CodexErrorsAndEdgeCases needs the empty start to show that a
  // blank thread id stores nothing.
  void SetUp() override { clear_agent_session(); }
};

TEST_F(Streams, ClaudeRunWithPartialMessages) {
  ClaudeStreamState state;
  const auto events = feed(state, fixture("claude_partial.jsonl"), parse_claude_stream_line);
  EXPECT_EQ(events, (Events{thought("I should check the tests."), delta("Hel"), delta("lo"), tool("Running npm test"),
                            tool("Reading main.rs"), tool("Using tool"), tool("Using mcp__orvalo__search"),
                            delta(" world")}));
  // The three deltas "Hel", "lo" and " world" join to exactly this text. Streamed text gets no
  // newline added, unlike a message that arrives whole.
  EXPECT_EQ(state.spoken, "Hello world") << "the whole message after the deltas adds nothing";
  EXPECT_EQ(state.result, "Hello world");
  EXPECT_FALSE(state.is_error);
  EXPECT_EQ(current_agent_session(),
            (AgentSession{"9b2f6c1e-4d0a-4c55-9a57-2f1d0c8e7a11", AgentCli::ClaudeCode}));
}

TEST_F(Streams, ClaudeRunWithoutPartialMessagesDropsPendingTextOnAnError) {
  ClaudeStreamState state;
  const auto events = feed(state, fixture("claude_whole_messages.jsonl"), parse_claude_stream_line);
  EXPECT_EQ(events, (Events{thought("Look at the failing test first."), delta("A\n")}));
  // Whole messages are held back in `pending` and handed out with a newline once something
  // follows. "A" got that far; the text still held when the failing result arrived is discarded,
  // so neither the events nor `spoken` contain it.
  EXPECT_EQ(state.spoken, "A\n");
  EXPECT_TRUE(state.pending.empty());
  EXPECT_TRUE(state.is_error);
  // The result text is kept even for a failed run, which lets the caller show the reason.
  EXPECT_EQ(state.result, "Credit balance is too low");
  EXPECT_EQ(current_agent_session(), (AgentSession{"c-7", AgentCli::ClaudeCode}));
}

TEST_F(Streams, ClaudeEdgeCases) {
  // In the first case "A" waits until "B" arrives and "B" waits for the result. The string "yes"
  // does not count as a true is_error, since an error would have dropped "B" as in the test above.
  // In the second case "Hi" was already streamed, so its whole message adds nothing, while "Bye"
  // had no deltas and comes out as "Bye\n".
  const struct {
    std::vector<std::string> lines;
    Events events;
    // The delta texts joined in order; thought and tool lines never enter it.
    std::string spoken;
  } cases[] = {
      // Each whole message is handed out when the next message or the result arrives.
      {{R"({"type":"assistant","message":{"content":[{"type":"text","text":"A"}]}})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"B"}]}})",
        R"({"type":"result","is_error":"yes","result":7})"},
       {delta("A\n"), delta("B\n")},
       "A\nB\n"},
      // A message that came without deltas after a streamed one is handed out again.
      {{R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}}})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hi"}]}})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"Bye"}]}})",
        R"({"type":"result","is_error":false,"result":"Bye"})"},
       {delta("Hi"), delta("Bye\n")},
       "HiBye\n"},
      // Reasoning deltas are summarised before the first text delta.
      {{R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"I should check the tests. Then run them"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Sure"}}})"},
       {thought("I should check the tests."), delta("Sure")},
       "Sure"},
      // A reasoning block of a whole message is summarised only while no deltas are collected.
      {{R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"collecting"}}})",
        R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"whole block"}]}})",
        R"({"type":"stream_event","event":{"type":"message_stop"}})"},
       {thought("collecting")},
       ""},
      // Wrong shapes are skipped.
      {{"", "null", "[]", R"({"type":5})", R"({"type":"assistant","message":{"content":"text"}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":3}}})",
        R"({"type":"stream_event","event":"x"})", R"({"type":"assistant","message":{"content":[7,{"type":"tool_use"}]}})"},
       {tool("Using tool")},
       ""},
  };
  for (const auto& c : cases) {
    // Pending text and collected reasoning live in the state, so each case needs a new one to keep
    // leftovers out of the next.
    ClaudeStreamState state;
    EXPECT_EQ(feed(state, c.lines, parse_claude_stream_line), c.events) << c.lines.front();
    EXPECT_EQ(state.spoken, c.spoken) << c.lines.front();
  }
}

TEST_F(Streams, CodexRun) {
  CodexStreamState state;
  const auto events = feed(state, fixture("codex.jsonl"), parse_codex_json_line);
  // Codex reasoning keeps its Markdown asterisks, and the search query keeps its run of three
  // spaces, so this path does not collapse white space the way tool_progress_phrase does for a
  // command.
  EXPECT_EQ(events, (Events{thought("**Looking at the repo** I will list the files."), tool("Running bash -lc 'ls -la'"),
                            tool("Searching the web for rust   1.80 release notes"), tool("Editing b.txt, c.md"),
                            delta("One\n"), delta("Two\n")}));
  // The answer gathers every message with a newline after each, while `last_message` holds just
  // the final one without the newline.
  EXPECT_EQ(state.answer, "One\nTwo\n");
  EXPECT_EQ(state.last_message, "Two");
  EXPECT_EQ(state.error, std::nullopt);
  EXPECT_EQ(current_agent_session(), (AgentSession{"0199a213-81c0-7800-8aa1-bbab2a035a53", AgentCli::Codex}));
}

TEST_F(Streams, CodexErrorsAndEdgeCases) {
  CodexStreamState state;
  // Error lines change the state only; the sink is given nothing for them.
  EXPECT_TRUE(feed(state, fixture("codex_errors.jsonl"), parse_codex_json_line).empty());
  EXPECT_EQ(state.error, "You've hit your usage limit.");
  EXPECT_EQ(current_agent_session(), std::nullopt) << "a blank thread id is not remembered";
  // This reuses the state that already holds the usage limit message, so it shows that a later
  // error replaces the earlier one even when it has no text.
  feed(state, {R"({"type":"error"})"}, parse_codex_json_line);
  EXPECT_EQ(state.error, std::nullopt) << "an error without a message leaves none";
  // The nested message has the wrong type, and the reader does not fall back to the top-level
  // "top".
  feed(state, {R"({"type":"turn.failed","error":{"message":3},"message":"top"})"}, parse_codex_json_line);
  EXPECT_EQ(state.error, std::nullopt) << "a message of another type counts as none";

  CodexStreamState other;
  // Six lines give three events. Missing details leave the phrase with an empty end, and a command
  // given as an array is not joined into text. The agent message without text, the line that is
  // not JSON and the blank reasoning give nothing.
  EXPECT_EQ(feed(other,
                 {R"({"type":"item.started","item":{"type":"file_change"}})",
                  R"({"type":"item.started","item":{"type":"web_search"}})",
                  R"({"type":"item.started","item":{"type":"command_execution","command":["ls","-la"]}})",
                  R"({"type":"item.completed","item":{"type":"agent_message"}})", "not json",
                  R"({"type":"item.completed","item":{"type":"reasoning","text":"  "}})"},
                 parse_codex_json_line),
            (Events{tool("Editing "), tool("Searching the web for "), tool("Running ")}));
  EXPECT_EQ(other.last_message, std::nullopt);
}

TEST_F(Streams, MuseExecRunThatFailed) {
  MuseExecStreamState state;
  const auto events = feed(state, fixture("muse_exec.jsonl"), parse_muse_exec_line);
  EXPECT_EQ(events, (Events{delta("Done."), delta("\n"), delta("Next step\n")}));
  // The output is the three deltas joined, including the one that is only a newline.
  EXPECT_EQ(state.output, "Done.\nNext step\n");
  EXPECT_EQ(state.failure, "failed");
  EXPECT_EQ(state.completed_text, std::nullopt);
  EXPECT_TRUE(state.session_seen);
  EXPECT_EQ(current_agent_session(), (AgentSession{"ses_01J9Z", AgentCli::Muse})) << "the first session id only";
}

TEST_F(Streams, MuseExecTerminalEvents) {
  MuseExecStreamState state;
  feed(state, fixture("muse_exec_completed.jsonl"), parse_muse_exec_line);
  // The completed text and the failure are separate fields, and this one recording fills both, so
  // setting one must not clear the other.
  EXPECT_EQ(state.completed_text, "All good") << "a completed terminal by its member";
  EXPECT_EQ(state.failure, "model unavailable");
  MuseExecStreamState bare;
  feed(bare, {R"({"payload_type":"run.terminal.completed","payload":{}})", R"({"payload_type":"run.terminal.x"})"},
       parse_muse_exec_line);
  // A terminal event without text leaves an empty string, not nullopt. That keeps "ended without a
  // message" apart from "has not ended", which the previous test checks as nullopt. The unknown
  // ending "x" counts as a failure.
  EXPECT_EQ(bare.completed_text, "");
  EXPECT_EQ(bare.failure, "");
}

TEST(ToolPhrases, Table) {
  using nlohmann::json;
  // Longer than the command limit: 100 characters are cut to 70 plus the ellipsis. Delegated tasks
  // have a limit of 60, which the 61-character description exceeds by one.
  const std::string hundred(100, 'x');
  const struct {
    std::string tool;
    // nullopt stands for a call without input and reaches the function as a null pointer. An input
    // that is an array instead of an object must be accepted too, and gives an empty end.
    std::optional<json> input;
    // Tool names are matched by exact case, so "Read" gives "Reading main.rs" but "read" falls
    // through to "Using read". A blank "command" is passed over in favour of "cmd".
    std::string phrase;
  } cases[] = {
      {"Bash", json{{"command", "npm   test"}}, "Running npm test"},
      {"Bash", json{{"command", hundred}}, "Running " + std::string(70, 'x') + "\u2026"},
      {"Bash", std::nullopt, "Running "},
      {"exec", json{{"command", "  "}, {"cmd", "make"}}, "Running make"},
      {"shell", json{{"command", json::array({"ls", "-la"})}}, "Running "},
      {"Read", json{{"file_path", "/Users/x/src/main.rs"}}, "Reading main.rs"},
      {"Read", json{{"path", "/tmp/out/"}}, "Reading /tmp/out/"},
      {"view", json{{"path", "C:\\work\\notes.txt"}}, "Reading notes.txt"},
      {"NotebookEdit", json{{"notebook_path", "a/b/analysis.ipynb"}}, "Editing analysis.ipynb"},
      {"apply_patch", json::array({"x"}), "Editing "},
      {"TodoWrite", json{{"todos", json::array()}}, "Updating its plan"},
      {"todo", std::nullopt, "Updating its plan"},
      {"Task", json{{"prompt", "find   every caller"}}, "Delegating: find every caller"},
      {"Agent", json{{"description", std::string(61, 'd')}}, "Delegating: " + std::string(60, 'd') + "\u2026"},
      {"Grep", json{{"pattern", "TODO\\("}}, "Searching for TODO\\("},
      {"glob", json{{"query", "**/*.rs"}}, "Searching for **/*.rs"},
      {"WebFetch", json{{"url", "https://example.org/page"}}, "Looking up https://example.org/page"},
      {"websearch", json{{"query", "weather"}}, "Looking up weather"},
      {"LS", json{{"path", "/home/u/code"}}, "Listing code"},
      {"mcp__x__y", json{{"q", 1}}, "Using mcp__x__y"},
      {"read", json{{"path", "a.txt"}}, "Using read"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tool_progress_phrase(c.tool, c.input ? &*c.input : nullptr), c.phrase) << c.tool;
}

TEST(ThoughtSummary, FirstSentenceAtMostOneHundredFortyCharacters) {
  // The cut falls after 28 words of five characters, so the expected text has a space before the
  // ellipsis: clipping does not trim the end again.
  std::string long_text;
  for (int i = 0; i < 30; ++i) long_text += "word ";  // 150 characters, no sentence end
  std::string accented;
  // Every third character is a two-byte one, starting at index 0. Among the first 140 these are
  // indexes 0, 3, up to 138, which makes 47.
  for (int i = 0; i < 300; ++i) accented += i % 3 == 0 ? "\u00e9" : "a";
  // A full stop ends the sentence only when white space or the end of the text follows, which is
  // why "1.2" does not split. Blank text gives no summary at all, and exactly 140 characters pass
  // uncut.
  const struct {
    std::string text;
    std::optional<std::string> summary;
  } cases[] = {
      {"   \n\t ", std::nullopt},
      {"", std::nullopt},
      {"Short first one. And more text here", "Short first one."},
      {"No full stop here", "No full stop here"},
      {"Ends with a stop.", "Ends with a stop."},
      {"Version 1.2 is out. Yes", "Version 1.2 is out."},
      {long_text, long_text.substr(0, 140) + "\u2026"},
      {std::string(140, 'x'), std::string(140, 'x')},
      {std::string(141, 'x'), std::string(140, 'x') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_thought(c.text), c.summary) << c.text;
  const auto summary = summarize_thought(accented);
  // Fatal, because the lines below dereference the optional.
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->ends_with("\u2026"));
  // That is 190 bytes. A limit counted in bytes would cut earlier and could split a character in
  // two.
  EXPECT_EQ(summary->size(), 140 + 47 + 3) << "140 characters (47 of them two bytes) and the ellipsis";
}

TEST(ClipAndTail, Table) {
  // White space is trimmed and collapsed before the length is measured: the result has 5
  // characters, although the input is longer than 10.
  EXPECT_EQ(clip_phrase("  a \t b\n c  ", 10), "a b c");
  // The limit covers the kept text alone, so the result with its ellipsis is one character longer.
  EXPECT_EQ(clip_phrase("abcdef", 5), "abcde\u2026");
  EXPECT_EQ(clip_phrase("abcde", 5), "abcde");
  EXPECT_EQ(clip_phrase("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
  EXPECT_EQ(clip_phrase("a\u3000b", 5), "a b") << "Unicode white space";
  EXPECT_EQ(path_tail("/Users/x/src/main.rs"), "main.rs");
  EXPECT_EQ(path_tail("C:\\x\\y.txt"), "y.txt");
  EXPECT_EQ(path_tail("a/b\\c"), "c");
  // Nothing follows the last separator, so the whole path is returned instead of an empty name.
  EXPECT_EQ(path_tail("/tmp/out/"), "/tmp/out/");
  EXPECT_EQ(path_tail("plain"), "plain");
  EXPECT_EQ(path_tail(""), "");
}

}  // namespace
}  // namespace orvalo::agent_cli
