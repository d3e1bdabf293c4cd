// The real binary started over damaged or loose files in its data folder: it comes up, keeps what
// it could not read aside, and leaves its folders and credential files private.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "accounts/registry.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::app {
namespace {

namespace fs = std::filesystem;
using testing::count_of;
using testing::eventually;
using testing::OrvaloInstance;
using testing::read_file;
using testing::TempEnv;
using testing::write_file;

// Starts the real program over a data folder prepared in a temporary environment, then inspects
// what it leaves on disk. The helpers build the damage (seeded random bytes, an install with open
// permissions) and read the result back as permission bits or lists of matching file names. Each
// test prepares its files before start() and looks at them after wait_until_ready(). Two tests
// start a second instance in the same environment, so that what the first run left behind is
// tested as input too.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Returns the permission bits, at most 07777. A path that cannot be examined gives 0xFFFF, which
// lies above that range, so a missing file fails a comparison with 0700 or 0600 without a separate
// existence check. A symbolic link is reported itself, not its target.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

OrvaloInstance::Options headless(const fs::path& record) {
  return {.env = {{"ORVALO_SHELL", "headless"},
                  {"ORVALO_HEADLESS_RECORD", record.string()},
                  {"DISPLAY", std::nullopt},
                  {"ORVALO_OAUTH_CALLBACK_PORT", "0"}},
          .args = {}};
}

// A folder that cannot be opened gives an empty list through the error code instead of an
// exception, so the callers' size checks report it. The order of the results is unspecified.
std::vector<fs::path> named_like(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  return out;
}

// A registry with one account "s1" and its folder, all as loose as an older version left them.
fs::path loose_install(const fs::path& data) {
  accounts::Registry reg;
  reg.active = "s1";
  reg.accounts = {accounts::AccountEntry{.slot = "s1", .created_at = accounts::now_rfc3339()}};
  reg.migration = {accounts::kMigrationDone, accounts::kMigrationFromVersion};
  fs::create_directories(data / "accounts" / "s1");
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns void.
  EXPECT_TRUE(accounts::write_registry(data, reg));
  write_file(data / "accounts" / "s1" / "auth_store.json", R"({"sb-x-auth-token":"{}"})");
  // The modes are set last and explicitly, so they depend neither on the umask nor on how the
  // files above were written.
  for (const auto& p : {data, data / "accounts", data / "accounts" / "s1"}) ::chmod(p.c_str(), 0755);
  ::chmod((data / "accounts" / "s1" / "auth_store.json").c_str(), 0644);
  ::chmod((data / "accounts.json").c_str(), 0644);
  return data / "accounts" / "s1";
}

TEST(DamagedFilesE2e, StartOverLooseFoldersMakesThemPrivate) {
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless(record));
  const fs::path slot = loose_install(app.data_dir());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  // loose_install does not make "meetings" or "tts-cache", so for these two the check also proves
  // that the program created them.
  for (const auto& p : {app.data_dir(), app.data_dir() / "accounts", slot, slot / "meetings", slot / "tts-cache"})
    EXPECT_EQ(mode_of(p), 0700u) << p;
  EXPECT_EQ(mode_of(slot / "auth_store.json"), 0600u);
  EXPECT_EQ(mode_of(app.data_dir() / "accounts.json"), 0600u);
}

TEST(DamagedFilesE2e, FreshStartCreatesPrivateFolders) {
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  EXPECT_EQ(mode_of(app.data_dir()), 0700u);
  EXPECT_EQ(mode_of(app.data_dir() / "accounts"), 0700u);
  // The slot's name is not known in advance here, so it is found by its prefix.
  const auto slots = named_like(app.data_dir() / "accounts", "s");
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(mode_of(slots[0]), 0700u);
  EXPECT_EQ(mode_of(app.data_dir() / "accounts.json"), 0600u);
}

TEST(DamagedFilesE2e, RandomBytesHistoryIsKeptAsideAndANewOneServes) {
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  const std::string junk = random_bytes(4096, 11);
  // Declared outside the block because the checks on the second run need it after the first
  // instance is gone.
  fs::path slot;
  {
    OrvaloInstance app(env, headless(record));
    slot = loose_install(app.data_dir());
    write_file(slot / "history.db", junk);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
    const auto kept = named_like(slot, "history.db.corrupt-");
    ASSERT_EQ(kept.size(), 1u) << app.log();
    EXPECT_EQ(read_file(kept[0]), junk);
    EXPECT_EQ(app.log_count("history.db is damaged"), 1u) << app.log();
    EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
    // Polled, since the record may get this line after the program reports ready.
    EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "event main history-updated null\n") == 1; }))
        << read_file(record);
    app.stop();
  }
  // The second start finds a good database: nothing more is set aside, nothing is announced.
  fs::remove(record);
  OrvaloInstance again(env, headless(record));
  ASSERT_TRUE(again.start());
  ASSERT_TRUE(again.wait_until_ready()) << again.output() << again.log();
  EXPECT_EQ(named_like(slot, "history.db.corrupt-").size(), 1u);
  EXPECT_EQ(count_of(read_file(record), "history-updated"), 0u);
  EXPECT_EQ(count_of(again.log(), "history.db is damaged"), 1u);  // the first run's line only
}

TEST(DamagedFilesE2e, RandomBytesSettingsAndRegistryStillStart) {
  // Each file gets its own environment, so one kind of damage cannot affect the other's result.
  for (const char* damaged : {"settings_store.json", "accounts.json"}) {
    SCOPED_TRACE(damaged);
    TempEnv env;
    const fs::path record = env.root() / "record.txt";
    OrvaloInstance app(env, headless(record));
    fs::create_directories(app.data_dir());
    write_file(app.data_dir() / damaged, random_bytes(4096, 5));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
    EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
    // The first instance stays in scope until the end of the pass, so it has to be stopped before
    // another starts on the same data.
    app.stop();
    OrvaloInstance again(env, headless(record));
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.wait_until_ready()) << again.output() << again.log();
  }
}

}  // namespace
}  // namespace orvalo::app
