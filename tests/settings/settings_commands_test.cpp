// The settings-reading and banner commands through the dispatcher, over a temporary data folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>

#include "accounts/active_account.h"
#include "commands/dispatch/dispatcher.h"
#include "platform/credential_store_fake.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"
#include "shell/state.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

// Runs one call through the real dispatcher and its default bodies.
shell::InvokeResult call(const std::string& name, const std::string& args) {
  shell::StateMap state;
  InlineExecutor tasks;
  Dispatcher dispatcher(default_command_bodies(), state, tasks);
  std::optional<shell::InvokeResult> answer;
  EXPECT_TRUE(dispatcher.handle(Call{name, args, "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
  return answer.value_or(shell::InvokeResult{});
}

TEST(SettingsCommands, BannerFlagsAreStoredAndReadBack) {
  testing::TempEnv env;
  for (const char* command : {"change_meetings_beta_banner_dismissed_setting",
                              "change_linux_feedback_banner_dismissed_setting"}) {
    auto r = call(command, R"({"dismissed":true})");
    ASSERT_TRUE(r.ok) << command << ": " << r.json;
    EXPECT_EQ(r.json, "null");
  }
  auto read = call("get_app_settings", "{}");
  ASSERT_TRUE(read.ok) << read.json;
  const auto value = nlohmann::json::parse(read.json);
  EXPECT_EQ(value.size(), 125u);
  EXPECT_EQ(value["meetings_beta_banner_dismissed"], true);
  EXPECT_EQ(value["linux_feedback_banner_dismissed"], true);
  EXPECT_TRUE(settings::get_settings().meetings_beta_banner_dismissed);

  // false is stored as false; a missing or non-boolean argument changes nothing.
  ASSERT_TRUE(call("change_meetings_beta_banner_dismissed_setting", R"({"dismissed":false})").ok);
  EXPECT_FALSE(settings::get_settings().meetings_beta_banner_dismissed);
  EXPECT_FALSE(call("change_linux_feedback_banner_dismissed_setting", "{}").ok);
  EXPECT_FALSE(call("change_linux_feedback_banner_dismissed_setting", R"({"dismissed":"yes"})").ok);
  EXPECT_TRUE(settings::get_settings().linux_feedback_banner_dismissed);
}

class SecretStorageStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_stores_for_tests();
    settings_secrets::reset_for_tests();
    use_keychain(std::make_shared<platform::FakeCredentialStore>());
  }
  void TearDown() override {
    accounts::set_active_account(std::nullopt);
    settings_secrets::set_credential_store(nullptr);
    settings_secrets::reset_for_tests();
    settings::reset_stores_for_tests();
  }
  void use_keychain(std::shared_ptr<platform::FakeCredentialStore> keychain) {
    keychain_ = std::move(keychain);
    settings_secrets::set_credential_store(keychain_);
  }
  // A fresh process of the same installation: nothing cached, the credential store as given.
  void restart(std::shared_ptr<platform::FakeCredentialStore> keychain) {
    settings::reset_stores_for_tests();
    settings_secrets::reset_for_tests();
    use_keychain(std::move(keychain));
  }
  static std::string status() {
    auto r = call("get_secret_storage_status", "{}");
    EXPECT_TRUE(r.ok) << r.json;
    return nlohmann::json::parse(r.json).get<std::string>();
  }

  testing::TempEnv env_;
  std::shared_ptr<platform::FakeCredentialStore> keychain_;
};

TEST_F(SecretStorageStatusTest, FollowsWhatTheStoreLastSaw) {
  EXPECT_EQ(status(), "protected");  // before the store was ever opened
  accounts::set_active_account(accounts::ActiveAccountContext{"a1", false});
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) { s.tts_api_key = "tts-secret"; }));
  EXPECT_EQ(status(), "protected");
  EXPECT_EQ(settings::get_settings().tts_api_key, "tts-secret");
  EXPECT_EQ(status(), "protected");

  // The same sealed value in a process whose credential store no longer has the key.
  const auto original = keychain_;
  restart(std::make_shared<platform::FakeCredentialStore>());
  EXPECT_EQ(settings::get_settings().tts_api_key, "");
  EXPECT_EQ(status(), "lost");

  // A credential store that cannot be read at all.
  auto failing = std::make_shared<platform::FakeCredentialStore>();
  failing->fail_reads("access denied");
  restart(failing);
  settings::get_settings();
  EXPECT_EQ(status(), "locked");

  // Another account's new credentials that cannot be sealed stay in memory only.
  auto refusing = std::make_shared<platform::FakeCredentialStore>();
  refusing->fail_stores("keyring locked");
  restart(refusing);
  accounts::set_active_account(accounts::ActiveAccountContext{"a2", false});
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) { s.gmail_access_token = "gmail-secret"; }));
  EXPECT_EQ(status(), "unprotected");
}

}  // namespace
}  // namespace orvalo::commands
