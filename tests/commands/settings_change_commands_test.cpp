// The settings commands through the real dispatcher on a temporary data folder: the arguments as
// the page sends them, the answer, the keys read back from the store file, the events and the log
// lines. One table of cases; the side effects (tray, warm-ups) and the concurrency below it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <variant>

#include "commands/dispatch/dispatcher.h"
#include "commands/host_queries.h"
#include "commands/mode_commands.h"
#include "logging/log.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/state.h"
#include "shell/tray_indicator.h"
#include "support/fake_clock.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "support/test_data.h"
#include "tray/tray.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using settings::AppSettings;

// Runs the task inside the dispatcher's own call, so the answer has arrived by the time `handle`
// returns and no draining is needed.
struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

// Every task on a thread of its own, so commands really run side by side.
struct ThreadExecutor final : runtime::TaskExecutor {
  std::vector<std::thread> threads;
  void execute(std::function<void()> task) override { threads.emplace_back(std::move(task)); }
  void join() {
    // A std::thread that is destroyed while still joinable ends the process, so every thread is
    // joined before the vector is cleared. Clearing lets the next round start with an empty list.
    for (auto& t : threads) t.join();
    threads.clear();
  }
};

// GoogleTest makes a new object for each test, so the folder, the state map and the recorded
// events are new too. The settings stores and the tray state are process-wide, so SetUp resets
// them.
class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_stores_for_tests();
    tray::reset_for_testing();
  }
  void TearDown() override { settings::reset_stores_for_tests(); }

  shell::InvokeResult call(const std::string& name, std::variant<std::string, RawBytes> payload) {
    std::optional<shell::InvokeResult> answer;
    // A new dispatcher serves each call, while the state map, the events and the settings store
    // last for the whole test; what one call changes, the next one sees. The callback writes to a
    // local by reference, which holds only because the inline executor finishes the work before
    // `handle` returns.
    Dispatcher dispatcher(default_command_bodies(), state_, executor_, &events_);
    EXPECT_TRUE(dispatcher.handle(Call{name, std::move(payload), "main",
                                       [&](shell::InvokeResult r) { answer = std::move(r); }}));
    EXPECT_TRUE(answer) << name;
    return answer.value_or(shell::InvokeResult{});
  }
  shell::InvokeResult call(const std::string& name, const char* args) { return call(name, std::string(args)); }

  fs::path store_file() const { return env_.data_home() / "com.tesk.orvalo" / "settings_store.json"; }
  // The stored settings record as the file holds it (empty before the first save).
  json stored() const {
    // Goes to the file and not through `get_settings`, so a test sees what really reached the disk
    // and not a copy in memory. A file without a `settings` key reads as an empty object.
    const auto text = testing::read_file(store_file());
    if (text.empty()) return json::object();
    return json::parse(text).value("settings", json::object());
  }

  // Declared first, so the temporary folder exists before the other members and is destroyed after
  // them.
  testing::TempEnv env_;
  shell::StateMap state_;
  InlineExecutor executor_;
  testing::RecordingEmitter events_;
};

// A call, its answer, and what the store file holds afterwards.
struct Case {
  std::string label;
  std::function<void(AppSettings&)> before;  // the stored settings before the call (null: defaults)
  std::string command;
  std::variant<std::string, RawBytes> args;
  bool ok = true;
  // An empty text with `ok` false stands for an error whose exact wording is left open: the loop
  // then only asks that it starts with "invalid args `". Any other text is compared in full.
  std::string answer = "null";       // the JSON answer, or the error text when !ok
  // A key expected as null passes both when the file holds null and when it lacks the key, because
  // the lookup falls back to null. Values other than null must really be there.
  json keys = json::object();        // key -> value read back from the file after the call
  std::vector<std::string> logs{};   // log messages that must appear
  // No value and a null value differ here: `json(nullptr)` expects one event whose payload is
  // null, as in the automatic updates cases, while leaving the field out expects no event at all.
  std::optional<json> event{};       // the one "settings-changed" payload, or none sent
};

// Builds the message for an argument that is present but cannot be decoded. For `prefs` with a
// repeated field it gives "invalid args `prefs` for command `update_integration_preferences`:
// duplicate field `task_service`". A missing key has another form, with "missing required key",
// and is written out in the cases themselves.
std::string invalid(const std::string& key, const std::string& command, const std::string& detail) {
  return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

RawBytes some_bytes() { return RawBytes{{1, 2, 3}}; }

// Each case starts from fresh defaults plus its own seed, so cases can be added or moved freely. A
// seed matters where the result could otherwise be there already: file tagging is stored as true
// first, so that the false read back must come from the command.
std::vector<Case> cases() {
  const std::string tm = "change_transcription_mode_setting";
  // Names of choices are matched with their letter case: `Light` is taken and `light` refused,
  // `formal` taken and `Formal` refused. List records may be objects or arrays in field order, so
  // `["sig","B"]` is a trigger and its expansion. An optional field left out gets its default: a
  // voice command without `enabled` is on. Repeated entries are kept in the order sent. An absent
  // key clears an optional setting just as null does, but is an error for a required one.
  return {
      // The transcription-mode family.
      {"mode cloud", nullptr, tm, R"({"mode":"cloud"})", true, "null", {{"transcription_mode", "cloud"}}},
      {"mode local", [](AppSettings& s) { s.transcription_mode = settings::TranscriptionMode::Cloud; }, tm,
       R"({"mode":"local"})", true, "null", {{"transcription_mode", "local"}}},
      {"mode missing", [](AppSettings& s) { s.transcription_mode = settings::TranscriptionMode::Cloud; }, tm, "{}",
       false, "command change_transcription_mode_setting missing required key mode", {{"transcription_mode", "cloud"}}},
      {"mode offline", [](AppSettings& s) { s.transcription_mode = settings::TranscriptionMode::Cloud; }, tm,
       R"({"mode":"offline"})", false, "", {{"transcription_mode", "cloud"}}},
      {"mode as bytes", nullptr, tm, some_bytes(), false,
       "command change_transcription_mode_setting expected a value for key mode but the IPC call used a bytes payload"},
      {"onboarding complete", nullptr, "change_transcription_mode_onboarding_complete_setting",
       R"({"complete":true})", true, "null", {{"transcription_mode_onboarding_complete", true}}},
      {"onboarding complete as a string", nullptr, "change_transcription_mode_onboarding_complete_setting",
       R"({"complete":"true"})", false, "", {{"transcription_mode_onboarding_complete", false}}},
      {"meetings mode local", nullptr, "change_meetings_transcription_mode_setting", R"({"mode":"local"})", true,
       "null", {{"meetings_transcription_mode", "local"}}},
      {"meetings mode null", [](AppSettings& s) { s.meetings_transcription_mode = settings::TranscriptionMode::Cloud; },
       "change_meetings_transcription_mode_setting", R"({"mode":null})", true, "null",
       {{"meetings_transcription_mode", nullptr}}},
      {"meetings mode absent", [](AppSettings& s) { s.meetings_transcription_mode = settings::TranscriptionMode::Local; },
       "change_meetings_transcription_mode_setting", "{}", true, "null", {{"meetings_transcription_mode", nullptr}}},
      {"meetings model empty", [](AppSettings& s) { s.meetings_model = "base"; }, "change_meetings_model_setting",
       R"({"model":""})", true, "null", {{"meetings_model", nullptr}}},
      {"meetings model space", nullptr, "change_meetings_model_setting", R"({"model":" "})", true, "null",
       {{"meetings_model", " "}}},
      // Speech.
      {"provider mistral", [](AppSettings& s) { s.tts_provider = settings::TtsProvider::None; },
       "change_tts_provider_setting", R"({"provider":"mistral"})", true, "null", {{"tts_provider", "speechify"}}},
      {"provider none", nullptr, "change_tts_provider_setting", R"({"provider":"none"})", true, "null",
       {{"tts_provider", "none"}}},
      {"provider Speechify", [](AppSettings& s) { s.tts_provider = settings::TtsProvider::None; },
       "change_tts_provider_setting", R"({"provider":"Speechify"})", false, "", {{"tts_provider", "none"}}},
      {"voice while auto", [](AppSettings& s) { s.tts_voices_by_language = {{"fr", "old"}}; },
       "change_tts_voice_setting", R"({"voice":"v1"})", true, "null",
       {{"tts_voice", "v1"}, {"tts_voices_by_language", {{"fr", "old"}}}}},
      {"voice while de",
       [](AppSettings& s) {
         // A voice is stored as the current one and also under the selected language, here
         // replacing `old` for `de` and leaving `fr` alone. With the language left at its default,
         // as in the case above, the per-language map is not touched.
         s.selected_language = "de";
         s.tts_voices_by_language = {{"de", "old"}, {"fr", "keep"}};
       },
       "change_tts_voice_setting", R"({"voice":"v2"})", true, "null",
       {{"tts_voice", "v2"}, {"tts_voices_by_language", {{"de", "v2"}, {"fr", "keep"}}}}},
      {"voice with an empty language", [](AppSettings& s) { s.selected_language = ""; }, "change_tts_voice_setting",
       R"({"voice":""})", true, "null", {{"tts_voice", ""}, {"tts_voices_by_language", {{"", ""}}}}},
      {"sentence rewrite", nullptr, "change_use_sentence_rewrite_mode_setting", R"({"enabled":true})", true, "null",
       {{"use_sentence_rewrite_mode", true}},
       {"sentence_rewrite: setting toggled \u2192 use_sentence_rewrite_mode=true",
        "sentence_rewrite: setting persisted; readback use_sentence_rewrite_mode=true"}},
      // Integration preferences.
      {"prefs with one field",
       [](AppSettings& s) {
         // The record sent replaces the stored one as a whole and is not merged into it. Only
         // `task_service` is sent here, so the seeded NeverAsk goes back to `ask_when_unsure` and
         // the project `p` is dropped; a page that wants to keep a field has to send it again.
         s.integration_preferences.disambiguation_mode = settings::DisambiguationMode::NeverAsk;
         s.integration_preferences.asana_default_project = "p";
       },
       "update_integration_preferences", R"({"prefs":{"task_service":"asana"}})", true, "null",
       {{"integration_preferences",
         {{"disambiguation_mode", "ask_when_unsure"},
          {"task_service", "asana"},
          {"asana_default_project", ""},
          {"asana_default_workspace", ""}}}}},
      {"prefs empty", [](AppSettings& s) { s.integration_preferences.task_service = settings::TaskServicePreference::Linear; },
       "update_integration_preferences", R"({"prefs":{}})", true, "null",
       {{"integration_preferences",
         {{"disambiguation_mode", "ask_when_unsure"},
          {"task_service", "ask"},
          {"asana_default_project", ""},
          {"asana_default_workspace", ""}}}}},
      {"prefs jira", [](AppSettings& s) { s.integration_preferences.task_service = settings::TaskServicePreference::Linear; },
       "update_integration_preferences", R"({"prefs":{"task_service":"jira"}})", false, "",
       {{"integration_preferences",
         {{"disambiguation_mode", "ask_when_unsure"},
          {"task_service", "linear"},
          {"asana_default_project", ""},
          {"asana_default_workspace", ""}}}}},
      {"prefs extra key", nullptr, "update_integration_preferences",
       R"({"prefs":{"task_service":"todoist","notes":"x"}})", true, "null",
       {{"integration_preferences",
         {{"disambiguation_mode", "ask_when_unsure"},
          {"task_service", "todoist"},
          {"asana_default_project", ""},
          {"asana_default_workspace", ""}}}}},
      {"prefs repeated field", nullptr, "update_integration_preferences",
       R"({"prefs":{"task_service":"asana","task_service":"things"}})", false,
       invalid("prefs", "update_integration_preferences", "duplicate field `task_service`")},
      {"prefs missing", nullptr, "update_integration_preferences", "{}", false,
       "command update_integration_preferences missing required key prefs"},
      // Smart commands and app styles.
      {"smart app without enabled", nullptr, "update_smart_commands_apps",
       R"({"smartCommandsApps":[{"name":"Claude","launch_value":"","launch_type":"open_url"}]})", true, "null",
       {{"smart_commands_apps",
         json::array({{{"name", "Claude"}, {"launch_value", ""}, {"launch_type", "open_url"}, {"enabled", true},
                       {"mcp_server", nullptr}}})}}},
      {"smart apps emptied", nullptr, "update_smart_commands_apps", R"({"smartCommandsApps":[]})", true, "null",
       {{"smart_commands_apps", json::array()}}},
      {"smart app open_app", [](AppSettings& s) { s.smart_commands_apps.clear(); }, "update_smart_commands_apps",
       R"({"smartCommandsApps":[{"name":"A","launch_value":"a","launch_type":"open_url"},)"
       R"({"name":"B","launch_value":"b","launch_type":"open_app"}]})",
       false, "", {{"smart_commands_apps", json::array()}}},
      {"style Formal", nullptr, "update_app_style_mappings", R"({"mappings":[{"app_name":"Mail","style":"Formal"}]})",
       false, "", {{"app_style_mappings", json::array()}}},
      {"style missing", nullptr, "update_app_style_mappings", R"({"mappings":[{"app_name":"Mail"}]})", false,
       invalid("mappings", "update_app_style_mappings", "missing field `style`")},
      {"styles duplicated", nullptr, "update_app_style_mappings",
       R"({"mappings":[{"app_name":"Mail","style":"casual"},{"app_name":"Mail","style":"formal","skip_polish":true}]})",
       true, "null",
       {{"app_style_mappings",
         json::array({{{"app_name", "Mail"}, {"style", "casual"}, {"skip_polish", false}},
                      {{"app_name", "Mail"}, {"style", "formal"}, {"skip_polish", true}}})}}},
      {"file tagging off", [](AppSettings& s) { s.vibe_coding_file_tagging = true; },
       "change_vibe_coding_file_tagging_setting", R"({"enabled":false})", true, "null",
       {{"vibe_coding_file_tagging", false}, {"vibe_coding_variable_recognition", false}}},
      {"variable recognition on", nullptr, "change_vibe_coding_variable_recognition_setting", R"({"enabled":true})",
       true, "null", {{"vibe_coding_variable_recognition", true}}},
      {"smart commands off", nullptr, "change_smart_commands_enabled_setting", R"({"enabled":false})", true, "null",
       {{"smart_commands_enabled", false}}},
      // Lists.
      {"voice commands as arrays", nullptr, "update_voice_commands",
       R"({"voiceCommands":[["open mail","open_application","Mail"],["docs","open_url","https://x",false]]})", true,
       "null",
       {{"voice_commands",
         json::array({{{"trigger", "open mail"}, {"action_type", "open_application"}, {"action_value", "Mail"},
                       {"enabled", true}},
                      {{"trigger", "docs"}, {"action_type", "open_url"}, {"action_value", "https://x"},
                       {"enabled", false}}})}}},
      {"voice command without enabled", nullptr, "update_voice_commands",
       R"({"voiceCommands":[{"trigger":"t","action_type":"mcp_tool","action_value":""}]})", true, "null",
       {{"voice_commands", json::array({{{"trigger", "t"}, {"action_type", "mcp_tool"}, {"action_value", ""},
                                         {"enabled", true}}})}}},
      {"voice command bad action", nullptr, "update_voice_commands",
       R"({"voiceCommands":[{"trigger":"t","action_type":"run","action_value":""}]})", false, ""},
      {"dictionary", nullptr, "update_dictionary",
       R"({"dictionary":[["Whispr","Wispr"],{"from":"a","to":"b","auto_learned":true}]})", true, "null",
       {{"dictionary", json::array({{{"from", "Whispr"}, {"to", "Wispr"}, {"auto_learned", false}},
                                    {{"from", "a"}, {"to", "b"}, {"auto_learned", true}}})}}},
      {"dictionary entry missing a field", nullptr, "update_dictionary", R"({"dictionary":[{"from":"a"}]})", false,
       invalid("dictionary", "update_dictionary", "missing field `to`")},
      {"snippets duplicated", nullptr, "update_snippets",
       R"({"snippets":[{"trigger":"sig","expansion":"A"},["sig","B"]]})", true, "null",
       {{"snippets", json::array({{{"trigger", "sig"}, {"expansion", "A"}}, {{"trigger", "sig"}, {"expansion", "B"}}})}}},
      {"snippets not a list", nullptr, "update_snippets", R"({"snippets":{"trigger":"a"}})", false, ""},
      {"allowed app as an array", nullptr, "update_allowed_apps", R"({"apps":[["Notes"],["Mail","org.gnome.Geary"]]})",
       true, "null",
       {{"allowed_apps", json::array({{{"name", "Notes"}, {"bundle_id", ""}},
                                      {{"name", "Mail"}, {"bundle_id", "org.gnome.Geary"}}})}}},
      {"allowed apps missing", nullptr, "update_allowed_apps", "{}", false,
       "command update_allowed_apps missing required key apps"},
      // Single settings.
      {"polish Light", nullptr, "change_polish_level_setting", R"({"level":"Light"})", true, "null",
       {{"post_process_polish_level", "Light"}}},
      {"polish light", nullptr, "change_polish_level_setting", R"({"level":"light"})", false, "",
       {{"post_process_polish_level", "Full"}}},
      {"polish object form", nullptr, "change_polish_level_setting", R"({"level":{"Light":null}})", true, "null",
       {{"post_process_polish_level", "Light"}}},
      {"style very casual", nullptr, "change_text_style_setting", R"({"style":"very_casual"})", true, "null",
       {{"text_style", "very_casual"}}},
      {"wake phrase", nullptr, "change_hey_orvalo_enabled_setting", R"({"enabled":true})", true, "null",
       {{"hey_orvalo_enabled", true}}},
      {"analytics absent", [](AppSettings& s) { s.analytics_enabled = true; }, "change_analytics_enabled_setting", "{}",
       true, "null", {{"analytics_enabled", nullptr}}, {},
       json{{"setting", "analytics_enabled"}, {"value", nullptr}}},
      {"analytics null", [](AppSettings& s) { s.analytics_enabled = false; }, "change_analytics_enabled_setting",
       R"({"enabled":null})", true, "null", {{"analytics_enabled", nullptr}}, {},
       json{{"setting", "analytics_enabled"}, {"value", nullptr}}},
      {"analytics true", nullptr, "change_analytics_enabled_setting", R"({"enabled":true})", true, "null",
       {{"analytics_enabled", true}}, {}, json{{"setting", "analytics_enabled"}, {"value", true}}},
      {"automatic updates on", [](AppSettings& s) { s.update_checks_enabled = false; },
       "change_automatic_updates_setting", R"({"enabled":true})", true, "null",
       {{"automatic_updates_enabled", true}, {"update_checks_enabled", true}}, {}, json(nullptr)},
      {"automatic updates off",
       [](AppSettings& s) {
         // Automatic updates and update checks are tied in one direction. Turning automatic
         // updates on also turns the checks on, as the case above shows, but turning them off
         // leaves the checks as they are, and turning the checks off leaves automatic updates on.
         // Both start as true here so that a change to the second one would show.
         s.automatic_updates_enabled = true;
         s.update_checks_enabled = true;
       },
       "change_automatic_updates_setting", R"({"enabled":false})", true, "null",
       {{"automatic_updates_enabled", false}, {"update_checks_enabled", true}}, {}, json(nullptr)},
      {"update checks off", [](AppSettings& s) { s.automatic_updates_enabled = true; }, "change_update_checks_setting",
       R"({"enabled":false})", true, "null", {{"automatic_updates_enabled", true}, {"update_checks_enabled", false}},
       {}, json{{"setting", "update_checks_enabled"}, {"value", false}}},
      {"update checks as a number", nullptr, "change_update_checks_setting", R"({"enabled":1})", false, ""},
      {"empty language", nullptr, "change_app_language_setting", R"({"language":""})", true, "null",
       {{"app_language", ""}}},
      {"language not a string", nullptr, "change_app_language_setting", R"({"language":5})", false, ""},
  };
}

TEST_F(SettingsCommands, EachCaseAnswersStoresAndAnnouncesAsItsPartSays) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.label);
    // The stores are reset and the folder removed before the settings are read, so the seed is
    // built from defaults and not from what the previous case left in memory or on disk.
    settings::reset_stores_for_tests();
    std::filesystem::remove_all(store_file().parent_path());
    AppSettings seed = settings::get_settings();
    if (c.before) c.before(seed);
    // Saving the seed puts a record in the file before the call; without it a refused call would
    // be compared against an empty object, and its expected keys could not be read back.
    ASSERT_TRUE(settings::save_settings_store(seed));
    const json before = stored();
    // The recorder is not emptied between cases, so its count so far is noted and later compared
    // with one more or the same.
    const auto events_before = events_.count("settings-changed");

    logging::LogCapture logs;
    auto r = call(c.command, c.args);
    ASSERT_EQ(r.ok, c.ok) << r.json;
    if (c.ok) {
      EXPECT_EQ(r.json, c.answer);
    } else {
      const auto text = json::parse(r.json).get<std::string>();
      if (!c.answer.empty()) {
        EXPECT_EQ(text, c.answer);
      } else {
        EXPECT_TRUE(text.starts_with("invalid args `")) << text;
      }
      // The whole record is compared, not just the case's keys, so a refused call that stored part
      // of its list would show: one of the smart app cases sends a good entry followed by a bad
      // one.
      EXPECT_EQ(stored(), before) << "a refused call stored something";
    }
    const json after = stored();
    for (const auto& [key, value] : c.keys.items()) EXPECT_EQ(after.value(key, json()), value) << key;
    for (const auto& line : c.logs) EXPECT_TRUE(logs.contains(line)) << line;
    const auto sent = events_.named("settings-changed");
    if (c.event) {
      // Has to stop the test here on a mismatch, since `back()` on an empty list is undefined.
      ASSERT_EQ(sent.size(), events_before + 1);
      EXPECT_EQ(sent.back().window, "*");
      EXPECT_EQ(sent.back().payload, *c.event);
    } else {
      EXPECT_EQ(sent.size(), events_before);
    }
  }
}

TEST_F(SettingsCommands, RefusedEnumerationsNameTheirAcceptedValues) {
  // Only the start and the accepted names are checked, so the rest of the sentence can be reworded
  // as long as the error still tells which values would have worked.
  const auto mode = json::parse(call("change_transcription_mode_setting", R"({"mode":"offline"})").json).get<std::string>();
  EXPECT_TRUE(mode.starts_with("invalid args `mode` for command `change_transcription_mode_setting`: ")) << mode;
  EXPECT_NE(mode.find("local"), std::string::npos) << mode;
  EXPECT_NE(mode.find("cloud"), std::string::npos) << mode;
  const auto provider = json::parse(call("change_tts_provider_setting", R"({"provider":"Speechify"})").json).get<std::string>();
  // `mistral` is an accepted name although the table above shows it stored as `speechify`, so it
  // belongs in the message.
  for (const char* accepted : {"none", "speechify", "eleven_labs", "mistral"})
    EXPECT_NE(provider.find(accepted), std::string::npos) << provider;
}

TEST_F(SettingsCommands, AFailedSaveIsTheAnswerOfEveryCommandThatCanAnswerOne) {
  // The store is written once while that still works, so the failure below hits an existing store
  // and not a first save.
  ASSERT_TRUE(settings::save_settings_store(settings::get_settings()));
  const AppSettings before = settings::get_settings();
  // The file's place is taken by a folder: the save's rename must fail.
  fs::remove(store_file());
  // The inner folder keeps the one in the file's place from being empty. A rename cannot put a
  // file where a folder is, and a plain remove does not delete a folder with something in it.
  fs::create_directories(store_file() / "in-the-way");
  struct Case {
    const char* command;
    const char* args;
  };
  const Case cases[] = {
      {"update_snippets", R"({"snippets":[{"trigger":"a","expansion":"b"}]})"},
      {"update_dictionary", R"({"dictionary":[]})"},
      {"change_show_tray_icon_setting", R"({"enabled":false})"},
      {"change_update_checks_setting", R"({"enabled":false})"},
      {"change_tts_voice_setting", R"({"voice":"nova"})"},
      {"change_transcription_mode_setting", R"({"mode":"cloud"})"},
      {"change_meetings_model_setting", R"({"model":"m"})"},
      {"update_mcp_servers", R"({"servers":[]})"},
      {"change_transforms_enabled_setting", R"({"enabled":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    logging::LogCapture logs;
    const auto changed_before = events_.count("settings-changed");
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r.ok) << r.json;
    const std::string answer = json::parse(r.json).get<std::string>();
    EXPECT_TRUE(answer.starts_with("Failed to persist settings: ")) << answer;
    EXPECT_TRUE(logs.contains("Failed to persist settings: "));
    EXPECT_EQ(events_.count("settings-changed"), changed_before) << "no event for a change that was not kept";
  }
  // Reads the settings as the program sees them: a change that could not be written must not stay
  // in effect in memory either. The calls sent values such as `show_tray_icon` false and the voice
  // `nova`, and each field compared here has to hold its earlier value.
  const AppSettings after = settings::get_settings();
  EXPECT_EQ(after.show_tray_icon, before.show_tray_icon);
  EXPECT_EQ(after.update_checks_enabled, before.update_checks_enabled);
  EXPECT_EQ(after.tts_voice, before.tts_voice);
  EXPECT_EQ(after.transcription_mode, before.transcription_mode);
  EXPECT_EQ(after.snippets.size(), before.snippets.size());
  EXPECT_EQ(after.transforms_enabled, before.transforms_enabled);
  // The folder is still there, so no command got its save through by clearing the way.
  EXPECT_TRUE(fs::is_directory(store_file()));
}

TEST_F(SettingsCommands, AllowedAppsThatCanRunCodeRefuseTheWholeList) {
  // An app is refused by its name or by its bundle id, and `  ITERM2 ` shows that capitals and
  // outer spaces do not get a name past the check. Sharing the start of an id is not enough: Text
  // Editor is stored although `org.gnome.TextEditor` begins with the same letters as the refused
  // `org.gnome.Terminal`.
  const std::string prefix = "Refusing to add shell-capable apps to the allow-list: ";
  const std::string suffix = ". These apps can execute arbitrary code and cannot be voice-launched.";
  struct Row {
    std::string apps;
    // A label is the app's name as sent, spaces and capitals included, followed by the bundle id
    // in brackets when one was given; several labels are joined with a comma. The entry named
    // Files shows that the id alone is enough to refuse an app, whatever its name.
    std::optional<std::string> refused;  // the labels, or none when the list is stored
  } rows[] = {
      {R"([{"name":"Terminal"}])", "Terminal"},
      {R"([{"name":"Notes","bundle_id":"com.apple.Terminal"}])", "Notes (com.apple.Terminal)"},
      {R"([{"name":"  ITERM2 "}])", "  ITERM2 "},
      {R"([{"name":"Warp Stuff"}])", std::nullopt},
      {R"([{"name":"Mail"},{"name":"kitty"},{"name":"Notes"},{"name":"Files","bundle_id":"org.gnome.Terminal"}])",
       "kitty, Files (org.gnome.Terminal)"},
      {R"([{"name":"org.gnome.Terminal"}])", "org.gnome.Terminal"},
      {R"([{"name":"Konsole"}])", "Konsole"},
      {R"([{"name":"xterm"}])", "xterm"},
      {R"([{"name":"Text Editor","bundle_id":"org.gnome.TextEditor"}])", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.apps);
    // Every row starts from the same one-entry list, so a refusal can be seen to keep the old list
    // whole: with Mail, kitty, Notes and Files sent, not even Mail is added.
    ASSERT_TRUE(settings::update_settings([](AppSettings& s) { s.allowed_apps = {{"Before", ""}}; }));
    auto r = call("update_allowed_apps", std::string(R"({"apps":)") + row.apps + "}");
    if (row.refused) {
      ASSERT_FALSE(r.ok) << r.json;
      EXPECT_EQ(json::parse(r.json).get<std::string>(), prefix + *row.refused + suffix);
      EXPECT_EQ(stored()["allowed_apps"], json::parse(R"([{"name":"Before","bundle_id":""}])"));
    } else {
      ASSERT_TRUE(r.ok) << r.json;
      // Only the number of entries is compared, because the stored records carry a `bundle_id`
      // that the row may not have sent.
      EXPECT_EQ(stored()["allowed_apps"].size(), json::parse(row.apps).size());
    }
  }
}

TEST_F(SettingsCommands, TrayEffectsReachTheIndicator) {
  auto indicator = std::make_unique<shell::RecordingTrayIndicator>();
  // The tray icon takes ownership with the move below; the plain pointer is kept to look at what
  // the recorder has noted, and stays good while `state_` holds the icon.
  auto* recorder = indicator.get();
  state_.manage(std::make_shared<tray::TrayIcon>(std::move(indicator), "Orvalo v1"));

  ASSERT_TRUE(call("change_show_tray_icon_setting", R"({"enabled":false})").ok);
  EXPECT_FALSE(recorder->visible());
  EXPECT_EQ(stored()["show_tray_icon"], false);
  ASSERT_TRUE(call("change_show_tray_icon_setting", R"({"enabled":true})").ok);
  EXPECT_TRUE(recorder->visible());

  // The menu is rebuilt idle, in the new language, even while the tray shows a recording.
  tray::change_tray_icon(state_, tray::TrayState::Recording);
  // Counted after the switch to Recording, so a rebuild caused by that switch is not taken for the
  // command's.
  const int menus = recorder->menu_count();
  ASSERT_TRUE(call("change_app_language_setting", R"({"language":"fr"})").ok);
  EXPECT_EQ(recorder->menu_count(), menus + 1);
  // Rebuilding the menu must not reset the state: a recording goes on while the language changes.
  EXPECT_EQ(tray::current_tray_state(), tray::TrayState::Recording);
  const auto menu = recorder->menu();
  auto quit = std::find_if(menu.begin(), menu.end(), [](const auto& item) { return item.id == "quit"; });
  ASSERT_NE(quit, menu.end());
  EXPECT_EQ(quit->text, "Quitter");
  EXPECT_EQ(stored()["app_language"], "fr");

  // The next-meeting switch answers once the menu and the event are done.
  const int before = recorder->menu_count();
  ASSERT_TRUE(call("change_tray_next_meeting_setting", R"({"enabled":false})").ok);
  EXPECT_EQ(recorder->menu_count(), before + 1);
  EXPECT_EQ(events_.count("tray-next-meeting-changed"), 1u);
  // The event carries null: it says that the switch changed, and the new value is in the settings,
  // checked next.
  EXPECT_EQ(events_.named("tray-next-meeting-changed")[0].payload, json(nullptr));
  EXPECT_EQ(stored()["tray_next_meeting"], false);

  // The default mode rebuilds the menu too.
  const int modes = recorder->menu_count();
  ASSERT_TRUE(call("change_transcription_mode_setting", R"({"mode":"cloud"})").ok);
  EXPECT_EQ(recorder->menu_count(), modes + 1);

  // Turning update checks off greys "Check for updates" in the menu at once, and on offers it again.
  const auto offers_updates = [&] {
    // Gives false both for a greyed item and for a missing one, so the helper alone does not tell
    // them apart.
    const auto items = recorder->menu();
    return std::any_of(items.begin(), items.end(),
                       [](const auto& item) { return item.id == "check_updates" && item.enabled; });
  };
  // Turned on first, so that the change to false is seen to come from the next command and not
  // from the menu's earlier state.
  ASSERT_TRUE(call("change_update_checks_setting", R"({"enabled":true})").ok);
  EXPECT_TRUE(offers_updates());
  ASSERT_TRUE(call("change_update_checks_setting", R"({"enabled":false})").ok);
  EXPECT_FALSE(offers_updates());
  EXPECT_EQ(tray::current_tray_state(), tray::TrayState::Recording);
  ASSERT_TRUE(call("change_update_checks_setting", R"({"enabled":true})").ok);
  EXPECT_TRUE(offers_updates());
}

TEST_F(SettingsCommands, TheVoiceWarmsUpOnlyInAnEffectiveLocalModeAndNotWhileOnboarding) {
  // The counter and the onboarding flag are captured by reference in functions placed in `state_`,
  // which outlives them, so those functions may only be called while this test body runs. Changing
  // the flag changes what the next call is told, without registering anything again.
  int preloads = 0;
  state_.manage(std::make_shared<VoicePreload>(VoicePreload{[&] { ++preloads; }}));
  bool onboarding = false;
  state_.manage(std::make_shared<ActivityFlags>(ActivityFlags{.onboarding_active = [&] { return onboarding; }}));
  struct Row {
    // The read-aloud mode decides when it has a value, and otherwise the mode being set does. With
    // Local here, switching to `cloud` still warms the voice once; with Cloud here, switching to
    // `local` does not; without a value `cloud` gives 0 and `local` gives 1. Onboarding turns that
    // 1 into 0.
    std::optional<settings::TranscriptionMode> read_aloud;
    std::string mode;
    bool onboarding;
    int preloads;
  } rows[] = {
      {std::nullopt, "cloud", false, 0},
      {std::nullopt, "local", false, 1},
      {std::nullopt, "local", true, 0},
      {settings::TranscriptionMode::Local, "cloud", false, 1},
      {settings::TranscriptionMode::Cloud, "local", false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode + (row.onboarding ? " onboarding" : ""));
    ASSERT_TRUE(settings::update_settings([&](AppSettings& s) { s.read_aloud_transcription_mode = row.read_aloud; }));
    onboarding = row.onboarding;
    preloads = 0;
    ASSERT_TRUE(call("change_transcription_mode_setting", std::string(R"({"mode":")") + row.mode + "\"}").ok);
    EXPECT_EQ(preloads, row.preloads);
    EXPECT_EQ(stored()["transcription_mode"], row.mode);
  }
}

TEST_F(SettingsCommands, CommandsRunningSideBySideOnDifferentKeysAllKeepTheirChange) {
  ThreadExecutor threads;
  Dispatcher dispatcher(default_command_bodies(), state_, threads, &events_);
  // Every change has a key of its own, so the end result does not depend on the order in which the
  // threads run. The settings are stored as one record: if two commands each read it, changed
  // their key and wrote it back without waiting for the other, the later write would undo the
  // earlier one, and that key would show its old value here.
  struct Change {
    std::string command, args, key;
    json value;
  };
  const std::vector<Change> changes = {
      {"change_smart_commands_enabled_setting", R"({"enabled":false})", "smart_commands_enabled", false},
      {"change_vibe_coding_file_tagging_setting", R"({"enabled":true})", "vibe_coding_file_tagging", true},
      {"change_vibe_coding_variable_recognition_setting", R"({"enabled":true})", "vibe_coding_variable_recognition", true},
      {"change_hey_orvalo_enabled_setting", R"({"enabled":true})", "hey_orvalo_enabled", true},
      {"change_show_tray_icon_setting", R"({"enabled":false})", "show_tray_icon", false},
      {"change_update_checks_setting", R"({"enabled":false})", "update_checks_enabled", false},
      {"change_use_sentence_rewrite_mode_setting", R"({"enabled":true})", "use_sentence_rewrite_mode", true},
      {"change_transcription_mode_onboarding_complete_setting", R"({"complete":true})",
       "transcription_mode_onboarding_complete", true},
      {"change_meetings_model_setting", R"({"model":"m"})", "meetings_model", "m"},
      {"change_app_language_setting", R"({"language":"xx"})", "app_language", "xx"},
      {"change_tts_voice_setting", R"({"voice":"vv"})", "tts_voice", "vv"},
      {"change_polish_level_setting", R"({"level":"Light"})", "post_process_polish_level", "Light"},
      {"change_text_style_setting", R"({"style":"casual"})", "text_style", "casual"},
      {"change_meetings_transcription_mode_setting", R"({"mode":"cloud"})", "meetings_transcription_mode", "cloud"},
      {"change_transcription_mode_setting", R"({"mode":"cloud"})", "transcription_mode", "cloud"},
      {"change_analytics_enabled_setting", R"({"enabled":false})", "analytics_enabled", false},
      {"change_tts_provider_setting", R"({"provider":"none"})", "tts_provider", "none"},
      {"change_read_aloud_transcription_mode_setting", R"({"mode":"cloud"})", "read_aloud_transcription_mode", "cloud"},
      {"change_dictation_transcription_mode_setting", R"({"mode":"cloud"})", "dictation_transcription_mode", "cloud"},
      {"change_read_aloud_shortcut_notice_setting", R"({"show":false})", "read_aloud_shortcut_notice", false},
      {"change_meetings_banner_dismissed_setting", R"({"dismissed":true})", "meetings_banner_dismissed", true},
      {"update_snippets", R"({"snippets":[["a","b"]]})", "snippets", json::parse(R"([{"trigger":"a","expansion":"b"}])")},
      {"update_dictionary", R"({"dictionary":[["c","d"]]})", "dictionary",
       json::parse(R"([{"from":"c","to":"d","auto_learned":false}])")},
      {"update_app_style_mappings", R"({"mappings":[{"app_name":"M","style":"casual"}]})", "app_style_mappings",
       json::parse(R"([{"app_name":"M","style":"casual","skip_polish":false}])")},
      {"update_allowed_apps", R"({"apps":[["Mail"]]})", "allowed_apps", json::parse(R"([{"name":"Mail","bundle_id":""}])")},
  };
  // Ties the table to the count of answers expected below; a row added to the table means changing
  // both numbers.
  ASSERT_EQ(changes.size(), 25u);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Each round starts again from defaults with the store's folder removed, so the second cannot
    // pass on values the first has left.
    settings::reset_stores_for_tests();
    std::filesystem::remove_all(store_file().parent_path());
    ASSERT_TRUE(settings::save_settings_store(settings::get_settings()));
    // The callbacks run on the worker threads, so the counters are atomic. They are captured by
    // reference and live in this loop body, so all threads must have ended before the round does.
    std::atomic<int> answered{0}, failed{0};
    for (const auto& c : changes) {
      ASSERT_TRUE(dispatcher.handle(Call{c.command, c.args, "main", [&](shell::InvokeResult r) {
                                           failed += !r.ok;
                                           ++answered;
                                         }}));
    }
    // Joining waits for all the tasks and makes their writes visible here, so the counters and the
    // file are read when nothing runs any more.
    threads.join();
    // More than 25 would mean an answer given twice, fewer an answer lost.
    EXPECT_EQ(answered.load(), 25);
    EXPECT_EQ(failed.load(), 0);
    const json after = stored();
    for (const auto& c : changes) EXPECT_EQ(after.value(c.key, json()), c.value) << c.key;
  }
}

}  // namespace
}  // namespace orvalo::commands
