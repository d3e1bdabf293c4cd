// The real `orvalo` (headless shell, default settings) changing settings through the test hook:
// the change reaches the store file, its side effect the tray or the windows, and a refused
// argument stores nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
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

}  // namespace
}  // namespace orvalo::testing
