// The five MCP client commands through the dispatcher, with the settings in a temporary data
// folder: storing the server list (its environment values sealed on disk), connecting the
// reference servers and the scripted Python server, listing, calling and disconnecting.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "accounts/active_account.h"
#include "commands/command_harness.h"
#include "logging/log.h"
#include "managers/mcp/manager.h"
#include "platform/credential_store_fake.h"
#include "settings/migrations.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A Python script among the shared fixtures. It answers the tools the tests call by name, such as
// `arguments`, which reports what arguments reached it.
fs::path fake_server() { return testing::fixtures_dir() / "mcp_client" / "fake_mcp_server.py"; }
// The packages sit beside the fixtures folder, not in it, hence parent_path(). They have to be
// installed first, which the reference test asserts before it uses them.
fs::path node_servers() {
  return testing::fixtures_dir().parent_path() / "mcp_server" / "sdk_client" / "node_modules" / "@modelcontextprotocol";
}

// Holds the three keys a plain record needs. Left out, `enabled` is stored as true,
// `auto_detected` as false and the environment as empty; a test that wants other values adds the
// keys to the returned object.
json fake(const std::string& name) {
  return {{"name", name}, {"command", "/usr/bin/python3"}, {"args", {fake_server().string()}}};
}

// Every file below `dir` that holds `text`.
std::vector<fs::path> files_holding(const fs::path& dir, const std::string& text) {
  std::vector<fs::path> out;
  // Built without an error code, so a missing or unreadable folder throws and fails the test. An
  // empty result therefore means the files were searched and none held the text.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && testing::read_file(entry.path()).find(text) != std::string::npos)
      out.push_back(entry.path());
  return out;
}

// Each test gets its own data folder, manager and dispatcher, while the settings and secrets state
// is shared by the whole process and has to be reset around it.
class McpCommandsTest : public ::testing::Test {
 protected:
  // The members are built before this runs, so the stores are reset with the temporary folder
  // already in place. The fake credential store keeps the sealing of values away from the
  // desktop's real keyring.
  void SetUp() override {
    settings::reset_stores_for_tests();
    settings::reset_migration_flags_for_tests();
    settings_secrets::reset_for_tests();
    settings_secrets::set_credential_store(std::make_shared<platform::FakeCredentialStore>());
    accounts::set_active_account(accounts::ActiveAccountContext{"a1", false});
  }
  // Runs before the members are destroyed, so the process-wide state is dropped while the
  // temporary folder still exists and the next test starts without it.
  void TearDown() override {
    settings_secrets::set_credential_store(nullptr);
    settings_secrets::reset_for_tests();
    settings::reset_stores_for_tests();
  }
  // Not part of SetUp, because one test needs the dispatcher without a manager. The fixture keeps
  // its own pointer to the same manager, so a test can ask it for process ids that no command
  // returns.
  void with_manager() { harness_.state.manage(mcp_); }

  // Declared first, so it is built before the manager and the harness and destroyed after them;
  // both live wholly inside the temporary environment.
  testing::TempEnv env_;
  logging::LogCapture logs_;
  std::shared_ptr<managers::mcp::McpManager> mcp_ = std::make_shared<managers::mcp::McpManager>();
  harness::CommandHarness harness_;
};

TEST_F(McpCommandsTest, WithoutTheManagerOnlyTheListCanBeStored) {
  // The arguments are well formed for each command, so the error can only come from the absent
  // manager and not from argument parsing.
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"connect_mcp_servers", json::object()},
           {"get_mcp_servers_info", json::object()},
           {"disconnect_mcp_server", {{"name", "x"}}},
           {"call_mcp_tool", {{"serverName", "x"}, {"toolName", "y"}}}})
    EXPECT_EQ(harness_.error(name, args), "MCP manager not initialized") << name;
  EXPECT_EQ(harness_.ok("update_mcp_servers", {{"servers", json::array({fake("a")})}}), json());
  EXPECT_EQ(settings::get_settings().mcp_servers.size(), 1u);
}

TEST_F(McpCommandsTest, TheListIsStoredAsGivenWithItsEnvironmentSealedAndConnectionsUntouched) {
  with_manager();
  ASSERT_EQ(harness_.ok("update_mcp_servers", {{"servers", json::array({fake("live")})}}), json());
  ASSERT_EQ(harness_.ok("connect_mcp_servers"), json());
  const auto pid = mcp_->server_pid("live");
  // Asserted, not expected, because the pid is dereferenced further down.
  ASSERT_TRUE(pid);

  // Both records share the name "dup" and differ in everything else: the list is kept in order and
  // duplicates are not merged.
  json first = fake("dup");
  first["env"] = {{"API_TOKEN", "sk-live-5f2a9c"}};
  json second = {{"name", "dup"}, {"command", "uvx"}, {"args", {"tool"}}, {"enabled", false}, {"auto_detected", true}};
  ASSERT_EQ(harness_.ok("update_mcp_servers", {{"servers", json::array({first, second})}}), json());

  const auto stored = settings::get_settings().mcp_servers;
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], (settings::McpServerConfig{"dup", "/usr/bin/python3", {fake_server().string()},
                                                  {{"API_TOKEN", "sk-live-5f2a9c"}}, true, false}));
  EXPECT_EQ(stored[1], (settings::McpServerConfig{"dup", "uvx", {"tool"}, {}, false, true}));
  // Checked after the comparison above: the settings in memory hold the value in clear, the files
  // below the data folder do not.
  EXPECT_TRUE(files_holding(env_.data_home(), "sk-live-5f2a9c").empty());
  EXPECT_FALSE(files_holding(env_.data_home(), "API_TOKEN").empty());  // the name stays, its value is sealed
  // Reading the settings through the command gives the value back in clear, so the page can show
  // and send back the same list.
  EXPECT_EQ(harness_.ok("get_app_settings")["mcp_servers"][0]["env"]["API_TOKEN"], "sk-live-5f2a9c");

  // The running connection is the one started before the update.
  EXPECT_EQ(mcp_->server_pid("live"), pid);
  // Signal 0 delivers nothing and only tests that the process exists.
  EXPECT_EQ(::kill(*pid, 0), 0);

  // An argument that is no list of server records stores nothing.
  EXPECT_NE(harness_.error("update_mcp_servers", {{"servers", json::array({{{"command", "x"}}})}}).find("invalid args `servers`"),
            std::string::npos);
  EXPECT_EQ(settings::get_settings().mcp_servers.size(), 2u);
}

TEST_F(McpCommandsTest, ReferenceServersThroughTheCommands) {
  ASSERT_TRUE(fs::exists(node_servers() / "server-memory")) << "the reference servers are not installed: run scripts/setup";
  with_manager();
  // The memory server's graph file is placed under the temporary root, so each run starts with an
  // empty graph.
  const json servers = json::array(
      {{{"name", "memory"},
        {"command", "node"},
        {"args", {(node_servers() / "server-memory" / "dist" / "index.js").string()}},
        {"env", {{"MEMORY_FILE_PATH", (env_.root() / "memory.jsonl").string()}}}},
       {{"name", "everything"},
        {"command", "node"},
        {"args", {(node_servers() / "server-everything" / "dist" / "index.js").string(), "stdio"}}},
       fake("fake")});
  ASSERT_EQ(harness_.ok("update_mcp_servers", {{"servers", servers}}), json());
  // Three servers are stored but none is connected yet: the info lists connections, not the stored
  // list.
  EXPECT_EQ(harness_.ok("get_mcp_servers_info"), json::array());
  ASSERT_EQ(harness_.ok("connect_mcp_servers"), json());

  const json info = harness_.ok("get_mcp_servers_info");
  ASSERT_EQ(info.size(), 3u) << info.dump();
  // Keeps the order in which the tools are reported, so the comparisons below pin the order as
  // well as the names.
  auto tool_names = [&](std::size_t i) {
    std::vector<std::string> out;
    for (const auto& t : info[i]["tools"]) out.push_back(t["name"]);
    return out;
  };
  // The servers come back in name order, not in the order stored: "memory" was given first and is
  // found at index 2, after "everything" and "fake".
  EXPECT_EQ(info[0]["name"], "everything");
  EXPECT_EQ(info[0]["connected"], true);
  EXPECT_EQ(tool_names(0), (std::vector<std::string>{"echo", "get-annotated-message", "get-env", "get-resource-links",
                                                     "get-resource-reference", "get-structured-content", "get-sum",
                                                     "get-tiny-image", "gzip-file-as-resource", "toggle-simulated-logging",
                                                     "toggle-subscriber-updates", "trigger-long-running-operation",
                                                     "simulate-research-query"}));
  EXPECT_EQ(info[2]["name"], "memory");
  EXPECT_EQ(tool_names(2), (std::vector<std::string>{"create_entities", "create_relations", "add_observations",
                                                     "delete_entities", "delete_observations", "delete_relations",
                                                     "read_graph", "search_nodes", "open_nodes"}));
  EXPECT_EQ(info[0]["tools"][0].size(), 2u);  // name and description only

  EXPECT_EQ(harness_.ok("call_mcp_tool", {{"serverName", "everything"}, {"toolName", "echo"},
                                          {"argumentsJson", R"({"message":"spoken words"})"}}),
            json::parse(R"({"server_name":"everything","tool_name":"echo","success":true,"content":"Echo: spoken words"})"));

  // One call writes and the next reads it back, which shows that both reach the same server with
  // its data kept between calls.
  const json created = harness_.ok(
      "call_mcp_tool", {{"serverName", "memory"}, {"toolName", "create_entities"},
                        {"argumentsJson", R"({"entities":[{"name":"Ana","entityType":"person","observations":["runs the launch"]}]})"}});
  EXPECT_EQ(created["success"], true) << created.dump();
  const json graph = harness_.ok("call_mcp_tool", {{"serverName", "memory"}, {"toolName", "read_graph"}});
  EXPECT_EQ(graph["success"], true);
  EXPECT_NE(graph["content"].get<std::string>().find("runs the launch"), std::string::npos) << graph.dump();

  // Arguments that are no JSON object: the tool is called without any.
  for (const json& given : {json("[1,2]"), json("42"), json("not json {"), json(nullptr)}) {
    // `argumentsJson` is a string that itself holds JSON. The cases are an array, a number, broken
    // text and a null in place of the string; each still gets a normal answer, not an error.
    json args = {{"serverName", "fake"}, {"toolName", "arguments"}, {"argumentsJson", given}};
    EXPECT_EQ(harness_.ok("call_mcp_tool", args)["content"], "absent") << given;
  }
  EXPECT_EQ(harness_.ok("call_mcp_tool", {{"serverName", "fake"}, {"toolName", "arguments"}})["content"], "absent");
  // The space after the colon was not in the text sent, so the answer is the server's own print of
  // the object it received.
  EXPECT_EQ(harness_.ok("call_mcp_tool", {{"serverName", "fake"}, {"toolName", "arguments"}, {"argumentsJson", R"({"k":1})"}})["content"],
            R"({"k": 1})");

  EXPECT_EQ(harness_.error("call_mcp_tool", {{"serverName", "nobody"}, {"toolName", "echo"}}), "MCP server 'nobody' not connected");
  // Disconnecting a name that is not connected succeeds like a real disconnect, unlike calling a
  // tool on it, which is an error.
  EXPECT_EQ(harness_.ok("disconnect_mcp_server", {{"name", "nobody"}}), json());
  EXPECT_EQ(harness_.ok("disconnect_mcp_server", {{"name", "memory"}}), json());
  EXPECT_EQ(harness_.ok("get_mcp_servers_info").size(), 2u);
  EXPECT_EQ(harness_.error("call_mcp_tool", {{"serverName", "memory"}, {"toolName", "read_graph"}}),
            "MCP server 'memory' not connected");
}

}  // namespace
}  // namespace orvalo::commands
