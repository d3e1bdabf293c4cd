// Vocabulary learning in the application as built: a headless instance with the test route on;
// the correction card's confirm, a reviewed vocabulary and the other application's database (a
// fixture below the instance's HOME) each change the stored settings, and the answers and the
// `dictionary-updated` event reach the record file; a screenshot file loads as a data address.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/sqlite.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::OrvaloInstance;
using testing::TempEnv;

fs::path record_of(const TempEnv& env) { return env.root() / "headless-record.txt"; }

// The answer of the `nth` call (0-based) of `command` in the record file, once written.
std::optional<std::string> answer_of(const fs::path& record, const std::string& command, std::size_t nth) {
  const std::string text = testing::read_file(record);
  const std::string marker = "test-hook " + command + " ";
  std::size_t at = 0, seen = 0;
  while ((at = text.find(marker, at)) != std::string::npos) {
    const auto end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    if (seen++ == nth) return text.substr(at + marker.size(), end - at - marker.size());
    at = end;
  }
  return std::nullopt;
}

// "ok <json>" or "error <json>".
std::optional<std::string> invoke(const OrvaloInstance& app, const TempEnv& env, const std::string& command,
                                  const std::string& args = "{}") {
  const auto nth = testing::count_of(testing::read_file(record_of(env)), "test-hook " + command + " ");
  auto r = app.second_launch({"orvalo://test-hook/invoke/" + command + "?" + args});
  if (r.exit_code != 0) return std::nullopt;
  std::optional<std::string> answer;
  eventually([&] { return (answer = answer_of(record_of(env), command, nth)).has_value(); }, std::chrono::seconds(20));
  return answer;
}

// The settings as the running instance reads them from its store.
nlohmann::json stored(const OrvaloInstance& app, const TempEnv& env) {
  auto answer = invoke(app, env, "get_app_settings");
  if (!answer || !answer->starts_with("ok ")) return nullptr;
  return nlohmann::json::parse(answer->substr(3), nullptr, false);
}

TEST(VocabularyE2e, CardConfirmReviewedListDatabaseImportAndScreenshotLoading) {
  TempEnv env;
  {
    const fs::path db_path = env.home() / "Library/Application Support/Wispr Flow/flow.sqlite";
    fs::create_directories(db_path.parent_path());
    auto db = core::sqlite::Database::open(db_path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE Dictionary (phrase TEXT, replacement TEXT, isSnippet INTEGER, isDeleted INTEGER);"
                         "INSERT INTO Dictionary VALUES ('Orvalo', NULL, 0, 0), ('omw', 'on my way', 1, 0),"
                         " ('gone', 'x', 0, 1), ('kubernetis', 'Kubernetes', 0, 0);"));
  }
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                   {"ORVALO_TEST_HOOKS", "1"},
                                   {"ORVALO_HEADLESS_RECORD", record_of(env).string()},
                                   {"DISPLAY", std::nullopt}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  EXPECT_EQ(invoke(app, env, "get_active_correction"), "ok null") << app.log();
  EXPECT_EQ(invoke(app, env, "confirm_correction", R"({"from":"jif","to":"GIF"})"), "ok null") << app.log();
  EXPECT_TRUE(eventually([&] {
    return testing::read_file(record_of(env)).find(" dictionary-updated") != std::string::npos;
  }, std::chrono::seconds(10)));
  EXPECT_EQ(stored(app, env)["dictionary"], nlohmann::json::parse(R"([{"from":"jif","to":"GIF","auto_learned":true}])"));
  EXPECT_EQ(app.log_count("correction_tracker: adding to dictionary <3 chars> \u2192 <3 chars>"), 1u);

  EXPECT_EQ(invoke(app, env, "apply_vocab_import",
                   R"({"vocab":{"words":["  Postgres "],"replacements":[{"from":"JIF","to":"Jif"}],"snippets":[]}})"),
            R"(ok {"words":1,"replacements":0,"snippets":0,"skipped":1})") << app.log();
  EXPECT_EQ(stored(app, env)["custom_words"], nlohmann::json::parse(R"(["Postgres"])"));

  EXPECT_EQ(invoke(app, env, "import_wispr_dictionary"), R"(ok {"words":1,"replacements":1,"snippets":1,"skipped":0})")
      << app.log();
  EXPECT_EQ(invoke(app, env, "import_wispr_dictionary"), R"(ok {"words":0,"replacements":0,"snippets":0,"skipped":3})");
  auto s = stored(app, env);
  EXPECT_EQ(s["custom_words"], nlohmann::json::parse(R"(["Postgres","Orvalo"])"));
  EXPECT_EQ(s["snippets"], nlohmann::json::parse(R"([{"trigger":"omw","expansion":"on my way"}])"));
  EXPECT_EQ(s["dictionary"].size(), 2u);
  // A screenshot for the review window, as a data address; a GIF is refused.
  testing::write_file(env.root() / "shot.jpg", "\xFF\xD8\xFF\xE0J");
  testing::write_file(env.root() / "shot.gif", "GIF89a");
  EXPECT_EQ(invoke(app, env, "load_screenshot", nlohmann::json{{"path", (env.root() / "shot.jpg").string()}}.dump()),
            R"(ok "data:image/jpeg;base64,/9j/4Eo=")");
  EXPECT_EQ(invoke(app, env, "load_screenshot", nlohmann::json{{"path", (env.root() / "shot.gif").string()}}.dump()),
            R"(error "unsupported_format")");

  // No working copy is left in the instance's temporary folder.
  for (const auto& e : fs::directory_iterator(env.tmp_dir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("orvalo-wispr-import")) << e.path();
  }
}

}  // namespace
}  // namespace orvalo::commands
