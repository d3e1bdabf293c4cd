// The real `orvalo` (headless shell) changing start-up and polish settings through the test hook:
// start at login writes and removes the XDG autostart entry naming the executable, start hidden
// keeps the next start's window closed, and a polish API key is stored sealed, not in clear.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "core/paths.h"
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

// Every file below `dir` whose bytes hold `needle`.
std::vector<fs::path> files_holding(const fs::path& dir, const std::string& needle) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && read_file(entry.path()).find(needle) != std::string::npos)
      found.push_back(entry.path());
  }
  return found;
}

TEST(ShortcutSettingsE2e, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  TempEnv env;
  const fs::path config = env.root() / "config";
  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless_with_hooks(record, {{"XDG_CONFIG_HOME", config.string()}}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  const fs::path entry = config / "autostart" / "orvalo.desktop";
  EXPECT_FALSE(fs::exists(entry));

  ASSERT_TRUE(invoke_test_hook(app, record, R"(change_autostart_setting?{"enabled":true})", "ok null"));
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = read_file(entry);
  EXPECT_NE(text.find("[Desktop Entry]"), std::string::npos) << text;
  // A path without characters the desktop entry format reserves is written as it is.
  EXPECT_NE(text.find("\nExec=" + fs::canonical(app.binary()).string() + " --start-hidden\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTryExec=" + fs::canonical(app.binary()).string() + "\n"), std::string::npos) << text;
  EXPECT_EQ(stored_settings(app).value("autostart_enabled", false), true);
  EXPECT_TRUE(eventually([&] {
    return count_of(read_file(record), R"(settings-changed {"setting":"autostart_enabled","value":true})") >= 1;
  })) << read_file(record);

  ASSERT_TRUE(invoke_test_hook(app, record, R"(change_autostart_setting?{"enabled":false})", "ok null"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(stored_settings(app).value("autostart_enabled", true), false);
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

TEST(ShortcutSettingsE2e, StartHiddenKeepsTheNextStartsWindowClosed) {
  TempEnv env;
  const fs::path first_record = env.root() / "first.txt";
  {
    OrvaloInstance app(env, headless_with_hooks(first_record));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
    EXPECT_GT(count_of(read_file(first_record), "call show main"), 0u);
    // A start with no speech model still opens the window for the first run until it is finished.
    ASSERT_TRUE(invoke_test_hook(app, first_record,
                                 R"(change_transcription_mode_onboarding_complete_setting?{"complete":true})", "ok null"));
    ASSERT_TRUE(invoke_test_hook(app, first_record, R"(change_start_hidden_setting?{"enabled":true})", "ok null"));
    EXPECT_EQ(stored_settings(app).value("start_hidden", false), true);
    EXPECT_TRUE(eventually([&] {
      return count_of(read_file(first_record), R"(settings-changed {"setting":"start_hidden","value":true})") >= 1;
    })) << read_file(first_record);
  }

  // The first instance's socket file may outlast it: only the next instance makes it again.
  const auto socket = core::handoff_socket_path();
  ASSERT_TRUE(socket);
  std::error_code ec;
  fs::remove(*socket, ec);
  const fs::path second_record = env.root() / "second.txt";
  OrvaloInstance again(env, headless_with_hooks(second_record));
  ASSERT_TRUE(again.start());
  // Listening for a second launch (no window to wait for): a hook is answered on the main thread,
  // after the start-up step has run there.
  ASSERT_TRUE(eventually([&] {
    struct stat st {};
    return ::stat(socket->c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  })) << again.log();
  ASSERT_TRUE(invoke_test_hook(again, second_record, R"(change_start_hidden_setting?{"enabled":true})", "ok null"))
      << again.log();
  const std::string recorded = read_file(second_record);
  EXPECT_EQ(count_of(recorded, "call show main"), 0u) << recorded;
  // Both starts log into one file: the line is the first start's alone.
  EXPECT_EQ(again.log_count("Opening main window"), 1u) << again.log();
}

TEST(ShortcutSettingsE2e, APolishApiKeyIsStoredButNeverInClear) {
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  const std::string key = "sk-e2e-secret-9137";

  ASSERT_TRUE(invoke_test_hook(app, record, R"(change_post_process_api_key_setting?{"providerId":"orvalo","apiKey":")" +
                                                key + R"("})",
                               "ok null"));
  ASSERT_TRUE(invoke_test_hook(app, record, "get_app_settings", "ok "));
  // The record holds the hook's answers: the stored record reads the key back.
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), R"("post_process_api_keys":{"orvalo":")" + key) == 1; }))
      << read_file(record);
  EXPECT_TRUE(files_holding(app.data_dir(), key).empty()) << files_holding(app.data_dir(), key).front();

  ASSERT_TRUE(invoke_test_hook(app, record, R"(change_post_process_api_key_setting?{"providerId":"nobody","apiKey":")" +
                                                key + R"("})",
                               R"(error "Provider 'nobody' not found")"));
  EXPECT_EQ(app.log_count(key), 0u) << app.log();
}

}  // namespace
}  // namespace orvalo::testing
