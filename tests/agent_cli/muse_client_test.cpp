// The muse serve client against a scripted JSON-RPC peer on a thread of the test: the start-up
// sequence (new, resumed, refused), notifications into events, approvals (asked, remembered,
// risky, re-sent, no fitting choice, no prompt available), the turn's failures, the stop while a
// prompt is open and the ten-minute limit on a fake clock.
#include "agent_cli/muse/client.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "agent_cli/approvals.h"
#include "agent_cli/cancel.h"
#include "agent_cli/session.h"
#include "logging/log.h"
#include "support/fake_clock.h"
#include "support/joined_threads.h"
#include "support/orvalo_instance.h"

namespace orvalo::agent_cli::muse {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Kind = MuseServeOutcome::Kind;

// Reads the client's lines from a pipe and answers through the output channel by a script.
class Peer {
 public:
  using Script = std::function<void(const json& message, Peer& peer)>;

  explicit Peer(Script script) : script_(std::move(script)) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    write_end = UniqueFd(fds[1]);
    auto [tx, rx] = core::make_channel<std::string>();
    tx_ = std::move(tx);
    lines = std::make_unique<Lines>(std::move(rx));
    thread_ = std::thread([this, fd = fds[0]] {
      FILE* in = ::fdopen(fd, "r");
      char* buf = nullptr;
      size_t cap = 0;
      while (::getline(&buf, &cap, in) > 0) {
        const auto message = json::parse(buf);
        {
          std::lock_guard lock(mutex_);
          received_.push_back(message);
        }
        if (script_) script_(message, *this);
      }
      std::free(buf);
      std::fclose(in);
    });
  }
  ~Peer() {
    if (thread_.joinable()) thread_.join();
  }
  void send(const json& m) {
    std::lock_guard lock(send_mutex_);
    if (tx_) tx_->send(m.dump());
  }
  void reply(const json& request, json result) { send({{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}); }
  void refuse(const json& request, json error) { send({{"jsonrpc", "2.0"}, {"id", request["id"]}, {"error", error}}); }
  void notify(const std::string& method, json params) { send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}); }
  void hang_up() {
    std::lock_guard lock(send_mutex_);
    tx_.reset();
  }
  // Waits for the client's end of the pipe to close (the client is gone).
  std::vector<json> received_all() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return received_;
  }

  UniqueFd write_end;
  std::unique_ptr<Lines> lines;

 private:
  Script script_;
  std::mutex mutex_, send_mutex_;
  std::vector<json> received_;
  std::optional<core::Sender<std::string>> tx_;
  std::thread thread_;
};

std::vector<std::string> methods(const std::vector<json>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.value("method", "?"));
  return out;
}
std::vector<json> of_method(const std::vector<json>& messages, const std::string& method) {
  std::vector<json> out;
  for (const auto& m : messages)
    if (m.value("method", "") == method) out.push_back(m);
  return out;
}

json shell_approval(const std::string& id, const std::string& command, json requirement = "r1",
                    json choices = json::array({{{"decision", "approved"}, {"scope", "once"}, {"choiceId", "c-yes"}},
                                                {{"decision", "approvedForSession"}, {"scope", "session"}, {"choiceId", "c-all"}},
                                                {{"decision", "denied"}, {"scope", "once"}, {"choiceId", "c-no"}}})) {
  return {{"approvalId", id},
          {"subject", {{"kind", "shell"}, {"command", command}}},
          {"currentRequirementId", requirement},
          {"availableChoices", choices}};
}

// The usual start: initialize and session/start answered; `after_turn` runs once turn/start came.
Peer::Script standard(std::function<void(const json&, Peer&)> after_turn,
                      std::function<void(const json&, Peer&)> other = {}) {
  return [after_turn, other](const json& m, Peer& p) {
    const std::string method = m.value("method", "");
    if (method == "initialize") p.reply(m, json::object());
    else if (method == "session/start") p.reply(m, {{"session", {{"sessionId", "new-1"}}}});
    else if (method == "session/resume") p.reply(m, json::object());
    else if (method == "turn/start") {
      p.reply(m, json::object());
      after_turn(m, p);
    } else if (other) other(m, p);
  };
}
void complete(Peer& p) { p.notify("turn/completed", {{"terminal", "completed"}}); }

class MuseClient : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_agent_session();
    AGENT_CANCEL_REQUESTED.store(false);
    install_app(true);
  }
  void TearDown() override {
    ask_threads.join();
    install_agent_approvals({});
    clear_agent_session();
    AGENT_CANCEL_REQUESTED.store(false);
  }
  // Approvals with a prompt (answering `answer`) or without an application to ask in.
  void install_app(bool with_prompt) {
    AgentApprovals a;
    a.remember_approvals = [this] { return remember_setting; };
    a.allowed_requests = [this] {
      std::lock_guard lock(mutex);
      return allowed;
    };
    a.remember = [this](std::string_view key) {
      std::lock_guard lock(mutex);
      allowed.emplace_back(key);
      ++remembered;
    };
    if (with_prompt)
      a.ask = [this](const ApprovalQuestion& q, ApprovalAnswer done) -> WithdrawApproval {
        {
          std::lock_guard lock(mutex);
          asks.push_back(q.primary + "|" + q.secondary + "|" + (q.can_be_remembered ? "remember" : "once"));
          questions.push_back(q);
        }
        // Answered once: by the person (`answer`, on a thread of its own, as the overlay's prompt
        // answers) or by a withdrawal, whichever comes first. The threads are the fixture's: one
        // still open when the turn ends uses the fixture (and what the test gave it) after the turn.
        auto once = std::make_shared<std::once_flag>();
        auto give = [once, done = std::move(done)](bool allowed) { std::call_once(*once, [&] { done(allowed); }); };
        ask_threads.start([give, person = answer] { give(person ? person() : true); });
        return [this, give] {
          ++withdrawals;
          give(false);
        };
      };
    install_agent_approvals(std::move(a));
  }
  MuseServeOutcome run(Peer& peer, bool cont = false) {
    MuseServeOutcome outcome;
    {
      MuseServeClient client(std::move(peer.write_end),
                             MuseServeOptions{.clock = &clock, .workspace_root = std::string("/work/project")});
      outcome = run_muse_serve_turn(client, *peer.lines, "the prompt", cont,
                                    [this](const AgentStreamEvent& e) { events.push_back(e); }, clock.monotonic());
    }
    sent = peer.received_all();
    return outcome;
  }

  testing::FakeClock clock;
  bool remember_setting = true;
  std::function<bool()> answer;
  std::mutex mutex;
  std::vector<std::string> allowed, asks;
  std::vector<ApprovalQuestion> questions;
  std::atomic<int> withdrawals{0};
  testing::JoinedThreads ask_threads;
  int remembered = 0;
  std::vector<AgentStreamEvent> events;
  std::vector<json> sent;
  logging::LogCapture log;
};

TEST_F(MuseClient, NewSessionSequenceAndItsMessages) {
  Peer peer(standard([](const json&, Peer& p) {
    p.notify("item/started", {{"item", {{"itemId", "m1"}, {"kind", "agentMessage"}}}});
    p.notify("item/delta", {{"itemId", "m1"}, {"field", "text"}, {"delta", "Hel"}});
    p.notify("item/delta", {{"itemId", "m1"}, {"delta", "lo"}});
    p.notify("item/completed", {{"item", {{"itemId", "m1"}, {"kind", "agentMessage"}, {"text", "Hello"}}}});
    p.notify("item/started", {{"item", {{"itemId", "t1"}, {"kind", "toolCall"}, {"tool", "Bash"}, {"args", R"({"command":"ls -la"})"}}}});
    p.notify("item/started", {{"item", {{"itemId", "t2"}, {"kind", "toolCall"}, {"tool", "Bash"}, {"args", "{not json"}}}});
    p.notify("item/delta", {{"itemId", "t1"}, {"delta", "tool output is no answer"}});
    p.notify("item/started", {{"item", {{"itemId", "m2"}, {"kind", "agentMessage"}}}});
    p.notify("item/completed", {{"item", {{"itemId", "m2"}, {"kind", "agentMessage"}, {"text", "Bye now."}}}});
    p.notify("item/completed", {{"item", {{"itemId", "r"}, {"kind", "reasoning"}, {"summary", {"Checking files. Then more."}}}}});
    complete(p);
  }));
  EXPECT_EQ(run(peer), MuseServeOutcome::answer("Bye now."));
  EXPECT_EQ(methods(sent), (std::vector<std::string>{"initialize", "initialized", "session/start", "turn/start"}));
  EXPECT_EQ(sent[0]["id"], 1);
  EXPECT_EQ(sent[0]["params"]["clientInfo"]["name"], "orvalo");
  EXPECT_EQ(sent[0]["params"]["capabilities"]["userInputDialogs"], false);
  EXPECT_FALSE(sent[1].contains("id"));
  EXPECT_EQ(sent[2]["params"]["workspaceRoot"], "/work/project");
  EXPECT_EQ(sent[2]["params"]["approvalMode"], "promptUnmatched");
  EXPECT_EQ(sent[3]["params"]["sessionId"], "new-1");
  EXPECT_EQ(sent[3]["params"]["input"], json::parse(R"([{"type":"text","text":"the prompt"}])"));
  const std::regex v7("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(sent[2]["params"]["commandId"].get<std::string>(), v7));
  EXPECT_NE(sent[2]["params"]["commandId"], sent[3]["params"]["commandId"]);
  EXPECT_EQ(events, (std::vector<AgentStreamEvent>{TextDelta{"Hel"}, TextDelta{"lo"},
                                                   StatusLine{"Running ls -la", "tool"}, StatusLine{"Running ", "tool"},
                                                   TextDelta{"\n"}, TextDelta{"Bye now."},
                                                   StatusLine{"Checking files.", "thought"}}));
  EXPECT_EQ(current_agent_session(), (AgentSession{"new-1", AgentCli::Muse}));
}

TEST_F(MuseClient, SessionStartSequences) {
  const struct {
    std::optional<AgentSession> remembered;
    bool cont;
    bool refuse_resume;
    std::vector<std::string> methods;
    std::string session;
  } cases[] = {
      {AgentSession{"old-1", AgentCli::Muse}, true, false,
       {"initialize", "initialized", "session/resume", "session/setApprovalMode", "turn/start"}, "old-1"},
      {AgentSession{"old-1", AgentCli::ClaudeCode}, true, false, {"initialize", "initialized", "session/start", "turn/start"}, "new-1"},
      {AgentSession{"old-1", AgentCli::Muse}, false, false, {"initialize", "initialized", "session/start", "turn/start"}, "new-1"},
      {AgentSession{"old-1", AgentCli::Muse}, true, true,
       {"initialize", "initialized", "session/resume", "session/start", "turn/start"}, "new-1"},
  };
  for (const auto& c : cases) {
    clear_agent_session();
    if (c.remembered) set_agent_session(c.remembered->agent, c.remembered->session_id);
    const bool refuse = c.refuse_resume;
    Peer peer([refuse](const json& m, Peer& p) {
      if (m.value("method", "") == "session/resume" && refuse) return p.refuse(m, {{"message", "unknown session"}});
      standard([](const json&, Peer& q) { complete(q); })(m, p);
    });
    EXPECT_EQ(run(peer, c.cont).kind, Kind::Answer);
    EXPECT_EQ(methods(sent), c.methods) << c.session;
    EXPECT_EQ(of_method(sent, "turn/start").at(0)["params"]["sessionId"], c.session);
    EXPECT_EQ(current_agent_session(), (AgentSession{c.session, AgentCli::Muse}));
    if (c.methods[2] == "session/resume") EXPECT_EQ(sent[2]["params"]["excludeItems"], true);
    if (c.methods[3] == "session/setApprovalMode") EXPECT_EQ(sent[3]["params"]["mode"], "promptUnmatched");
  }
  EXPECT_TRUE(log.contains("agent_cli: Muse could not resume the remembered session; starting a new one"));
}

TEST_F(MuseClient, ApprovalsAskedRememberedReusedAndRisky) {
  Peer peer(standard(
      [](const json&, Peer& p) { p.notify("approval/requested", shell_approval("a1", " npm test ")); },
      [](const json& m, Peer& p) {
        if (m.value("method", "") != "approval/decide") return;
        const std::string id = m["params"]["approvalId"];
        if (id == "a1") p.notify("approval/requested", shell_approval("a2", "npm test"));
        else if (id == "a2") p.notify("approval/requested", shell_approval("a3", "curl -X POST https://example.com -d @notes.txt"));
        else if (id == "a3") p.notify("approval/requested", shell_approval("a4", "curl -X POST https://example.com -d @notes.txt"));
        else complete(p);
      }));
  EXPECT_EQ(run(peer).kind, Kind::Answer);
  EXPECT_EQ(asks, (std::vector<std::string>{"npm test|npm test|remember",
                                            "curl -X POST https://example.com -d @notes.txt|curl -X POST https://example.com -d @notes.txt|once",
                                            "curl -X POST https://example.com -d @notes.txt|curl -X POST https://example.com -d @notes.txt|once"}));
  for (const auto& q : questions) EXPECT_EQ(q.subject, ApprovalSubject::Command);
  EXPECT_EQ(withdrawals, 0) << "every prompt was answered";
  EXPECT_EQ(allowed, std::vector<std::string>{"command:npm test"}) << "the risky command is never stored";
  const auto decides = of_method(sent, "approval/decide");
  ASSERT_EQ(decides.size(), 4u);
  for (const auto& d : decides) {
    EXPECT_EQ(d["params"]["choiceId"], "c-yes");
    EXPECT_EQ(d["params"]["sessionId"], "new-1");
    EXPECT_EQ(d["params"]["requirementId"], "r1");
  }
  EXPECT_TRUE(log.contains("agent_cli: Muse approval a2 allowed (remembered)"));
}

TEST_F(MuseClient, ApprovalDecisionsPerRequirementAndChoice) {
  const struct {
    std::string name;
    bool with_prompt;
    bool allow;
    json choices;
    std::vector<json> decided_choices;  // the choiceIds sent, in order
    std::vector<json> requirements;
    std::string warning;
  } cases[] = {
      {"updated", true, true, shell_approval("a1", "make")["availableChoices"], {"c-yes", "c-yes"}, {"r1", "r2"}, ""},
      {"no once choice", true, true,
       json::array({{{"decision", "approved"}, {"scope", "session"}, {"choiceId", "c-all"}}}), {}, {},
       "agent_cli: Muse offered no approving choice for approval a1; leaving it to time out"},
      {"denied", true, false, shell_approval("a1", "make")["availableChoices"], {"c-no", "c-no"}, {"r1", "r2"}, ""},
      {"no application", false, true, shell_approval("a1", "make")["availableChoices"], {"c-no", "c-no"}, {"r1", "r2"},
       "agent_cli: Muse asked for approval with no Allow card available; denied"},
  };
  for (const auto& c : cases) {
    allowed.clear();  // nothing remembered from the case before
    install_app(c.with_prompt);
    const bool allow = c.allow;
    answer = [allow] { return allow; };
    const json choices = c.choices;
    if (c.decided_choices.empty()) {
      // Nothing is sent for the decision, so the turn is ended once the warning is out.
      Peer quiet(standard([choices](const json&, Peer& p) {
        p.notify("approval/requested", shell_approval("a1", "make", "r1", choices));
      }));
      std::thread ender([&] {
        EXPECT_TRUE(testing::eventually([&] { return log.contains(c.warning); }, std::chrono::seconds(10)));
        quiet.notify("turn/completed", {{"terminal", "completed"}});
      });
      EXPECT_EQ(run(quiet).kind, Kind::Answer) << c.name;
      ender.join();
    } else {
      Peer peer(standard(
          [choices](const json&, Peer& p) { p.notify("approval/requested", shell_approval("a1", "make", "r1", choices)); },
          [](const json& m, Peer& p) {
            if (m.value("method", "") == "approval/decide" && m["params"]["requirementId"] == "r1") {
              p.notify("approval/updated", shell_approval("a1", "make", "r2"));
              p.notify("approval/updated", shell_approval("a1", "make", "r2"));
              p.notify("approval/updated", shell_approval("a9", "make", "r2"));  // never decided: ignored
              p.notify("approval/updated", shell_approval("a1", "make", "r2"));
            } else if (m.value("method", "") == "approval/decide") {
              complete(p);
            }
          }));
      EXPECT_EQ(run(peer).kind, Kind::Answer) << c.name;
    }
    std::vector<json> got_choices, got_requirements;
    for (const auto& d : of_method(sent, "approval/decide")) {
      got_choices.push_back(d["params"]["choiceId"]);
      got_requirements.push_back(d["params"]["requirementId"]);
    }
    EXPECT_EQ(got_choices, c.decided_choices) << c.name;
    EXPECT_EQ(got_requirements, c.requirements) << c.name;
    if (!c.warning.empty()) EXPECT_TRUE(log.contains(c.warning)) << c.name;
  }
}

TEST_F(MuseClient, TurnOutcomes) {
  const struct {
    std::string name;
    Peer::Script script;
    MuseServeOutcome outcome;
  } cases[] = {
      {"auth", standard([](const json&, Peer& p) {
         p.notify("turn/completed", {{"terminal", "failed"}, {"error", {{"kind", "authRequired"}, {"message", "login"}}}});
       }),
       MuseServeOutcome::failed("Muse Code is not signed in — run `muse login` in a terminal")},
      {"quota", standard([](const json&, Peer& p) {
         p.notify("turn/completed", {{"terminal", "failed"}, {"error", {{"message", ""}}}, {"reason", "quota"}});
       }),
       MuseServeOutcome::failed("the agent failed: quota")},
      {"cancelled terminal", standard([](const json&, Peer& p) { p.notify("turn/completed", {{"terminal", "cancelled"}}); }),
       MuseServeOutcome::failed("cancelled")},
      {"closed", standard([](const json&, Peer& p) { p.hang_up(); }),
       MuseServeOutcome::failed("Muse Code stopped before it answered")},
      {"turn refused",
       [](const json& m, Peer& p) {
         if (m.value("method", "") == "turn/start") return p.refuse(m, {{"code", -1}});
         standard([](const json&, Peer&) {})(m, p);
       },
       MuseServeOutcome::failed("the agent failed: refused")},
      {"initialize refused",
       [](const json& m, Peer& p) { if (m.value("method", "") == "initialize") p.refuse(m, {{"code", 7}}); },
       MuseServeOutcome::unavailable(R"(initialize refused: {"code":7})")},
      {"no session id",
       [](const json& m, Peer& p) {
         if (m.value("method", "") == "initialize") p.reply(m, json::object());
         if (m.value("method", "") == "session/start") p.reply(m, {{"session", json::object()}});
       },
       MuseServeOutcome::unavailable("session/start refused: null")},
      {"exited", [](const json&, Peer& p) { p.hang_up(); }, MuseServeOutcome::unavailable("muse serve exited")},
      {"blank answer", standard([](const json&, Peer& p) {
         p.notify("item/delta", {{"itemId", "x"}, {"delta", "  some text \n"}});
         complete(p);
       }),
       MuseServeOutcome::answer("some text")},
  };
  for (const auto& c : cases) {
    Peer peer(c.script);
    EXPECT_EQ(run(peer), c.outcome) << c.name;
  }
}

TEST_F(MuseClient, UnrelatedRefusalIsOnlyLogged) {
  Peer peer(standard([](const json&, Peer& p) {
    p.send({{"jsonrpc", "2.0"}, {"id", 99}, {"error", {{"code", 1}}}});
    complete(p);
  }));
  EXPECT_EQ(run(peer).kind, Kind::Answer);
  EXPECT_TRUE(log.contains(R"(agent_cli: muse serve refused request 99: {"code":1})"));
}

TEST_F(MuseClient, LateInitializeIsUnavailableAfterTwentySeconds) {
  Peer peer([this](const json& m, Peer&) {
    if (m.value("method", "") == "initialize") clock.advance(20s);  // and never answered
  });
  EXPECT_EQ(run(peer), MuseServeOutcome::unavailable("muse serve did not answer within 20s"));
}

// The wait counts from the request's writing: the server may answer nothing while the client is
// still on its way to the wait (here the clock moves on in between, then the pipe closes).
TEST_F(MuseClient, TheResponseWaitCountsFromTheRequest) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  auto [tx, rx] = core::make_channel<std::string>();
  MuseServeClient client(UniqueFd(fds[1]), MuseServeOptions{.clock = &clock});
  MuseTurnState state;
  const auto id = client.send_request("initialize", json::object());
  EXPECT_EQ(client.sent_at(id), clock.monotonic());
  EXPECT_FALSE(client.sent_at(id + 1));
  clock.advance(20s);
  tx.send(R"({"jsonrpc":"2.0","method":"item/started","params":{}})");
  { auto closed = std::move(tx); }
  auto got = muse_wait_response(client, rx, id, state, [](const AgentStreamEvent&) {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::Unavailable);
  EXPECT_EQ(got.error().text, "muse serve did not answer within 20s");
}

TEST_F(MuseClient, TenMinutesOnTheClock) {
  {
    Peer peer(standard([this](const json&, Peer& p) {
      clock.advance(600s);  // exactly ten minutes is still allowed
      complete(p);
    }));
    EXPECT_EQ(run(peer).kind, Kind::Answer);
  }
  Peer peer(standard([this](const json&, Peer&) { clock.advance(600s + 1ms); }));
  EXPECT_EQ(run(peer), MuseServeOutcome::failed("the agent took more than ten minutes and was stopped"));
}

TEST_F(MuseClient, StopWhilePromptIsOpenEndsTheTurnAndTheLateAnswerIsIgnored) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  answer = [&] {
    AGENT_CANCEL_REQUESTED.store(true);
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    return true;
  };
  Peer peer(standard([](const json&, Peer& p) { p.notify("approval/requested", shell_approval("a1", "make")); }));
  EXPECT_EQ(run(peer), MuseServeOutcome::failed("cancelled"));
  EXPECT_EQ(withdrawals, 1) << "the card goes with the stopped turn";
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ask_threads.join();  // the prompt ends before the lock and flag it waits on go
  EXPECT_TRUE(of_method(sent, "approval/decide").empty());
  EXPECT_TRUE(allowed.empty());
  EXPECT_EQ(asks.size(), 1u);
}

// However a turn ends, the prompts it left open are withdrawn, and only those: a person who never
// answers holds no thread of the turn's, and leaves no card behind it.
TEST_F(MuseClient, PromptsStillOpenAreWithdrawnWhenTheTurnEnds) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  const struct {
    const char* name;
    std::function<void(Peer&)> end;  // while the second prompt is open
    MuseServeOutcome outcome;
  } cases[] = {
      {"the turn completes", [](Peer& p) { complete(p); }, MuseServeOutcome::answer("")},
      {"the server's output ends", [](Peer& p) { p.hang_up(); },
       MuseServeOutcome::failed("Muse Code stopped before it answered")},
      {"the user stops the agent", [](Peer&) { AGENT_CANCEL_REQUESTED.store(true); }, MuseServeOutcome::failed("cancelled")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      asks.clear();
      allowed.clear();  // a1 is asked again, not remembered from the case before
    }
    withdrawals = 0;
    AGENT_CANCEL_REQUESTED.store(false);
    Peer peer(standard([](const json&, Peer& p) { p.notify("approval/requested", shell_approval("a1", "make")); },
                       [](const json& m, Peer& p) {
                         if (m.value("method", "") == "approval/decide")
                           p.notify("approval/requested", shell_approval("a2", "make install"));
                       }));
    // The person allows a1 at once; a2 stays on the card (its thread waits until the test ends)
    // while the turn ends.
    answer = [&, first = std::make_shared<std::atomic<bool>>(true)]() -> bool {
      if (first->exchange(false)) return true;
      c.end(peer);
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
      return true;
    };
    EXPECT_EQ(run(peer), c.outcome);
    EXPECT_EQ(asks.size(), 2u);
    EXPECT_EQ(withdrawals, 1) << "a1 was answered; a2 was still on the card";
    const auto decides = of_method(sent, "approval/decide");
    ASSERT_EQ(decides.size(), 1u);
    EXPECT_EQ(decides[0]["params"]["approvalId"], "a1");
  }
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ask_threads.join();
}

TEST_F(MuseClient, EachRequirementIsAnsweredOnce) {
  Peer peer({});
  {
    MuseServeClient client(std::move(peer.write_end), MuseServeOptions{.clock = &clock});
    MuseTurnState state;
    auto request = muse_handle_notification(
        state, {{"jsonrpc", "2.0"}, {"method", "approval/requested"}, {"params", shell_approval("a1", "make")}}, {});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->request_key, "command:make");
    muse_decide_approval(client, "s-1", *request, true, state);
    muse_decide_approval(client, "s-1", *request, true, state);
    request->requirement_id = json::parse(R"({"step":2})");
    muse_decide_approval(client, "s-1", *request, false, state);
    EXPECT_EQ(state.decided_requirements, (std::set<std::string>{R"(a1|"r1")", R"(a1|{"step":2})"}));
  }
  const auto decides = of_method(peer.received_all(), "approval/decide");
  ASSERT_EQ(decides.size(), 2u);
  EXPECT_EQ(decides[0]["params"]["choiceId"], "c-yes");
  EXPECT_EQ(decides[1]["params"]["choiceId"], "c-no");
  EXPECT_EQ(decides[1]["params"]["requirementId"], json::parse(R"({"step":2})"));
  EXPECT_EQ(decides[0]["id"], 1);
  EXPECT_EQ(decides[1]["id"], 2);
}

TEST(MuseApproval, DescriptionsDetailsSubjectsAndKeys) {
  using S = ApprovalSubject;
  const std::string heredoc = "cat > notes.txt <<'EOF'\n  two  spaces\nEOF";
  const struct {
    json params;
    std::string description;
    std::string detail;  // the whole request, for the card
    S subject;
    std::optional<std::string> key;
  } cases[] = {
      {{{"subject", {{"kind", "fileAccess"}, {"path", " /etc/hosts "}}}}, "/etc/hosts", "/etc/hosts", S::File,
       R"(muse:{"kind":"fileAccess","path":" /etc/hosts "})"},
      {{{"subject", {{"kind", "network"}, {"host", "example.com"}}}}, "example.com", "example.com", S::Host,
       R"(muse:{"host":"example.com","kind":"network"})"},
      {{{"subject", {{"kind", "shell"}, {"command", "  git   status\n"}}}}, "git status", "git   status", S::Command,
       "command:git   status"},
      {{{"subject", {{"kind", "shell"}, {"command", "git push --force"}}}}, "git push --force", "git push --force",
       S::Command, std::nullopt},
      {{{"subject", {{"kind", "shell"}, {"command", heredoc}}}}, "cat > notes.txt <<'EOF' two spaces EOF", heredoc,
       S::Command, "command:" + heredoc},
      {{{"subject", {{"kind", "shell"}, {"command", " "}}}, {"toolName", "Shell"}}, "Shell", "Shell", S::Command, std::nullopt},
      {{{"subject", {{"kind", "mcp"}, {"target", "calendar"}, {"toolName", "t"}}}}, "calendar", "calendar", S::Other,
       R"(muse:{"kind":"mcp","target":"calendar","toolName":"t"})"},
      {{{"subject", {{"kind", "other"}}}}, "other", "other", S::Other, R"(muse:{"kind":"other"})"},
      {{{"toolName", ""}}, "", "", S::Other, std::nullopt},
      {{{"subject", {{"kind", "shell"}, {"command", std::string(200, 'x')}}}}, std::string(160, 'x') + "…",
       std::string(200, 'x'), S::Command, "command:" + std::string(200, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(muse_approval_description(c.params), c.description) << c.params.dump();
    EXPECT_EQ(muse_approval_detail(c.params), c.detail) << c.params.dump();
    EXPECT_EQ(muse_approval_subject(c.params), c.subject) << c.params.dump();
    EXPECT_EQ(muse_approval_key(c.params), c.key) << c.params.dump();
  }
}

TEST(MuseCommandId, VersionSevenLayout) {
  const unsigned char ones[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(uuid_v7(0x0189abcdef01ULL, ones), "0189abcd-ef01-7fff-bfff-ffffffffffff");
  const unsigned char zeros[16] = {};
  EXPECT_EQ(uuid_v7(1, zeros), "00000000-0001-7000-8000-000000000000");
  EXPECT_NE(new_command_id(), new_command_id());
}

}  // namespace
}  // namespace orvalo::agent_cli::muse
