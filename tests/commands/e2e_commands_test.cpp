// The end-to-end key commands and the recovery code file through the dispatcher, with the
// in-memory credential store and a scripted save dialog.
#include "commands/e2e/e2e_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "commands/command_harness.h"
#include "platform/credential_store_fake.h"
#include "settings_secrets/crypto.h"
#include "shell/app.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using harness::CommandHarness;
using nlohmann::json;

// Runs the key commands and the recovery code save through a dispatcher and compares the JSON
// answers, error texts and stored bytes exactly. KeyHarness puts ThrowingStore between the
// KeyStore and a fake credential store, so commands pass through the wrapper while the tests plant
// and read raw secrets in the fake behind it. The KeyStore asks for the account folder through a
// callback, so changing the harness's folder moves later commands to another entry. FileHarness
// replaces the save dialog with a callback that records its options and returns a prepared answer.
// The last test uses the headless shell's scripted dialog and a real runtime instead.
const std::string kUnlock(e2e_keys::kUnlockMessage);
const std::string kDamaged(e2e_keys::kDamagedMessage);
const std::string kSize(e2e_keys::kKeySizeMessage);

// Encodes n copies of one byte, so the length can be wrong while the text is still valid base64.
// 32 bytes give 44 characters ending in one =, and 16 bytes give 24 characters ending in two.
std::string b64(std::size_t n, std::uint8_t fill) {
  std::vector<std::uint8_t> bytes(n, fill);
  return settings_secrets::base64_encode(bytes);
}
// Three different well-formed keys, so a swap of the two fields or a value left from an earlier
// store shows up in a comparison.
const std::string kA = b64(32, 0xA1), kB = b64(32, 0xB2), kC = b64(32, 0xC3);

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A credential store that throws from its next call when asked (a failure inside the lock).
class ThrowingStore final : public platform::CredentialStore {
 public:
  // Shares ownership of the fake, which the harness also keeps, so a test can look behind the
  // wrapper.
  explicit ThrowingStore(std::shared_ptr<platform::FakeCredentialStore> inner) : inner_(std::move(inner)) {}
  std::atomic<bool> throw_next{false};
  // The check comes before the delegation here and in the two methods below, so a call that throws
  // leaves the fake's contents untouched.
  std::expected<void, std::string> store(std::string_view s, std::string_view a, const std::vector<std::uint8_t>& v) override {
    maybe_throw();
    return inner_->store(s, a, v);
  }
  std::expected<std::vector<std::uint8_t>, platform::CredentialError> read(std::string_view s, std::string_view a) override {
    maybe_throw();
    return inner_->read(s, a);
  }
  std::expected<void, platform::CredentialError> remove(std::string_view s, std::string_view a) override {
    maybe_throw();
    return inner_->remove(s, a);
  }

 private:
  // The exchange reads and clears the flag in one step, so setting it once gives one exception.
  // Refusals after that come from the KeyStore itself and not from this wrapper.
  void maybe_throw() {
    if (throw_next.exchange(false)) throw std::runtime_error("store exploded");
  }
  std::shared_ptr<platform::FakeCredentialStore> inner_;
};

struct KeyHarness : CommandHarness {
  // Must be declared before store, whose initializer uses it; members are initialized in
  // declaration order.
  std::shared_ptr<platform::FakeCredentialStore> fake = std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<ThrowingStore> store = std::make_shared<ThrowingStore>(fake);
  // Tests assign to this to switch accounts.
  std::string folder = "/home/someone/.local/share/com.tesk.orvalo/accounts/slot-a";
  // The callback captures this and reads folder at the time of the call, so the harness must stay
  // at one address while its state is in use.
  KeyHarness() { state.manage(std::make_shared<e2e_keys::KeyStore>(store, [this] { return folder; })); }

  // Worked out anew from the current folder, so stored() and put_secret() follow a switch of
  // accounts.
  e2e_keys::KeyEntry entry() const { return e2e_keys::e2e_key_entry(folder); }
  // Reads the fake directly, past the wrapper and the KeyStore, so it still works once the
  // KeyStore refuses every command.
  std::optional<std::string> stored() const {
    auto e = entry();
    auto v = fake->get(e.service, e.account);
    if (!v) return std::nullopt;
    return std::string(v->begin(), v->end());
  }
  // Plants raw text without the form test of e2e_store_keys, the way to get a damaged secret into
  // the store.
  void put_secret(const std::string& text) const {
    auto e = entry();
    fake->put(e.service, e.account, bytes_of(text));
  }
  // The command takes one argument named keys that holds both fields, hence the nested object.
  json keys(const std::string& a, const std::string& r) const { return {{"keys", {{"account_key", a}, {"recovery_key", r}}}}; }
};

// Written out by hand so that comparisons pin the exact bytes, field order and missing spaces
// included. Base64 text needs no JSON escaping.
std::string secret_of(const std::string& a, const std::string& r) {
  return R"({"account_key":")" + a + R"(","recovery_key":")" + r + R"("})";
}

// Existing entries are found by these two names, so a change to the service text or to the way the
// folder is hashed would leave stored keys unreachable.
TEST(E2eKeyEntry, ServiceAndAccountNameOfTheFolder) {
  auto entry = e2e_keys::e2e_key_entry("/tmp/x");
  EXPECT_EQ(entry.service, "com.tesk.orvalo.e2e-v1");
  // SHA-256 of "/tmp/x".
  EXPECT_EQ(entry.account, "2e56aa36f538b33b48f37ef51e54ddb5cb9c7935e65c296b7494a17e8dff2a12");
  // Ill-formed bytes read as U+FFFD: the same name as the replaced text.
  EXPECT_EQ(e2e_keys::e2e_key_entry("/a/\xff/b").account, e2e_keys::e2e_key_entry("/a/\xEF\xBF\xBD/b").account);
  EXPECT_NE(e2e_keys::e2e_key_entry("/a/1").account, e2e_keys::e2e_key_entry("/a/2").account);
}

TEST(E2eKeys, StoreLoadForget) {
  KeyHarness h;
  // An account without keys answers null, which a caller can tell apart from the error for a
  // damaged secret.
  EXPECT_TRUE(h.ok("e2e_load_keys").is_null());
  EXPECT_TRUE(h.ok("e2e_forget_keys").is_null());  // nothing stored: no error
  EXPECT_TRUE(h.ok("e2e_store_keys", h.keys(kA, kB)).is_null());
  EXPECT_EQ(h.stored(), secret_of(kA, kB));  // compact JSON, account key first
  // kA moves from account key to recovery key, so mixed-up fields would show in the load. The
  // count of one below proves that the second store replaced the first.
  EXPECT_TRUE(h.ok("e2e_store_keys", h.keys(kC, kA)).is_null());
  EXPECT_EQ(h.ok("e2e_load_keys"), json({{"account_key", kC}, {"recovery_key", kA}}));
  EXPECT_EQ(h.fake->entries().size(), 1u);
  EXPECT_TRUE(h.ok("e2e_forget_keys").is_null());
  EXPECT_TRUE(h.ok("e2e_load_keys").is_null());
  EXPECT_TRUE(h.fake->entries().empty());
}

// A good pair is stored first, so every refusal can be checked against an entry that must survive
// it.
TEST(E2eKeys, MalformedKeysAreRefusedAndTheStoredEntryStays) {
  KeyHarness h;
  ASSERT_TRUE(h.ok("e2e_store_keys", h.keys(kA, kB)).is_null());
  // 43 base64 characters carry 258 bits while 32 bytes need 256, so the last character has two
  // spare bits that must be zero. R is 17, binary 010001, which sets one of them.
  std::string unused_bits = kA;
  unused_bits[42] = 'R';  // "...Q=" carries data bits the 32 bytes do not use
  // Drops just the final =; the 43 data characters are those of the valid key.
  std::string no_pad = kA.substr(0, 43);
  // Each row spoils one key and leaves the other valid, so the refusal can be traced to that key.
  // Several rows keep the right length of 44 characters and fail on their content alone.
  const struct {
    const char* name;
    std::string account, recovery;
  } cases[] = {
      {"31 bytes", b64(31, 1), kB},
      {"33 bytes", b64(33, 1), kB},
      {"recovery key 31 bytes", kA, b64(31, 1)},
      {"not base64", std::string(43, '!') + "=", kB},
      {"url alphabet", std::string(43, '_') + "=", kB},
      {"missing =", no_pad, kB},
      {"unused bits set", unused_bits, kB},
      {"empty", "", kB},
      {"16 bytes", b64(16, 1), kB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.error("e2e_store_keys", h.keys(c.account, c.recovery)), kSize) << c.name;
    EXPECT_EQ(h.stored(), secret_of(kA, kB)) << c.name;
  }
  EXPECT_EQ(h.fake->stores(), 1);  // refused before the store was reached
  // Both fields are required texts.
  EXPECT_TRUE(h.error("e2e_store_keys", {{"keys", {{"account_key", kA}}}}).ends_with("missing field `recovery_key`"));
  // The rest of the message is the parser's wording for a wrong type, so just the command's own
  // prefix is compared.
  EXPECT_TRUE(h.error("e2e_store_keys", {{"keys", {{"account_key", kA}, {"recovery_key", 5}}}})
                  .starts_with("invalid args `keys` for command `e2e_store_keys`"));
}

TEST(E2eKeys, ADamagedSecretAnswersTheDamagedMessageEveryTime) {
  // Valid base64 that decodes to 16 bytes, so the length test is what must catch it.
  const std::string sixteen = b64(16, 7);
  // The duplicated key is refused even though both values agree, and the array form must hold
  // exactly two texts. An item that exists but is empty counts as damaged, unlike a missing item,
  // which loads as null.
  const struct {
    const char* name;
    std::string secret;
  } cases[] = {
      {"not JSON", "not json at all"},
      {"16-byte key", secret_of(sixteen, kB)},
      {"duplicated key", R"({"account_key":")" + kA + R"(","recovery_key":")" + kB + R"(","account_key":")" + kA + R"("})"},
      {"trailing text", secret_of(kA, kB) + " x"},
      {"missing key", R"({"account_key":")" + kA + R"("})"},
      {"number value", R"({"account_key":1,"recovery_key":")" + kB + R"("})"},
      {"three texts", R"([")" + kA + R"(",")" + kB + R"(",")" + kB + R"("])"},
      {"one text", R"([")" + kA + R"("])"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    KeyHarness h;
    h.put_secret(c.secret);
    EXPECT_EQ(h.error("e2e_load_keys"), kDamaged) << c.name;
    // The second load shows that a damaged item neither poisons the lock nor is deleted by the
    // first attempt.
    EXPECT_EQ(h.error("e2e_load_keys"), kDamaged) << c.name;
    EXPECT_EQ(h.stored(), c.secret) << c.name;  // the item stays as it is
    // Storing new keys is the way out of a damaged entry, so the store must succeed without being
    // able to parse what it replaces.
    ASSERT_TRUE(h.ok("e2e_store_keys", h.keys(kA, kB)).is_null());
    EXPECT_EQ(h.ok("e2e_load_keys")["account_key"], kA) << c.name;
  }
  // What is accepted besides the compact object: white space around it, other keys, the array form.
  const struct {
    // Fields are found by name in whatever order, and unknown ones are skipped even when nested.
    // The array form goes by position, account key first.
    const char* name;
    std::string secret;
  } accepted[] = {
      {"white space", " \n" + secret_of(kA, kB) + "\t "},
      {"other keys", R"({"v":[1,{"x":2}],"recovery_key":")" + kB + R"(","account_key":")" + kA + R"("})"},
      {"array", R"([")" + kA + R"(",")" + kB + R"("])"},
  };
  for (const auto& c : accepted) {
    KeyHarness h;
    h.put_secret(c.secret);
    EXPECT_EQ(h.ok("e2e_load_keys"), json({{"account_key", kA}, {"recovery_key", kB}})) << c.name;
  }
}

// Here the store returns errors instead of throwing. The lock stays usable, and the store's own
// error text is replaced by the fixed message.
TEST(E2eKeys, StoreFailuresAnswerTheUnlockMessage) {
  KeyHarness h;
  ASSERT_TRUE(h.ok("e2e_store_keys", h.keys(kA, kB)).is_null());
  h.fake->fail_stores("org.freedesktop.Secret.Error.IsLocked: the collection is locked");
  // The attempted keys differ from the stored ones, so a write that got through despite the error
  // would show in the last load.
  EXPECT_EQ(h.error("e2e_store_keys", h.keys(kC, kC)), kUnlock);
  // Each failure is switched off before the next is set, so the following answer has one possible
  // cause.
  h.fake->fail_stores(std::nullopt);
  h.fake->fail_reads("access denied");
  EXPECT_EQ(h.error("e2e_load_keys"), kUnlock);
  h.fake->fail_reads(std::nullopt);
  h.fake->fail_removes("access denied");
  EXPECT_EQ(h.error("e2e_forget_keys"), kUnlock);
  h.fake->fail_removes(std::nullopt);
  // Nothing was lost on the way.
  EXPECT_EQ(h.ok("e2e_load_keys")["account_key"], kA);
}

TEST(E2eKeys, AFailureInsideTheLockPoisonsItForGood) {
  // A new harness for each command, because a poisoned KeyStore does not recover.
  for (const char* failing : {"e2e_store_keys", "e2e_load_keys", "e2e_forget_keys"}) {
    KeyHarness h;
    ASSERT_TRUE(h.ok("e2e_store_keys", h.keys(kA, kB)).is_null());
    // Set after the first store, which would otherwise use up the one exception.
    h.store->throw_next = true;
    const json args = std::string(failing) == "e2e_store_keys" ? h.keys(kC, kC) : json::object();
    // The call that hits the exception gets the dispatcher's panic text; just the calls after it
    // get the unlock message.
    EXPECT_EQ(h.error(failing, args), std::string("command ") + failing + " panicked");
    // The second round shows that being refused does not clear the poison.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(h.error("e2e_load_keys"), kUnlock) << failing;
      EXPECT_EQ(h.error("e2e_store_keys", h.keys(kC, kC)), kUnlock) << failing;
      EXPECT_EQ(h.error("e2e_forget_keys"), kUnlock) << failing;
    }
    // The form test still comes first, outside the lock.
    EXPECT_EQ(h.error("e2e_store_keys", h.keys("short", kC)), kSize);
    // Checked in the fake, since loading is refused by now. It also proves that the store that
    // threw wrote nothing.
    EXPECT_EQ(h.stored(), secret_of(kA, kB)) << failing;
  }
}

TEST(E2eKeys, EachAccountFolderHasItsOwnEntry) {
  KeyHarness h;
  ASSERT_TRUE(h.ok("e2e_store_keys", h.keys(kA, kB)).is_null());
  // A copy, because folder itself is overwritten on the next line.
  const std::string first = h.folder;
  h.folder = "/home/someone/.local/share/com.tesk.orvalo/accounts/slot-b";
  EXPECT_TRUE(h.ok("e2e_load_keys").is_null());
  ASSERT_TRUE(h.ok("e2e_store_keys", h.keys(kC, kC)).is_null());
  EXPECT_EQ(h.fake->entries().size(), 2u);
  h.folder = first;
  EXPECT_EQ(h.ok("e2e_load_keys")["account_key"], kA);
  // Forgets the first account's keys while the second's are present; the load at the end shows
  // that the second entry was left alone.
  ASSERT_TRUE(h.ok("e2e_forget_keys").is_null());
  h.folder = "/home/someone/.local/share/com.tesk.orvalo/accounts/slot-b";
  EXPECT_EQ(h.ok("e2e_load_keys")["account_key"], kC);
}

TEST(E2eKeys, WellFormedTest) {
  EXPECT_TRUE(e2e_keys::e2e_keys_well_formed({kA, kB}));
  EXPECT_FALSE(e2e_keys::e2e_keys_well_formed({kA, kB.substr(0, 43)}));
  // Valid characters after the padding: 48 characters in all, with the = in the middle.
  EXPECT_FALSE(e2e_keys::e2e_keys_well_formed({kA + "AAAA", kB}));
  // The space replaces the first character, so the length is still 44 and the white space itself
  // must be refused.
  EXPECT_FALSE(e2e_keys::e2e_keys_well_formed({" " + kA.substr(1), kB}));
}

// ------------------------------------------------------------------ the recovery code file

struct FileHarness : CommandHarness {
  orvalo::testing::TempEnv env;
  std::vector<shell::SaveDialogOptions> shown;
  // Holds one of three answers: a location, an empty optional for a cancelled dialog, or an error
  // text for a dialog that failed. It starts as cancelled and stays in force until a test changes
  // it.
  shell::SaveDialogAnswer next = std::optional<shell::FileLocation>();
  FileHarness() {
    state.manage(std::make_shared<shell::SaveDialogs>(shell::SaveDialogs{[this](const shell::SaveDialogOptions& o) {
      shown.push_back(o);
      return next;
    }}));
  }
  // For calls that must succeed. A cancelled dialog counts as success and answers false.
  json save(const std::string& contents) { return ok("save_recovery_code_file", {{"contents", contents}}); }
};

// The mask drops the file type and keeps the permission and special bits: 0100600 becomes 0600. If
// stat fails the zeroed struct gives 0, which cannot pass for 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(RecoveryCodeFile, WritesTheExactBytesPrivately) {
  FileHarness h;
  const fs::path target = h.env.root() / "code.txt";
  h.next = std::optional(shell::FileLocation::from_path(target));
  // The length is given because construction from a plain literal would stop at the NUL. It is 14
  // for the heading, 2 for the line break, 9 for the code, 1 for the NUL and 4 for the tail: 30.
  const std::string contents = std::string("Recovery code:\r\nABCD-EFGH\0tail", 30);
  EXPECT_EQ(h.save(contents), true);
  EXPECT_EQ(orvalo::testing::read_file(target), contents);
  EXPECT_EQ(mode_of(target), 0600u);
  // The dialog as the command asks for it.
  ASSERT_EQ(h.shown.size(), 1u);
  EXPECT_EQ(h.shown[0].file_name, "Orvalo recovery code.txt");
  EXPECT_EQ(h.shown[0].filters, (std::vector<shell::FileFilter>{{"Text", {"txt"}}}));
  EXPECT_FALSE(h.shown[0].title);
  EXPECT_FALSE(h.shown[0].directory);
  EXPECT_FALSE(h.shown[0].parent);

  // Over an existing, longer, world-readable file: only the new content, and private.
  orvalo::testing::write_file(target, std::string(500, 'o'));
  // The save must narrow this mode to 0600. save_text_file differs on purpose of use: it keeps the
  // mode of the file it replaces.
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  EXPECT_EQ(h.save("short"), true);
  EXPECT_EQ(orvalo::testing::read_file(target), "short");
  EXPECT_EQ(mode_of(target), 0600u);
  // A file address of a local path is a local path.
  h.next = std::optional(shell::FileLocation::from_url("file://" + (h.env.root() / "from%20url.txt").string()));
  // The %20 in the address must become a space in the file name, and empty contents still count as
  // a save.
  EXPECT_EQ(h.save(""), true);
  EXPECT_EQ(orvalo::testing::read_file(h.env.root() / "from url.txt"), "");
}

TEST(RecoveryCodeFile, CancelAndFailures) {
  FileHarness h;
  // The temporary root already holds entries, so the test compares counts instead of expecting an
  // empty folder.
  const auto before = std::distance(fs::directory_iterator(h.env.root()), fs::directory_iterator());
  h.next = std::optional<shell::FileLocation>();
  EXPECT_EQ(h.save("code"), false);
  EXPECT_EQ(std::distance(fs::directory_iterator(h.env.root()), fs::directory_iterator()), before);

  h.next = std::optional(shell::FileLocation::from_url("sftp://host/home/x/code.txt"));
  EXPECT_EQ(h.error("save_recovery_code_file", {{"contents", "code"}}),
            "Invalid save path: the address is not a local file: sftp://host/home/x/code.txt");
  // The scheme alone does not make an address local: one that names another host is refused too.
  h.next = std::optional(shell::FileLocation::from_url("file://otherhost/x/code.txt"));
  EXPECT_TRUE(h.error("save_recovery_code_file", {{"contents", "code"}}).starts_with("Invalid save path: "));

  // Below a regular file: refused whoever runs it, root included.
  const fs::path plain = h.env.root() / "plain";
  orvalo::testing::write_file(plain, "x");
  h.next = std::optional(shell::FileLocation::from_path(plain / "code.txt"));
  EXPECT_EQ(h.error("save_recovery_code_file", {{"contents", "code"}}), "Failed to save file: Not a directory (os error 20)");
  EXPECT_EQ(orvalo::testing::read_file(plain), "x");

  // An error returned by the dialog gets the task prefix, while an empty optional is a plain
  // cancel.
  h.next = std::unexpected(std::string("the main loop ended before the save dialog answered"));
  EXPECT_EQ(h.error("save_recovery_code_file", {{"contents", "code"}}),
            "Save dialog task failed: the main loop ended before the save dialog answered");
}

// Registers its own dialog on a bare CommandHarness. The exception's text gets the same prefix as
// a returned dialog error, not the "panicked" form of the key commands.
TEST(RecoveryCodeFile, AnEscapingExceptionIsTheTasksError) {
  CommandHarness h;
  h.state.manage(std::make_shared<shell::SaveDialogs>(
      shell::SaveDialogs{[](const shell::SaveDialogOptions&) -> shell::SaveDialogAnswer { throw std::runtime_error("dialog crashed"); }}));
  EXPECT_EQ(h.error("save_recovery_code_file", {{"contents", "code"}}), "Save dialog task failed: dialog crashed");
}

// The App's own save dialog with the headless backend's script, on the runtime's blocking pool.
TEST(RecoveryCodeFile, TheHeadlessShellsScriptedDialog) {
  orvalo::testing::TempEnv env;
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  auto built = shell::AppBuilder().options(options).build(shell::Context{});
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;
  const fs::path target = env.root() / "saved.txt";
  // The answers are used up in order. The test makes four calls for these three, and the last one
  // is answered like a cancel.
  app.headless()->script_save_dialog({"path:" + target.string(), "cancel", "url:smb://server/share/x.txt"});
  // Declared before the dispatcher, which uses its executor, so it is destroyed after it.
  runtime::Runtime runtime;
  Dispatcher dispatcher(default_command_bodies(), app.state(), runtime.blocking_executor(), nullptr, &runtime);
  // Waits for the answer before returning, because the callback refers to the local promise.
  auto call = [&](const std::string& contents) {
    std::promise<shell::InvokeResult> answer;
    auto future = answer.get_future();
    dispatcher.handle(Call{"save_recovery_code_file", json({{"contents", contents}}).dump(), "main",
                           [&](shell::InvokeResult r) { answer.set_value(std::move(r)); }});
    return future.get();
  };
  auto first = call("first code");
  EXPECT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, "true");
  EXPECT_EQ(orvalo::testing::read_file(target), "first code");
  EXPECT_EQ(call("second").json, "false");
  EXPECT_EQ(call("third").json, R"("Invalid save path: the address is not a local file: smb://server/share/x.txt")");
  EXPECT_EQ(call("no answer left").json, "false");
  const auto calls = app.headless()->calls();
  // Four dialogs for three scripted answers: the call that found the script empty still opened
  // one.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "save_dialog name=Orvalo recovery code.txt filters=Text:txt"), 4);
  // On the main thread the blocking call refuses instead of waiting for itself.
  auto on_main = app.run_on_main([&] { return app.blocking_save_file({}); });
  // Two results are nested here: the outer says that the function ran on the main thread, the
  // inner that the dialog call refused.
  ASSERT_TRUE(on_main);
  EXPECT_FALSE(*on_main);
}

}  // namespace
}  // namespace orvalo::commands
