// Acceptance with the reference client: the official MCP TypeScript SDK (installed by scripts/setup
// into tests/mcp_server/sdk_client) spawns the built `orvalo --mcp-serve` and talks to it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp_server/archive_fixture.h"
#include "mcp_server/fake_bridge.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::mcp_server {
namespace {

namespace fs = std::filesystem;

// Found next to the fixtures directory: the two share a parent.
fs::path client_dir() { return orvalo::testing::fixtures_dir().parent_path() / "mcp_server" / "sdk_client"; }

// Sets up a temporary data directory with one account, one meeting and the server switched on,
// then runs the Node client against it as a separate process.
class SdkClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing SDK is reported as
    // such and not as a failed client.
    ASSERT_TRUE(fs::exists(client_dir() / "node_modules" / "@modelcontextprotocol" / "sdk"))
        << "the SDK is not installed: run scripts/setup";
    env_.set("TZ", "UTC");
    data_ = env_.data_home() / "com.tesk.orvalo";
    // The id has to match the directory name under accounts, where the history and the store are
    // written.
    testing::write_registry(data_, {{"s1", "ana@example.com"}}, "s1");
    const auto account = data_ / "accounts" / "s1";
    testing::MeetingRow m{.id = "mtg-1786560198190", .title = "Launch review", .participants = R"(["Ana","Bo"])"};
    // Speaker, start and end in milliseconds, text. The second one is expected back as "[00:03
    // Speaker 1]"; its dash and emoji check that UTF-8 survives the whole way.
    m.segments = {{"you", 0, 3'000, "Are we ready to launch?"},
                  {"them:1", 3'000, 9'000, "Yes — the checklist is done. 🚀"}};
    testing::add_meeting(testing::make_history_db(account), m);
    testing::write_store(account, {{"mcp_server_enabled", true}});
  }

  // The expectations travel in a file whose path follows the binary's on the command line.
  orvalo::testing::ProcessResult run_client(const nlohmann::json& expectations) {
    const auto file = env_.root() / "expectations.json";
    orvalo::testing::write_file(file, expectations.dump());
    return orvalo::testing::run_process(
        {"/usr/bin/env", "node", (client_dir() / "acceptance.mjs").string(), orvalo::testing::orvalo_binary().string(),
         file.string()},
        {.cwd = client_dir(), .timeout = std::chrono::seconds(90)});
  }

  // The part common to both tests; each adds its own keys. The version is the build's macro, so a
  // new version needs no change here.
  nlohmann::json expectations(const std::string& golden, bool actions) {
    return {{"golden", (orvalo::testing::fixtures_dir() / "mcp_server" / golden).string()},
            {"actions", actions},
            {"version", ORVALO_VERSION},
            {"websiteUrl", "https://orvalo.app"}};
  }

  orvalo::testing::TempEnv env_;
  fs::path data_;
};

TEST_F(SdkClient, ConnectsListsReadsAndCloses) {
  auto e = expectations("tools_list_read.json", false);
  e["meeting"] = {{"id", "mtg-1786560198190"},
                  {"title", "Launch review"},
                  {"transcript", "[00:00 You] Are we ready to launch?\n[00:03 Speaker 1] Yes — the checklist is done. 🚀\n"}};
  // The upper-case query must find "checklist" in segment 1, counted from 0. Its cursor opens one
  // line earlier, hence the text of segment 0.
  e["search"] = {{"query", "CHECKLIST"}, {"segment", 1}, {"opensAt", "[00:00 You] Are we ready to launch?\n"}};
  auto r = run_client(e);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // Checked besides the exit code, so that a script that stops early with 0 doesn't pass.
  EXPECT_NE(r.out.find("acceptance passed"), std::string::npos) << r.out << r.err;
}

TEST_F(SdkClient, ListsTheActionToolsWhenTheyAreOnAndNarrateAsksTheApplication) {
  // This switch goes into the store at the data root, while mcp_server_enabled is in the account's
  // own.
  testing::write_store(data_, {{"mcp_actions_enabled", true}});
  testing::FakeBridge bridge(data_, data_ / "accounts" / "s1");
  bridge.answer_with(R"({"status":"error","code":"bad_request","message":"Speed must be between 0.7 and 1.3."})");
  auto e = expectations("tools_list_actions.json", true);
  // Speed 2 lies outside the range, yet it must reach the bridge: the refusal is the bridge's,
  // shown as its message with the code in brackets.
  e["narrate"] = {{"arguments", {{"text", "Welcome to the show."}, {"speed", 2}}},
                  {"text", "Speed must be between 0.7 and 1.3. [bad_request]"}};
  auto r = run_client(e);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("acceptance passed"), std::string::npos) << r.out << r.err;
  const auto sent = bridge.requests();
  // Exactly one: listing the tools must not send the bridge a request.
  ASSERT_EQ(sent.size(), 1u);
  const auto request = nlohmann::json::parse(sent[0]);
  EXPECT_EQ(request["token"], bridge.token());
  EXPECT_EQ(request["action"], "narrate");
  EXPECT_EQ(request["params"]["text"], "Welcome to the show.");
  EXPECT_EQ(request["params"]["speed"], 2.0);
}

}  // namespace
}  // namespace orvalo::mcp_server
