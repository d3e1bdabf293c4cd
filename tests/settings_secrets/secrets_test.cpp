#include "settings_secrets/secrets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "platform/credential_store_fake.h"
#include "settings_secrets/crypto.h"

namespace orvalo::settings_secrets {
namespace {

using nlohmann::json;

std::vector<std::uint8_t> hex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_for_tests();
    set_random_source(nullptr);
    store_ = std::make_shared<platform::FakeCredentialStore>();
    set_credential_store(store_);
  }
  void TearDown() override {
    set_random_source(nullptr);
    set_credential_store(nullptr);
    reset_for_tests();
  }
  static json with_token(std::string token = "gmail-secret") {
    return json{{"gmail_access_token", std::move(token)}, {"slack_access_token", ""}, {"post_process_api_keys", {{"orvalo", ""}}}};
  }
  // Seals a token for `slot` and returns the store keys holding "secrets".
  json sealed_for(std::string_view slot, std::string token = "gmail-secret") {
    json settings = with_token(std::move(token)), keys = json::object();
    EXPECT_EQ(seal_secret_fields(settings, keys, slot), SealFlags{});
    return keys;
  }
  std::shared_ptr<platform::FakeCredentialStore> store_;
};

TEST(SecretsCrypto, AesGcmKnownAnswer) {
  // The published AES-GCM test vectors, case 16 (AES-256, 96-bit IV, with additional data).
  const auto key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const auto iv = hex("cafebabefacedbaddecaf888");
  const auto plain = hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  const auto aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const std::string aad_text(aad.begin(), aad.end());
  auto sealed = aes_gcm_seal(key, iv, aad_text, plain);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(to_hex(*sealed),
            "cafebabefacedbaddecaf888"
            "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
            "76fc6ece0f4e1768cddf8853bb2d551b");
  auto opened = aes_gcm_open(key, aad_text, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->vector(), plain);
  (*sealed)[20] ^= 1;
  EXPECT_FALSE(aes_gcm_open(key, aad_text, *sealed));
}

TEST(SecretsCrypto, Base64IsCanonical) {
  const std::string text = "any carnal pleas";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(base64_encode(bytes), "YW55IGNhcm5hbCBwbGVhcw==");
  EXPECT_EQ(base64_decode("YW55IGNhcm5hbCBwbGVhcw=="), bytes);
  for (const char* bad : {"YW55IGNhcm5hbCBwbGVhcx==", "YW55IGNhcm5hbCBwbGVhcw", "YW55*GNh", "YQ=a"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

// Every byte value in every position and every tail length (0, 1 or 2 bytes past a group),
// against OpenSSL's own block encoder, and back.
TEST(SecretsCrypto, Base64MatchesOpensslForEveryLengthAndByte) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t x = 12345;
  for (std::size_t n = 0; n <= 800; ++n) {
    std::string expected((n + 2) / 3 * 4 + 1, '\0');
    expected.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), bytes.data(), static_cast<int>(n))));
    const std::string encoded = base64_encode(bytes);
    ASSERT_EQ(encoded, expected) << n;
    ASSERT_EQ(base64_decode(encoded), bytes) << n;
    x = x * 1103515245u + 12345u;
    bytes.push_back(n < 256 ? static_cast<std::uint8_t>(n) : static_cast<std::uint8_t>(x >> 16));
  }
}

TEST_F(SecretsTest, SealedValuePinsFormatKeyIdAndAad) {
  // Fixed random source: key id bytes 00..07, key 20..3f, nonce all 0xaa.
  int call = 0;
  set_random_source([&](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = call == 0 ? i : call == 1 ? 0x20 + i : 0xaa;
    ++call;
    return true;
  });
  json settings = with_token("tok"), keys = json::object();
  ASSERT_EQ(seal_secret_fields(settings, keys, "slot1"), SealFlags{});
  const std::string value = keys["secrets"];
  ASSERT_TRUE(value.starts_with("orvalo-secrets-v1:0001020304050607:")) << value;
  EXPECT_EQ(settings["gmail_access_token"], "");
  // The credential store holds the key under service + "slot.keyid".
  auto stored = store_->get("com.tesk.orvalo.settings-secrets-v1", "slot1.0001020304050607");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 32u);
  EXPECT_EQ((*stored)[0], 0x20);
  auto body = base64_decode(value.substr(value.rfind(':') + 1));
  ASSERT_TRUE(body);
  EXPECT_EQ(to_hex(std::span(*body).first(12)), "aaaaaaaaaaaaaaaaaaaaaaaa");
  auto plain = aes_gcm_open(*stored, "com.tesk.orvalo.settings-secrets-v1:slot1:0001020304050607", *body);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->view(), R"({"fields":{"gmail_access_token":"tok"}})");
}

TEST(SecretsPayloadForm, OrderAndStrictReading) {
  SecretsPayload p;
  p.google["b@x"]["refresh_token"] = "r";
  p.api_keys["z"] = "k";
  p.fields["tts_api_key"] = "t";
  p.mcp_env["0:notes"]["API_TOKEN"] = "m";
  EXPECT_EQ(payload_plaintext(p), R"({"fields":{"tts_api_key":"t"},"api_keys":{"z":"k"},"google":{"b@x":{"refresh_token":"r"}},"mcp_env":{"0:notes":{"API_TOKEN":"m"}}})");
  EXPECT_EQ(payload_plaintext({}), "{}");
  EXPECT_EQ(parse_payload(payload_plaintext(p)), p);
  EXPECT_EQ(parse_payload(R"( {"google":{},"extra":1,"fields":{"a":"b"}} )")->fields.at("a"), "b");
  for (const char* bad : {R"({"fields":{},"fields":{}})", R"({"fields":{"a":1}})", R"({} x)", "[]"})
    EXPECT_FALSE(parse_payload(bad)) << bad;
}

TEST_F(SecretsTest, ExtractAndOpenRoundTripAllSections) {
  json settings = {{"gmail_access_token", "g"}, {"tts_api_key", "t"}, {"post_process_api_keys", {{"orvalo", "k"}, {"other", ""}}},
                   {"google_calendar_accounts", json::array({{{"email", "a@x"}, {"access_token", "A1"}, {"refresh_token", "R1"}},
                                                             {{"email", "a@x"}, {"access_token", ""}, {"refresh_token", ""}}})}};
  json keys = json::object();
  ASSERT_EQ(seal_secret_fields(settings, keys, "s"), SealFlags{});
  EXPECT_TRUE(extract_secret_fields(settings).empty());
  EXPECT_EQ(settings["post_process_api_keys"]["orvalo"], "");
  json loaded = settings;
  loaded["google_calendar_accounts"][1]["access_token"] = nullptr;
  EXPECT_EQ(open_secret_fields(loaded, &keys["secrets"], "s"), SealFlags{});
  EXPECT_EQ(loaded["gmail_access_token"], "g");
  EXPECT_EQ(loaded["tts_api_key"], "t");
  EXPECT_EQ(loaded["post_process_api_keys"]["orvalo"], "k");
  // Two calendar accounts with one e-mail share an entry; both get its tokens.
  EXPECT_EQ(loaded["google_calendar_accounts"][0]["access_token"], "A1");
  EXPECT_EQ(loaded["google_calendar_accounts"][1]["access_token"], "A1");
  EXPECT_EQ(loaded["google_calendar_accounts"][1]["refresh_token"], "R1");
}

TEST_F(SecretsTest, McpServerEnvironmentValuesAreSealedPerListPosition) {
  // Two entries of one name keep their own values; an empty value and other keys stay as they are.
  json settings = {{"mcp_servers", json::array({
      {{"name", "notes"}, {"command", "npx"}, {"args", {"--token-file", "x"}}, {"env", {{"API_TOKEN", "sk-one"}, {"EMPTY", ""}}}},
      {{"name", "notes"}, {"command", "npx"}, {"env", {{"API_TOKEN", "sk-two"}}}},
      {{"name", "plain"}, {"command", "uvx"}, {"env", json::object()}}})}};
  const json clear = settings;
  EXPECT_EQ(extract_secret_fields(settings).mcp_env,
            (std::map<std::string, std::map<std::string, std::string>>{{"0:notes", {{"API_TOKEN", "sk-one"}}},
                                                                       {"1:notes", {{"API_TOKEN", "sk-two"}}}}));
  json keys = json::object();
  ASSERT_EQ(seal_secret_fields(settings, keys, "s"), SealFlags{});
  EXPECT_EQ(settings["mcp_servers"][0]["env"], (json{{"API_TOKEN", ""}, {"EMPTY", ""}}));
  EXPECT_EQ(settings["mcp_servers"][1]["env"]["API_TOKEN"], "");
  EXPECT_EQ(settings["mcp_servers"][0]["args"], clear["mcp_servers"][0]["args"]);
  EXPECT_EQ(keys.dump().find("sk-"), std::string::npos);

  json loaded = settings;
  EXPECT_EQ(open_secret_fields(loaded, &keys["secrets"], "s"), SealFlags{});
  EXPECT_EQ(loaded, clear);

  // A file written before the values were sealed: they are read as they stand (and counted as
  // unprotected), and the next sealing takes them out.
  json older = clear;
  EXPECT_TRUE(open_secret_fields(older, nullptr, "s").unprotected);
  EXPECT_EQ(older, clear);
  json fresh = json::object();
  ASSERT_EQ(seal_secret_fields(older, fresh, "s"), SealFlags{});
  EXPECT_TRUE(extract_secret_fields(older).empty());
}

TEST_F(SecretsTest, SealTable) {
  using K = UnsealOutcome::Kind;
  struct Row {
    const char* name;
    std::function<json()> keys;  // the store's secrets before sealing
    bool credentials;
    std::function<void()> arrange;
    SealFlags flags;
    bool resealed;               // "secrets" was replaced by a new sealing
    bool moved_to_unreadable;
  };
  auto lost_value = [] { return json{{"secrets", "orvalo-secrets-v1:00:AAAA"}}; };
  std::vector<Row> rows = {
      {"none, empty", [] { return json::object(); }, false, [] {}, {}, false, false},
      {"none, credentials", [] { return json::object(); }, true, [] {}, {}, true, false},
      {"none, credentials, no key", [] { return json::object(); }, true, [this] { store_->fail_stores("denied"); },
       {.unprotected = true}, false, false},
      {"null member, credentials, no key", [] { return json{{"secrets", nullptr}}; }, true,
       [this] { store_->fail_stores("denied"); }, {.unprotected = true, .locked = true}, false, false},
      {"opened, empty seals {}", [this] { return sealed_for("s"); }, false, [] {}, {}, true, false},
      {"opened, credentials", [this] { return sealed_for("s"); }, true, [] {}, {}, true, false},
      {"locked, empty", [this] { return sealed_for("s"); }, false, [this] { reset_for_tests(); store_->fail_reads("locked"); },
       {.locked = true}, false, false},
      {"locked, credentials", [this] { return sealed_for("s"); }, true, [this] { reset_for_tests(); store_->fail_reads("locked"); },
       {.unprotected = true, .locked = true}, false, false},
      {"lost, empty", lost_value, false, [] {}, {.lost = true}, false, false},
      {"lost, credentials", lost_value, true, [] {}, {}, true, true},
      {"lost, credentials, no key", lost_value, true, [this] { store_->fail_stores("denied"); },
       {.unprotected = true, .locked = true}, false, false},
      {"none, credentials, random fails", [] { return json::object(); }, true,
       [] { set_random_source([](std::span<std::uint8_t>) { return false; }); }, {.unprotected = true}, false, false},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    json keys = row.keys();
    const json before = keys;
    row.arrange();
    json settings = row.credentials ? with_token() : with_token("");
    EXPECT_EQ(seal_secret_fields(settings, keys, "s"), row.flags);
    // Credentials never stay in the settings object, sealed or not.
    EXPECT_TRUE(extract_secret_fields(settings).empty());
    set_random_source(nullptr);
    store_->fail_reads(std::nullopt);
    store_->fail_stores(std::nullopt);
    reset_for_tests();  // a fresh process opens the result
    if (row.resealed) {
      ASSERT_NE(keys.value("secrets", json()), before.value("secrets", json()));
      UnsealOutcome out = unseal_secrets(&keys["secrets"], "s");
      ASSERT_EQ(out.kind, K::Opened);
      EXPECT_EQ(out.payload.fields.contains("gmail_access_token"), row.credentials);
    } else {
      EXPECT_EQ(keys.value("secrets", json()), before.value("secrets", json()));
    }
    EXPECT_EQ(keys.contains("secrets_unreadable"), row.moved_to_unreadable);
    if (row.moved_to_unreadable) {
      EXPECT_EQ(keys["secrets_unreadable"], json::array({before["secrets"]}));
    }
  }
}

TEST_F(SecretsTest, OpenTable) {
  using K = UnsealOutcome::Kind;
  const json good = sealed_for("s")["secrets"];
  const std::string text = good;
  std::string flipped = text;
  flipped[flipped.size() - 6] = flipped[flipped.size() - 6] == 'A' ? 'B' : 'A';
  struct Row {
    const char* name;
    json value;
    std::string slot;
    std::function<void()> arrange;
    K kind;
  };
  std::vector<Row> rows = {
      {"opens", good, "s", [] {}, K::Opened},
      {"null", json(nullptr), "s", [] {}, K::None},
      {"empty slot", good, "", [] {}, K::Locked},
      {"other slot", good, "t", [] {}, K::Lost},
      {"not a string", json(5), "s", [] {}, K::Lost},
      {"wrong prefix", json("orvalo-secrets-v2:" + text.substr(18)), "s", [] {}, K::Lost},
      {"no colon after key id", json("orvalo-secrets-v1:abcdef"), "s", [] {}, K::Lost},
      {"changed body", json(flipped), "s", [] {}, K::Lost},
      {"short body", json(text.substr(0, 35) + "AAAA"), "s", [] {}, K::Lost},
      {"entry deleted", good, "s", [this, text] { store_->remove(secrets_service(), "s." + text.substr(18, 16)); }, K::Lost},
      {"key not 32 bytes", good, "s", [this, text] { store_->put(secrets_service(), "s." + text.substr(18, 16), {1, 2, 3}); }, K::Lost},
      {"store refuses", good, "s", [this] { store_->fail_reads("access denied"); }, K::Locked},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset_for_tests();
    store_->fail_reads(std::nullopt);
    row.arrange();
    EXPECT_EQ(unseal_secrets(&row.value, row.slot).kind, row.kind);
  }
}

TEST_F(SecretsTest, CredentialStoreReadOncePerKeyIdAndFailureWarnsOnce) {
  const json keys = sealed_for("s");
  reset_for_tests();
  const int before = store_->reads();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(unseal_secrets(&keys["secrets"], "s").kind, UnsealOutcome::Kind::Opened);
  EXPECT_EQ(store_->reads(), before + 1);
  // Re-sealing reuses the key id; the body changes with the nonce.
  json again = keys, settings = with_token();
  seal_secret_fields(settings, again, "s");
  EXPECT_EQ(std::string(again["secrets"]).substr(0, 35), std::string(keys["secrets"]).substr(0, 35));
  EXPECT_NE(again["secrets"], keys["secrets"]);

  reset_for_tests();
  store_->fail_reads("access denied");
  logging::LogCapture capture;
  EXPECT_EQ(unseal_secrets(&keys["secrets"], "s").kind, UnsealOutcome::Kind::Locked);
  EXPECT_EQ(unseal_secrets(&keys["secrets"], "s").kind, UnsealOutcome::Kind::Locked);
  EXPECT_FALSE(credential_store_usable("s"));
  EXPECT_EQ(capture.messages(logging::Level::Warn).size(), 1u);
  EXPECT_TRUE(capture.contains("Credential store unavailable; saved credentials stay as they are until Orvalo restarts: access denied"));
}

TEST_F(SecretsTest, NewKeyRefusedWhenReadBackDiffers) {
  store_->corrupt_read_back(std::vector<std::uint8_t>(32, 0));
  EXPECT_FALSE(create_secrets_key("s"));
  EXPECT_FALSE(credential_store_usable("s"));
  EXPECT_FALSE(create_secrets_key(""));
}

TEST_F(SecretsTest, OpenKeepsPlainValuesAndReportsUnprotected) {
  json keys = sealed_for("s");
  json loaded = {{"gmail_access_token", "plain"}, {"slack_access_token", ""}};
  EXPECT_EQ(open_secret_fields(loaded, &keys["secrets"], "s"), SealFlags{.unprotected = true});
  EXPECT_EQ(loaded["gmail_access_token"], "plain");
}

TEST_F(SecretsTest, UnsealableCredentialsAreHeldInMemoryOnly) {
  json settings = with_token("held"), keys = json::object();
  EXPECT_EQ(seal_secret_fields(settings, keys, ""), SealFlags{.unprotected = true});
  EXPECT_EQ(settings["gmail_access_token"], "");
  EXPECT_FALSE(keys.contains("secrets"));
  json loaded = with_token("");
  EXPECT_TRUE(fill_held_credentials(loaded, ""));
  EXPECT_EQ(loaded["gmail_access_token"], "held");
  // Saving without credentials forgets them.
  json cleared = with_token(""), k2 = json::object();
  seal_secret_fields(cleared, k2, "");
  EXPECT_FALSE(fill_held_credentials(loaded, ""));
}

TEST(SecretStorageStatus, Derivation) {
  struct Row {
    SealFlags flags;
    SecretStorage status;
  } rows[] = {{{}, SecretStorage::Protected},
              {{.unprotected = true}, SecretStorage::Unprotected},
              {{.lost = true}, SecretStorage::Lost},
              {{.unprotected = true, .lost = true}, SecretStorage::Lost},
              {{.locked = true, .lost = true}, SecretStorage::Locked},
              {{.unprotected = true, .locked = true}, SecretStorage::Locked}};
  for (const auto& row : rows) {
    set_secret_storage_status(row.flags);
    EXPECT_EQ(secret_storage_status(), row.status);
  }
  EXPECT_EQ(secret_storage_name(SecretStorage::Unprotected), "unprotected");
  set_secret_storage_status({});
}

}  // namespace
}  // namespace orvalo::settings_secrets
