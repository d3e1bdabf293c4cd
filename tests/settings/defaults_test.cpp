#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/log.h"
#include "settings/app_settings.h"
#include "settings/default_bindings.h"
#include "support/temp_env.h"

namespace orvalo::settings {
namespace {

namespace cj = core::json;
namespace fs = std::filesystem;

TEST(SettingsDefaults, BuiltInPromptIsExactly848Bytes) {
  const std::string_view p = kDefaultPolishPrompt;
  EXPECT_EQ(p.size(), 848u);
  EXPECT_TRUE(p.starts_with("Clean this transcript with minimal changes:\n1. Fix spelling"));
  EXPECT_TRUE(p.ends_with("\n\nTranscript:\n${output}"));
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 14);
  const auto prompts = default_post_process_prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].id, "default_improve_transcriptions");
  EXPECT_EQ(prompts[0].name, "Improve Transcriptions");
  EXPECT_EQ(prompts[0].prompt, p);
}

TEST(SettingsDefaults, TwelveBuiltInBindings) {
  const auto b = default_bindings();
  std::vector<std::string> ids;
  for (const auto& [id, binding] : b) {
    ids.push_back(id);
    EXPECT_EQ(binding.id, id);
    EXPECT_EQ(binding.current_binding, binding.default_binding) << id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"cancel", "language_1", "language_2", "language_3", "quick_ask", "read_aloud",
                                           "transcribe", "transform_1", "transform_2", "transform_3", "transform_4",
                                           "transform_5"}));
  EXPECT_EQ(b.at("transcribe"), (ShortcutBinding{"transcribe", "Transcribe", "Converts your speech into text.", "alt+super",
                                                 "alt+super"}));
  EXPECT_EQ(b.at("quick_ask").default_binding, "ctrl+option");
  EXPECT_EQ(b.at("quick_ask").description, "Ask Orvalo a question and hear the answer spoken back.");
  EXPECT_EQ(b.at("read_aloud").default_binding, "ctrl+command+r");
  EXPECT_EQ(b.at("cancel").default_binding, "escape");
  EXPECT_EQ(b.at("transform_3"), (ShortcutBinding{"transform_3", "Transform 3",
                                                  "Rewrites the selected text with transform 3.", "option+3", "option+3"}));
  EXPECT_EQ(b.at("language_2"), (ShortcutBinding{"language_2", "Dictation language 2",
                                                 "Switches dictation to language slot 2.", "", ""}));
}

TEST(SettingsDefaults, BindingsInsertReplacesAndReturnsThePrevious) {
  std::map<std::string, ShortcutBinding> map;
  EXPECT_FALSE(bindings_insert(map, "x", {"x", "One", "", "a", "a"}));
  auto previous = bindings_insert(map, "x", {"x", "Two", "", "b", "b"});
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->name, "One");
  EXPECT_EQ(map.at("x").name, "Two");
}

TEST(SettingsDefaults, BuiltInListsAndProvider) {
  const auto providers = default_post_process_providers();
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(providers[0].id, "orvalo");
  EXPECT_EQ(providers[0].label, "Orvalo (Free)");
  EXPECT_TRUE(providers[0].base_url.starts_with("https://"));
  EXPECT_FALSE(providers[0].models_endpoint);
  const std::map<std::string, std::string> one_empty = {{"orvalo", ""}};
  EXPECT_EQ(default_post_process_api_keys(), one_empty);
  EXPECT_EQ(default_post_process_models(), one_empty);

  const auto commands = default_voice_commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], (VoiceCommand{"open notes", CommandActionType::OpenApplication, "Notes", true}));
  EXPECT_EQ(commands[1].trigger, "open gmail");
  EXPECT_EQ(commands[1].action_type, CommandActionType::OpenUrl);
  EXPECT_TRUE(commands[1].action_value.starts_with("https://"));

  EXPECT_EQ(default_smart_commands_apps(),
            (std::vector<SmartCommandApp>{{"Claude", "Claude", CommandActionType::OpenApplication, true, std::nullopt}}));

  const AppSettings s = AppSettings::defaults();
  EXPECT_EQ(s.post_process_provider_id, s.post_process_providers[0].id);
  EXPECT_EQ(s.post_process_selected_prompt_id, s.post_process_prompts[0].id);
  EXPECT_EQ(s.local_model_server_url, "http://localhost:11434/v1");
  EXPECT_EQ(s.language_shortcuts, (std::array<std::string, 3>{"en", "es", "fr"}));
}

// The applications the agent may open in a new record are the desktop's own, found when the record
// is made: one per role, the first installed of the role's applications, by desktop-file id and
// Name; hidden entries and terminals never; a desktop with none of them gives an empty list.
TEST(SettingsDefaults, TheAgentsAppsAreTheInstalledDesktopsOwn) {
  orvalo::testing::TempEnv env;
  const fs::path shared = env.root() / "shared";
  const fs::path home_data = env.root() / "data-home";
  auto entry = [](const fs::path& folder, const std::string& id, const std::string& name, const std::string& extra = "") {
    orvalo::testing::write_file(folder / "applications" / (id + ".desktop"),
                                "[Desktop Entry]\nType=Application\nName=" + name + "\nName[de]=Anders\nExec=" + id +
                                    " %U\n" + extra);
  };
  env.set("XDG_DATA_HOME", home_data.string());
  env.set("XDG_DATA_DIRS", shared.string());
  EXPECT_EQ(default_allowed_apps(), std::vector<AllowedApp>{});

  // A KDE desktop with a GNOME application beside it: the role's first choice wins.
  entry(shared, "org.kde.dolphin", "Dolphin");
  entry(shared, "org.gnome.Nautilus", "Files");
  entry(shared, "org.kde.korganizer", "KOrganizer");
  entry(shared, "chromium", "Chromium");
  entry(shared, "org.kde.konsole", "Konsole");
  entry(shared, "org.gnome.Terminal", "Terminal");
  entry(shared, "org.gnome.Weather", "Weather", "NoDisplay=true\n");
  entry(shared, "org.gnome.Maps", "Maps", "Type=Link\n");
  entry(shared, "thunderbird", "");
  // The user's own copy of an entry hides the shared one, as the desktop does.
  entry(home_data, "org.gnome.Notes", "Notes");
  entry(shared, "org.gnome.Notes", "Shared Notes");
  entry(home_data, "org.gnome.Calendar", "Calendar", "Hidden=true\n");
  entry(shared, "org.gnome.Calendar", "Calendar");

  // Another set of folders is read anew.
  env.set("XDG_DATA_DIRS", shared.string() + ":" + (env.root() / "missing").string());
  const std::vector<AllowedApp> expected = {
      {"Notes", "org.gnome.Notes"},        {"KOrganizer", "org.kde.korganizer"}, {"Chromium", "chromium"},
      {"thunderbird", "thunderbird"},      {"Files", "org.gnome.Nautilus"},
  };
  EXPECT_EQ(default_allowed_apps(), expected);
  EXPECT_EQ(AppSettings::defaults().allowed_apps, expected);
}

TEST(SettingsDefaults, InterfaceLanguageFollowsTheLocale) {
  orvalo::testing::TempEnv env;
  env.set("LC_ALL", std::nullopt);
  env.set("LC_MESSAGES", std::nullopt);
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "en"},         {"", "en"},
      {"C", "en"},                  {"POSIX", "en"},
      {"C.UTF-8", "en"},            {"de_CH", "de-CH"},
      {"en_US.UTF-8", "en-US"},     {"zh_Hant_TW.UTF-8", "zh-Hant-TW"},
      {"sr_RS@latin", "sr-RS"},     {"pt-BR", "pt-BR"},
  };
  for (const auto& [lang, expected] : cases) {
    env.set("LANG", lang);
    EXPECT_EQ(default_app_language(), expected) << lang.value_or("<unset>");
  }
  env.set("LANG", "en_US.UTF-8");
  env.set("LC_MESSAGES", "fr_FR.UTF-8");
  EXPECT_EQ(default_app_language(), "fr-FR");
  env.set("LC_ALL", "it_IT");
  EXPECT_EQ(default_app_language(), "it-IT");
  // Each new record asks again.
  EXPECT_EQ(AppSettings::defaults().app_language, "it-IT");
  env.set("LC_ALL", "nl_NL");
  EXPECT_EQ(AppSettings::defaults().app_language, "nl-NL");
}

// A store that keeps one record in memory and counts writes.
class FakeStore : public SettingsAccess {
 public:
  explicit FakeStore(AppSettings s) : stored(std::move(s)) {}
  AppSettings get_settings() override { return stored; }
  void write_settings(AppSettings s) override {
    stored = std::move(s);
    ++writes;
  }
  AppSettings stored;
  int writes = 0;
};

TEST(SettingsDefaultBindings, MissingBindingIsAddedAndWrittenOnce) {
  AppSettings s;
  s.bindings.erase("read_aloud");
  s.bindings.at("transcribe").current_binding = "ctrl+space";
  s.bindings["from_newer_build"] = {"from_newer_build", "N", "", "f5", "f5"};
  FakeStore store(s);
  logging::LogCapture capture;

  AppSettings result = ensure_default_bindings(store);
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(result.bindings.at("read_aloud"), default_bindings().at("read_aloud"));
  EXPECT_EQ(result.bindings.at("transcribe").current_binding, "ctrl+space");
  EXPECT_TRUE(result.bindings.contains("from_newer_build"));
  EXPECT_EQ(store.stored, result);
  EXPECT_EQ(capture.messages(logging::Level::Debug), (std::vector<std::string>{"Adding missing binding: read_aloud"}));

  // The second run finds nothing missing.
  ensure_default_bindings(store);
  EXPECT_EQ(store.writes, 1);
}

TEST(SettingsDefaultBindings, AStoredDictationShortcutOutlivesTheNewDefault) {
  // A record written while the default was fn keeps fn; only a record without the binding gets Alt+Super.
  auto read = cj::decode_text<AppSettings>(
      R"({"bindings":{"transcribe":{"id":"transcribe","name":"Transcribe","description":"",)"
      R"("default_binding":"fn","current_binding":"fn"}}})");
  ASSERT_TRUE(read);
  FakeStore store(*read);
  AppSettings result = ensure_default_bindings(store);
  EXPECT_EQ(result.bindings.at("transcribe").current_binding, "fn");
  EXPECT_EQ(store.stored.bindings.at("transcribe").current_binding, "fn");
  EXPECT_EQ(result.bindings.at("read_aloud"), default_bindings().at("read_aloud"));

  FakeStore fresh(*cj::decode_text<AppSettings>(R"({"bindings":{}})"));
  EXPECT_EQ(ensure_default_bindings(fresh).bindings.at("transcribe").current_binding, "alt+super");
}

TEST(SettingsDefaultBindings, CompleteRecordIsNotWritten) {
  AppSettings s;
  s.voice_commands = {{"open mail", CommandActionType::OpenApplication, "Mail", false}};
  s.smart_commands_apps.clear();
  FakeStore store(s);
  AppSettings result = ensure_default_bindings(store);
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(result, s);
  EXPECT_TRUE(result.smart_commands_apps.empty());  // never refilled
}

TEST(SettingsDefaultBindings, EmptyVoiceCommandsComeBack) {
  // A record read from {} lacks the built-in voice commands.
  auto read = cj::decode_text<AppSettings>("{}");
  ASSERT_TRUE(read);
  FakeStore store(*read);
  AppSettings result = ensure_default_bindings(store);
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(result.voice_commands, default_voice_commands());
  EXPECT_TRUE(result.smart_commands_apps.empty());
  ensure_default_bindings(store);
  EXPECT_EQ(store.writes, 1);
}

}  // namespace
}  // namespace orvalo::settings
