// The real `orvalo` (headless, test hooks) as an MCP client: the scripted Python server is stored
// with `update_mcp_servers`, connected, listed and called through the commands, and the child
// it started (one that ignores SIGTERM and its closed input) is gone once the instance has quit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/paths.h"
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
  // Ending the server takes the exit path about a second (closed input, then SIGTERM, then SIGKILL);
  // a loaded machine must not cut it short, or the instance is killed before it ends its child.
  app.stop(std::chrono::seconds(60));
  const bool gone = eventually([&] { return ::kill(child, 0) != 0; }, std::chrono::seconds(10));
  if (!gone) ::kill(child, SIGKILL);
  EXPECT_TRUE(gone) << "the MCP server outlived the instance\n" << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

// Whether something answers at the Unix socket `path`.
bool answers(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Whether `pid` runs: it exists and is not a zombie.
bool running(pid_t pid) {
  const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

TEST(McpClientE2e, QuitDuringAHungCallEndsEveryServerAndALaunchMeanwhileStartsOnceItHasGone) {
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  const fs::path pid_file = env.root() / "server.pid", child_file = env.root() / "server.child";
  // The call's limit is far beyond the test: only the exit can end it.
  OrvaloInstance app(env, headless_with_hooks(record, {{"ORVALO_MCP_CALL_TIMEOUT_MS", "600000"}}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  // A server that ignores SIGTERM and its closed input, with a process of its own group.
  const json server = {{"name", "stuck"},
                       {"command", "/usr/bin/python3"},
                       {"args", {(fixtures_dir() / "mcp_client" / "fake_mcp_server.py").string(), "--ignore-term",
                                 "--pid-file", pid_file.string(), "--grandchild", child_file.string()}}};
  ASSERT_TRUE(invoke_test_hook(app, record, "update_mcp_servers?" + json{{"servers", {server}}}.dump(), "ok null"));
  ASSERT_TRUE(invoke_test_hook(app, record, "connect_mcp_servers", "ok null")) << app.log();
  const pid_t child = std::stoi(read_file(pid_file));
  ASSERT_TRUE(eventually([&] { return !read_file(child_file).empty(); }));
  const pid_t grandchild = std::stoi(read_file(child_file));

  // The call never answers; the user quits while it waits.
  ASSERT_EQ(app.second_launch({"orvalo://test-hook/invoke/call_mcp_tool?" +
                               json{{"serverName", "stuck"}, {"toolName", "hang"}}.dump()})
                .exit_code,
            0);
  ASSERT_TRUE(eventually([&] { return app.log_count("Calling MCP tool 'hang' on server 'stuck'") == 1; })) << app.log();
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return app.log_count("Quitting: second launches are no longer taken") == 1; })) << app.log();

  // A launch while the first instance quits: it must not hand its arguments to an instance that
  // is going away. It either starts once the first has gone or says the first is still quitting.
  const fs::path record2 = env.root() / "record2.txt";
  OrvaloInstance again(env, headless_with_hooks(record2));
  ASSERT_TRUE(again.start());

  ASSERT_TRUE(app.wait_for_exit(std::chrono::seconds(60))) << "the quit waits for the call\n" << app.log();
  EXPECT_TRUE(eventually([&] { return !running(child) && !running(grandchild); }, std::chrono::seconds(10)))
      << "the MCP server or what it started outlived the instance";

  // Both instances write the same log; the second's start shows as a second "Opening main window".
  const auto socket = core::handoff_socket_path();
  ASSERT_TRUE(socket);
  bool started = false;
  ASSERT_TRUE(eventually(
      [&] {
        if (again.wait_for_exit(std::chrono::milliseconds(0))) return true;
        started = app.log_count("Opening main window") >= 2 && answers(*socket);
        return started;
      },
      std::chrono::seconds(60)))
      << again.output() << app.log();
  if (started) {
    EXPECT_TRUE(invoke_test_hook(again, record2, "get_mcp_servers_info", "ok []")) << app.log();
  } else {
    EXPECT_EQ(again.exit_status(), 1) << "a launch during the quit ended without starting\n" << again.output() << app.log();
    EXPECT_NE(again.output().find("Orvalo is still quitting"), std::string::npos) << again.output();
  }
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

}  // namespace
}  // namespace orvalo::testing
