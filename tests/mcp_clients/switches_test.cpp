// The three MCP switches through their commands: top-level booleans of the active account's store.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "accounts/active_account.h"
#include "commands/mcp_client_commands.h"
#include "logging/log.h"
#include "settings/store.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvalo::testing::read_file;
using orvalo::testing::write_file;

// Drives three boolean settings through their getter and setter pairs and checks both the returned
// values and the JSON on disk. One table lets the same checks loop over the switches, while the
// layering and failure tests use a single switch. Stores and the active account outlive a test, so
// the fixture resets both around each one and takes its paths from a temporary environment. With
// no account active, reads and writes concern the top-level file; once use_account() has run, the
// account's file is asked first and takes the writes.
struct Switch {
  const char* key;
  bool (*get)();
  void (*set)(bool);
};
// Each key must equal the name its setter writes, because the tests look it up in the parsed file.
const Switch kSwitches[] = {
    {"mcp_server_enabled", &get_mcp_server_enabled, &set_mcp_server_enabled},
    {"mcp_full_archive", &get_mcp_full_archive, &set_mcp_full_archive},
    {"mcp_actions_enabled", &get_mcp_actions_enabled, &set_mcp_actions_enabled},
};

class McpSwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    // env_ is already constructed when SetUp runs, so a store loaded after this reset finds the
    // temporary folder.
    settings::reset_stores_for_tests();
    accounts::set_active_account(std::nullopt);
  }
  void TearDown() override {
    // TearDown runs before env_ is destroyed, so neither the account nor a loaded store outlasts
    // the folder it belongs to.
    accounts::set_active_account(std::nullopt);
    settings::reset_stores_for_tests();
  }
  fs::path data() const { return env_.data_home() / "com.tesk.orvalo"; }
  fs::path top() const { return data() / "settings_store.json"; }
  // The a1 folder has to match the id that use_account() activates.
  fs::path account_file() const { return data() / "accounts" / "a1" / "settings_store.json"; }
  void use_account() { accounts::set_active_account(accounts::ActiveAccountContext{"a1", false}); }
  orvalo::testing::TempEnv env_;
};

TEST_F(McpSwitches, OffOnAFreshInstall) {
  for (const auto& s : kSwitches) EXPECT_FALSE(s.get()) << s.key;
  // Reading a switch must not create the file; false is the answer for a missing key, not a stored
  // default.
  EXPECT_FALSE(fs::exists(top()));
}

TEST_F(McpSwitches, SetThenGetEachOnItsOwn) {
  for (const auto& s : kSwitches) {
    SCOPED_TRACE(s.key);
    s.set(true);
    // Comparing addresses makes the expectation true for the switch just set and false for the
    // rest: with mcp_full_archive on, the row reads false, true, false. Both loops must bind by
    // reference, since copies would have other addresses.
    for (const auto& other : kSwitches) EXPECT_EQ(other.get(), &other == &s) << other.key;
    EXPECT_EQ(json::parse(read_file(top()))[s.key], true);
    // Switching it off again keeps the next round's expectation valid. Off is stored as an
    // explicit false; a removed key would parse as null and fail the check below.
    s.set(false);
    EXPECT_FALSE(s.get());
    EXPECT_EQ(json::parse(read_file(top()))[s.key], false);
  }
}

TEST_F(McpSwitches, TheFileChangesInThatKeyOnly) {
  const json before = {{"settings", {{"push_to_talk", false}, {"history_limit", 9}, {"zeta", {{"b", 1}, {"a", 2}}}}},
                       {"mcp_full_archive", true},
                       {"other_marker", "x"}};
  write_file(top(), before.dump(2));
  set_mcp_server_enabled(true);
  // The whole file in the store's layout, the one key added: the record and the other keys are
  // written as they were.
  json expected = before;
  expected["mcp_server_enabled"] = true;
  // Comparing text rather than parsed values also pins the two-space indent, the sorted keys and
  // the absence of a final newline.
  EXPECT_EQ(read_file(top()), expected.dump(2));
  EXPECT_TRUE(get_mcp_full_archive());
}

TEST_F(McpSwitches, ReloadsTheFileBeforeWriting) {
  // This first write gets the store loaded, so the edit below makes what it holds in memory out of
  // date.
  set_mcp_actions_enabled(true);
  // Someone else (another window's write, a restore) changed the file meanwhile.
  json file = json::parse(read_file(top()));
  file["settings"] = {{"push_to_talk", true}};
  write_file(top(), file.dump(2));
  set_mcp_full_archive(true);
  json after = json::parse(read_file(top()));
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(after["settings"], (json{{"push_to_talk", true}}));
  EXPECT_EQ(after["mcp_actions_enabled"], true);
  EXPECT_EQ(after["mcp_full_archive"], true);
}

TEST_F(McpSwitches, AccountStoreFirstThenComputerWide) {
  use_account();
  struct Case {
    const char* name;
    json account;  // null: no file
    json computer_wide;
    bool expected;
  };
  // Only a real boolean counts. The string "true" in the account's file is passed over for the
  // computer-wide true, and the number 1 in the last case leaves the default, false.
  const Case cases[] = {
      {"computer-wide only", nullptr, {{"mcp_server_enabled", true}}, true},
      {"account says off", {{"mcp_server_enabled", false}}, {{"mcp_server_enabled", true}}, false},
      {"account says on", {{"mcp_server_enabled", true}}, {{"mcp_server_enabled", false}}, true},
      {"account holds no boolean", {{"mcp_server_enabled", "true"}}, {{"mcp_server_enabled", true}}, true},
      {"neither", {{"other", 1}}, {{"mcp_server_enabled", 1}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither a loaded store nor a file of the previous case may answer for this one.
    settings::reset_stores_for_tests();
    fs::remove_all(data());
    if (!c.account.is_null()) write_file(account_file(), c.account.dump(2));
    write_file(top(), c.computer_wide.dump(2));
    EXPECT_EQ(get_mcp_server_enabled(), c.expected);
  }
  // A write goes to the account's file and leaves the computer-wide one alone.
  settings::reset_stores_for_tests();
  fs::remove_all(data());
  write_file(top(), json{{"mcp_server_enabled", true}}.dump(2));
  // The account's folder was just removed, so this write also has to create it.
  set_mcp_server_enabled(false);
  EXPECT_FALSE(get_mcp_server_enabled());
  EXPECT_EQ(json::parse(read_file(account_file()))["mcp_server_enabled"], false);
  EXPECT_EQ(json::parse(read_file(top()))["mcp_server_enabled"], true);
}

TEST_F(McpSwitches, AFailedWriteIsOnlyLogged) {
  use_account();
  // A folder stands where the account's file would be written.
  fs::create_directories(account_file());
  // The capture must exist before the write whose message it collects. The setter returns nothing,
  // so the log is where the failure shows.
  logging::LogCapture capture;
  set_mcp_server_enabled(true);  // answers normally
  const auto errors = capture.messages(logging::Level::Error);
  // Stops here on a wrong count, since errors[0] is read next.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Failed to persist mcp_server_enabled: ")) << errors[0];
  EXPECT_TRUE(fs::is_directory(account_file()));
  // The process keeps the value it was given until the file is read again.
  EXPECT_TRUE(get_mcp_server_enabled());
}

}  // namespace
}  // namespace orvalo::commands
