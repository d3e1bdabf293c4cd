#include "settings/settings_store.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "accounts/active_account.h"
#include "logging/log.h"
#include "platform/credential_store_fake.h"
#include "settings/migrations.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"
#include "support/temp_env.h"

namespace orvalo::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;
namespace secrets = settings_secrets;

// Runs `on_sleep(n)` at the n-th wait of the recovery re-reads.
class ScriptedSleeper final : public core::Sleeper {
 public:
  std::function<void(int)> on_sleep;
  int sleeps = 0;
  bool sleep_for(std::chrono::nanoseconds) override {
    ++sleeps;
    if (on_sleep) on_sleep(sleeps);
    return true;
  }
  void interrupt() override {}
  void reset() override {}
};

const json kAllMarkers = {{"audio_feedback_migrated", true},
                          {"read_aloud_shortcut_migrated", true},
                          {"quick_ask_calendar_direct_default_on", true},
                          {"meetings_override_retired", true},
                          {"meetings_override_reintroduced", true},
                          {"settings_secrets_backups_sealed", true}};

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_stores_for_tests();
    reset_migration_flags_for_tests();
    secrets::reset_for_tests();
    keychain_ = std::make_shared<platform::FakeCredentialStore>();
    secrets::set_credential_store(keychain_);
    accounts::set_active_account(std::nullopt);
    set_recovery_sleeper(&sleeper_);
  }
  void TearDown() override {
    set_recovery_sleeper(nullptr);
    accounts::set_active_account(std::nullopt);
    secrets::set_credential_store(nullptr);
    secrets::reset_for_tests();
    reset_stores_for_tests();
  }
  fs::path data() const { return env_.data_home() / "com.tesk.orvalo"; }
  fs::path top() const { return data() / "settings_store.json"; }
  fs::path account_file(const std::string& slot = "a1") const { return data() / "accounts" / slot / "settings_store.json"; }
  void use_account(const std::string& slot = "a1") { accounts::set_active_account(accounts::ActiveAccountContext{slot, false}); }
  static json file_json(const fs::path& p) { return json::parse(read_file(p)); }
  // A stored file with every marker and `settings`.
  static std::string stored(json settings, json extra = json::object()) {
    json file = kAllMarkers;
    file["settings"] = std::move(settings);
    for (auto& [k, v] : extra.items()) file[k] = v;
    return file.dump(2);
  }
  std::vector<std::string> files_matching(const fs::path& folder, std::string_view part) const {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().find(part) != std::string::npos) out.push_back(e.path().filename().string());
    return out;
  }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }

  testing::TempEnv env_;
  ScriptedSleeper sleeper_;
  std::shared_ptr<platform::FakeCredentialStore> keychain_;
};

TEST_F(SettingsStoreTest, FirstLaunchGivesDefaultsSetsMarkersAndWritesFiles) {
  use_account();
  AppSettings s = get_settings();
  EXPECT_EQ(s, AppSettings::defaults());
  const json shared = file_json(top()), account = file_json(account_file());
  for (const char* m : {"audio_feedback_migrated", "read_aloud_shortcut_migrated", "meetings_override_retired",
                        "meetings_override_reintroduced"}) {
    EXPECT_EQ(shared.value(m, false), true) << m;
    EXPECT_EQ(account.value(m, false), true) << m;
  }
  EXPECT_EQ(account.value("quick_ask_calendar_direct_default_on", false), true);
  EXPECT_FALSE(shared.contains("quick_ask_calendar_direct_default_on"));
  // The sweep finds nothing to seal and records so in the account store.
  EXPECT_EQ(account.value("settings_secrets_backups_sealed", false), true);
  EXPECT_TRUE(files_matching(data(), ".bak").empty());
  EXPECT_EQ(mode(top()), 0600u);
  EXPECT_EQ(mode(account_file()), 0600u);
  EXPECT_EQ(mode(account_file().parent_path()), 0700u);
  EXPECT_EQ(mode(data() / "accounts"), 0700u);
  EXPECT_EQ(secrets::secret_storage_status(), secrets::SecretStorage::Protected);
}

TEST_F(SettingsStoreTest, ZeroByteFileThatBecomesValidIsReinstated) {
  write_file(top(), "");
  sleeper_.on_sleep = [&](int n) {
    if (n == 2) write_file(top(), stored({{"push_to_talk", false}}));
  };
  logging::LogCapture capture;
  EXPECT_FALSE(get_settings().push_to_talk);
  EXPECT_EQ(sleeper_.sleeps, 2);
  EXPECT_TRUE(capture.contains("Settings store was empty in memory but intact on disk — reinstated 7 keys"));
}

TEST_F(SettingsStoreTest, FileThatStaysEmptyIsReadFiveTimes) {
  write_file(top(), "");
  EXPECT_EQ(get_settings(), AppSettings::defaults());
  EXPECT_EQ(sleeper_.sleeps, 4);
}

TEST_F(SettingsStoreTest, CorruptFileWithValidBackupIsRestoredAndSnapshotted) {
  write_file(top(), "{\"settings\": {broken");
  write_file(data() / "settings_store.json.bak", stored({{"push_to_talk", false}}));
  logging::LogCapture capture;
  EXPECT_FALSE(get_settings().push_to_talk);
  EXPECT_TRUE(capture.contains("Settings store unreadable — restored 7 keys from "));
  auto snaps = files_matching(data(), "-unreadable.json");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_TRUE(snaps[0].starts_with("settings_store.corrupted-"));
  EXPECT_EQ(read_file(data() / snaps[0]), "{\"settings\": {broken");
  EXPECT_EQ(mode(data() / snaps[0]), 0600u);
}

TEST_F(SettingsStoreTest, CorruptFileWithoutBackupIsSetAsideAndReplaced) {
  write_file(top(), "\xff\xfe not json");
  logging::LogCapture capture;
  EXPECT_EQ(get_settings(), AppSettings::defaults());
  auto aside = files_matching(data(), "settings_store.json.unreadable-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].size(), std::string("settings_store.json.unreadable-20250101-120000").size());
  EXPECT_EQ(read_file(data() / aside[0]), "\xff\xfe not json");
  EXPECT_TRUE(capture.contains("Settings store unreadable and no backup exists; moved it to "));
  // The first load's migrations wrote a fresh store.
  EXPECT_TRUE(file_json(top()).contains("settings"));
}

TEST_F(SettingsStoreTest, UnreadableSnapshotOfJsonNeverHoldsClearCredentials) {
  write_file(top(), json{{"gmail_access_token", "clear-token"}, {"push_to_talk", false}}.dump());
  get_settings();
  auto snaps = files_matching(data(), "-unreadable.json");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(read_file(data() / snaps[0]).find("clear-token"), std::string::npos);
}

TEST_F(SettingsStoreTest, DriftKeyWarnsAndSnapshotsOncePerProcess) {
  write_file(top(), stored({{"future_key", 1}, {"push_to_talk", false}, {"gmail_access_token", "clear"}}));
  logging::LogCapture capture;
  EXPECT_FALSE(get_settings().push_to_talk);
  write_file(top(), stored({{"future_key", 2}, {"push_to_talk", false}}));
  EXPECT_FALSE(get_settings().push_to_talk);
  EXPECT_TRUE(capture.contains("Settings schema drift detected; differing top-level keys: [\"future_key\"]"));
  auto snaps = files_matching(data(), "settings_store.corrupted-");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_TRUE(snaps[0].ends_with("-schema-drift.json"));
  const std::string snap = read_file(data() / snaps[0]);
  EXPECT_NE(snap.find("future_key"), std::string::npos);
  EXPECT_EQ(snap.find("clear"), std::string::npos);
}

TEST_F(SettingsStoreTest, WrongTypedKeyIsSalvagedAlone) {
  write_file(top(), stored({{"history_limit", "lots"}, {"push_to_talk", false}, {"sound_theme", "from_the_future"},
                            {"paste_delay_ms", 90}}));
  logging::LogCapture capture;
  AppSettings s = get_settings();
  EXPECT_FALSE(s.push_to_talk);
  EXPECT_EQ(s.paste_delay_ms, 90u);
  EXPECT_EQ(s.history_limit, AppSettings::defaults().history_limit);
  EXPECT_EQ(s.sound_theme, AppSettings::defaults().sound_theme);
  EXPECT_TRUE(capture.contains("Failed to parse settings in get_settings, salvaging: "));
  EXPECT_TRUE(capture.contains("Salvaged settings; reset incompatible fields: [\"history_limit\", \"sound_theme\"]"));
  EXPECT_EQ(files_matching(data(), "-parse-failure.json").size(), 1u);
  // The salvaged record went back to the file: the next reads parse it and warn no more, and the
  // damaged record is still in its snapshot.
  const json written = file_json(top())["settings"];
  EXPECT_EQ(written["history_limit"], json(AppSettings::defaults().history_limit));
  EXPECT_EQ(written["paste_delay_ms"], 90);
  EXPECT_EQ(written["push_to_talk"], false);
  logging::LogCapture later;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get_settings(), s);
  EXPECT_FALSE(later.contains("salvaging")) << "salvaged again";
  EXPECT_EQ(files_matching(data(), "-parse-failure.json").size(), 1u);
  const std::string snapshot = read_file(data() / files_matching(data(), "-parse-failure.json")[0]);
  EXPECT_NE(snapshot.find("lots"), std::string::npos);
}

TEST_F(SettingsStoreTest, SettingsThatAreNotAnObjectGiveDefaults) {
  write_file(top(), stored("a string"));
  logging::LogCapture capture;
  EXPECT_EQ(get_settings(), AppSettings::defaults());
  EXPECT_TRUE(capture.contains("Salvaged settings; reset incompatible fields: []"));
}

TEST_F(SettingsStoreTest, ProvidersAreReconciledWithTheBuiltInList) {
  json providers = json::array();
  for (const auto& p : default_post_process_providers()) {
    json v = json::parse(json(nullptr).dump());
    v = {{"id", p.id}, {"label", "Renamed"}, {"base_url", p.base_url}, {"allow_base_url_edit", false},
         {"models_endpoint", nullptr}, {"supports_structured_output", p.supports_structured_output}};
    providers.push_back(v);
  }
  providers.push_back({{"id", "extra"}, {"label", "Extra"}, {"base_url", "http://x"}, {"allow_base_url_edit", true},
                       {"models_endpoint", nullptr}, {"supports_structured_output", false}});
  write_file(top(), stored({{"post_process_providers", providers}, {"post_process_provider_id", "extra"}}));
  AppSettings s = get_settings();
  EXPECT_EQ(s.post_process_providers, default_post_process_providers());
  EXPECT_EQ(s.post_process_provider_id, "orvalo");
  // The correction was written back.
  EXPECT_EQ(file_json(top())["settings"]["post_process_provider_id"], "orvalo");
}

TEST_F(SettingsStoreTest, Migrations) {
  json bindings = json::parse(to_store_text(AppSettings::defaults()))["bindings"];
  bindings["read_aloud"]["current_binding"] = "option+command+l";
  bindings["read_aloud"]["default_binding"] = "option+command+l";
  struct Row {
    const char* name;
    json settings;
    json markers;  // present markers (otherwise none)
    std::function<void(const AppSettings&)> check;
  };
  std::vector<Row> rows = {
      {"audio feedback turned on", {{"audio_feedback", false}}, json::object(),
       [](const AppSettings& s) { EXPECT_TRUE(s.audio_feedback); }},
      {"marker set to false keeps its migration from running", {{"audio_feedback", false}},
       {{"audio_feedback_migrated", false}}, [](const AppSettings& s) { EXPECT_FALSE(s.audio_feedback); }},
      {"read-aloud shortcut moved", {{"bindings", bindings}}, json::object(),
       [](const AppSettings& s) {
         EXPECT_EQ(s.bindings.at("read_aloud").current_binding, "ctrl+command+r");
         EXPECT_EQ(s.bindings.at("read_aloud").default_binding, "ctrl+command+r");
         EXPECT_TRUE(s.read_aloud_shortcut_notice);
       }},
      {"customised read-aloud shortcut left alone", {{"bindings", [&] { json b = bindings; b["read_aloud"]["current_binding"] = "f5"; return b; }()}},
       json::object(),
       [](const AppSettings& s) {
         EXPECT_EQ(s.bindings.at("read_aloud").current_binding, "f5");
         EXPECT_FALSE(s.read_aloud_shortcut_notice);
       }},
      {"quick ask calendar direct", {{"quick_ask_calendar_direct", false}}, json::object(),
       [](const AppSettings& s) { EXPECT_TRUE(s.quick_ask_calendar_direct); }},
      {"local meetings on a cloud app: notice, then pin cleared",
       {{"meetings_transcription_mode", "local"}, {"transcription_mode", "cloud"}}, json::object(),
       [](const AppSettings& s) {
         EXPECT_TRUE(s.meetings_override_retired_notice);
         EXPECT_FALSE(s.meetings_transcription_mode);
       }},
      {"pin kept once both markers exist", {{"meetings_transcription_mode", "cloud"}},
       {{"meetings_override_retired", true}, {"meetings_override_reintroduced", true}},
       [](const AppSettings& s) { EXPECT_EQ(s.meetings_transcription_mode, TranscriptionMode::Cloud); }},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    json file = row.markers;
    file["settings"] = row.settings;
    write_file(top(), file.dump());
    row.check(get_settings());
    const json written = file_json(top());
    for (const char* m : {"audio_feedback_migrated", "read_aloud_shortcut_migrated",
                          "quick_ask_calendar_direct_default_on", "meetings_override_retired",
                          "meetings_override_reintroduced"})
      EXPECT_TRUE(written.contains(m)) << m;
    if (row.markers.contains("audio_feedback_migrated")) {
      EXPECT_EQ(written["audio_feedback_migrated"], false);
    }
  }
}

TEST_F(SettingsStoreTest, SecondAccountGetsOnlyItsOwnMigration) {
  use_account("a1");
  get_settings();
  reset_stores_for_tests();
  use_account("b2");
  write_file(top(), [&] { json f = file_json(top()); f["settings"]["audio_feedback"] = false; return f.dump(); }());
  AppSettings s = get_settings();
  EXPECT_FALSE(s.audio_feedback);  // its marker is in the computer-wide store
  EXPECT_TRUE(s.quick_ask_calendar_direct);
  EXPECT_EQ(file_json(account_file("b2")).value("quick_ask_calendar_direct_default_on", false), true);
}

TEST_F(SettingsStoreTest, ClearCredentialsAreSealedAndBackupsSwept) {
  use_account();
  json clear = {{"gmail_access_token", "clear-token"}, {"push_to_talk", false}};
  write_file(account_file(), stored(clear));
  write_file(account_file().parent_path() / "settings_store.json.bak", stored(clear));
  write_file(data() / "settings_store.corrupted-20240101-000000-schema-drift.json", clear.dump());
  write_file(data() / "settings_store.corrupted-20240101-000001-unreadable.json", "not json");
  logging::LogCapture capture;
  AppSettings s = get_settings();
  EXPECT_EQ(s.gmail_access_token, "clear-token");
  EXPECT_TRUE(capture.contains("Moving saved credentials into the system credential store"));
  for (const fs::path& p : {account_file(), account_file().parent_path() / "settings_store.json.bak",
                            data() / "settings_store.corrupted-20240101-000000-schema-drift.json", top()}) {
    const std::string text = read_file(p);
    EXPECT_EQ(text.find("clear-token"), std::string::npos) << p;
  }
  const json bak = file_json(account_file().parent_path() / "settings_store.json.bak");
  EXPECT_TRUE(std::string(bak["secrets"]).starts_with("orvalo-secrets-v1:"));
  EXPECT_EQ(bak["settings"]["gmail_access_token"], "");
  EXPECT_TRUE(file_json(data() / "settings_store.corrupted-20240101-000000-schema-drift.json").contains("secrets"));
  EXPECT_EQ(read_file(data() / "settings_store.corrupted-20240101-000001-unreadable.json"), "not json");
  EXPECT_EQ(file_json(account_file()).value("settings_secrets_backups_sealed", false), true);
  // The next load opens the sealed value.
  EXPECT_EQ(get_settings().gmail_access_token, "clear-token");
  EXPECT_EQ(secrets::secret_storage_status(), secrets::SecretStorage::Protected);
}

TEST_F(SettingsStoreTest, CredentialsWithoutAKeyStayInMemoryAndAreWrittenBlank) {
  use_account();
  keychain_->fail_stores("keyring locked");
  AppSettings s = get_settings();
  s.tts_api_key = "tts-secret";
  EXPECT_TRUE(save_settings_store(s));
  EXPECT_EQ(read_file(account_file()).find("tts-secret"), std::string::npos);
  EXPECT_EQ(get_settings().tts_api_key, "tts-secret");
  EXPECT_EQ(secrets::secret_storage_status(), secrets::SecretStorage::Unprotected);
}

// Reloading an unchanged file skips the parse, but only while the map is as that file left it: a
// key set or erased since is put back from the file, and a rewrite of the same size is seen.
TEST(StoreReload, AnUnchangedFileStillRestoresWhatChangedInMemory) {
  testing::TempEnv env;
  const fs::path file = env.root() / "store.json";
  write_file(file, R"({"a":1,"b":"x"})");
  Store store(file);
  ASSERT_TRUE(store.reload());
  EXPECT_EQ(store.get("a"), json(1));
  store.set("a", 2);
  ASSERT_TRUE(store.reload());
  EXPECT_EQ(store.get("a"), json(1));
  store.erase("b");
  ASSERT_TRUE(store.reload());
  EXPECT_EQ(store.get("b"), json("x"));
  store.set("c", true);  // a key the file does not have stays
  ASSERT_TRUE(store.reload());
  EXPECT_EQ(store.get("c"), json(true));
  write_file(file, R"({"a":3,"b":"y"})");  // same size, same file
  ASSERT_TRUE(store.reload());
  EXPECT_EQ(store.get("a"), json(3));
  EXPECT_EQ(store.get("b"), json("y"));
  write_file(file, "not json");
  EXPECT_FALSE(store.reload());
  EXPECT_EQ(store.get("a"), json(3));
}

TEST_F(SettingsStoreTest, ChangeByAnotherProcessIsSeenAtTheNextCall) {
  EXPECT_TRUE(get_settings().push_to_talk);
  json file = file_json(top());
  file["settings"]["push_to_talk"] = false;
  write_file(top(), file.dump());
  EXPECT_FALSE(get_settings().push_to_talk);
}

TEST_F(SettingsStoreTest, LayoutWithoutAccountFolderIsOneSortedPrettyFile) {
  AppSettings s = get_settings();
  s.gmail_access_token = "tok";
  accounts::set_active_account(accounts::ActiveAccountContext{"a1", true});  // legacy layout
  ASSERT_TRUE(save_settings_store(s));
  EXPECT_FALSE(fs::exists(data() / "accounts"));
  const std::string text = read_file(top());
  const json file = json::parse(text);
  EXPECT_EQ(text, store_layout_text(file));
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(file["settings"].size(), kSettingsKeyCount);
  EXPECT_TRUE(std::string(file["secrets"]).starts_with("orvalo-secrets-v1:"));
  EXPECT_EQ(file["settings"]["gmail_access_token"], "");
}

TEST_F(SettingsStoreTest, LayoutWithAccountFolderSplitsByScope) {
  use_account();
  write_file(top(), stored({{"push_to_talk", false}, {"history_limit", 9}}, {{"mcp_server_enabled", true}}));
  AppSettings s = get_settings();
  EXPECT_EQ(s.history_limit, 9u);  // legacy account-scoped key still read from the shared file
  s.slack_access_token = "slack";
  ASSERT_TRUE(save_settings_store(s));
  const json account = file_json(account_file()), shared = file_json(top());
  EXPECT_EQ(account["settings"].size(), 52u);
  EXPECT_EQ(account["settings"]["history_limit"], 9);
  EXPECT_TRUE(account.contains("secrets"));
  EXPECT_EQ(account["mcp_server_enabled"], true);
  EXPECT_EQ(shared["settings"].size(), kSettingsKeyCount - 52);
  EXPECT_FALSE(shared["settings"].contains("history_limit"));
  EXPECT_EQ(shared["settings"]["push_to_talk"], false);
  EXPECT_FALSE(shared.contains("secrets"));
  EXPECT_EQ(read_file(top()).find("slack"), std::string::npos);
  // An account-scoped key in the account file overrides; a shared key there does not.
  json a = account;
  a["settings"]["history_limit"] = 11;
  a["settings"]["push_to_talk"] = true;
  write_file(account_file(), a.dump());
  AppSettings again = get_settings();
  EXPECT_EQ(again.history_limit, 11u);
  EXPECT_FALSE(again.push_to_talk);
  EXPECT_EQ(again.slack_access_token, "slack");
}

TEST_F(SettingsStoreTest, TemporaryNamesCountWritesAndBackupNeedsSettings) {
  const std::string pid = std::to_string(::getpid());
  auto store = *settings_store_at("settings_store.json");
  store->set("agent_disk_prompt_dismissed", true);
  // A folder in the way of the temporary file makes the write fail naming it.
  fs::create_directories(data() / ("settings_store.json.tmp." + pid + ".0"));
  auto first = save_store(*store);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find("settings_store.json.tmp." + pid + ".0: "), std::string::npos) << first.error();
  fs::create_directories(data() / ("settings_store.json.tmp." + pid + ".1"));
  auto second = save_store(*store);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find(".tmp." + pid + ".1: "), std::string::npos) << second.error();
  ASSERT_TRUE(save_store(*store));  // only markers: no backup
  ASSERT_TRUE(save_settings_store(AppSettings::defaults()));
  EXPECT_FALSE(fs::exists(data() / "settings_store.json.bak"));
  AppSettings changed = AppSettings::defaults();
  changed.push_to_talk = false;
  ASSERT_TRUE(save_settings_store(changed));
  const json bak = file_json(data() / "settings_store.json.bak");
  EXPECT_EQ(bak["settings"]["push_to_talk"], true);
  EXPECT_EQ(mode(data() / "settings_store.json.bak"), 0600u);
  EXPECT_TRUE(files_matching(data(), ".tmp.").size() == 2u);  // only the two folders we put there
}

TEST_F(SettingsStoreTest, FailedAccountWriteRollsBackAndLeavesSharedFileAlone) {
  use_account();
  AppSettings s = get_settings();
  s.gmail_access_token = "tok";
  ASSERT_TRUE(save_settings_store(s));
  const std::string shared_before = read_file(top());
  auto account = *active_settings_store();
  auto shared = *settings_store_at("settings_store.json");
  const json account_settings = *account->get("settings"), shared_settings = *shared->get("settings");
  const json secrets_before = *account->get("secrets");
  // The account file's place is taken by a folder: its write must fail.
  fs::remove(account_file());
  fs::create_directories(account_file());
  AppSettings changed = s;
  changed.history_limit = 77;
  changed.push_to_talk = false;
  changed.gmail_access_token = "other";
  logging::LogCapture capture;
  auto saved = save_settings_store(changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(read_file(top()), shared_before);
  EXPECT_EQ(*account->get("settings"), account_settings);
  EXPECT_EQ(*shared->get("settings"), shared_settings);
  EXPECT_EQ(*account->get("secrets"), secrets_before);
  write_settings(changed);
  EXPECT_EQ(capture.messages(logging::Level::Error).size(), 1u);
  EXPECT_TRUE(capture.contains("Failed to persist settings: "));
}

TEST_F(SettingsStoreTest, FailedSharedWriteAfterTheAccountWriteLeavesBothFilesAsTheyWere) {
  use_account();
  AppSettings s = get_settings();
  s.history_limit = 5;
  ASSERT_TRUE(save_settings_store(s));
  const std::string account_before = read_file(account_file());
  const std::string shared_before = read_file(top());
  // The computer-wide file's place is taken by a folder: its write, the second one, fails.
  fs::remove(top());
  fs::create_directories(top() / "in-the-way");
  AppSettings changed = s;
  changed.history_limit = 77;   // account-scoped: written first, into the account file
  changed.push_to_talk = false;  // computer-wide
  ASSERT_FALSE(save_settings_store(changed));
  EXPECT_EQ(read_file(account_file()), account_before) << "the account file holds no part of the refused change";
  EXPECT_EQ(get_settings().history_limit, 5u);
  // As after a restart: the files alone.
  fs::remove_all(top());
  write_file(top(), shared_before);
  reset_stores_for_tests();
  const AppSettings again = get_settings();
  EXPECT_EQ(again.history_limit, 5u);
  EXPECT_TRUE(again.push_to_talk);
}

TEST_F(SettingsStoreTest, TheCommandsChangeStepAnswersAFailedSaveAndKeepsNothingOfIt) {
  AppSettings s = get_settings();
  s.history_limit = 5;
  ASSERT_TRUE(save_settings_store(s));
  fs::remove(top());
  fs::create_directories(top() / "in-the-way");
  struct Case {
    const char* name;
    std::function<std::expected<void, std::string>()> run;
    const char* answer_start;  // the error's start
  };
  const Case cases[] = {
      {"plain change", [] { return store_settings([](AppSettings& a) { a.history_limit = 9; }); },
       "Failed to persist settings: "},
      // Without an account slot nothing can be sealed: the key would only be held in memory.
      {"API key", [] { return store_settings([](AppSettings& a) { a.post_process_api_keys["orvalo"] = "sk-lost"; }); },
       "Failed to persist settings: "},
      {"accepted checked change",
       [] {
         return store_settings_checked([](AppSettings& a) -> std::expected<void, std::string> {
           a.history_limit = 9;
           return {};
         });
       },
       "Failed to persist settings: "},
      {"declined checked change",
       [] {
         return store_settings_checked([](AppSettings& a) -> std::expected<void, std::string> {
           a.history_limit = 9;
           return std::unexpected(std::string("Provider 'x' not found"));
         });
       },
       "Provider 'x' not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::LogCapture capture;
    auto answer = c.run();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(c.answer_start)) << answer.error();
    const bool declined = std::string_view(c.answer_start).starts_with("Provider");
    EXPECT_EQ(capture.messages(logging::Level::Error).size(), declined ? 0u : 1u);
    if (!declined) {
      EXPECT_TRUE(capture.contains(answer.error()));
    }
    EXPECT_EQ(get_settings().history_limit, 5u) << "memory keeps what the file keeps";
    EXPECT_EQ(get_settings().post_process_api_keys, s.post_process_api_keys);
  }
}

TEST_F(SettingsStoreTest, TemporariesOfKilledWritersGoAtFirstOpenAndThoseOfARunningInstanceStay) {
  // A process of this program that has ended, and one that still runs (both forks of this test).
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const pid_t running = ::fork();
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(running, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{running};

  const std::string dead = std::to_string(ended), live = std::to_string(running), own = std::to_string(::getpid());
  const fs::path account_folder = account_file().parent_path();
  fs::create_directories(account_folder);
  struct Leftover {
    fs::path path;
    bool stays;
  };
  const std::vector<Leftover> leftovers = {
      {data() / ("settings_store.json.tmp." + dead + ".0"), false},
      {data() / ("settings_store.json.tmp." + dead + ".17"), false},
      {data() / ("settings_store.json.bak.tmp." + dead + ".3"), false},
      {account_folder / ("settings_store.json.tmp." + dead + ".2"), false},
      {data() / ("settings_store.json.tmp." + live + ".0"), true},   // another instance is writing it
      {data() / ("settings_store.json.tmp." + own + ".99"), true},   // this process's own
      {data() / "settings_store.json.tmp.x.0", true},                // not our naming
      {data() / ("other.json.tmp." + dead + ".0"), true},            // not a settings store's
      {data() / ("settings_store.json.tmp." + dead), true},
  };
  for (const auto& l : leftovers) write_file(l.path, "{\"settings\":");
  fs::create_directories(data() / ("settings_store.json.tmp." + dead + ".5"));  // a folder: never ours
  write_file(top(), stored(json::object()));

  use_account();
  reset_stores_for_tests();  // as at start-up: nothing opened yet
  (void)get_settings();
  for (const auto& l : leftovers) EXPECT_EQ(fs::exists(l.path), l.stays) << l.path;
  EXPECT_TRUE(fs::is_directory(data() / ("settings_store.json.tmp." + dead + ".5")));
}

TEST_F(SettingsStoreTest, ConcurrentUpdatesLoseNothing) {
  set_flush_writes(false);  // 2,000 saves; durability is not what this test is about
  ASSERT_TRUE(update_settings([](AppSettings& s) {
    s.paste_delay_ms = 0;
    s.history_limit = 0;
  }));
  constexpr int kRounds = 1000;
  std::thread a([] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(update_settings([](AppSettings& s) { ++s.paste_delay_ms; }));
  });
  std::thread b([] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(update_settings([](AppSettings& s) { ++s.history_limit; }));
  });
  a.join();
  b.join();
  AppSettings s = get_settings();
  EXPECT_EQ(s.paste_delay_ms, static_cast<std::uint64_t>(kRounds));
  EXPECT_EQ(s.history_limit, static_cast<std::uint64_t>(kRounds));
  set_flush_writes(true);
}

TEST_F(SettingsStoreTest, BackupNeverKeepsAClearCredentialWithoutACredentialStore) {
  logging::LogCapture capture;
  keychain_->fail_stores("no Secret Service");
  keychain_->fail_reads("no Secret Service");
  use_account();
  // A file of an earlier version, with a token in clear.
  write_file(account_file(), R"({"settings":{"slack_access_token":"xoxb-clear-token","paste_delay_ms":3}})");
  const fs::path bak = fs::path(account_file()).replace_extension("json.bak");
  AppSettings s = get_settings();  // the load's one-time migrations write: the backup is the old file
  EXPECT_EQ(s.slack_access_token, "xoxb-clear-token");
  ASSERT_TRUE(fs::exists(bak));
  EXPECT_EQ(read_file(bak).find("xoxb-clear-token"), std::string::npos);
  EXPECT_NE(read_file(bak).find("\"paste_delay_ms\": 3"), std::string::npos) << read_file(bak);
  s.paste_delay_ms = 5;
  ASSERT_TRUE(save_settings_store(s));
  for (const auto& file : {account_file(), fs::path(account_file()).replace_extension("json.bak")}) {
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(read_file(file).find("xoxb-clear-token"), std::string::npos) << file;
  }
  // The credential lives on for this run, and the status and one log line say so.
  EXPECT_EQ(get_settings().slack_access_token, "xoxb-clear-token");
  EXPECT_EQ(secrets::secret_storage_status(), settings_secrets::SecretStorage::Unprotected);
  std::size_t lines = 0;
  for (const auto& m : capture.messages(logging::Level::Warn)) lines += m.find("for this run only") != std::string::npos;
  EXPECT_EQ(lines, 1u);
}

TEST_F(SettingsStoreTest, EnsureDefaultBindingsThroughTheStore) {
  AppSettings s = get_settings();
  s.bindings.erase("cancel");
  s.voice_commands.clear();
  write_settings(s);
  StoreSettingsAccess access;
  AppSettings fixed = ensure_default_bindings(access);
  EXPECT_TRUE(fixed.bindings.contains("cancel"));
  EXPECT_TRUE(get_settings().bindings.contains("cancel"));
  EXPECT_EQ(get_settings().voice_commands.size(), 2u);
}

}  // namespace
}  // namespace orvalo::settings
