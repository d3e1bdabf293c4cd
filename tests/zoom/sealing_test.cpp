// Zoom data sealing on an in-memory credential store: the key items, the sealed form and its
// associated data, the order of the opening checks, key creation and the roster reader.
#include "zoom/sealing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/credential_store_fake.h"
#include "settings_secrets/crypto.h"

namespace orvalo::zoom {
namespace {

namespace crypto = settings_secrets;

// The folder need not exist: the digest is taken from the text of the path alone, as the command
// below shows.
const std::filesystem::path kFolder = "/data/accounts/slot-one";
// printf '%s' /data/accounts/slot-one | sha256sum
constexpr const char* kFolderDigest = "8971420741f03bcc6827c053f495e245b66a1bd8a78e490bff797aa363fbfab5";

std::string text_of(const SecureBytes& b) { return std::string(b.view()); }

// Each test starts with an empty fake store, so counts of reads and stores begin at zero and the
// first sealing in a folder has to create its key.
class ZoomSealing : public ::testing::Test {
 protected:
  void SetUp() override { set_zoom_credential_store(store_); }
  void TearDown() override { set_zoom_credential_store(nullptr); }

  // Plants a key directly, without the creation path, so that a test can choose a length that
  // creation would not produce.
  void put_key(ZoomKey key, std::size_t length, std::uint8_t fill = 7) {
    store_->put(zoom_key_service(key), kFolderDigest, std::vector<std::uint8_t>(length, fill));
  }
  // Key creation is allowed here, so sealing has a side effect on the store: tests that count
  // reads take their starting count after calling it. A failure is recorded and returned as an
  // empty string.
  std::string seal(std::string_view label, std::string_view plain, const std::filesystem::path& folder = kFolder) {
    auto sealed = encrypt_zoom_data(folder, label, plain, true);
    EXPECT_TRUE(sealed) << sealed.error();
    return sealed.value_or("");
  }

  std::shared_ptr<platform::FakeCredentialStore> store_ = std::make_shared<platform::FakeCredentialStore>();
};

// The service names are written out instead of being taken from zoom_key_service. Renaming one
// would leave keys already stored under the old name unfound, and this test would then fail.
TEST_F(ZoomSealing, KeysAreItemsOfTheFolderDigestAndTheValueOpensWithTheDocumentedAssociatedData) {
  EXPECT_EQ(account_folder_digest(kFolder), kFolderDigest);
  const std::string sealed = seal("label:m1", "Ana");
  ASSERT_TRUE(sealed.starts_with("orvalo-zoom-label-v1:")) << sealed;
  auto key = store_->get("com.tesk.orvalo.zoom-labels-v1", kFolderDigest);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  EXPECT_FALSE(store_->get("com.tesk.orvalo.zoom-v1", kFolderDigest)) << "a label never makes the main key";

  // nonce || ciphertext || tag under "service:digest:label", with nothing of our own around it.
  auto bytes = crypto::base64_decode(std::string_view(sealed).substr(21));
  ASSERT_TRUE(bytes);
  // The 21 characters cut off above are the prefix "orvalo-zoom-label-v1:". What remains is a
  // 12-byte nonce, 3 bytes for "Ana" and a 16-byte tag, 31 bytes in all.
  EXPECT_EQ(bytes->size(), 12u + 3u + 16u);
  // Opens with the cipher itself instead of decrypt_zoom_data. A change made to sealing and
  // opening alike would still pass a round trip, but it fails here.
  auto opened = crypto::aes_gcm_open(*key, std::string("com.tesk.orvalo.zoom-labels-v1:") + kFolderDigest + ":label:m1", *bytes);
  ASSERT_TRUE(opened);
  EXPECT_EQ(text_of(*opened), "Ana");

  const std::string roster = seal("roster:m1", "[]");
  EXPECT_TRUE(roster.starts_with("orvalo-zoom-v1:")) << roster;
  EXPECT_TRUE(store_->get("com.tesk.orvalo.zoom-v1", kFolderDigest));
}

TEST_F(ZoomSealing, TwoSealingsDifferAndBothOpenWithOneKeyMade) {
  const std::string a = seal("roster:m1", R"(["Ana"])");
  const std::string b = seal("roster:m1", R"(["Ana"])");
  // Equal text under one key and label still gives different values, because each sealing has its
  // own nonce.
  EXPECT_NE(a, b);
  EXPECT_EQ(store_->stores(), 1) << "the second sealing reuses the key";
  for (const auto& sealed : {a, b}) {
    auto opened = decrypt_zoom_data(kFolder, "roster:m1", sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(text_of(*opened), R"(["Ana"])");
  }
}

TEST_F(ZoomSealing, AValueOpensOnlyInItsFolderAndUnderItsLabel) {
  const std::string roster_a = seal("roster:a", R"(["Ana"])");
  const std::string label_a = seal("label:a", "Ana");
  // The other folder has keys of its own, so the failure is the tag's, not a missing key.
  seal("roster:x", "[]", "/data/accounts/slot-two");
  seal("label:x", "x", "/data/accounts/slot-two");
  struct Case {
    std::filesystem::path folder;
    std::string label;
    std::string sealed;
  };
  // Each case changes one thing, the folder or the label. "credentials" and "roster:a" share the
  // main key, so for that pair the label in the associated data is what keeps the values apart.
  const std::vector<Case> cases = {
      {"/data/accounts/slot-two", "roster:a", roster_a},
      {kFolder, "roster:b", roster_a},
      {kFolder, "credentials", roster_a},
      {"/data/accounts/slot-two", "label:a", label_a},
      {kFolder, "label:b", label_a},
  };
  for (const auto& c : cases) {
    auto opened = decrypt_zoom_data(c.folder, c.label, c.sealed);
    ASSERT_FALSE(opened) << c.label;
    EXPECT_EQ(opened.error(), message::kNotAuthentic) << c.folder << " " << c.label;
  }
}

TEST_F(ZoomSealing, PrefixAndLengthAreCheckedBeforeAnyKeyIsRead) {
  const std::string main_value = seal("roster:m1", "[]");
  const std::string label_value = seal("label:m1", "Ana");
  // Taken after both sealings, since these look up keys themselves.
  const int reads_before = store_->reads();
  // Gives well-formed base64 of n bytes that no key has sealed, so a case can pass the decoding
  // step and still be refused.
  auto b64 = [](std::size_t n) { return crypto::base64_encode(std::vector<std::uint8_t>(n, 1)); };
  struct Case {
    std::string label;
    std::string sealed;
    std::string_view error;
  };
  // A sealed value needs at least 28 bytes, 12 for the nonce and 16 for the tag, so 27 is the
  // longest refused length. A prefix that does not fit the label asks for an upgrade, while a
  // fitting prefix with a bad body is undecodable.
  const std::vector<Case> cases = {
      {"label:m1", main_value, message::kUpgradeNeeded},   // the main key's prefix under a "label:" label
      {"roster:m1", label_value, message::kUpgradeNeeded},
      {"credentials", R"({"access_token":"a"})", message::kUpgradeNeeded},  // the plain form of before
      {"roster:m1", "orvalo-zoom-v1:" + b64(27), message::kUndecodable},
      {"label:m1", "orvalo-zoom-label-v1:" + b64(27), message::kUndecodable},
      {"roster:m1", "orvalo-zoom-v1:not base64!", message::kUndecodable},
      {"roster:m1", "orvalo-zoom-v1:QUJDRA", message::kUndecodable},  // padding missing
  };
  for (const auto& c : cases) {
    auto opened = decrypt_zoom_data(kFolder, c.label, c.sealed);
    ASSERT_FALSE(opened) << c.sealed;
    EXPECT_EQ(opened.error(), c.error) << c.sealed;
  }
  EXPECT_EQ(store_->reads(), reads_before);

  // 28 bytes (an empty plaintext's size) passes the length check and reaches the key and the tag.
  auto opened = decrypt_zoom_data(kFolder, "roster:m1", "orvalo-zoom-v1:" + b64(28));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), message::kNotAuthentic);
  // Exactly one lookup, that of the main key, before the tag is found wrong.
  EXPECT_EQ(store_->reads(), reads_before + 1);
  // An empty plaintext seals to exactly 28 bytes and opens.
  auto empty = decrypt_zoom_data(kFolder, "roster:m1", seal("roster:m1", ""));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->size(), 0u);
}

TEST_F(ZoomSealing, OpeningWithoutAKeyCreatesNoneAndSealingMayOnlyWhenAllowed) {
  // The 40 bytes pass the length check, so the missing key is the first thing that can fail.
  const std::string sealed = "orvalo-zoom-label-v1:" + crypto::base64_encode(std::vector<std::uint8_t>(40, 3));
  auto opened = decrypt_zoom_data(kFolder, "label:m1", sealed);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), message::kKeyMissing);
  auto refused = encrypt_zoom_data(kFolder, "roster:m1", "[]", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), message::kKeyMissing);
  EXPECT_TRUE(store_->entries().empty());
  // No write was even attempted, which the empty store alone would not show.
  EXPECT_EQ(store_->stores(), 0);
  auto exists = zoom_labels_key_exists(kFolder);
  ASSERT_TRUE(exists);
  // An absent key is a successful answer of false; an error is kept for a store that cannot be
  // read.
  EXPECT_FALSE(*exists);
}

TEST_F(ZoomSealing, AKeyOfAnotherLengthIsInvalidForSealingAndOpening) {
  put_key(ZoomKey::Main, 31);
  // Creation is allowed, yet the 31-byte key is reported and kept. Replacing it would make
  // anything sealed under the stored item impossible to open.
  auto sealed = encrypt_zoom_data(kFolder, "roster:m1", "[]", true);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), message::kKeyInvalid);
  // The 30 bytes are above the 28-byte minimum, so the check reaches the key.
  auto opened = decrypt_zoom_data(kFolder, "roster:m1", "orvalo-zoom-v1:" + crypto::base64_encode(std::vector<std::uint8_t>(30, 1)));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), message::kKeyInvalid);
  EXPECT_EQ(store_->get(zoom_key_service(ZoomKey::Main), kFolderDigest)->size(), 31u) << "never replaced";
  // Present, whatever its length.
  put_key(ZoomKey::Labels, 31);
  EXPECT_TRUE(zoom_labels_key_exists(kFolder).value_or(false));
}

TEST_F(ZoomSealing, AStoreThatCannotBeReadOrWrittenGivesTheUnlockSentence) {
  // The lookup still works and finds nothing, so sealing goes on to create a key and fails when
  // storing it.
  store_->fail_stores("keyring locked");
  auto sealed = encrypt_zoom_data(kFolder, "label:m1", "Ana", true);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), message::kStoreUnavailable);
  store_->fail_stores(std::nullopt);
  store_->fail_reads("access denied");
  auto exists = zoom_labels_key_exists(kFolder);
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error(), message::kStoreUnavailable);
  // Although creation is allowed, a failed read must not lead to a new key, since that could
  // overwrite a key that exists but cannot be seen just now.
  auto again = encrypt_zoom_data(kFolder, "label:m1", "Ana", true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), message::kStoreUnavailable);
  EXPECT_TRUE(store_->entries().empty()) << "an unreadable store is never taken for an empty one";
}

TEST_F(ZoomSealing, AnOpenerReadsEachKeyOnceWhateverItFinds) {
  const std::string a = seal("label:m1", "Ana");
  const std::string b = seal("label:m1", "Bo");
  const std::string r = seal("roster:m1", "[]");
  // Counted after the three sealings, so that the difference below belongs to the opener alone.
  const int before = store_->reads();
  ZoomDataOpener opener(kFolder);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(text_of(opener.open("label:m1", a).value()), "Ana");
    EXPECT_EQ(text_of(opener.open("label:m1", b).value()), "Bo");
    EXPECT_TRUE(opener.open("roster:m1", r));
  }
  // Fifteen openings cost two lookups, one for the labels key and one for the main key.
  EXPECT_EQ(store_->reads(), before + 2);

  // A missing key is looked up once too, and every value then gives its message.
  ZoomDataOpener elsewhere("/data/accounts/slot-three");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(elsewhere.open("label:m1", a).error(), message::kKeyMissing);
  // One more lookup for the third folder in spite of three attempts: the opener remembers a
  // missing key as well.
  EXPECT_EQ(store_->reads(), before + 3);
}

TEST_F(ZoomSealing, RosterReadsEmptyWithoutTheStoreAndOnlyAsOneArrayOfTexts) {
  auto none = read_zoom_roster(kFolder, "m1", "[]");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The literal "[]" is the stored form of no roster and is answered before any key lookup, so it
  // can be read without a key.
  EXPECT_EQ(store_->reads(), 0);

  struct Case {
    std::string plain;
    std::optional<std::vector<std::string>> names;  // nullopt: unreadable
  };
  // White space around the array is allowed, but a second value or other text after it is not. An
  // empty plaintext opens correctly and is then refused, because it is not an array.
  const std::vector<Case> cases = {
      {R"(["Ana","Bo"])", std::vector<std::string>{"Ana", "Bo"}},
      {" [\"Ana\"] \n", std::vector<std::string>{"Ana"}},
      {"[]", std::vector<std::string>{}},
      {R"(["Ana",1])", std::nullopt},
      {R"({"Ana":1})", std::nullopt},
      {R"(["Ana"] x)", std::nullopt},
      {R"(["Ana"]["Bo"])", std::nullopt},
      {"", std::nullopt},
  };
  // Each text is sealed properly first, so a refusal comes from reading the names and not from
  // opening the value.
  for (const auto& c : cases) {
    auto names = read_zoom_roster(kFolder, "m1", seal("roster:m1", c.plain));
    if (c.names) {
      ASSERT_TRUE(names) << c.plain << ": " << names.error();
      EXPECT_EQ(*names, *c.names) << c.plain;
    } else {
      ASSERT_FALSE(names) << c.plain;
      EXPECT_EQ(names.error(), message::kRosterUnreadable) << c.plain;
    }
  }
  // A roster is bound to its meeting; opening errors pass unchanged.
  auto other = read_zoom_roster(kFolder, "m2", seal("roster:m1", R"(["Ana"])"));
  ASSERT_FALSE(other);
  // The error of the opening step comes through as it is and is not turned into kRosterUnreadable.
  EXPECT_EQ(other.error(), message::kNotAuthentic);
}

}  // namespace
}  // namespace orvalo::zoom
