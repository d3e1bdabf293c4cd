// Quick Ask's MCP tools against the reference servers that scripts/setup installs (memory and
// everything, under Node): their definitions as the model sees them, calls reaching tools whose
// own names hold "_" or "-", and the user's say over tools that may change something, with the
// decisions read back from the audit log.
#include "quick_ask/tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/paths.h"
#include "core/scoped_replacement.h"
#include "history/history_fixture.h"
#include "logging/log.h"
#include "managers/mcp/manager.h"
#include "shell/app.h"
#include "support/test_data.h"
#include "headless_app.h"

namespace orvalo::quick_ask {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path node_servers() {
  return orvalo::testing::fixtures_dir().parent_path() / "mcp_server" / "sdk_client" / "node_modules" / "@modelcontextprotocol";
}

class QuickAskMcpTools : public ::testing::Test {
 protected:
  orvalo::testing::TempEnv env;
  std::unique_ptr<shell::App> app = testing::headless_app({"recording_overlay"});
  std::shared_ptr<managers::mcp::McpManager> mcp = std::make_shared<managers::mcp::McpManager>();
  std::shared_ptr<orvalo::testing::MemorySettings> settings = std::make_shared<orvalo::testing::MemorySettings>();
  std::vector<std::string> prompts;
  bool approve = true;
  std::optional<core::ScopedReplacement<ToolCallSeams>> seams;
  logging::LogCapture log;

  void SetUp() override {
    ASSERT_TRUE(app);
    auto data = core::app_support_dir();
    ASSERT_TRUE(data);
    fs::create_directories(*data);  // where the audit log goes without an account
    ASSERT_TRUE(fs::exists(node_servers() / "server-memory")) << "the reference servers are not installed: run scripts/setup";
    const settings::McpServerConfig memory{
        "memory", "node", {(node_servers() / "server-memory" / "dist" / "index.js").string()},
        {{"MEMORY_FILE_PATH", (env.root() / "memory.jsonl").string()}}, true, false};
    const settings::McpServerConfig everything{
        "everything", "node", {(node_servers() / "server-everything" / "dist" / "index.js").string(), "stdio"}, {}, true, false};
    mcp->connect_all({memory, everything});
    app->manage(mcp);
    ToolCallSeams s;
    s.ask = [this](shell::App&, std::string primary, std::string secondary, bool) {
      prompts.push_back(primary + " | " + secondary);
      return approve;
    };
    s.settings = settings;
    seams.emplace(tool_call_seams(), std::move(s));
  }

  json call(const std::string& name, const json& arguments, const AdvertisedTools& advertised) {
    json c = {{"id", "c1"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
    return run_quick_ask_tool_call(*app, c, advertised).content;
  }
  // The audit records, oldest first.
  std::vector<json> audit() {
    std::vector<json> out;
    for (const auto& entry : fs::recursive_directory_iterator(env.root())) {
      if (entry.path().filename() != "audit.log.jsonl") continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    }
    return out;
  }
  std::vector<std::string> decisions() {
    std::vector<std::string> out;
    for (const auto& r : audit()) out.push_back(r["tool"].get<std::string>() + " " + r["decision"].get<std::string>());
    return out;
  }
  bool graph_holds(const std::string& entity, const AdvertisedTools& advertised) {
    return call("memory__read_graph", json::object(), advertised).get<std::string>().find(entity) != std::string::npos;
  }
};

TEST_F(QuickAskMcpTools, DefinitionsFollowTheBuiltInsServerByServer) {
  const auto list = quick_ask_tool_list(*app);
  ASSERT_EQ(list.definitions.size(), 7u + 13u + 9u);
  EXPECT_EQ(list.definitions[6]["function"]["name"], "open_app");
  EXPECT_EQ(list.definitions[7]["function"]["name"].get<std::string>().substr(0, 12), "everything__");
  const auto server_tools = mcp->server_tools("memory");
  const auto& create = list.definitions[7 + 13];
  EXPECT_EQ(create["type"], "function");
  EXPECT_EQ(create["function"]["name"], "memory__create_entities");
  EXPECT_EQ(create["function"]["description"], server_tools[0].description);
  EXPECT_EQ(json(create["function"]["parameters"]), *server_tools[0].input_schema);
  EXPECT_EQ(list.advertised.at("memory__create_entities"), (AdvertisedTool{"memory", "create_entities", false}));
  EXPECT_EQ(list.advertised.at("memory__read_graph"), (AdvertisedTool{"memory", "read_graph", true}));
  EXPECT_EQ(list.advertised.at("everything__get_sum"), (AdvertisedTool{"everything", "get-sum", true}));
  for (const auto& d : list.definitions) {
    const std::string name = d["function"]["name"];
    EXPECT_LE(name.size(), kMaxToolNameBytes);
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"), std::string::npos);
  }
}

TEST_F(QuickAskMcpTools, NamesWithUnderscoresAndDashesReachTheirToolsThroughTheTurnsMap) {
  const auto list = quick_ask_tool_list(*app);
  EXPECT_NE(call("everything__get_sum", {{"a", 2}, {"b", 3}}, list.advertised).get<std::string>().find('5'), std::string::npos);
  const json entities = {{"entities", json::array({{{"name", "Oslo trip"}, {"entityType", "plan"}, {"observations", json::array()}}})}};
  const std::string created = call("memory__create_entities", entities, list.advertised);
  EXPECT_NE(created.find("Oslo trip"), std::string::npos) << created;
  EXPECT_TRUE(graph_holds("Oslo trip", list.advertised));
  EXPECT_TRUE(log.contains("Quick Ask MCP tool memory__create_entities: ok"));
  // Without the map every "_" turns into "-", and the tool cannot be found.
  const std::string unmapped = call("memory__create_entities", entities, {});
  EXPECT_TRUE(unmapped.starts_with("Tool error: ") || unmapped.find("not found") != std::string::npos) << unmapped;
}

TEST_F(QuickAskMcpTools, TheUserDecidesAboutToolsThatMayChangeSomething) {
  const auto list = quick_ask_tool_list(*app);
  const json one = {{"entities", json::array({{{"name", "Rejected"}, {"entityType", "t"}, {"observations", json::array()}}})}};
  const json two = {{"entities", json::array({{{"name", "Approved"}, {"entityType", "t"}, {"observations", json::array()}}})}};

  // Remembering off: every call asks.
  auto s = settings->get_settings();
  s.agent_remember_approvals = false;
  settings->write_settings(s);
  approve = false;
  EXPECT_EQ(call("memory__create_entities", one, list.advertised), std::string(kDeclinedToolCall));
  EXPECT_FALSE(graph_holds("Rejected", list.advertised)) << "a declined tool is not called";
  approve = true;
  EXPECT_NE(call("memory__create_entities", two, list.advertised).get<std::string>().find("Approved"), std::string::npos);
  EXPECT_TRUE(graph_holds("Approved", list.advertised));
  ASSERT_EQ(prompts.size(), 2u) << "read_graph is read-only and asks nothing";
  EXPECT_TRUE(prompts[0].starts_with("create_entities (memory) | {\"entities\":")) << prompts[0];
  EXPECT_TRUE(settings->get_settings().agent_allowed_requests.empty()) << "nothing remembered while remembering is off";

  // Remembering on: one Allow, then the same tool runs without asking.
  s = settings->get_settings();
  s.agent_remember_approvals = true;
  settings->write_settings(s);
  EXPECT_NE(call("memory__create_entities", two, list.advertised), std::string(kDeclinedToolCall));
  EXPECT_EQ(settings->get_settings().agent_allowed_requests, std::vector<std::string>{"mcp:memory__create_entities"});
  approve = false;  // would refuse, but is not asked
  call("memory__create_entities", one, list.advertised);
  EXPECT_EQ(prompts.size(), 3u);
  EXPECT_TRUE(graph_holds("Rejected", list.advertised));

  EXPECT_EQ(decisions(), (std::vector<std::string>{
                             "memory__create_entities user_rejected", "memory__read_graph allowed",
                             "memory__create_entities user_confirmed", "memory__read_graph allowed",
                             "memory__create_entities user_confirmed", "memory__create_entities allowed",
                             "memory__read_graph allowed"}));
  EXPECT_EQ(audit().front()["args"], one) << "the audit keeps the arguments";
}

}  // namespace
}  // namespace orvalo::quick_ask
