// The agent turn with fake agent programs that record their argument lists and replay scripted
// streams: every agent path, its retries and fallbacks, what reaches the event sink, the Codex
// answer file and the muse serve session falling back to `muse exec`.
#include "agent_cli/agent_turn.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_cli/command_lines.h"
#include "agent_cli/runner.h"
#include "frontmost_app/frontmost_app.h"
#include "logging/log.h"
#include "platform/desktop_focus_fake.h"
#include "support/build_paths.h"
#include "turn_fakes.h"

namespace orvalo::agent_cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeRun;
using Calls = std::vector<std::vector<std::string>>;

const std::string kToken(64, 'e');

std::string delta(const std::string& t) {
  return nlohmann::json{{"type", "stream_event"},
                        {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", t}}}}}}
             .dump() +
         "\n";
}
std::string result(const std::string& t, bool error = false) {
  return nlohmann::json{{"type", "result"}, {"is_error", error}, {"result", t}}.dump() + "\n";
}
std::string codex_message(const std::string& t) {
  return nlohmann::json{{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", t}}}}.dump() + "\n";
}

class AgentTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_agent_session();
    env.set("SHELL", testing::write_script(env.root() / "shell.sh", "PATH=/usr/bin:/bin\neval \"$2\"\n").string());
    env.set("PATH", fakes.bin().string() + ":/usr/bin:/bin");
    frontmost_app::set_desktop(desktop);
    install_agent_approvals({.endpoint = [] { return std::optional(ApprovalServerEndpoint{50123, kToken}); },
                             .executable = [] { return std::optional(fs::path("/opt/orvalo/bin/orvalo")); }});
  }
  void TearDown() override {
    frontmost_app::set_desktop(nullptr);
    install_agent_approvals({});
    clear_agent_session();
    AGENT_CANCEL_REQUESTED.store(false);
  }
  std::expected<std::string, std::string> turn(AgentCli agent, const std::string& prompt, bool cont = false) {
    return run_agent_turn({.prompt = prompt,
                           .on_event = [this](const AgentStreamEvent& e) { events.push_back(e); },
                           .continue_session = cont,
                           .agent = agent},
                          limits);
  }
  void expect_no_token(const std::string& name) {
    for (const auto& call : fakes.calls(name))
      for (const auto& a : call) EXPECT_EQ(a.find(kToken), std::string::npos) << name << ": " << a;
  }
  static bool has(const std::vector<std::string>& args, const std::string& a) {
    return std::find(args.begin(), args.end(), a) != args.end();
  }

  testing::TempEnv env;
  testing::FakeAgents fakes{env.root()};
  std::shared_ptr<platform::FakeDesktopFocus> desktop = std::make_shared<platform::FakeDesktopFocus>();
  std::vector<AgentStreamEvent> events;
  TurnLimits limits{.run_limit = 60s, .drain = 200ms, .serve_response_wait = 20s, .serve_exit_wait = 5s};
  logging::LogCapture log;
};

TEST_F(AgentTurn, NotInstalledStartsNothing) {
  fakes.install("claude", {{.out = result("x")}});
  const struct {
    AgentCli agent;
    std::string message;
  } cases[] = {{AgentCli::OpenClaw, "OpenClaw is not installed on this computer"},
               {AgentCli::Gemini, "Gemini CLI is not installed on this computer"},
               {AgentCli::Muse, "Muse Code is not installed on this computer"}};
  for (const auto& c : cases) EXPECT_EQ(turn(c.agent, "hi"), std::unexpected(c.message));
  EXPECT_TRUE(fakes.calls("claude").empty());
  EXPECT_TRUE(events.empty());
}

TEST_F(AgentTurn, ClaudeStreamedAnswerAndItsArguments) {
  fakes.install("claude", {{.out = delta("All ") + delta("done.") + result("All done.")}});
  EXPECT_EQ(turn(AgentCli::ClaudeCode, "fix the build"), "All done.");
  const Calls calls = fakes.calls("claude");
  ASSERT_EQ(calls.size(), 1u);
  const auto& a = calls[0];
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ((std::vector<std::string>(a.end() - 2, a.end())), (std::vector<std::string>{"--", "fix the build"}));
  EXPECT_TRUE(has(a, "--permission-prompt-tool"));
  EXPECT_FALSE(has(a, "--strict-mcp-config"));
  EXPECT_EQ(events, (std::vector<AgentStreamEvent>{TextDelta{"All "}, TextDelta{"done."}}));
  expect_no_token("claude");
}

TEST_F(AgentTurn, ClaudeFailingBeforeAnyTextRunsInOnePiece) {
  fakes.install("claude", {{.err = "stream broke", .code = 1}, {.out = R"({"type":"result","result":"Fixed it."})"}});
  EXPECT_EQ(turn(AgentCli::ClaudeCode, "fix it"), "Fixed it.");
  const Calls calls = fakes.calls("claude");
  ASSERT_EQ(calls.size(), 2u);
  const auto& one = calls[1];
  EXPECT_EQ((std::vector<std::string>(one.begin(), one.begin() + 5)),
            (std::vector<std::string>{"-p", "--output-format", "json", "--permission-mode", "auto"}));
  EXPECT_EQ(one.back(), voiced_request("fix it"));
  EXPECT_TRUE(has(one, "--permission-prompt-tool"));
  EXPECT_EQ(events, (std::vector<AgentStreamEvent>{TextDelta{"Fixed it."}}));
  EXPECT_TRUE(log.contains("agent_cli: Claude Code streaming turn failed; retrying as one piece"));
  expect_no_token("claude");
}

TEST_F(AgentTurn, ClaudeTooLongRetriesStrict) {
  fakes.install("claude", {{.out = result("Prompt is Too Long for this model", true), .code = 1},
                           {.out = delta("Short.") + result("Short.")}});
  EXPECT_EQ(turn(AgentCli::ClaudeCode, "q"), "Short.");
  const Calls calls = fakes.calls("claude");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(has(calls[0], "--strict-mcp-config"));
  EXPECT_TRUE(has(calls[1], "--strict-mcp-config"));
  EXPECT_TRUE(has(calls[1], "--permission-prompt-tool")) << "the approval server stays in the strict form";
  EXPECT_EQ(events.front(), AgentStreamEvent(StatusLine{"Too much loaded — trying again without connectors", "thought"}));
  expect_no_token("claude");
}

TEST_F(AgentTurn, ClaudeLostSessionIsForgottenAndRerun) {
  set_agent_session(AgentCli::ClaudeCode, "old-1");
  fakes.install("claude", {{.err = "Error: No conversation found with session ID: old-1", .code = 1},
                           {.out = delta("Back.") + result("Back.")}});
  EXPECT_EQ(turn(AgentCli::ClaudeCode, "and then?", true), "Back.");
  const Calls calls = fakes.calls("claude");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(has(calls[0], "--resume") && has(calls[0], "old-1"));
  EXPECT_TRUE(has(calls[1], "-c"));
  EXPECT_FALSE(has(calls[1], "--resume"));
  for (const auto& call : calls) EXPECT_TRUE(has(call, "--permission-prompt-tool"));
  EXPECT_EQ(current_agent_session(), std::nullopt);
  EXPECT_TRUE(log.contains("agent_cli: Claude Code no longer has the remembered session; continuing the most recent one"));
}

TEST_F(AgentTurn, ClaudeStopIsCancelledWithoutRetry) {
  fakes.install("claude", {{.out = delta("Working"), .hang = true}});
  auto answer = run_agent_turn({.prompt = "q",
                                .on_event = [](const AgentStreamEvent&) { AGENT_CANCEL_REQUESTED.store(true); },
                                .agent = AgentCli::ClaudeCode},
                               limits);
  EXPECT_EQ(answer, std::unexpected(std::string("cancelled")));
  EXPECT_EQ(fakes.calls("claude").size(), 1u);
}

TEST_F(AgentTurn, ClaudeStoppedAtTheLimitAfterSpeakingGivesThatText) {
  limits.run_limit = 3s;
  fakes.install("claude", {{.out = delta("  Half an answer "), .hang = true}});
  EXPECT_EQ(turn(AgentCli::ClaudeCode, "q"), "Half an answer");
  EXPECT_EQ(fakes.calls("claude").size(), 1u);
}

TEST_F(AgentTurn, ClaudeFailedWithAnErrorResult) {
  fakes.install("claude", {{.out = delta("Trying") + result("  rate limited  ", true), .err = "tail", .code = 1}});
  EXPECT_EQ(turn(AgentCli::ClaudeCode, "q"), std::unexpected(std::string("the agent failed: rate limited")));
}

TEST_F(AgentTurn, CodexResumeFailingWithoutAMessageRerunsWithoutResume) {
  fakes.install("codex", {{.err = "no rollout found", .code = 1}, {.out = codex_message("Codex here.")}});
  EXPECT_EQ(turn(AgentCli::Codex, "q", true), "Codex here.");
  const Calls calls = fakes.calls("codex");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0][2], "resume");
  EXPECT_EQ(calls[0][3], "--last");
  EXPECT_FALSE(has(calls[1], "resume"));
  EXPECT_EQ(calls[1].back(), voiced_request("q"));
}

TEST_F(AgentTurn, CodexFileTextWinsAndTheFileIsGone) {
  // The fake writes its final message into the file named after --output-last-message and notes
  // the file's mode.
  const std::string extra =
      "prev=''; for a in \"$@\"; do [ \"$prev\" = --output-last-message ] && f=\"$a\"; prev=\"$a\"; done\n"
      "stat -c %a \"$f\" > \"$D/mode\"; echo \"$f\" > \"$D/file\"\nprintf '  From the file.\\n' > \"$f\"\n";
  fakes.install("codex", {{.out = codex_message("streamed words")}}, extra);
  EXPECT_EQ(turn(AgentCli::Codex, "q"), "From the file.");
  const std::string file(testing::read_file(fakes.dir("codex") / "file"));
  ASSERT_FALSE(file.empty());
  const fs::path path(file.substr(0, file.size() - 1));
  EXPECT_TRUE(path.filename().string().starts_with("orvalo-codex-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(path.parent_path().parent_path(), env.runtime_dir());
  EXPECT_EQ(testing::read_file(fakes.dir("codex") / "mode"), "600\n");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST_F(AgentTurn, CodexFailureDetail) {
  fakes.install("codex", {{.out = R"({"type":"turn.failed","error":{"message":"usage limit"}})" "\n", .code = 1}});
  EXPECT_EQ(turn(AgentCli::Codex, "q"), std::unexpected(std::string("the agent failed: usage limit")));
}

TEST_F(AgentTurn, OnePieceAgentsAndTheirFallbacks) {
  const std::string v = voiced_request("q");
  fakes.install("gemini", {{.err = "Unknown argument: approval-mode", .code = 1}, {.out = "  Gemini says hi \n"}});
  fakes.install("hermes", {{.out = " \n\t"}});
  fakes.install("grok", {{.err = "error: unknown option '--always-approve'", .code = 2}, {.out = "Grok answer"}});
  fakes.install("opencode", {{.out = "Open answer"}});
  fakes.install("openclaw", {{.out = "Claw answer"}});
  EXPECT_EQ(turn(AgentCli::Gemini, "q"), "Gemini says hi");
  EXPECT_EQ(fakes.calls("gemini"), (Calls{{"-p", v, "--approval-mode=yolo"}, {"-p", v, "--yolo"}}));
  EXPECT_EQ(events, (std::vector<AgentStreamEvent>{TextDelta{"Gemini says hi"}}));
  EXPECT_EQ(turn(AgentCli::Hermes, "q", true), std::unexpected(std::string("Hermes returned no answer")));
  EXPECT_EQ(fakes.calls("hermes"), (Calls{{"chat", "--yolo", "--query=" + v}}));
  EXPECT_EQ(turn(AgentCli::Grok, "q", true), "Grok answer");
  EXPECT_EQ(fakes.calls("grok"), (Calls{{"-p", v, "--always-approve", "-c"}, {"-p", v}}));
  EXPECT_EQ(turn(AgentCli::OpenCode, "q", true), "Open answer");
  EXPECT_EQ(fakes.calls("opencode"), (Calls{{"run", "--continue", v}}));
  EXPECT_EQ(turn(AgentCli::OpenClaw, "q", true), "Claw answer");
  EXPECT_EQ(fakes.calls("openclaw"), (Calls{{"agent", "exec", v}}));
}

TEST_F(AgentTurn, ClaudeOnePieceFallsBackToAcceptEdits) {
  fakes.install("claude", {{.code = 1}, {.err = "invalid --permission-mode auto", .code = 1}, {.out = "plain words"}});
  EXPECT_EQ(turn(AgentCli::ClaudeCode, "q"), "plain words");
  const Calls calls = fakes.calls("claude");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1][4], "auto");
  EXPECT_EQ(calls[2][4], "acceptEdits");
}

class MuseTurn : public AgentTurn {
 protected:
  // `muse serve` runs the scripted peer; `muse exec` replays `exec_out`.
  void install_muse(const std::vector<std::string>& script, const std::string& exec_out) {
    std::string lines;
    for (const auto& l : script) lines += l + "\n";
    testing::write_file(env.root() / "muse-script", lines);
    const std::string extra = "echo \"$MUSE_DISABLE_APPROVAL_JUDGE\" > \"$D/judge.$n\"\n"
                              "[ \"$1\" = serve ] && exec '" + std::string(ORVALO_TEST_FAKE_MUSE_SERVE) + "' '" +
                              (env.root() / "muse-script").string() + "' '" + (env.root() / "muse-log").string() +
                              "'\n";
    fakes.install("muse", {{.out = exec_out}}, extra);
  }
  static std::string exec_completed(const std::string& t) {
    return nlohmann::json{{"payload_type", "run.terminal.completed"}, {"payload", {{"terminal", "completed"}, {"text", t}}}}
               .dump() +
           "\n";
  }
};

TEST_F(MuseTurn, ServeAnswers) {
  install_muse({R"({"on":"initialize","result":{}})", R"({"on":"session/start","result":{"session":{"sessionId":"ms-1"}}})",
                R"({"on":"turn/start","result":{}})",
                R"({"send":{"jsonrpc":"2.0","method":"item/delta","params":{"itemId":"a","delta":"Muse answer"}}})",
                R"({"send":{"jsonrpc":"2.0","method":"turn/completed","params":{"terminal":"completed"}}})"},
               exec_completed("never"));
  EXPECT_EQ(turn(AgentCli::Muse, "q"), "Muse answer");
  EXPECT_EQ(fakes.calls("muse"), (Calls{{"serve"}}));
  EXPECT_EQ(testing::read_file(fakes.dir("muse") / "judge.0"), "1\n");
  EXPECT_EQ(current_agent_session(), (AgentSession{"ms-1", AgentCli::Muse}));
  EXPECT_TRUE(testing::read_file(env.root() / "muse-log").find(voiced_request("q").substr(0, 40)) != std::string::npos);
  EXPECT_TRUE(log.contains("agent_cli: muse serve turn finished after "));
}

TEST_F(MuseTurn, UnavailableServeFallsBackToExec) {
  install_muse({R"({"stderr":"muse: store locked\n"})", R"({"exit":1})"}, exec_completed("Exec answer"));
  EXPECT_EQ(turn(AgentCli::Muse, "q", true), "Exec answer");
  EXPECT_EQ(fakes.calls("muse"), (Calls{{"serve"}, muse_exec_args("q", true)}));
  EXPECT_TRUE(log.contains("agent_cli: muse serve unavailable (muse serve exited muse: store locked); using muse exec"));
}

TEST_F(MuseTurn, LateInitializeWithShortenedWaitsFallsBack) {
  limits.serve_response_wait = 1s;
  install_muse({R"({"hang":true})"}, exec_completed("Exec answer"));
  EXPECT_EQ(turn(AgentCli::Muse, "q"), "Exec answer");
  EXPECT_TRUE(log.contains("agent_cli: muse serve unavailable (muse serve did not answer within 1s); using muse exec"));
}

TEST_F(MuseTurn, FailedServeTurnIsFinal) {
  install_muse({R"({"on":"initialize","result":{}})", R"({"on":"session/start","result":{"session":{"sessionId":"ms-2"}}})",
                R"({"on":"turn/start","error":{"message":"model overloaded"}})"},
               exec_completed("never"));
  EXPECT_EQ(turn(AgentCli::Muse, "q"), std::unexpected(std::string("the agent failed: model overloaded")));
  EXPECT_EQ(fakes.calls("muse").size(), 1u);
}

TEST_F(MuseTurn, ExecWithoutAnswer) {
  install_muse({R"({"exit":0})"}, "");
  EXPECT_EQ(turn(AgentCli::Muse, "q"), std::unexpected(std::string("Muse Code returned no answer")));
}

TEST(AnswerRules, LostSessionAndFailureDetail) {
  EXPECT_TRUE(is_lost_session_error("Error: No Conversation Found with id"));
  EXPECT_TRUE(is_lost_session_error("Session abc NOT FOUND"));
  EXPECT_FALSE(is_lost_session_error("session expired"));
  EXPECT_FALSE(is_lost_session_error("file not found"));
  ClaudeStreamState state;
  EXPECT_EQ(agent_failure_detail(state, "tail"), "tail");
  state.result = "  bad  ";
  EXPECT_EQ(agent_failure_detail(state, "tail"), "tail") << "not an error result";
  state.is_error = true;
  EXPECT_EQ(agent_failure_detail(state, "tail"), "bad");
  state.result = "  ";
  EXPECT_EQ(agent_failure_detail(state, "tail"), "tail");
  EXPECT_EQ(require_answer("  keep  ", AgentCli::Codex), "  keep  ");
  EXPECT_EQ(require_answer(" \n", AgentCli::Codex), std::unexpected(std::string("Codex returned no answer")));
}

}  // namespace
}  // namespace orvalo::agent_cli
