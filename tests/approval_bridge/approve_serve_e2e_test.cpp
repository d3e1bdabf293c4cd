// `orvalo --approve-serve` as Claude Code starts it: the built executable, MCP on its standard
// input and output, the approval listener's port and token in its environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_cli/process.h"
#include "approval_bridge/scripted_listener.h"
#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::approval_bridge {
namespace {

using testing::ScriptedListener;
using Env = std::map<std::string, std::optional<std::string>>;

const std::string kToken = std::string(64, 'c');
const std::string kDeny =
    R"({"behavior":"deny","message":"The user did not allow this in Orvalo. Do not try to reach it another way."})";
const std::string kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"claude-code","version":"1"}}})";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

std::string call(int id, const std::string& tool, const nlohmann::json& arguments) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "tools/call"},
                        {"params", {{"name", tool}, {"arguments", arguments}}}}
      .dump();
}

struct Served {
  orvalo::testing::ProcessResult process;
  std::map<int, nlohmann::json> by_id;
};

class ApproveServe : public ::testing::Test {
 protected:
  Served serve(const std::vector<std::string>& lines, Env env, bool handshake = true) {
    std::string input;
    if (handshake) input = kInit + "\n" + kInitialized + "\n";
    for (const auto& l : lines) input += l + "\n";
    Served s;
    s.process = orvalo::testing::run_process({orvalo::testing::orvalo_binary().string(), "--approve-serve"},
                                             {.env = env, .stdin_data = input, .timeout = std::chrono::seconds(60)});
    EXPECT_FALSE(s.process.timed_out);
    std::size_t start = 0;
    for (std::size_t nl; (nl = s.process.out.find('\n', start)) != std::string::npos; start = nl + 1) {
      auto v = nlohmann::json::parse(s.process.out.substr(start, nl - start), nullptr, false);
      EXPECT_TRUE(v.is_object() && v.value("jsonrpc", "") == "2.0") << s.process.out.substr(start, nl - start);
      if (v.is_object() && v.contains("id") && v["id"].is_number_integer()) s.by_id[v["id"].get<int>()] = v;
    }
    EXPECT_EQ(start, s.process.out.size()) << "standard output holds only whole MCP lines";
    return s;
  }
  static Env endpoint(std::uint16_t port, const std::string& token = kToken) {
    return {{"ORVALO_APPROVAL_PORT", std::to_string(port)}, {"ORVALO_APPROVAL_TOKEN", token}};
  }
  static std::string decision(const nlohmann::json& answer) {
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
    if (!answer.contains("result")) return "";
    EXPECT_EQ(answer["result"]["isError"], false);
    return answer["result"]["content"][0]["text"].get<std::string>();
  }

  orvalo::testing::TempEnv temp;
};

TEST_F(ApproveServe, InitializesAndListsTheApproveTool) {
  auto s = serve({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"}, {});
  EXPECT_EQ(s.process.exit_code, 0) << s.process.err;
  EXPECT_EQ(s.process.err, "");
  const auto& init = s.by_id[0]["result"];
  EXPECT_EQ(init["protocolVersion"], "2025-06-18");
  EXPECT_TRUE(init["capabilities"].contains("tools"));
  EXPECT_FALSE(init.contains("instructions"));
  const auto& tools = s.by_id[1]["result"]["tools"];
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]["name"], "approve");
  EXPECT_EQ(tools[0]["description"],
            "Ask the Orvalo user to allow or deny one tool use. Returns Claude Code's permission decision as JSON.");
  const auto& schema = tools[0]["inputSchema"];
  EXPECT_EQ(schema["title"], "ApproveParams");
  EXPECT_EQ(schema["description"], "Claude Code's permission-prompt request.");
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["required"], nlohmann::json::array({"tool_name"}));
  EXPECT_EQ(schema["properties"]["tool_name"]["description"],
            "The tool Claude Code wants to use, e.g. \"WebFetch\" or \"Bash\".");
  EXPECT_EQ(schema["properties"]["input"]["description"], "That tool's input, exactly as the agent requested it.");
  EXPECT_FALSE(schema["properties"]["input"].contains("type")) << "any JSON value";
  EXPECT_EQ(schema["properties"]["tool_use_id"]["description"], "Claude Code's id for the tool use.");
}

TEST_F(ApproveServe, ForwardsEachCallAndTurnsTheAnswerIntoTheDecision) {
  // The calls may reach the listener in any order: each one's input names the reply it gets.
  const std::map<int, std::string> replies = {{1, "{\"approved\":true}\n"}, {2, "{\"approved\":\"yes\"}\n"},
                                              {3, "{\"approved\":1}\n"},    {4, "\n"},
                                              {5, "<close>"}};
  ScriptedListener listener({});
  listener.choose_by([&](const std::string& line) {
    auto request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_object() && request["input"].is_object() && request["input"].contains("call"))
      return replies.at(request["input"]["call"].get<int>());
    return std::string("  {\"approved\":true}  \n");  // the call without input
  });
  auto input_of = [](int id) {
    return nlohmann::json{{"command", "curl https://example.com"}, {"n", {1, 2.5, nullptr, "\u00e9"}}, {"call", id}};
  };
  auto s = serve({call(1, "approve", {{"tool_name", "Bash"}, {"input", input_of(1)}, {"tool_use_id", "toolu_1"}}),
                  call(2, "approve", {{"tool_name", "Bash"}, {"input", input_of(2)}}),
                  call(3, "approve", {{"tool_name", "Bash"}, {"input", input_of(3)}}),
                  call(4, "approve", {{"tool_name", "Bash"}, {"input", input_of(4)}}),
                  call(5, "approve", {{"tool_name", "Bash"}, {"input", input_of(5)}}),
                  call(6, "approve", {{"tool_name", "WebFetch"}})},
                 endpoint(listener.port()));
  EXPECT_EQ(s.process.exit_code, 0) << s.process.err;
  auto allow = nlohmann::json::parse(decision(s.by_id[1]));
  EXPECT_EQ(allow["behavior"], "allow");
  EXPECT_EQ(allow["updatedInput"], input_of(1));
  for (int id : {2, 3, 4, 5}) EXPECT_EQ(decision(s.by_id[id]), kDeny) << id;
  EXPECT_EQ(decision(s.by_id[6]), R"({"behavior":"allow","updatedInput":null})");

  const auto lines = listener.lines();
  ASSERT_EQ(lines.size(), 6u);
  std::map<std::string, nlohmann::json> sent;  // by the reply each line got
  for (const auto& line : lines) {
    auto request = nlohmann::json::parse(line);
    sent[request["input"].is_null() ? "none" : std::to_string(request["input"]["call"].get<int>())] = request;
    if (request["input"].is_object() && request["input"]["call"] == 1)
      EXPECT_EQ(line.find("toolu_1"), std::string::npos) << "the tool use id stays with Claude Code";
  }
  EXPECT_EQ(sent["1"], (nlohmann::json{{"token", kToken}, {"tool_name", "Bash"}, {"input", input_of(1)}}));
  EXPECT_EQ(sent["none"], (nlohmann::json{{"token", kToken}, {"tool_name", "WebFetch"}, {"input", nullptr}}));
  EXPECT_EQ(s.process.out.find(kToken), std::string::npos);
  EXPECT_EQ(s.process.err, "");
}

TEST_F(ApproveServe, WithoutAUsableEndpointEveryCallIsDeniedWithoutAConnection) {
  ScriptedListener listener({"{\"approved\":true}\n", "{\"approved\":true}\n", "{\"approved\":true}\n"});
  const std::string port = std::to_string(listener.port());
  const Env envs[] = {
      {{"ORVALO_APPROVAL_PORT", port}, {"ORVALO_APPROVAL_TOKEN", std::nullopt}},
      {{"ORVALO_APPROVAL_PORT", port}, {"ORVALO_APPROVAL_TOKEN", ""}},
      {{"ORVALO_APPROVAL_PORT", std::nullopt}, {"ORVALO_APPROVAL_TOKEN", kToken}},
      {{"ORVALO_APPROVAL_PORT", "70000"}, {"ORVALO_APPROVAL_TOKEN", kToken}},
      {{"ORVALO_APPROVAL_PORT", port + "x"}, {"ORVALO_APPROVAL_TOKEN", kToken}},
      {{"ORVALO_APPROVAL_PORT", "-" + port}, {"ORVALO_APPROVAL_TOKEN", kToken}},
  };
  for (const auto& env : envs) {
    auto s = serve({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
                    call(2, "approve", {{"tool_name", "Bash"}, {"input", {{"command", "ls"}}}})},
                   env);
    EXPECT_EQ(s.process.exit_code, 0);
    EXPECT_EQ(s.by_id[1]["result"]["tools"].size(), 1u);
    EXPECT_EQ(decision(s.by_id[2]), kDeny);
  }
  EXPECT_EQ(listener.connections(), 0);
  // With a leading "+" the port is read, and the listener is asked.
  auto s = serve({call(1, "approve", {{"tool_name", "Bash"}, {"input", {{"command", "ls"}}}})},
                 {{"ORVALO_APPROVAL_PORT", "+" + port}, {"ORVALO_APPROVAL_TOKEN", kToken}});
  EXPECT_EQ(nlohmann::json::parse(decision(s.by_id[1]))["behavior"], "allow");
  EXPECT_EQ(listener.connections(), 1);
}

TEST_F(ApproveServe, AppNotRunningIsADeny) {
  std::uint16_t closed_port = 0;
  {
    ScriptedListener gone({});
    closed_port = gone.port();
  }
  auto s = serve({call(1, "approve", {{"tool_name", "Bash"}, {"input", {{"command", "ls"}}}})}, endpoint(closed_port));
  EXPECT_EQ(decision(s.by_id[1]), kDeny);
  EXPECT_EQ(s.process.err, "");
}

TEST_F(ApproveServe, BadCallsGetInvalidParameters) {
  ScriptedListener listener({"{\"approved\":true}\n"});
  auto s = serve({call(1, "approve", {{"input", {{"command", "ls"}}}}), call(2, "approve_all", {{"tool_name", "Bash"}}),
                  call(3, "approve", {{"tool_name", 5}})},
                 endpoint(listener.port()));
  EXPECT_EQ(s.process.exit_code, 0);
  EXPECT_EQ(s.by_id[1]["error"]["code"], -32602);
  EXPECT_TRUE(s.by_id[1]["error"]["message"].get<std::string>().starts_with("failed to deserialize parameters: "))
      << s.by_id[1].dump();
  EXPECT_EQ(s.by_id[2]["error"]["code"], -32602);
  EXPECT_EQ(s.by_id[2]["error"]["message"], "tool not found");
  EXPECT_EQ(s.by_id[3]["error"]["code"], -32602);
  EXPECT_EQ(listener.connections(), 0);
}

TEST_F(ApproveServe, ExitStatusFollowsTheHandshake) {
  auto done = serve({}, {});
  EXPECT_EQ(done.process.exit_code, 0) << "input closed after the handshake";
  EXPECT_EQ(done.process.err, "");
  auto never = serve({}, {}, /*handshake=*/false);
  EXPECT_EQ(never.process.exit_code, 1);
  EXPECT_TRUE(never.process.err.starts_with("approval serve failed: ")) << never.process.err;
  EXPECT_EQ(never.process.out, "");
}

// A listener that keeps every request waiting (as a person who has not answered yet) until the
// test answers them all.
class HoldingListener {
 public:
  HoldingListener() : listener_({}) {
    listener_.choose_by([this](const std::string& line) { return hold(line); });
  }
  ~HoldingListener() { answer_all("{\"approved\":false}\n"); }
  std::uint16_t port() const { return listener_.port(); }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void answer_all(const std::string& reply) {
    {
      std::lock_guard lock(mutex_);
      reply_ = reply;
    }
    changed_.notify_all();
  }

 private:
  // Runs on the listener's thread, which serves one connection at a time: a call held here keeps
  // every later connection waiting in the backlog, accepted but unread, as the first one is.
  std::string hold(const std::string&) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.wait(lock, [&] { return reply_.has_value(); });
    --waiting_;
    return *reply_;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  std::optional<std::string> reply_;
  ScriptedListener listener_;  // last: its thread stops before the members it uses go
};

// The approval server as Claude Code runs it: standard input kept open, answers read as they come.
class LiveServer {
 public:
  explicit LiveServer(std::uint16_t port) {
    auto child = agent_cli::ChildProcess::spawn(
        {.program = orvalo::testing::orvalo_binary().string(),
         .args = {"--approve-serve"},
         .environment = {{"ORVALO_APPROVAL_PORT", std::to_string(port)}, {"ORVALO_APPROVAL_TOKEN", kToken}},
         .stdin_mode = agent_cli::Stdio::Pipe});
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child) return;
    child_.emplace(std::move(*child));
    in_ = child_->take_stdin();
    reader_ = std::make_unique<agent_cli::PipeReader>(child_->take_stdout(), [this](std::string_view piece) {
      std::lock_guard lock(mutex_);
      out_.append(piece);
      return true;
    });
  }
  ~LiveServer() {
    in_.reset();
    if (child_) child_->kill_and_reap();
  }
  void send(const std::string& line) {
    const std::string bytes = line + "\n";
    ASSERT_EQ(::write(in_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The answers so far, by id.
  std::map<int, nlohmann::json> answers() {
    std::lock_guard lock(mutex_);
    std::map<int, nlohmann::json> by_id;
    std::size_t start = 0;
    for (std::size_t nl; (nl = out_.find('\n', start)) != std::string::npos; start = nl + 1) {
      auto v = nlohmann::json::parse(out_.substr(start, nl - start), nullptr, false);
      if (v.is_object() && v.contains("id") && v["id"].is_number_integer()) by_id[v["id"].get<int>()] = v;
    }
    return by_id;
  }

 private:
  std::optional<agent_cli::ChildProcess> child_;
  agent_cli::UniqueFd in_;
  std::mutex mutex_;
  std::string out_;
  std::unique_ptr<agent_cli::PipeReader> reader_;  // last: stopped before `out_` goes
};

TEST_F(ApproveServe, OverlappingCallsAreAnsweredIndependently) {
  HoldingListener listener;
  LiveServer server(listener.port());
  server.send(kInit);
  server.send(kInitialized);
  server.send(call(1, "approve", {{"tool_name", "Bash"}, {"input", {{"command", "curl https://a.example"}}}}));
  server.send(call(2, "approve", {{"tool_name", "Bash"}, {"input", {{"command", "curl https://b.example"}}}}));
  server.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  // The ping is answered while both approvals still wait for the person.
  EXPECT_TRUE(orvalo::testing::eventually([&] { return server.answers().contains(3); }))
      << "a ping waited behind an approval";
  EXPECT_EQ(server.answers()[3]["result"], nlohmann::json::object());
  EXPECT_TRUE(orvalo::testing::eventually([&] { return listener.waiting() == 1; }));
  EXPECT_FALSE(server.answers().contains(1));
  EXPECT_FALSE(server.answers().contains(2));
  listener.answer_all("{\"approved\":true}\n");
  EXPECT_TRUE(orvalo::testing::eventually([&] {
    auto a = server.answers();
    return a.contains(1) && a.contains(2);
  }));
  for (int id : {1, 2}) EXPECT_EQ(nlohmann::json::parse(decision(server.answers()[id]))["behavior"], "allow") << id;
}

}  // namespace
}  // namespace orvalo::approval_bridge
