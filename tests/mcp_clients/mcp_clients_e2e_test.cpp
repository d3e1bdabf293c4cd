// Registration in an outside MCP client and the server switch through the application as built:
// the headless `orvalo` called through the test hook writes Gemini CLI's configuration, and the
// command written there (`orvalo --mcp-serve`, run as the client would) serves or refuses as the
// switch says. The extension bundle is handed to a recording `xdg-open` first on PATH.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// One message per line, as the stdio transport frames them. The id 0 comes back in the answer and
// is checked there.
const std::string kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
// A notification carries no id and gets no answer, so the reply to the first message is the one
// line the test has to read.
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// The client's way of starting the server: the command and arguments of its configuration entry.
ProcessResult run_entry(const json& entry) {
  // Program first, then its arguments, taken from the written configuration and not rebuilt here,
  // so a wrong entry shows up as a failed start.
  std::vector<std::string> argv{entry["command"].get<std::string>()};
  for (const auto& a : entry["args"]) argv.push_back(a.get<std::string>());
  return run_process(argv, {.stdin_data = kInit + "\n" + kInitialized + "\n", .timeout = std::chrono::seconds(60)});
}

// Each test runs its own application in a temporary environment and talks to it through hooks_,
// whose answers read "ok " or "error " followed by JSON.
class McpClientsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // With this variable set, Claude Desktop's configuration path would follow it and not the
    // temporary home.
    env_.set("XDG_CONFIG_HOME", std::nullopt);
    const fs::path bin = env_.root() / "bin";
    fs::create_directories(bin);
    // Appends each argument on a line of its own to opened.txt, so the file shows how often and
    // with what the opener was called. It then exits 1 to look like a failing handler.
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened_.string() + "'\nexit 1\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The folder with the fake comes first and wins the lookup of xdg-open; the rest of PATH is
    // kept so that other programs are still found.
    app_.emplace(env_, headless_with_hooks(record_, {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}}));
    ASSERT_TRUE(app_->start());
    ASSERT_TRUE(app_->wait_until_ready()) << app_->output() << app_->log();
    // Built last because it refers to the running application.
    hooks_.emplace(*app_, record_);
  }
  // GoogleTest also runs this after a fatal failure in SetUp, when hooks_ may still be empty;
  // resetting an empty optional does nothing. The invoker goes before the application it refers
  // to.
  void TearDown() override {
    hooks_.reset();
    if (app_) app_->stop();
  }

  // Has to be declared before the two paths below, whose initialisers call env_.root().
  TempEnv env_;
  fs::path record_ = env_.root() / "record.txt";
  fs::path opened_ = env_.root() / "opened.txt";
  std::optional<OrvaloInstance> app_;
  std::optional<HookInvoker> hooks_;
};

TEST_F(McpClientsE2e, RegisteredCommandServesWhileTheSwitchIsOn) {
  const fs::path config = env_.home() / ".gemini" / "settings.json";
  EXPECT_EQ(hooks_->invoke("get_mcp_server_enabled"), "ok false");
  // The answer is the path as a JSON string, quotes included; dump() adds the same quoting and
  // escaping to the expected text.
  ASSERT_EQ(hooks_->invoke("connect_mcp_client", R"({"client":"gemini-cli"})"), "ok " + json(config.string()).dump())
      << app_->log();
  const json written = json::parse(read_file(config));
  const json entry = written["mcpServers"]["orvalo"];
  EXPECT_EQ(entry["args"], json::array({"--mcp-serve"}));
  // The entry must hold an absolute path with links resolved, since the client may start it from
  // any folder.
  EXPECT_EQ(fs::path(entry["command"].get<std::string>()), fs::canonical(app_->binary()));
  EXPECT_EQ(hooks_->invoke("mcp_binary_path"), "ok " + entry["command"].dump());

  auto states = hooks_->invoke("get_mcp_client_states");
  ASSERT_TRUE(states && states->starts_with("ok ")) << states.value_or("no answer");
  // Drops the three characters of "ok " and parses the rest.
  const json rows = json::parse(states->substr(3));
  ASSERT_EQ(rows.size(), 2u);
  // Compared as a whole object, so an added or renamed field fails here as well.
  EXPECT_EQ(rows[1], (json{{"id", "gemini-cli"}, {"installed", true}, {"connected", true},
                           {"extension_installed", false}, {"config_path", config.string()}}));

  ASSERT_EQ(hooks_->invoke("set_mcp_server_enabled", R"({"enabled":true})"), "ok null");
  EXPECT_EQ(hooks_->invoke("get_mcp_server_enabled"), "ok true");
  auto served = run_entry(entry);
  ASSERT_FALSE(served.timed_out);
  EXPECT_EQ(served.exit_code, 0) << served.err;
  // Takes the first line of output. If there is no line end, find() gives npos and the whole
  // output is parsed; text that is not JSON fails the next check without throwing.
  const auto answer = json::parse(served.out.substr(0, served.out.find('\n')), nullptr, false);
  ASSERT_TRUE(answer.is_object()) << served.out << served.err;
  EXPECT_EQ(answer["id"], 0);
  EXPECT_TRUE(answer["result"].contains("serverInfo")) << answer.dump();

  ASSERT_EQ(hooks_->invoke("set_mcp_server_enabled", R"({"enabled":false})"), "ok null");
  // The same entry as before: switching off leaves the registration alone, and the server looks at
  // the switch when it starts.
  auto refused = run_entry(entry);
  EXPECT_EQ(refused.exit_code, 2) << refused.err;
  EXPECT_EQ(refused.err, "Orvalo MCP is not enabled. Turn it on in Orvalo's settings.\n");
  // Standard output belongs to the protocol, so the refusal has to go to standard error alone.
  EXPECT_EQ(refused.out, "");

  ASSERT_EQ(hooks_->invoke("disconnect_mcp_client", R"({"client":"gemini-cli"})"), "ok " + json(config.string()).dump());
  // Removing the last entry leaves an empty mcpServers object and not an empty document.
  EXPECT_EQ(json::parse(read_file(config)), json::parse(R"({"mcpServers":{}})"));
  EXPECT_EQ(hooks_->invoke("connect_mcp_client", R"({"client":"claude"})"), "error \"Unknown client claude\"");
}

TEST_F(McpClientsE2e, ExtensionBundleIsHandedToTheOpener) {
  auto answer = hooks_->invoke("install_claude_desktop_extension");
  ASSERT_TRUE(answer && answer->starts_with("ok ")) << answer.value_or("no answer") << app_->log();
  // The answer is a JSON string, so it is parsed to lose its quotes. Waiting for exactly this path
  // and one line feed also proves a single call with a single argument.
  const std::string bundle = json::parse(answer->substr(3)).get<std::string>();
  EXPECT_EQ(bundle, (env_.runtime_dir() / "mcpb" / "Orvalo.mcpb").string());
  // The opener runs on its own; its failing exit status is not the command's concern.
  ASSERT_TRUE(eventually([&] { return read_file(opened_) == bundle + "\n"; }, 20s)) << read_file(opened_);
  // A rough check that something was packed; an empty zip takes 22 bytes.
  EXPECT_GT(fs::file_size(bundle), 100u);
}

}  // namespace
}  // namespace orvalo::testing
