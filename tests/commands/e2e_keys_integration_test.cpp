// The key commands on the real Secret Service (gnome-keyring in a private session bus): store,
// load, forget, and one item per account folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/command_harness.h"
#include "commands/e2e/e2e_commands.h"
#include "platform/credential_store.h"
#include "settings_secrets/crypto.h"
#include "support/keyring_session.h"

namespace orvalo::commands {
namespace {

using nlohmann::json;

std::string b64(std::uint8_t fill) {
  std::vector<std::uint8_t> bytes(32, fill);
  return settings_secrets::base64_encode(bytes);
}

TEST(E2eKeysIntegration, StoreLoadForgetPerAccountFolder) {
  if (!orvalo::testing::in_keyring_session())
    return orvalo::testing::run_in_keyring_session("E2eKeysIntegration.StoreLoadForgetPerAccountFolder");
  harness::CommandHarness h;
  std::string folder = "/data/accounts/slot-one";
  auto secret_service = std::shared_ptr<platform::CredentialStore>(platform::make_secret_service_store());
  h.state.manage(std::make_shared<e2e_keys::KeyStore>(secret_service, [&folder] { return folder; }));
  const json one = {{"account_key", b64(1)}, {"recovery_key", b64(2)}};
  const json two = {{"account_key", b64(3)}, {"recovery_key", b64(4)}};

  EXPECT_TRUE(h.ok("e2e_load_keys").is_null());
  EXPECT_TRUE(h.ok("e2e_store_keys", {{"keys", one}}).is_null());
  EXPECT_EQ(h.ok("e2e_load_keys"), one);
  // The item as the store holds it: the service, the folder's digest and the compact JSON.
  const auto entry = e2e_keys::e2e_key_entry(folder);
  auto raw = secret_service->read("com.tesk.orvalo.e2e-v1", entry.account);
  ASSERT_TRUE(raw) << raw.error().message;
  EXPECT_EQ(std::string(raw->begin(), raw->end()), one.dump());

  folder = "/data/accounts/slot-two";
  EXPECT_TRUE(h.ok("e2e_load_keys").is_null());
  EXPECT_TRUE(h.ok("e2e_store_keys", {{"keys", two}}).is_null());
  EXPECT_TRUE(h.ok("e2e_store_keys", {{"keys", two}}).is_null());  // replaces, never duplicates
  EXPECT_EQ(h.ok("e2e_load_keys"), two);
  EXPECT_TRUE(h.ok("e2e_forget_keys").is_null());
  EXPECT_TRUE(h.ok("e2e_load_keys").is_null());
  EXPECT_TRUE(h.ok("e2e_forget_keys").is_null());

  folder = "/data/accounts/slot-one";
  EXPECT_EQ(h.ok("e2e_load_keys"), one);
}

}  // namespace
}  // namespace orvalo::commands
