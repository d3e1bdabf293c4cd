// The Agents page's commands through the dispatcher: a remembered approval taken back (stored
// and announced), and the tool audit log read back newest first.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "accounts/bootstrap.h"
#include "audit_log/audit_log.h"
#include "commands/agent_records_commands.h"
#include "commands/command_harness.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The members are built before SetUp and destroyed after TearDown, so `env` is in place for the
// first reset and still there for the last. Settings and account state belong to the process, not
// to the fixture; resetting them on both sides keeps one test's approvals out of the next.
class AgentRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_stores_for_tests();
    accounts::reset_account_state_for_tests();
  }
  void TearDown() override {
    settings::reset_stores_for_tests();
    accounts::reset_account_state_for_tests();
  }
  // Writes the list straight into the settings, past the dispatcher, so no command takes part in
  // the preparation. ASSERT_TRUE needs a void function, and its failure leaves this helper without
  // ending the test that called it.
  void remember(std::vector<std::string> keys) {
    ASSERT_TRUE(settings::update_settings([&](settings::AppSettings& s) { s.agent_allowed_requests = keys; }));
  }
  static std::vector<std::string> remembered() { return settings::get_settings().agent_allowed_requests; }

  testing::TempEnv env;
  harness::CommandHarness h;
};

// The harness's commands with an emitter, as the running application hands its commands one.
struct Announcing {
  // Members are initialised in the order they are declared, and the dispatcher is given the three
  // above it, so it has to stay last.
  shell::StateMap state;
  harness::QueueExecutor tasks;
  testing::RecordingEmitter emitter;
  Dispatcher dispatcher{default_command_bodies(), state, tasks, &emitter};
  shell::InvokeResult call(const std::string& name, const json& args) {
    std::optional<shell::InvokeResult> answer;
    EXPECT_TRUE(dispatcher.handle(Call{name, args.dump(), "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    // The callback writes to the local `answer` by reference, so the queued task has to run here,
    // before the function returns.
    tasks.drain();
    return answer.value_or(shell::InvokeResult{});
  }
};

TEST_F(AgentRecords, RevokingTakesOneApprovalOutAndAnnouncesWhatRemains) {
  Announcing a;
  remember({"command:curl https://example.com", "fetch:example.com", "muse:deploy"});

  struct Case {
    std::string request;
    std::vector<std::string> after;
  };
  // The cases share one stored list, each starting from what the one before left: it holds three
  // entries after the first two cases, then two, two and one. The first case matches nothing and
  // must still announce the list, because the emitter has recorded nothing before it.
  const std::vector<Case> cases = {
      // Byte for byte: another spacing or case is another request.
      {"command:curl  https://example.com", {"command:curl https://example.com", "fetch:example.com", "muse:deploy"}},
      {"fetch:Example.com", {"command:curl https://example.com", "fetch:example.com", "muse:deploy"}},
      {"fetch:example.com", {"command:curl https://example.com", "muse:deploy"}},
      {"fetch:example.com", {"command:curl https://example.com", "muse:deploy"}},  // already gone: nothing changes
      {"command:curl https://example.com", {"muse:deploy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto answer = a.call("revoke_agent_allowed_request", {{"request", c.request}});
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
    EXPECT_EQ(remembered(), c.after);
    const auto sent = a.emitter.named("settings-changed");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().window, "*");
    // The payload carries the whole remaining list, not the entry taken out.
    EXPECT_EQ(sent.back().payload, json({{"setting", "agent_allowed_requests"}, {"value", c.after}}));
  }
  // Read back from the store file, not only from memory.
  settings::reset_stores_for_tests();
  EXPECT_EQ(remembered(), std::vector<std::string>{"muse:deploy"});
}

TEST_F(AgentRecords, RevokingRemovesEveryCopyAndNeedsItsArgument) {
  // `h` builds its dispatcher without an emitter, so revoking has to succeed with nobody to tell.
  // One call takes out both copies of "muse:a" and leaves "muse:b".
  remember({"muse:a", "muse:b", "muse:a"});
  EXPECT_EQ(h.ok("revoke_agent_allowed_request", {{"request", "muse:a"}}), json(nullptr));
  EXPECT_EQ(remembered(), std::vector<std::string>{"muse:b"});
  // A missing argument and one of the wrong type are both refused, and neither touches the list.
  EXPECT_FALSE(h.call("revoke_agent_allowed_request", json::object()).ok);
  EXPECT_FALSE(h.call("revoke_agent_allowed_request", {{"request", 7}}).ok);
  EXPECT_EQ(remembered(), std::vector<std::string>{"muse:b"});
}

TEST_F(AgentRecords, TheAuditLogIsReadFromTheOpenAccountsFolderNewestFirst) {
  const auto folder = accounts::app_data_folder();
  ASSERT_TRUE(folder) << folder.error();
  fs::create_directories(*folder);
  EXPECT_EQ(h.ok("get_tool_audit_log", {{"limit", 10}}), json::array());  // no log yet

  // Points the writer at the folder the command looks up for itself, so both sides meet in the
  // same log.
  const audit_log::AuditDeps deps{[&]() -> std::expected<fs::path, std::string> { return *folder; }, nullptr};
  audit_log::audit_log_append("get_weather", {{"city", "Oslo"}}, audit_log::AuditDecision::Allowed, std::nullopt, deps);
  audit_log::audit_log_append("open_url", {{"url", "https://example.com/a"}}, audit_log::AuditDecision::UserRejected,
                              std::nullopt, deps);
  const json log = h.ok("get_tool_audit_log", {{"limit", 10}});
  ASSERT_EQ(log.size(), 2u) << log;
  // open_url was appended second and so comes first. `args` is a string holding JSON text, hence
  // the comparison with text and not with an object.
  EXPECT_EQ(log[0]["tool"], "open_url");
  EXPECT_EQ(log[0]["decision"], "user_rejected");
  EXPECT_EQ(log[0]["args"], R"({"url":"https://example.com/a"})");
  EXPECT_EQ(log[1]["tool"], "get_weather");
  EXPECT_EQ(h.ok("get_tool_audit_log", {{"limit", 1}}).size(), 1u);
  EXPECT_FALSE(h.call("get_tool_audit_log", {{"limit", -1}}).ok);
}

TEST_F(AgentRecords, AnUnknownFolderOrAnUnreadableLogIsTheCommandsError) {
  // The folder lookup's result is a parameter here, so a failed lookup can be passed in directly;
  // its message ends up behind the command's own prefix.
  const auto no_folder = tool_audit_log(std::unexpected(std::string("no account folder")), 10);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Could not read the tool audit log: no account folder");
  const fs::path folder = env.root() / "acct";
  fs::create_directories(folder / std::string(audit_log::kAuditFileName));  // a folder in its place
  const auto unreadable = tool_audit_log(folder, 10);
  ASSERT_FALSE(unreadable);
  // Compares the prefix alone, since the rest describes whatever the failed read reported.
  EXPECT_TRUE(unreadable.error().starts_with("Could not read the tool audit log: ")) << unreadable.error();
}

}  // namespace
}  // namespace orvalo::commands
