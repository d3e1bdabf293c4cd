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
#include "support/process.h"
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

// What a password manager lists: the label in words, never the service's technical name.
TEST(CredentialLabel, NamesEachItemInWords) {
  const struct {
    const char* service;
    const char* label;
  } cases[] = {
      {"com.tesk.orvalo.settings-secrets-v1", "Orvalo: key of the saved credentials (API keys and sign-ins)"},
      {"com.tesk.orvalo.e2e-v1", "Orvalo: history sync keys"},
      {"com.tesk.orvalo.zoom-v1", "Orvalo: key of the Zoom connection"},
      {"com.tesk.orvalo.zoom-labels-v1", "Orvalo: key of the Zoom participant names"},
      {"com.tesk.orvalo.test", "Orvalo: com.tesk.orvalo.test"},
      {"com.tesk.orvalo.settings-secrets-v1x", "Orvalo: com.tesk.orvalo.settings-secrets-v1x"},
  };
  for (const auto& c : cases) EXPECT_EQ(credential_label(c.service, "slot.0123456789abcdef"), c.label) << c.service;
}

// The label reaches the keyring: another Secret Service client lists the item under it.
TEST(SecretServiceIntegration, TheItemCarriesItsReadableLabel) {
  if (!in_session()) return run_in_keyring_session("SecretServiceIntegration.TheItemCarriesItsReadableLabel");
  auto store = make_secret_service_store();
  ASSERT_TRUE(store->store("com.tesk.orvalo.settings-secrets-v1", "slot.0123456789abcdef", {1, 2, 3}));
  auto listed = testing::run_process(
      {"/usr/bin/secret-tool", "search", "--all", "service", "com.tesk.orvalo.settings-secrets-v1"});
  EXPECT_NE(listed.out.find("label = Orvalo: key of the saved credentials (API keys and sign-ins)\n"), std::string::npos)
      << listed.out << listed.err;
  ASSERT_TRUE(store->remove("com.tesk.orvalo.settings-secrets-v1", "slot.0123456789abcdef"));
}

// A locked collection hides values, not items: neither a read nor a remove may pass it off as
// "nothing stored", and a remove takes nothing away. Unlocked again, both work.
TEST(SecretServiceIntegration, LockedCollectionIsNeitherEmptyNorCleared) {
  if (!in_session()) return run_in_keyring_session("SecretServiceIntegration.LockedCollectionIsNeitherEmptyNorCleared");
  auto store = make_secret_service_store();
  const std::vector<std::uint8_t> secret = {7, 0, 7};
  ASSERT_TRUE(store->store("com.tesk.orvalo.test", "slot.locked", secret));
  ASSERT_EQ(testing::lock_login_keyring(), "");
  ASSERT_EQ(testing::login_keyring_locked(), true);

  auto read = store->read("com.tesk.orvalo.test", "slot.locked");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().locked()) << read.error().message;
  auto missing = store->read("com.tesk.orvalo.test", "never-stored");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().locked()) << missing.error().message;  // a locked store cannot tell
  auto removed = store->remove("com.tesk.orvalo.test", "slot.locked");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().locked()) << removed.error().message;
  EXPECT_FALSE(store->store("com.tesk.orvalo.test", "slot.other", secret));

  ASSERT_EQ(testing::unlock_login_keyring(), "");
  ASSERT_EQ(testing::login_keyring_locked(), false);
  auto back = store->read("com.tesk.orvalo.test", "slot.locked");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, secret);
  EXPECT_TRUE(store->read("com.tesk.orvalo.test", "never-stored").error().no_entry());
  ASSERT_TRUE(store->remove("com.tesk.orvalo.test", "slot.locked"));
  EXPECT_TRUE(store->remove("com.tesk.orvalo.test", "slot.locked").error().no_entry());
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
