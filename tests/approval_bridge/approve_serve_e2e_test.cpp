// `orvalo --approve-serve` as Claude Code starts it: the built executable, MCP on its standard
// input and output, the approval listener's port and token in its environment.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "approval_bridge/scripted_listener.h"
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
  ScriptedListener listener({"{\"approved\":true}\n", "{\"approved\":\"yes\"}\n", "{\"approved\":1}\n", "\n",
                             "<close>", "  {\"approved\":true}  \n"});
  const nlohmann::json input = {{"command", "curl https://example.com"}, {"n", {1, 2.5, nullptr, "\u00e9"}}};
  auto s = serve({call(1, "approve", {{"tool_name", "Bash"}, {"input", input}, {"tool_use_id", "toolu_1"}}),
                  call(2, "approve", {{"tool_name", "Bash"}, {"input", input}}),
                  call(3, "approve", {{"tool_name", "Bash"}, {"input", input}}),
                  call(4, "approve", {{"tool_name", "Bash"}, {"input", input}}),
                  call(5, "approve", {{"tool_name", "Bash"}, {"input", input}}),
                  call(6, "approve", {{"tool_name", "WebFetch"}})},
                 endpoint(listener.port()));
  EXPECT_EQ(s.process.exit_code, 0) << s.process.err;
  auto allow = nlohmann::json::parse(decision(s.by_id[1]));
  EXPECT_EQ(allow["behavior"], "allow");
  EXPECT_EQ(allow["updatedInput"], input);
  for (int id : {2, 3, 4, 5}) EXPECT_EQ(decision(s.by_id[id]), kDeny) << id;
  EXPECT_EQ(decision(s.by_id[6]), R"({"behavior":"allow","updatedInput":null})");

  const auto lines = listener.lines();
  ASSERT_EQ(lines.size(), 6u);
  auto first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(first, (nlohmann::json{{"token", kToken}, {"tool_name", "Bash"}, {"input", input}}));
  EXPECT_EQ(lines[0].find("toolu_1"), std::string::npos) << "the tool use id stays with Claude Code";
  EXPECT_EQ(nlohmann::json::parse(lines[5]), (nlohmann::json{{"token", kToken}, {"tool_name", "WebFetch"}, {"input", nullptr}}));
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

}  // namespace
}  // namespace orvalo::approval_bridge
