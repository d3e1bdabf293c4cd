// Quick Ask with the Claude Code target in the application as built (headless, test route on,
// signed in through the route, cloud mode, the speech worker at a fake on 127.0.0.1, a private
// PulseAudio with speakers, a fake `claude` first on PATH that records its arguments): the chat
// turn's answer is spoken, shown and saved with the agent's session tag, and a TASK reply of the
// chat turn hands the question to the agent call.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <fstream>
#include <future>
#include <iterator>

#include "agent_cli/turn_fakes.h"
#include "approval_bridge/approval_fakes.h"
#include "cloud_auth/jwt.h"
#include "core/sqlite.h"
#include "platform/audio_pulse.h"
#include "settings_secrets/crypto.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/recording_fixtures.h"
#include "support/temp_env.h"
#include "tts/monitor_capture.h"

namespace orvalo::quick_ask {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeRun;

// Ends each event with a newline, because the agent's stream carries one JSON object per line.
std::string line(const json& j) { return j.dump() + "\n"; }
// A complete successful run: the session id first, the text as a streamed piece, and then the same
// text as the final result. The id given here is what the saved history tag is built from.
FakeRun says(const std::string& text, const std::string& id) {
  return {.out = line({{"type", "system"}, {"subtype", "init"}, {"session_id", id}}) +
                 line({{"type", "stream_event"},
                       {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}}) +
                 line({{"type", "result"}, {"is_error", false}, {"result", text}})};
}

// One application with the Claude Code target and the fake `claude` replaying `runs`.
class ClaudeTarget {
 public:
  // Prepares what the application reads at launch without launching it, so a test can still change
  // the fakes before it asks.
  explicit ClaudeTarget(const std::vector<FakeRun>& runs) {
    pulse.add_default_speakers_and_pipe_microphone();
    fakes.install("claude", runs);
    // Stands in for the user's login shell: it runs its second argument with a PATH of system
    // folders, so the profile of the machine running the test can't bring in another `claude`.
    env.set("SHELL", testing::write_script(env.root() / "shell.sh", "PATH=/usr/bin:/bin\neval \"$2\"\n").string());
    env.set("PATH", fakes.bin().string() + ":/usr/bin:/bin");
    // The worker answers each request with the same tone and no marks, whatever the text, so the
    // sound shows that speech was played but not which words were sent.
    worker.route("POST", "/speech", [tone = testing::tone_wav_bytes(24000, 24000)](const httplib::Request&, httplib::Response& res) {
      const std::vector<std::uint8_t> bytes(tone.begin(), tone.end());
      res.set_content(json{{"audio", settings_secrets::base64_encode(bytes)}, {"marks", json::array()}}.dump(),
                      "application/json");
    });
    worker.start();
    // This has to follow worker.start(), since the worker's address is handed to the application
    // here. The process itself starts in start_asking.
    app.emplace(env, testing::headless_with_hooks(record, {{"ORVALO_TTS_URL", worker.url()}}));
    fs::create_directories(app->data_dir());
    const json settings = {{"settings",
                            {{"transcription_mode", "cloud"},
                             {"transcription_mode_onboarding_complete", true},
                             {"experimental_enabled", true},
                             {"agent_enabled", true},
                             {"quick_ask_target", "claude_code"},
                             {"quick_ask_calendar_direct", false}}}};
    // The temporary stream is closed at the end of the statement, so the settings are fully
    // written before the application can read them.
    std::ofstream(app->data_dir() / "settings_store.json") << settings.dump(2);
  }

  // Starts, signs in and asks `question` as a typed reply; true once the turn is done.
  ::testing::AssertionResult ask(const std::string& question) {
    if (auto started = start_asking(question); !started) return started;
    // The search covers the whole record, so the end of an earlier turn would satisfy it at once.
    // The tests here ask once per target for that reason to hold.
    if (!testing::eventually([&] { return calls().find("\"phase\":\"done\"") != std::string::npos; }))
      return ::testing::AssertionFailure() << calls() << app->log();
    return ::testing::AssertionSuccess();
  }
  // The same without waiting for the turn.
  ::testing::AssertionResult start_asking(const std::string& question) {
    if (!app->start() || !app->wait_until_ready()) return ::testing::AssertionFailure() << app->output() << app->log();
    // The token expires an hour from now, so the session stays valid for the whole test.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string token = cloud_auth::test::make_token({{"sub", "u-e2e"}, {"exp", now + 3600}});
    if (!testing::invoke_test_hook(*app, record,
                                   "set_auth_session?" + json{{"accessToken", token}, {"deviceId", "dev-e2e"}}.dump(),
                                   "ok null"))
      return ::testing::AssertionFailure() << "sign-in " << app->log();
    // The capture is opened before the question goes in, otherwise the start of the spoken answer
    // could be missed.
    audio = platform::make_pulse_audio_system();
    monitor.emplace(*audio);
    if (!monitor->ok()) return ::testing::AssertionFailure() << monitor->error();
    // "ok null" confirms that the question was accepted, not that it was answered; ask() waits for
    // the rest.
    if (!testing::invoke_test_hook(*app, record, "quick_ask_reply?" + json{{"text", question}}.dump(), "ok null"))
      return ::testing::AssertionFailure() << "reply " << app->log();
    return ::testing::AssertionSuccess();
  }
  // Reads the file afresh on each call, which is what lets the polling loops see new lines.
  std::string calls() { return testing::read_file(record); }
  std::vector<json> answers() { return testing::recorded_events(calls(), "main", "quick-ask-answer"); }

  // The order of these members matters. The fakes and the record path need env.root(), and
  // destruction runs in reverse, so the application goes before the worker, the fakes, the sound
  // daemon and the folder it uses.
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  testing::FakeAgents fakes{env.root()};
  testing::FakeHttpServer worker;
  fs::path record = env.root() / "record.txt";
  std::optional<testing::OrvaloInstance> app;
  std::shared_ptr<platform::AudioSystem> audio;
  std::optional<tts::test::MonitorCapture> monitor;
};

// Tells the chat turn from other `claude` calls by the value after "--model". The second check
// covers an option that stands last with no value.
bool is_chat(const std::vector<std::string>& call) {
  const auto at = std::find(call.begin(), call.end(), "--model");
  return at != call.end() && at + 1 != call.end() && *(at + 1) == "haiku";
}

TEST(QuickAskAgentBranchE2e, TheChatTurnsAnswerIsSpokenShownAndSavedWithTheAgentSession) {
  const std::string answer = "A monad wraps a value and chains the steps that use it.";
  ClaudeTarget t({says(answer, "sess-e2e")});
  ASSERT_TRUE(t.ask("what is a monad"));
  const auto heard = t.monitor->drain();

  EXPECT_EQ(t.answers(), std::vector<json>{answer}) << t.calls();
  // The overlay may receive the text in several events, so they are joined before the search.
  std::string shown;
  for (const auto& m : testing::recorded_events(t.calls(), "recording_overlay", "agent-panel"))
    if (m.value("type", "") == "text") shown += m.value("text", "");
  EXPECT_NE(shown.find("A monad wraps a value"), std::string::npos) << t.calls();
  const auto [from, to] = tts::test::MonitorCapture::sound_span(heard);
  EXPECT_GT(to, from) << "the answer was heard on the speakers";

  // Other invocations of the program may be recorded too, so the chat turn is picked out before
  // counting.
  const auto claude = t.fakes.calls("claude");
  std::vector<std::vector<std::string>> chats;
  for (const auto& c : claude)
    if (is_chat(c)) chats.push_back(c);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].back(), "what is a monad");

  const auto db_path = testing::find_history_database(t.app->data_dir());
  ASSERT_TRUE(db_path);
  std::string tag;
  // Polls with a fresh connection each time, because the row may be written after the turn reports
  // that it is done. A database that can't be opened yet or holds no such row just means another
  // try.
  ASSERT_TRUE(testing::eventually([&] {
    auto db = core::sqlite::Database::open(*db_path);
    if (!db) return false;
    auto stmt = db->prepare("SELECT agent_session FROM transcription_history WHERE file_name LIKE 'agent-%'");
    if (!stmt || !stmt->step().value_or(false)) return false;
    // A null tag becomes an empty string and ends the polling, so the comparison below fails with
    // a visible value.
    tag = stmt->get<std::string>(0).value_or("");
    return true;
  })) << t.app->log();
  EXPECT_EQ(tag, "claude:sess-e2e");
}

TEST(QuickAskAgentBranchE2e, ATaskReplyHandsTheQuestionToTheAgentCall) {
  // The runs are used in call order: "TASK" answers the chat turn and the second reply answers the
  // agent call.
  ClaudeTarget t({says("TASK", "chat-e2e"), says("The tests pass now.", "agent-e2e")});
  ASSERT_TRUE(t.ask("what is wrong with the failing tests"));
  // The word TASK is a signal between the turns and must not appear among the answers.
  EXPECT_EQ(t.answers(), std::vector<json>{"The tests pass now."}) << t.calls();
  std::vector<std::vector<std::string>> chats, agent;
  for (const auto& c : t.fakes.calls("claude")) {
    // A help call has no model option, so it would be counted as an agent call without this.
    if (std::find(c.begin(), c.end(), "--help") != c.end()) continue;
    (is_chat(c) ? chats : agent).push_back(c);
  }
  ASSERT_EQ(chats.size(), 1u);
  ASSERT_EQ(agent.size(), 1u) << t.app->log();
  // Looks for the question inside the arguments, since the agent's prompt may have more text
  // around it.
  EXPECT_TRUE(std::any_of(agent[0].begin(), agent[0].end(), [](const std::string& a) {
    return a.find("what is wrong with the failing tests") != std::string::npos;
  }));
  EXPECT_TRUE(t.app->log_count("Quick Ask: the chat turn handed this to the agent") >= 1) << t.app->log();
}

TEST(QuickAskAgentBranchE2e, SomethingTheAgentLeftWritingDoesNotHoldTheTurn) {
  // The agent starts a process that writes to standard error without a pause, then answers and
  // exits: the turn ends all the same, and that process with it.
  const std::string answer = "Done.";
  ClaudeTarget t({says(answer, "sess-left")});
  // Replaces the script with one that leaves a background loop behind and records its process id.
  // The loop keeps the agent's standard error open, so a turn that waited for that stream to end
  // would wait forever.
  t.fakes.install("claude", {says(answer, "sess-left")},
                  "(while :; do echo spam; done) >&2 &\necho $! > \"$D/writer.$n\"\n");
  ASSERT_TRUE(t.ask("tidy the build"));
  EXPECT_EQ(t.answers(), std::vector<json>{answer}) << t.calls();
  std::vector<pid_t> writers;
  for (const auto& entry : fs::directory_iterator(t.fakes.dir("claude")))
    if (entry.path().filename().string().starts_with("writer.")) {
      const auto pid = testing::wait_for_pid_file(entry.path());
      ASSERT_TRUE(pid);
      writers.push_back(*pid);
    }
  // Without a recorded process the loop below would check nothing and pass.
  ASSERT_FALSE(writers.empty());
  // The check comes before the SIGKILL, which would otherwise end a surviving process and hide the
  // failure.
  for (pid_t pid : writers) {
    EXPECT_TRUE(testing::process_gone(pid)) << "what the agent left is ended with its run";
    ::kill(pid, SIGKILL);
  }
}

TEST(QuickAskAgentBranchE2e, StopClosesThePermissionCardOfTheAgent) {
  // The agent is at work (it never ends by itself) and has asked for a permission that is on the
  // card; the user stops it.
  ClaudeTarget t({FakeRun{.out = line({{"type", "system"}, {"subtype", "init"}, {"session_id", "s"}}), .hang = true}});
  // The fake run hangs, so a wait for the end of the turn would not succeed here.
  ASSERT_TRUE(t.start_asking("fetch the page"));
  ASSERT_TRUE(testing::eventually([&] { return !t.fakes.calls("claude").empty(); })) << t.app->log();
  ASSERT_EQ(t.app->second_launch({"orvalo://test-hook/approval-endpoint"}).exit_code, 0);
  json endpoint;
  ASSERT_TRUE(testing::eventually([&] {
    const std::string text = t.calls();
    const std::string marker = "test-hook approval-endpoint ok ";
    const auto at = text.find(marker);
    if (at == std::string::npos) return false;
    // Takes the rest of the marker's line: with the marker at 100, its 31 characters and a newline
    // at 150, that is 19 characters from 131. If the newline isn't written yet, the count is huge
    // and substr stops at the end of the text. A half-written object fails to parse without
    // throwing and is tried again.
    endpoint = json::parse(text.substr(at + marker.size(), text.find('\n', at) - at - marker.size()), nullptr, false);
    return endpoint.is_object();
  })) << t.calls();
  // The request as the agent's approval server sends it.
  const std::string request = json{{"token", endpoint["token"]},
                                   {"tool_name", "Bash"},
                                   {"input", {{"command", "curl https://docs.example.com/a"}}}}.dump() + "\n";
  // The exchange lasts until the card is settled, so it needs its own thread. The future's
  // destructor waits for that thread, and the values captured by reference are declared earlier
  // and so outlive it.
  auto answer = std::async(std::launch::async, [&] {
    return approval_bridge::testing::exchange(endpoint["port"].get<std::uint16_t>(), request, /*end=*/false);
  });
  std::string id;
  ASSERT_TRUE(testing::eventually([&] {
    auto prompts = testing::recorded_events(t.calls(), "recording_overlay", "permission-prompt");
    if (prompts.empty() || !prompts.front().is_object()) return false;
    // Kept so that the close event at the end can be matched to this very card.
    id = prompts.front().value("id", "");
    return true;
  })) << t.app->log();
  ASSERT_TRUE(testing::invoke_test_hook(*t.app, t.record, "close_reading_overlay", "ok null"));
  // The bounded wait has to succeed before get(), which would block without a limit if the card
  // stayed up.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the card stayed up";
  // Stopping counts as a refusal, and the agent's side receives it as a full line instead of a
  // dropped connection.
  EXPECT_EQ(answer.get(), std::optional<std::string>("{\"approved\":false}\n"));
  // The close event carries the card's id as a bare JSON string.
  EXPECT_TRUE(testing::eventually([&] {
    for (const auto& closed : testing::recorded_events(t.calls(), "recording_overlay", "permission-prompt-close"))
      if (closed == json(id)) return true;
    return false;
  })) << t.calls();
}

}  // namespace
}  // namespace orvalo::quick_ask
