// The real `orvalo` (headless shell, default settings) changing settings through the test hook:
// the change reaches the store file, its side effect the tray or the windows, and a refused
// argument stores nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json stored_settings(const OrvaloInstance& app) {
  const auto text = read_file(app.data_dir() / "settings_store.json");
  if (text.empty()) return json::object();
  auto file = json::parse(text, nullptr, false);
  return file.is_object() ? file.value("settings", json::object()) : json::object();
}

TEST(SettingsCommandsE2e, AChangeIsStoredAppliedAndAnnouncedAndABadArgumentStoresNothing) {
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  ASSERT_TRUE(invoke_test_hook(app, record, R"(change_show_tray_icon_setting?{"enabled":false})", "ok null"));
  EXPECT_TRUE(eventually([&] { return stored_settings(app).value("show_tray_icon", true) == false; }))
      << read_file(app.data_dir() / "settings_store.json");
  EXPECT_TRUE(eventually([&] { return app.log_count("Tray visibility set to: false") == 1; })) << app.log();

  ASSERT_TRUE(invoke_test_hook(app, record, R"(change_update_checks_setting?{"enabled":false})", "ok null"));
  EXPECT_EQ(stored_settings(app).value("update_checks_enabled", true), false);
  EXPECT_TRUE(eventually([&] {
    return count_of(read_file(record), R"(settings-changed {"setting":"update_checks_enabled","value":false})") >= 1;
  })) << read_file(record);

  const json before = stored_settings(app);
  ASSERT_TRUE(invoke_test_hook(app, record, R"(change_transcription_mode_setting?{"mode":"bogus"})",
                               R"(error "invalid args `mode` for command `change_transcription_mode_setting`: )"));
  EXPECT_EQ(stored_settings(app).value("transcription_mode", json()), before.value("transcription_mode", json()));
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

// The answer of `call` through the test route ("ok <json>" or "error <json>"), or empty.
std::string answer_of(const OrvaloInstance& app, const fs::path& record, const std::string& command,
                      const std::string& args = "{}") {
  HookInvoker hooks(app, record);
  return hooks.invoke(command, args).value_or("");
}

json app_settings(const OrvaloInstance& app, const fs::path& record) {
  const std::string answer = answer_of(app, record, "get_app_settings");
  if (!answer.starts_with("ok ")) return json::object();
  return json::parse(answer.substr(3), nullptr, false);
}

// The log of an instance that has ended goes aside: its window lines would tell the next
// instance's readiness check that the next one is ready.
void set_log_aside(const TempEnv& env) {
  const fs::path logs = env.data_home() / "com.tesk.orvalo" / "logs";
  std::error_code ec;
  fs::rename(logs / "orvalo.log", logs / "orvalo.before.log", ec);
}

// The signed-in account's own settings file (the account-scoped keys), once start-up has made it.
std::optional<fs::path> account_settings_file(const OrvaloInstance& app) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(app.data_dir() / "accounts", ec))
    if (fs::exists(entry.path() / "settings_store.json")) return entry.path() / "settings_store.json";
  return std::nullopt;
}

TEST(SettingsCommandsE2e, AChangeThatCannotBeSavedIsAnsweredAsAFailureAndIsNotThereAfterARestart) {
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  fs::path file;
  std::string kept;
  {
    OrvaloInstance app(env, headless_with_hooks(record));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
    ASSERT_TRUE(invoke_test_hook(app, record, R"(update_history_limit?{"limit":7})", "ok null"));
    ASSERT_EQ(app_settings(app, record).value("history_limit", 0), 7);

    // The account file is written first: with its place taken by a folder every save fails (for
    // root too), the account-scoped keys and the computer-wide ones alike.
    auto found = account_settings_file(app);
    ASSERT_TRUE(found);
    file = *found;
    kept = read_file(file);
    const std::string shared_before = read_file(app.data_dir() / "settings_store.json");
    fs::remove(file);
    fs::create_directories(file / "in-the-way");
    for (const char* call : {R"(update_history_limit?{"limit":3})",
                             R"(change_post_process_api_key_setting?{"providerId":"orvalo","apiKey":"sk-never-kept"})",
                             R"(change_ptt_setting?{"enabled":false})"}) {
      EXPECT_TRUE(invoke_test_hook(app, record, call, R"(error "Failed to persist settings: )")) << call;
    }
    EXPECT_GE(app.log_count("Failed to persist settings: "), 3u) << app.log();
    EXPECT_EQ(read_file(app.data_dir() / "settings_store.json"), shared_before);
    // What the application goes on with is what the files hold.
    const json now = app_settings(app, record);
    EXPECT_EQ(now.value("history_limit", 0), 7) << now.dump();
    EXPECT_EQ(now.value("push_to_talk", false), true);
    EXPECT_EQ(now.dump().find("sk-never-kept"), std::string::npos);
    app.stop();
  }
  fs::remove_all(file);
  write_file(file, kept);
  set_log_aside(env);
  const fs::path record_again = env.root() / "record-again.txt";
  OrvaloInstance again(env, headless_with_hooks(record_again));
  ASSERT_TRUE(again.start());
  ASSERT_TRUE(again.wait_until_ready()) << again.output() << again.log();
  const json restarted = app_settings(again, record_again);
  EXPECT_EQ(restarted.value("history_limit", 0), 7) << restarted.dump();
  EXPECT_EQ(restarted.value("push_to_talk", false), true);
  EXPECT_EQ(restarted.dump().find("sk-never-kept"), std::string::npos);
}

TEST(SettingsCommandsE2e, TemporariesOfAKilledInstanceAreGoneAfterTheNextStart) {
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  fs::path leftover, foreign;
  {
    OrvaloInstance app(env, headless_with_hooks(record));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
    const std::optional<pid_t> pid = app.pid();
    // What a save cut off by kill -9 leaves: the temporary named after the killed process.
    leftover = app.data_dir() / ("settings_store.json.tmp." + std::to_string(*pid) + ".4");
    write_file(leftover, "{\"settings\": {\"push_to_");
    foreign = app.data_dir() / "settings_store.json.tmp.notes";  // not a name of ours
    write_file(foreign, "x");
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_TRUE(app.wait_for_exit());
  }
  ASSERT_TRUE(fs::exists(leftover));
  set_log_aside(env);
  const fs::path record_next = env.root() / "record-next.txt";
  OrvaloInstance next(env, headless_with_hooks(record_next));
  ASSERT_TRUE(next.start());
  ASSERT_TRUE(next.wait_until_ready()) << next.output() << next.log();
  EXPECT_FALSE(fs::exists(leftover)) << leftover;
  EXPECT_TRUE(fs::exists(foreign));
  // A second launch (which hands off and ends) leaves the running instance's files alone.
  ASSERT_TRUE(invoke_test_hook(next, record_next, R"(change_ptt_setting?{"enabled":false})", "ok null"));
  EXPECT_EQ(stored_settings(next).value("push_to_talk", true), false);
}

}  // namespace
}  // namespace orvalo::testing
