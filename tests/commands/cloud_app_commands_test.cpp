/*
 * Drives sign-in, network, log level, relaunch and MCP discovery commands by name and JSON text,
 * and checks the answer, the events, the log lines and the state they leave. Each call builds a
 * new dispatcher over the fixture's state map and runs the task inline, so the answer is there
 * when the call returns. What a command needs, such as an account key or a relauncher, is put into
 * the state map before the call. The auth session, network state and log level outlive a fixture,
 * so tests clear or restore them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/session_commands.h"
#include "commands/app_commands.h"
#include "commands/cloud_commands.h"
#include "commands/dispatch/dispatcher.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "network/reachability.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

using nlohmann::json;

// Executes at once on the calling thread; call() depends on this, since it looks for the answer
// right after handle().
struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

// Builds a three-part token in which the middle part alone carries data. {"sub":"u1"} is 12 bytes
// or 96 bits, which gives exactly 16 characters and no remainder.
std::string token_for(const std::string& sub) {
  // {"sub":"<sub>"} as an unpadded base64url payload.
  const std::string claims = json{{"sub", sub}}.dump();
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char c : claims) {
    // `acc` is never cleared. Old bits move up and finally drop out of the unsigned value, which
    // does no harm because at most 13 low bits are still waiting to be written.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  // Left-over bits are moved to the top of a last character. With a three-letter sub the claims
  // take 13 bytes, or 104 bits: 17 characters leave 2 bits, which are shifted left by 4 to make an
  // 18th. No "=" follows.
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return "h." + out + ".s";
}

class CommandsTest : public ::testing::Test {
 protected:
  // The current session is held outside the fixture, so it is emptied before and after each test.
  void SetUp() override { cloud_auth::set_session(std::nullopt); }
  void TearDown() override { cloud_auth::set_session(std::nullopt); }

  shell::InvokeResult call(const std::string& name, const std::string& args = "{}") {
    std::optional<shell::InvokeResult> answer;
    Dispatcher dispatcher(default_command_bodies(), state_, executor_, &emitter_);
    EXPECT_TRUE(dispatcher.handle(Call{name, args, "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    EXPECT_TRUE(answer) << name;
    return answer.value_or(shell::InvokeResult{});
  }

  testing::TempEnv env_;
  shell::StateMap state_;
  InlineExecutor executor_;
  testing::RecordingEmitter emitter_;
  logging::LogCapture logs_;
};

TEST_F(CommandsTest, SignInSessionCommands) {
  state_.manage(std::make_shared<cloud_auth::ManagedAuthSession>());
  // The active account is "u1", the value that the `sub` of an incoming token is compared with.
  state_.manage(std::make_shared<ActiveAccountKey>(ActiveAccountKey{[] { return std::optional<std::string>("u1"); }}));
  int zoom_resets = 0;
  state_.manage(std::make_shared<ZoomSessionReset>(ZoomSessionReset{[&] { ++zoom_resets; }}));

  const auto mine = token_for("u1");
  auto r = call("set_auth_session", json{{"accessToken", mine}, {"deviceId", "d1"}}.dump());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(cloud_auth::current_session(), (cloud_auth::AuthSession{mine, "d1"}));

  // A token of another account is answered with success but not taken over: the session keeps the
  // first token, and the event names the account that was turned away.
  r = call("set_auth_session", json{{"accessToken", token_for("u2")}, {"deviceId", "d2"}}.dump());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(cloud_auth::current_session()->access_token, mine);
  ASSERT_EQ(emitter_.count("account-mismatch"), 1u);
  EXPECT_EQ(emitter_.named("account-mismatch")[0].payload, "u2");

  r = call("set_auth_session", json{{"accessToken", mine}}.dump());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, json("command set_auth_session missing required key deviceId").dump());

  r = call("clear_auth_session");
  EXPECT_TRUE(r.ok);
  // The session is readable in two places, through the free function and through the managed
  // object, and clearing has to empty both.
  EXPECT_FALSE(cloud_auth::current_session());
  EXPECT_FALSE(state_.try_get<cloud_auth::ManagedAuthSession>()->get());
  EXPECT_EQ(zoom_resets, 1);
  EXPECT_EQ(emitter_.count("zoom-connection-changed"), 1u);
}

TEST_F(CommandsTest, NetworkReports) {
  // Offline comes first and online second, so the process-wide state is left online for later
  // tests.
  EXPECT_TRUE(call("set_network_online", R"({"online":false})").ok);
  EXPECT_EQ(network::offline_reason(), network::OfflineReason::NoNetwork);
  EXPECT_TRUE(call("set_network_online", R"({"online":true})").ok);
  EXPECT_FALSE(network::offline_reason());
  // The flag has to be a JSON boolean; text is refused.
  auto bad = call("set_network_online", R"({"online":"yes"})");
  EXPECT_FALSE(bad.ok);
}

TEST_F(CommandsTest, SetLogLevelReadsNamesAndNumbers) {
  std::vector<logging::Level> stored;
  logging::set_log_level_store([&](logging::Level l) { stored.push_back(l); });
  // Starts from a level that none of the accepted calls sets, so each change shows. This call does
  // not reach the store, as the exact list of three entries below confirms.
  logging::set_file_level(3);
  auto r = call("set_log_level", R"({"level":"ERROR"})");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(logging::file_level(), 1);
  // Numbers in the argument run opposite to the file level: 4 gives 2 and 5 gives 1.
  r = call("set_log_level", R"({"level":4})");  // 4 = warn
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(logging::file_level(), 2);
  r = call("set_log_level", R"({"level":5})");
  EXPECT_EQ(logging::file_level(), 1);
  EXPECT_EQ(stored, (std::vector<logging::Level>{logging::Level::Error, logging::Level::Warn, logging::Level::Error}));

  // Zero, an unknown name, an object and a missing key are all refused, and neither the level nor
  // the store changes.
  for (const char* bad : {R"({"level":0})", R"({"level":"loud"})", R"({"level":{"error":null}})", R"({})"}) {
    auto e = call("set_log_level", bad);
    EXPECT_FALSE(e.ok) << bad;
    EXPECT_EQ(logging::file_level(), 1) << bad;
  }
  EXPECT_EQ(stored.size(), 3u);
  // The hook refers to the local `stored`, so it must be gone before this function returns.
  logging::set_log_level_store(nullptr);
}

TEST_F(CommandsTest, FixedAnswers) {
  auto info = call("get_smart_commands_model_info");
  // No manager is registered here, and the command still answers. The comparison is with the exact
  // text, so the order of the keys counts too.
  EXPECT_EQ(info.json, R"({"is_downloaded":false,"is_loaded":false,"is_downloading":false,"size_mb":290})");
  EXPECT_EQ(call("package_update_hint").json, "null");
  EXPECT_EQ(call("package_update_hint").json, "null");

  auto dir = call("get_log_dir_path");
  ASSERT_TRUE(dir.ok);
  EXPECT_EQ(json::parse(dir.json), (env_.data_home() / "com.tesk.orvalo" / "logs").string());

  auto defaults = call("get_default_settings");
  ASSERT_TRUE(defaults.ok);
  auto object = json::parse(defaults.json);
  EXPECT_TRUE(object.is_object());
  // A key gained or lost in the default settings shows up here, and the number has to follow.
  EXPECT_EQ(object.size(), 125u);
}

// Notes each request instead of restarting anything; `busy` plays the part of a running recording.
struct FakeRelauncher final : Relauncher {
  bool busy = false;
  std::vector<std::vector<std::string>> requests;
  bool recording() override { return busy; }
  std::expected<void, std::string> relaunch_via_waiter(std::vector<std::string> extra) override {
    requests.push_back(std::move(extra));
    return {};
  }
};

TEST_F(CommandsTest, RelaunchIsRefusedWhileRecording) {
  auto relauncher = std::make_shared<FakeRelauncher>();
  // The explicit type registers the fake under the interface, not under its own class.
  state_.manage<Relauncher>(relauncher);
  relauncher->busy = true;
  auto r = call("relaunch_app");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, json(kRelaunchWhileRecording).dump());
  EXPECT_TRUE(relauncher->requests.empty());

  relauncher->busy = false;
  r = call("relaunch_app");
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(relauncher->requests.size(), 1u);
  EXPECT_TRUE(relauncher->requests[0].empty());
  EXPECT_TRUE(logs_.contains("Relaunch requested from Debug settings"));
}

TEST_F(CommandsTest, McpDiscoveryReadsTheClaudeDesktopConfig) {
  const auto path = claude_desktop_config_path().value();
  EXPECT_EQ(call("discover_mcp_servers").json, "[]");  // no file: nothing logged
  EXPECT_TRUE(logs_.records().empty());

  // A file without servers is logged as 0 found, unlike a missing file, which leaves the log
  // empty.
  testing::write_file(path, "{}");
  EXPECT_EQ(call("discover_mcp_servers").json, "[]");
  EXPECT_TRUE(logs_.contains("Discovered 0 MCP servers from Claude Desktop config"));

  testing::write_file(path, R"({"other":1,"mcpServers":{
      "notes":{"command":"node","args":["srv.js","--x"],"env":{"K":"V"},"extra":true},
      "bare":{"command":"uvx"}}})");
  auto servers = json::parse(call("discover_mcp_servers").json);
  ASSERT_EQ(servers.size(), 2u);
  // "bare" comes first although the file lists "notes" first: the result is ordered by name.
  // Absent `args` and `env` become empty, and keys such as "extra" are ignored.
  EXPECT_EQ(servers[0], json::parse(R"({"name":"bare","command":"uvx","args":[],"env":{},
                                         "enabled":true,"auto_detected":true})"));
  EXPECT_EQ(servers[1]["args"], json::parse(R"(["srv.js","--x"])"));
  EXPECT_EQ(servers[1]["env"], json::parse(R"({"K":"V"})"));

  // `args` and `env` given as null read as none.
  testing::write_file(path, R"({"mcpServers":{"nulls":{"command":"npx","args":null,"env":null}}})");
  EXPECT_EQ(json::parse(call("discover_mcp_servers").json),
            json::parse(R"([{"name":"nulls","command":"npx","args":[],"env":{},"enabled":true,"auto_detected":true}])"));

  // One entry without a command spoils the whole list, so the valid "ok" is not returned either.
  testing::write_file(path, R"({"mcpServers":{"ok":{"command":"a"},"broken":{"args":[]}}})");
  EXPECT_EQ(call("discover_mcp_servers").json, "[]");
  EXPECT_TRUE(logs_.contains("Failed to parse Claude Desktop config: "));

  // The byte 0xFF cannot occur in UTF-8, so this fails as a read error, before any parsing and
  // with a different log line.
  testing::write_file(path, "{\"mcpServers\":{\"\xff\":{\"command\":\"a\"}}}");
  EXPECT_EQ(call("discover_mcp_servers").json, "[]");
  EXPECT_TRUE(logs_.contains("Failed to read Claude Desktop config: "));

  // Comes last because the path is derived from HOME; without it there is no path, and discovery
  // finds nothing.
  env_.set("HOME", std::nullopt);
  EXPECT_FALSE(claude_desktop_config_path());
  EXPECT_EQ(call("discover_mcp_servers").json, "[]");
}

}  // namespace
}  // namespace orvalo::commands
