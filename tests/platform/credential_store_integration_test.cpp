// The real Secret Service: the test starts a private session bus with gnome-keyring (an empty
// password creates and unlocks the login collection) and runs its checks in a child of that session.
#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "accounts/active_account.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"
#include "support/keyring_session.h"
#include "support/temp_env.h"

namespace orvalo::platform {
namespace {

using testing::run_in_keyring_session;

bool in_session() { return testing::in_keyring_session(); }

TEST(SecretServiceIntegration, StoresReadsAndRemovesBinarySecrets) {
  if (!in_session()) return run_in_keyring_session("SecretServiceIntegration.StoresReadsAndRemovesBinarySecrets");
  auto store = make_secret_service_store();
  const std::vector<std::uint8_t> secret = {0, 1, 2, 0xff, 0, 42};
  auto missing = store->read("com.tesk.orvalo.test", "nobody");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().no_entry()) << missing.error().message;
  ASSERT_TRUE(store->store("com.tesk.orvalo.test", "slot.1", secret));
  auto back = store->read("com.tesk.orvalo.test", "slot.1");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, secret);
  ASSERT_TRUE(store->remove("com.tesk.orvalo.test", "slot.1"));
  EXPECT_TRUE(store->read("com.tesk.orvalo.test", "slot.1").error().no_entry());
}

TEST(SecretServiceIntegration, SettingsCredentialSurvivesAFreshProcess) {
  if (!in_session()) return run_in_keyring_session("SecretServiceIntegration.SettingsCredentialSurvivesAFreshProcess");
  testing::TempEnv env;
  settings_secrets::reset_for_tests();
  settings_secrets::set_credential_store(nullptr);  // the Secret Service
  accounts::set_active_account(accounts::ActiveAccountContext{"slot-a", false});
  auto s = settings::get_settings();
  s.gmail_refresh_token = "refresh-me";
  ASSERT_TRUE(settings::save_settings_store(s));
  // As a new process: no cached key, no open stores.
  settings_secrets::reset_for_tests();
  settings::reset_stores_for_tests();
  EXPECT_EQ(settings::get_settings().gmail_refresh_token, "refresh-me");
  EXPECT_EQ(settings_secrets::secret_storage_status(), settings_secrets::SecretStorage::Protected);
}

}  // namespace
}  // namespace orvalo::platform
