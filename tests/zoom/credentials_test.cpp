// The saved Zoom connection on an in-memory credential store: the sealed file's form, the reader's
// strictness, the token-set bounds and the private temporary file that every store goes through.
#include "zoom/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <regex>

#include "core/clock.h"
#include "platform/credential_store_fake.h"
#include "support/temp_env.h"
#include "zoom/messages.h"
#include "zoom/private_files.h"
#include "zoom/sealing.h"

namespace orvalo::zoom {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Both strings lie within the accepted 16 to 128 characters, at 18 and 21.
const Lease kLease{"install-0123456789", "generation_0123456789"};

// The credential store and the replace observer are set globally, so TearDown clears both even
// when an assertion ended the test early. Otherwise an observer could later be called with
// references to locals that no longer exist.
class ZoomCredentials : public ::testing::Test {
 protected:
  void SetUp() override { set_zoom_credential_store(store_); }
  void TearDown() override {
    set_zoom_credential_store(nullptr);
    set_replace_observer(nullptr);
  }

  fs::path folder() const { return env_.root() / "account"; }
  fs::path path() const { return folder() / "zoom-credentials.json"; }
  // Decrypts the file directly, without the loader, so the tests can compare the exact plaintext.
  // The error() in the message is evaluated only when the check fails, which is when an error
  // exists.
  std::string open_file() const {
    auto opened = decrypt_zoom_data(folder(), "credentials", read_file(path()));
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::string(opened->view()) : "";
  }
  // A sealed file whose plaintext is `json`.
  void seal_file(const std::string& json) {
    // Bypasses the normal store so that plaintexts it would not write, such as duplicate keys, can
    // be put before the reader.
    auto sealed = encrypt_zoom_data(folder(), "credentials", json, true);
    ASSERT_TRUE(sealed) << sealed.error();
    write_file(path(), *sealed);
  }

  testing::TempEnv env_;
  // A new store for each test, so no key carries over from one to the next.
  std::shared_ptr<platform::FakeCredentialStore> store_ = std::make_shared<platform::FakeCredentialStore>();
};

TEST_F(ZoomCredentials, RoundTripIsOneSealedCompactObject) {
  Credentials c;
  c.access_token = "access-1";
  c.refresh_token = "refresh-1";
  c.expires_at = 1767225600;
  c.lease = kLease;
  ASSERT_TRUE(store_zoom_credentials(path(), c));
  const std::string content = read_file(path());
  // The prefix marks a sealed file; a file without it is treated as plain and gets the upgrade
  // sentence in a later test.
  EXPECT_TRUE(content.starts_with("orvalo-zoom-v1:")) << content;
  EXPECT_EQ(content.find("access-1"), std::string::npos);
  // The plaintext is compact and its key order is fixed.
  EXPECT_EQ(open_file(),
            R"({"access_token":"access-1","refresh_token":"refresh-1","expires_at":1767225600,)"
            R"("lease":{"installId":"install-0123456789","generation":"generation_0123456789"}})");
  auto loaded = load_zoom_credentials(path());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, c);

  // Without a lease the writer puts an explicit null, though the reader also accepts an object
  // with no lease key.
  c.lease.reset();
  ASSERT_TRUE(store_zoom_credentials(path(), c));
  EXPECT_EQ(open_file(), R"({"access_token":"access-1","refresh_token":"refresh-1","expires_at":1767225600,"lease":null})");
}

TEST_F(ZoomCredentials, ReaderTakesBothFormsAndRefusesEveryOtherShape) {
  struct Case {
    std::string plain;
    bool accepted;
  };
  // The array form goes by position and needs all four places, so three are refused, while the
  // object form may leave out the lease and carry unknown keys. A repeated key, anything but white
  // space after the value, and a number given as a string are refused in full, never partly read.
  const std::vector<Case> cases = {
      {R"(["a","r",5,{"installId":"install-0123456789","generation":"generation_0123456789"}])", true},
      {R"(["a","r",5,null])", true},
      {R"( {"access_token":"a","refresh_token":"r","expires_at":5,"other":1} )", true},  // unknown key, white space
      {R"({"access_token":"a","refresh_token":"r","expires_at":5})", true},              // no lease: legacy
      {R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":5})", false},
      {R"({"access_token":"a","refresh_token":"r"})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_at":5} x)", false},
      {R"({"access_token":"a","refresh_token":"r","expires_at":5}{})", false},
      {R"(["a","r",5])", false},
      {R"({"access_token":"a","refresh_token":"r","expires_at":"5"})", false},
  };
  for (const auto& c : cases) {
    seal_file(c.plain);
    auto loaded = load_zoom_credentials(path());
    EXPECT_EQ(loaded.has_value(), c.accepted) << c.plain;
    // Both conditions are needed: error() may be called only when there is no value, and a wrong
    // acceptance has already been reported by the check above.
    if (!c.accepted && !loaded) {
      EXPECT_EQ(loaded.error(), message::kReconnect) << c.plain;
    }
    if (c.accepted && loaded) {
      EXPECT_EQ(loaded->access_token, "a");
      EXPECT_EQ(loaded->expires_at, 5);
    }
  }
  // The loop checks the token and the expiry only, so this parses the first case again to show
  // that the lease is read from the fourth place.
  auto array = parse_credentials(cases[0].plain);
  ASSERT_TRUE(array);
  EXPECT_EQ(array->lease, kLease);
}

TEST_F(ZoomCredentials, PlainOrMissingFilesAreRefusedWithTheirSentences) {
  // No file has been written yet, which reads as not connected, while the plain JSON written next
  // exists but is not sealed and asks for an upgrade.
  EXPECT_EQ(load_zoom_credentials(path()).error(), message::kNotConnected);
  write_file(path(), R"({"access_token":"a","refresh_token":"r","expires_at":5,"lease":null})");
  EXPECT_EQ(load_zoom_credentials(path()).error(), message::kUpgradeNeeded);
  EXPECT_TRUE(store_->get("com.tesk.orvalo.zoom-v1", account_folder_digest(folder())) == std::nullopt)
      << "opening a plain file creates no key";
  // A bare file name has no account folder in front of it. Loading reports that as not connected,
  // and storing reports an invalid account path.
  EXPECT_EQ(load_zoom_credentials("zoom-credentials.json").error(), message::kNotConnected);
  EXPECT_EQ(store_zoom_credentials("zoom-credentials.json", Credentials{}).error(), message::kInvalidAccountPath);
}

TEST_F(ZoomCredentials, SessionBoundsRefuseWithoutTouchingTheSavedFile) {
  ASSERT_TRUE(save_zoom_session(path(), {"old-access", "old-refresh", 60}, kLease));
  const std::string before = read_file(path());
  const std::string max_token(16384, 't');
  struct Case {
    std::string name;
    ZoomTokenSet tokens;
    std::optional<Lease> lease;
    bool accepted;
  };
  // Keep the refused cases ahead of the accepted ones. Refused cases are compared with the bytes
  // in before, and each accepted case ends with a new save whose fresh nonce gives other bytes.
  // The limits tried are 1 to 86400 seconds, 1 to 16384 bytes per token and 16 to 128 characters
  // for the lease strings.
  const std::vector<Case> cases = {
      {"expires_in 0", {"a", "r", 0}, kLease, false},
      {"expires_in 86401", {"a", "r", 86401}, kLease, false},
      {"empty access token", {"", "r", 60}, kLease, false},
      {"empty refresh token", {"a", "", 60}, kLease, false},
      {"access token 16385 bytes", {max_token + "t", "r", 60}, kLease, false},
      {"refresh token 16385 bytes", {"a", max_token + "t", 60}, kLease, false},
      {"installId of 15 characters", {"a", "r", 60}, Lease{"install-0123456", "generation_0123456789"}, false},
      {"installId with a dot", {"a", "r", 60}, Lease{"install.0123456789", "generation_0123456789"}, false},
      {"generation of 129 characters", {"a", "r", 60}, Lease{"install-0123456789", std::string(129, 'g')}, false},
      {"expires_in 1", {"a", "r", 1}, kLease, true},
      {"expires_in 86400", {"a", "r", 86400}, kLease, true},
      {"tokens of 16384 bytes", {max_token, max_token, 60}, std::nullopt, true},
      {"lease strings of 16 and 128", {"a", "r", 60}, Lease{std::string(16, 'i'), std::string(128, 'g')}, true},
  };
  for (const auto& c : cases) {
    auto saved = save_zoom_session(path(), c.tokens, c.lease);
    if (!c.accepted) {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_EQ(saved.error(), message::kInvalidSession) << c.name;
      // Byte equality shows that nothing was stored, since even saving the same session again
      // would change the file.
      EXPECT_EQ(read_file(path()), before) << c.name;
      continue;
    }
    ASSERT_TRUE(saved) << c.name << ": " << saved.error();
    auto loaded = load_zoom_credentials(path());
    ASSERT_TRUE(loaded) << c.name;
    EXPECT_EQ(loaded->access_token, c.tokens.access_token) << c.name;
    EXPECT_EQ(loaded->lease, c.lease) << c.name;
    // The clock is read after the save, so the stored expiry cannot exceed now plus expires_in.
    // With a save at second 1000, a reading at 1002 and 60 seconds to live, 1060 lies between 1057
    // and 1062; the 5 seconds allow for a slow run.
    const std::int64_t now = core::Clock::system().now_unix_ms() / 1000;
    EXPECT_LE(loaded->expires_at, now + c.tokens.expires_in) << c.name;
    EXPECT_GE(loaded->expires_at, now + c.tokens.expires_in - 5) << c.name;
    ASSERT_TRUE(save_zoom_session(path(), {"old-access", "old-refresh", 60}, kLease));
    EXPECT_NE(read_file(path()), before) << "a fresh nonce every store";
  }
}

TEST_F(ZoomCredentials, StoreGoesThroughAPrivateTemporaryFileAndAFailedRenameKeepsTheOldFile) {
  ASSERT_TRUE(save_zoom_session(path(), {"old-access", "old-refresh", 60}, kLease));
  const std::string before = read_file(path());
  std::vector<fs::path> temporaries;
  // The observer runs when the temporary file is complete but not yet renamed, the one moment its
  // content and mode can be seen. An ASSERT in here leaves only the lambda, not the test.
  set_replace_observer([&](const fs::path& temporary) {
    temporaries.push_back(temporary);
    struct stat st{};
    ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
    // Only the owner may read or write the file, already before it gets its final name.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(read_file(temporary).starts_with("orvalo-zoom-v1:"));
    fs::remove(temporary);  // the rename now fails
  });
  auto saved = save_zoom_session(path(), {"new-access", "new-refresh", 60}, kLease);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), message::kStoreFailed);
  EXPECT_EQ(read_file(path()), before);
  ASSERT_EQ(temporaries.size(), 1u);
  EXPECT_EQ(temporaries[0].parent_path(), folder());
  const std::string name = temporaries[0].filename().string();
  // The name between the prefix and ".tmp" is 43 characters long, the same form that random_token
  // gives.
  EXPECT_TRUE(std::regex_match(name, std::regex("zoom-credentials\\.[A-Za-z0-9_-]{43}\\.tmp"))) << name;
  std::size_t files = 0;
  // Adds 1 for each regular file, as the bool converts to a number.
  for (const auto& entry : fs::directory_iterator(folder())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u) << "nothing but the credentials file is left";
  auto loaded = load_zoom_credentials(path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->access_token, "old-access");

  // Without this the observer would delete the next temporary file too and the save would fail
  // again.
  set_replace_observer(nullptr);
  ASSERT_TRUE(save_zoom_session(path(), {"new-access", "new-refresh", 60}, kLease));
  struct stat st{};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // A rename keeps the mode of the file it moves, so the private mode of the temporary file
  // carries over.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_zoom_credentials(path())->access_token, "new-access");
}

TEST(ZoomRandomToken, FortyThreeUrlSafeCharactersEachTime) {
  auto a = random_token();
  auto b = random_token();
  ASSERT_TRUE(a && b);
  // regex_match has to cover the whole string, so a longer token or one with padding fails.
  EXPECT_TRUE(std::regex_match(*a, std::regex("[A-Za-z0-9_-]{43}"))) << *a;
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace orvalo::zoom
