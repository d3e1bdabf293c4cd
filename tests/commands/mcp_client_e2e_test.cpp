// The real `orvalo` (headless, test hooks) as an MCP client: the scripted Python server is stored
// with `update_mcp_servers`, connected, listed and called through the commands, and the child
// it started (one that ignores SIGTERM and its closed input) is gone once the instance has quit.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every file below `dir` that holds `text`.
std::vector<fs::path> files_holding(const fs::path& dir, const std::string& text) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && read_file(it->path()).find(text) != std::string::npos) out.push_back(it->path());
  return out;
}

TEST(McpClientE2e, StoredServerConnectsListsAnswersAndEndsWithTheInstance) {
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  const fs::path pid_file = env.root() / "server.pid";
  const std::string token = "tok-e2e-4b7d1";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  const json server = {{"name", "scripted"},
                       {"command", "/usr/bin/python3"},
                       {"args", {(fixtures_dir() / "mcp_client" / "fake_mcp_server.py").string(), "--ignore-term",
                                 "--pid-file", pid_file.string()}},
                       {"env", {{"FAKE_SERVICE_TOKEN", token}}}};
  ASSERT_TRUE(invoke_test_hook(app, record, "update_mcp_servers?" + json{{"servers", {server}}}.dump(), "ok null"));
  ASSERT_TRUE(invoke_test_hook(app, record, "connect_mcp_servers", "ok null")) << app.log();
  ASSERT_TRUE(invoke_test_hook(app, record, "get_mcp_servers_info",
                               R"(ok [{"name":"scripted","connected":true,"tools":[{"name":"echo","description":"Echoes the message back"},)"))
      << app.log();
  ASSERT_TRUE(invoke_test_hook(
      app, record,
      "call_mcp_tool?" + json{{"serverName", "scripted"}, {"toolName", "echo"}, {"argumentsJson", R"({"message":"from the binary"})"}}.dump(),
      R"(ok {"server_name":"scripted","tool_name":"echo","success":true,"content":"Echo: from the binary"})"));
  // The child got the stored value in clear, while no file of ours holds it.
  ASSERT_TRUE(invoke_test_hook(
      app, record,
      "call_mcp_tool?" + json{{"serverName", "scripted"}, {"toolName", "env"}, {"argumentsJson", R"({"name":"FAKE_SERVICE_TOKEN"})"}}.dump(),
      R"(ok {"server_name":"scripted","tool_name":"env","success":true,"content":")" + token + "\"}"));
  EXPECT_TRUE(files_holding(app.data_dir(), token).empty());
  EXPECT_EQ(app.log_count("Connecting to MCP server 'scripted': /usr/bin/python3 [4 arguments]"), 1u) << app.log();
  EXPECT_EQ(app.log_count("--pid-file"), 0u);

  const std::string pid_text = read_file(pid_file);
  ASSERT_FALSE(pid_text.empty());
  const pid_t child = std::stoi(pid_text);
  ASSERT_EQ(::kill(child, 0), 0);
  // Ending the server takes the exit path at least 2.5 s (closed input, then SIGTERM, then SIGKILL);
  // a loaded machine must not cut it short, or the instance is killed before it ends its child.
  app.stop(std::chrono::seconds(60));
  const bool gone = eventually([&] { return ::kill(child, 0) != 0; }, std::chrono::seconds(10));
  if (!gone) ::kill(child, SIGKILL);
  EXPECT_TRUE(gone) << "the MCP server outlived the instance\n" << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

}  // namespace
}  // namespace orvalo::testing
