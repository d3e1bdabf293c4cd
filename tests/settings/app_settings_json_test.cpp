#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "settings/app_settings.h"
#include "support/build_paths.h"
#include "support/temp_env.h"

namespace orvalo::settings {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A fixed locale, so the interface language of a new record is "en-US" in every run, and a fixed
// set of installed applications (a GNOME desktop's), so are the applications the agent may open.
class SettingsJson : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("LC_ALL", std::nullopt);
    env_.set("LC_MESSAGES", std::nullopt);
    env_.set("LANG", "en_US.UTF-8");
    env_.set("XDG_DATA_DIRS", std::string(ORVALO_TEST_FIXTURES_DIR) + "/settings/desktops");
  }
  orvalo::testing::TempEnv env_;
};

AppSettings missing_key_record() {
  AppSettings s;
  s.voice_commands.clear();
  s.smart_commands_apps.clear();
  return s;
}

core::json::Decoded<AppSettings> read_text(std::string_view text) { return core::json::decode_text<AppSettings>(text); }

std::string read_error(std::string_view text) {
  auto r = read_text(text);
  return r ? std::string("<read>") : r.error().message;
}

fs::path golden(const std::string& name) { return fs::path(ORVALO_TEST_FIXTURES_DIR) / "settings" / name; }

// Compares with a golden file; ORVALO_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& name, const std::string& actual) {
  if (const char* update = std::getenv("ORVALO_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    orvalo::testing::write_file(golden(name), actual);
  }
  const std::string expected = orvalo::testing::read_file(golden(name));
  ASSERT_FALSE(expected.empty()) << golden(name);
  EXPECT_EQ(actual, expected) << name;
}

TEST_F(SettingsJson, DefaultRecordMatchesTheGoldenWebForm) {
  expect_golden("default_settings.json", AppSettings::defaults().serialize());
}

TEST_F(SettingsJson, DefaultRecordMatchesTheGoldenStoreForm) {
  const std::string text = to_store_text(AppSettings::defaults());
  expect_golden("default_settings.store.json", text);
  EXPECT_NE(text.back(), '\n');
}

TEST_F(SettingsJson, WebFormListsAllKeysInDeclarationOrderWithNulls) {
  const auto value = nlohmann::ordered_json::parse(AppSettings::defaults().serialize());
  ASSERT_EQ(value.size(), kSettingsKeyCount);
  const auto fields = settings_fields();
  std::size_t i = 0;
  for (const auto& [key, v] : value.items()) {
    EXPECT_EQ(key, fields[i].key) << i;
    ++i;
  }
  EXPECT_EQ(value.begin().key(), "bindings");
  EXPECT_EQ((--value.end()).key(), "slack_team_name");
  for (const char* key : {"analytics_enabled", "selected_microphone", "clamshell_microphone", "selected_output_device",
                          "external_script_path", "read_aloud_panel_layout", "read_aloud_transcription_mode",
                          "dictation_transcription_mode", "meetings_model", "meetings_transcription_mode"}) {
    EXPECT_TRUE(value.at(key).is_null()) << key;
  }
  EXPECT_EQ(value.at("post_process_selected_prompt_id"), "default_improve_transcriptions");
  // Every field of nested records is written, defaults included.
  EXPECT_EQ(value.at("post_process_providers")[0].dump(),
            R"x({"id":"orvalo","label":"Orvalo (Free)","base_url":"https://polish.orvalo.app/v1","allow_base_url_edit":false,"models_endpoint":null,"supports_structured_output":false})x");
  EXPECT_EQ(value.at("smart_commands_apps")[0].dump(),
            R"({"name":"Claude","launch_value":"Claude","launch_type":"open_application","enabled":true,"mcp_server":null})");
}

TEST_F(SettingsJson, StoreFormSortsMembersAtEveryLevel) {
  AppSettings s;
  s.mcp_servers.push_back({"srv", "run", {"b", "a"}, {{"Z", "1"}, {"A", "2"}}, true, false});
  const std::string text = to_store_text(s);
  const auto value = nlohmann::ordered_json::parse(text);
  std::string previous;
  for (const auto& [key, v] : value.items()) {
    EXPECT_LT(previous, key);
    previous = key;
  }
  EXPECT_NE(text.find("\n  \"agent_allowed_requests\": []"), std::string::npos);
  // Members of a nested record are sorted too; list order is kept.
  EXPECT_NE(text.find("\"args\": [\n        \"b\",\n        \"a\"\n      ],\n      \"auto_detected\": false,"),
            std::string::npos)
      << text;
  // The store form reads back as the same record.
  auto back = core::json::decode<AppSettings>(json::parse(text));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
}

TEST_F(SettingsJson, FloatsPrintShortestFormWithFraction) {
  AppSettings s;
  s.audio_feedback_volume = 0.7f;
  s.read_aloud_speed = 1;
  s.word_correction_threshold = 0.14;
  std::string web = s.serialize();
  EXPECT_NE(web.find("\"audio_feedback_volume\":0.7,"), std::string::npos);
  EXPECT_NE(web.find("\"read_aloud_speed\":1.0,"), std::string::npos);
  EXPECT_NE(web.find("\"word_correction_threshold\":0.14,"), std::string::npos);
  std::string stored = to_store_text(s);
  EXPECT_NE(stored.find("\"audio_feedback_volume\": 0.7,"), std::string::npos);
  EXPECT_NE(stored.find("\"read_aloud_speed\": 1.0,"), std::string::npos);

  s.audio_feedback_volume = 1.0f;
  s.read_aloud_speed = std::numeric_limits<double>::quiet_NaN();
  web = s.serialize();
  EXPECT_NE(web.find("\"audio_feedback_volume\":1.0,"), std::string::npos);
  EXPECT_NE(web.find("\"read_aloud_speed\":null,"), std::string::npos);
}

TEST_F(SettingsJson, EmptyObjectAndEmptyArrayReadAsNewRecordWithEmptyLists) {
  for (std::string_view text : {"{}", "[]"}) {
    auto r = read_text(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_TRUE(r->voice_commands.empty()) << text;
    EXPECT_TRUE(r->smart_commands_apps.empty()) << text;
    EXPECT_EQ(*r, missing_key_record()) << text;
    EXPECT_EQ(r->bindings.size(), 12u);
    EXPECT_EQ(r->allowed_apps.size(), 5u);
  }
}

TEST_F(SettingsJson, MissingKeysTakeNewRecordValues) {
  auto r = read_text(R"({"push_to_talk":false})");
  ASSERT_TRUE(r);
  AppSettings expected = missing_key_record();
  expected.push_to_talk = false;
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(r->local_model_server_url, "http://localhost:11434/v1");
  EXPECT_EQ(r->post_process_selected_prompt_id, "default_improve_transcriptions");

  // Only a missing key takes the default: null keeps null.
  r = read_text(R"({"post_process_selected_prompt_id":null,"analytics_enabled":null,"meetings_model":null,
                    "read_aloud_transcription_mode":null,"read_aloud_panel_layout":null})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->post_process_selected_prompt_id);
  EXPECT_FALSE(r->analytics_enabled);
  EXPECT_FALSE(r->read_aloud_panel_layout);
}

TEST_F(SettingsJson, ArrayFormIsPositional) {
  auto r = read_text(R"([{}, false, true, 1])");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->bindings.empty());
  EXPECT_FALSE(r->push_to_talk);
  EXPECT_EQ(r->audio_feedback_volume, 1.0f);
  EXPECT_EQ(r->sound_theme, SoundTheme::Default);
  EXPECT_TRUE(r->voice_commands.empty());

  // The web form's values in order read back as the same record.
  const auto object = nlohmann::ordered_json::parse(AppSettings::defaults().serialize());
  json array = json::array();
  for (const auto& [k, v] : object.items()) array.push_back(json::parse(v.dump()));
  auto full = core::json::decode<AppSettings>(array);
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(*full, AppSettings::defaults());

  array.push_back(true);
  auto over = core::json::decode<AppSettings>(array);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "invalid length 126, expected fewer elements in array");

  EXPECT_EQ(read_error(R"([{}, null])"), "invalid type: null, expected a boolean");
}

TEST_F(SettingsJson, UnknownMembersAreDroppedAndGoneAfterWriting) {
  auto r = read_text(R"({"a_key_from_a_newer_build":{"x":1},"dictionary":[{"from":"a","to":"b","weight":3}]})");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->dictionary.size(), 1u);
  const std::string web = r->serialize();
  EXPECT_EQ(web.find("a_key_from_a_newer_build"), std::string::npos);
  EXPECT_NE(web.find(R"("dictionary":[{"from":"a","to":"b","auto_learned":false}])"), std::string::npos);
  // Keys are matched exactly, with case.
  r = read_text(R"({"Push_To_Talk":false})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->push_to_talk);
}

TEST_F(SettingsJson, RepeatedMembersFail) {
  EXPECT_EQ(read_error(R"({"push_to_talk":true,"push_to_talk":false})"), "duplicate field `push_to_talk`");
  EXPECT_EQ(read_error(R"({"dictionary":[{"from":"a","from":"b","to":"c"}]})"), "duplicate field `from`");
  auto entry = core::json::decode_text<DictionaryEntry>(R"({"from":"a","to":"b","to":"c"})");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message, "duplicate field `to`");
}

struct BadValue {
  const char* text;
  const char* error;
};

TEST_F(SettingsJson, ValuesThatCannotBeReadFailTheWholeRecord) {
  const BadValue cases[] = {
      {R"({"push_to_talk":null})", "invalid type: null, expected a boolean"},
      {R"({"history_limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"history_limit":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"history_limit":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"duck_level_percent":300})", "invalid value: integer `300`, expected u8"},
      {R"({"read_aloud_font_size":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"read_aloud_panel_layout":{"x":2147483648,"y":0,"width":1,"height":1}})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"read_aloud_panel_layout":{"x":0,"y":0,"width":-1,"height":1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"read_aloud_panel_layout":{"x":0,"y":0,"width":1,"height":1.5}})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"read_aloud_panel_layout":{"x":0,"width":1,"height":1}})", "missing field `y`"},
      {R"({"language_shortcuts":["en","de"]})", "invalid length 2, expected an array of length 3"},
      {R"({"language_shortcuts":["en","de","fr","it"]})", "invalid length 4, expected fewer elements in array"},
      {R"({"language_shortcuts":["en","de",3]})", "invalid type: integer `3`, expected a string"},
      {R"({"transcription_mode":null})", "invalid type: null, expected string or map"},
      {R"({"meeting_mode_overrides":{"evt1":"Local"}})", "unknown variant `Local`, expected `local` or `cloud`"},
      {R"({"snippets":[{"trigger":"a","expansion":"b"},{"trigger":"c"}]})", "missing field `expansion`"},
      {R"({"bindings":{"transcribe":"fn"}})", "invalid type: string \"fn\", expected struct ShortcutBinding"},
      {R"({"sound_theme":"chime"})",
       "unknown variant `chime`, expected one of `transcribe`, `marimba`, `pop`, `default`, `dictation`, `custom`, `none`"},
      {R"({"selected_model":7})", "invalid type: integer `7`, expected a string"},
      {R"({"custom_words":"word"})", "invalid type: string \"word\", expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
  EXPECT_EQ(core::json::decode<AppSettings>(json("text")).error().message,
            "invalid type: string \"text\", expected struct AppSettings");
}

TEST_F(SettingsJson, NumbersReadWithinTheirKinds) {
  auto r = read_text(R"({"audio_feedback_volume":1,"history_limit":18446744073709551615,"duck_level_percent":255,
                        "read_aloud_speed":2,"read_aloud_panel_layout":{"x":-5,"y":2147483647,"width":4294967295,"height":0}})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->audio_feedback_volume, 1.0f);
  EXPECT_EQ(r->history_limit, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(r->duck_level_percent, 255);
  EXPECT_EQ(r->read_aloud_speed, 2.0);
  ASSERT_TRUE(r->read_aloud_panel_layout);
  EXPECT_EQ(r->read_aloud_panel_layout->x, -5);
  EXPECT_EQ(r->read_aloud_panel_layout->width, 4294967295u);
  const std::string web = r->serialize();
  EXPECT_NE(web.find(R"("history_limit":18446744073709551615,)"), std::string::npos);
  EXPECT_NE(web.find(R"("read_aloud_panel_layout":{"x":-5,"y":2147483647,"width":4294967295,"height":0})"),
            std::string::npos);
  // Values built in code rather than parsed read the same.
  json built = {{"history_limit", 7}, {"duck_level_percent", 10}};
  auto b = core::json::decode<AppSettings>(built);
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->history_limit, 7u);
}

TEST_F(SettingsJson, NestedRecordsTakeTheirAbsentFieldValues) {
  auto r = read_text(R"({
    "voice_commands":[{"trigger":"t","action_type":"open_url","action_value":"v"}],
    "smart_commands_apps":[{"name":"n","launch_value":"l","launch_type":"mcp_tool"}],
    "mcp_servers":[{"name":"n","command":"c"}],
    "allowed_apps":[{"name":"Notes"}],
    "integration_preferences":{},
    "google_calendar_accounts":[{}],
    "dictionary":[{"from":"a","to":"b"}],
    "transforms":[{"id":"t","name":"T"}],
    "app_style_mappings":[{"app_name":"Slack","style":"casual"}],
    "bindings":{"transcribe":{"id":"other","name":"n","description":"d","default_binding":"fn","current_binding":"f1"}}
  })");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->voice_commands[0].enabled);
  EXPECT_TRUE(r->smart_commands_apps[0].enabled);
  EXPECT_FALSE(r->smart_commands_apps[0].mcp_server);
  EXPECT_EQ(r->mcp_servers[0], (McpServerConfig{"n", "c", {}, {}, true, false}));
  EXPECT_EQ(r->allowed_apps, (std::vector<AllowedApp>{{"Notes", ""}}));
  EXPECT_EQ(r->integration_preferences, IntegrationPreferences{});
  EXPECT_EQ(r->google_calendar_accounts, (std::vector<GoogleCalendarAccount>{{}}));
  EXPECT_FALSE(r->dictionary[0].auto_learned);
  EXPECT_EQ(r->transforms[0].instruction, "");
  EXPECT_FALSE(r->app_style_mappings[0].skip_polish);
  // The key of a binding and its id are not compared.
  EXPECT_EQ(r->bindings.at("transcribe").id, "other");
  const std::string web = r->serialize();
  EXPECT_NE(web.find(R"("allowed_apps":[{"name":"Notes","bundle_id":""}])"), std::string::npos);
  EXPECT_NE(web.find(R"("integration_preferences":{"disambiguation_mode":"ask_when_unsure","task_service":"ask","asana_default_project":"","asana_default_workspace":""})"),
            std::string::npos);

  auto only_to = core::json::decode_text<DictionaryEntry>(R"({"to":"b"})");
  ASSERT_FALSE(only_to);
  EXPECT_EQ(only_to.error().message, "missing field `from`");
}

}  // namespace
}  // namespace orvalo::settings

namespace orvalo::settings {
namespace {

// The salvage reads a stored record key by key: one unreadable key must not stop the others.
TEST_F(SettingsJson, KeyByKeyReadersReportOnlyTheBadKey) {
  const auto stored = nlohmann::json::parse(
      R"({"push_to_talk":false,"snippets":[{"trigger":"a"}],"log_level":"WARN","tts_voice":"nova","unknown":1})");
  ASSERT_FALSE(core::json::decode<AppSettings>(stored));
  AppSettings s;
  std::vector<std::string> failed;
  for (const auto& f : settings_fields()) {
    auto it = stored.find(std::string(f.key));
    if (it == stored.end()) continue;
    if (auto st = f.decode(*it, s); !st) failed.push_back(std::string(f.key) + ": " + st.error().message);
  }
  EXPECT_EQ(failed, (std::vector<std::string>{"snippets: missing field `expansion`"}));
  EXPECT_FALSE(s.push_to_talk);
  EXPECT_EQ(s.log_level, LogLevel::Warn);
  EXPECT_EQ(s.tts_voice, "nova");
  EXPECT_TRUE(s.snippets.empty());
  // Each key writes its own value, as in the web form.
  core::json::Writer w;
  settings_fields()[1].encode(w, s);
  EXPECT_EQ(w.text(), "false");
}

}  // namespace
}  // namespace orvalo::settings
