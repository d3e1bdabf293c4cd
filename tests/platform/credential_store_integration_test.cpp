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
#include "support/process.h"
#include "support/temp_env.h"

namespace orvalo::platform {
namespace {

constexpr const char* kInSession = "ORVALO_TEST_IN_KEYRING_SESSION";

bool in_session() { return std::getenv(kInSession) != nullptr; }

// Runs this test binary again, filtered to `test`, inside dbus-run-session with the keyring unlocked.
void run_in_keyring_session(const std::string& test) {
  testing::TempEnv env;
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string script =
      "eval \"$(printf '\\n' | gnome-keyring-daemon --unlock --components=secrets)\" && exec \"$0\" "
      "--gtest_filter=\"$1\"";
  testing::ProcessOptions options;
  options.env[kInSession] = "1";
  options.timeout = std::chrono::seconds(60);
  auto result = testing::run_process({"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script, self, test}, options);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out << result.err;
}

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
