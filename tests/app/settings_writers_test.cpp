// Writers of the settings record outside the settings commands (the OAuth callback's token writes)
// run beside a settings change without either losing the other's change.
#include <gtest/gtest.h>

#include <thread>

#include "accounts/active_account.h"
#include "app/services.h"
#include "platform/credential_store_fake.h"
#include "settings/migrations.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"
#include "support/temp_env.h"

namespace orvalo::app {
namespace {

// Three threads change the same record at once. If an update read the record and saved it without
// excluding the others, a save would put back old values, and the count or one of the tokens would
// come out wrong.
TEST(SettingsWriters, OAuthTokenWritesAndSettingsChangesBothSurvive) {
  testing::TempEnv env;
  settings::reset_stores_for_tests();
  settings::reset_migration_flags_for_tests();
  settings_secrets::reset_for_tests();
  settings_secrets::set_credential_store(std::make_shared<platform::FakeCredentialStore>());
  accounts::set_active_account(accounts::ActiveAccountContext{"a1", false});
  settings::set_flush_writes(false);  // hundreds of saves; durability is not what this test is about
  // Start the counter from a known zero, whatever the default is, so that its final value equals
  // the number of increments.
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) { s.paste_delay_ms = 0; }));

  // Being constexpr, it can be used in the lambdas without a capture.
  constexpr int kRounds = 150;
  std::thread command([] {
    for (int i = 0; i < kRounds; ++i)
      ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) { ++s.paste_delay_ms; }));
  });
  std::thread slack([] {
    for (int i = 0; i < kRounds; ++i) store_slack_token("xoxb-" + std::to_string(i), "Team");
  });
  std::thread google([] {
    for (int i = 0; i < kRounds; ++i) {
      oauth_server::GoogleAccountFields f;
      f.gmail_access_token = "ya29-" + std::to_string(i);
      f.google_calendar_email = "me@example.com";
      f.google_calendar_connected = true;
      store_google_fields(f);
    }
  });
  command.join();
  slack.join();
  google.join();

  const auto s = settings::get_settings();
  // Each round adds one, so a single lost update would already leave less than 150.
  EXPECT_EQ(s.paste_delay_ms, static_cast<std::uint64_t>(kRounds));
  // Rounds count from 0, so the last token ends in 149. An earlier number would mean that a stale
  // record was written back.
  EXPECT_EQ(s.slack_access_token, "xoxb-" + std::to_string(kRounds - 1));
  EXPECT_EQ(s.slack_team_name, "Team");
  EXPECT_EQ(s.gmail_access_token, "ya29-" + std::to_string(kRounds - 1));
  EXPECT_TRUE(s.google_calendar_connected);

  // These settings are global to the process, so they are put back for the tests that run after
  // this one.
  settings::set_flush_writes(true);
  accounts::set_active_account(std::nullopt);
  settings_secrets::set_credential_store(nullptr);
  settings_secrets::reset_for_tests();
  settings::reset_stores_for_tests();
}

}  // namespace
}  // namespace orvalo::app
