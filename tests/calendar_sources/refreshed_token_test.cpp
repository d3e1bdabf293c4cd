// Another account's refreshed Google token written into that account's own sealed settings store,
// and every case where the file must stay byte for byte as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounts/bootstrap.h"
#include "calendar_sources/refreshed_token.h"
#include "platform/credential_store_fake.h"
#include "settings/app_settings.h"
#include "settings_secrets/secrets.h"
#include "support/temp_env.h"

namespace orvalo::calendar_sources {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class RefreshedToken : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_secrets::reset_for_tests();
    settings_secrets::set_credential_store(keys_);
    accounts::set_account_switch_in_progress(false);
    folder_ = env_.root() / "data/accounts/slot2";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    accounts::set_account_switch_in_progress(false);
    settings_secrets::set_credential_store(nullptr);
  }

  // A store for slot2 with sealed Google tokens and an unrelated key beside "settings".
  void write_store() {
    json values = {{"gmail_access_token", "old-access"},
                   {"gmail_refresh_token", "refresh-2"},
                   {"google_calendar_email", "two@x.com"},
                   {"google_calendar_accounts", json::array({{{"email", "extra@x.com"}, {"access_token", "xa"},
                                                              {"refresh_token", "xr"}}})},
                   {"push_to_talk", false}};
    json keys = json::object();
    const auto flags = settings_secrets::seal_secret_fields(values, keys, "slot2", false);
    ASSERT_FALSE(flags.unprotected);
    json root = {{"settings", values}, {"secrets", keys["secrets"]}, {"other", {{"kept", 1}}}};
    testing::write_file(path(), settings::store_layout_text(root));
  }
  fs::path path() const { return folder_ / "settings_store.json"; }
  json opened() const {
    json root = json::parse(testing::read_file(path()));
    json values = root["settings"];
    settings_secrets::open_secret_fields(values, &root["secrets"], "slot2");
    return values;
  }

  testing::TempEnv env_;
  std::shared_ptr<platform::FakeCredentialStore> keys_ = std::make_shared<platform::FakeCredentialStore>();
  fs::path folder_;
};

TEST_F(RefreshedToken, OnlyThatAccountsAccessTokenChanges) {
  write_store();
  cache_refreshed_token({"slot2", folder_}, "new-access");
  const std::string text = testing::read_file(path());
  EXPECT_EQ(text.find("new-access"), std::string::npos);  // sealed, never in clear
  EXPECT_EQ(text.find("refresh-2"), std::string::npos);
  const json values = opened();
  EXPECT_EQ(values["gmail_access_token"], "new-access");
  EXPECT_EQ(values["gmail_refresh_token"], "refresh-2");
  EXPECT_EQ(values["google_calendar_accounts"][0]["refresh_token"], "xr");
  EXPECT_EQ(values["push_to_talk"], false);
  EXPECT_EQ(json::parse(text)["other"], (json{{"kept", 1}}));
}

TEST_F(RefreshedToken, LeavesTheFileAsItWas) {
  write_store();
  const std::string before = testing::read_file(path());

  accounts::set_account_switch_in_progress(true);  // a switch is under way
  cache_refreshed_token({"slot2", folder_}, "new-access");
  EXPECT_EQ(testing::read_file(path()), before);
  accounts::set_account_switch_in_progress(false);

  // The sealed values cannot be opened with this slot's key (another slot asks).
  fs::create_directories(env_.root() / "slot3");
  fs::copy_file(path(), env_.root() / "slot3/settings_store.json");
  cache_refreshed_token({"slot3", env_.root() / "slot3"}, "new-access");
  EXPECT_EQ(testing::read_file(env_.root() / "slot3/settings_store.json"), before);

  // The key is gone from the credential store.
  settings_secrets::reset_for_tests();
  settings_secrets::set_credential_store(std::make_shared<platform::FakeCredentialStore>());
  cache_refreshed_token({"slot2", folder_}, "new-access");
  EXPECT_EQ(testing::read_file(path()), before);

  for (const std::string bad : {"not json", "[1,2]", R"({"settings":"x"})"}) {
    testing::write_file(path(), bad);
    cache_refreshed_token({"slot2", folder_}, "new-access");
    EXPECT_EQ(testing::read_file(path()), bad);
  }
  fs::remove(path());
  cache_refreshed_token({"slot2", folder_}, "new-access");
  EXPECT_FALSE(fs::exists(path()));
}

}  // namespace
}  // namespace orvalo::calendar_sources
