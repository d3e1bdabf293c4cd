// The meeting prompt and meeting setting commands through the dispatcher, on the headless shell:
// settings written to the store files, the prompt window's size and cursor, the main window, the
// log line, and the launcher (a fake here; GIO's in the integration test).
#include "commands/meetings/prompt_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatch/dispatcher.h"
#include "logging/log.h"
#include "overlay/prompt_card.h"
#include "platform/app_launcher.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/app.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

using nlohmann::json;

// Runs the task on the calling thread before execute returns, so a command has finished by the
// time the dispatcher's handle does.
struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

class MeetingPromptCommandsTest : public ::testing::Test {
 protected:
  // Settings and the active prompt outlive an app object, so both are reset before the app is
  // built; otherwise a prompt shown in one test could still be active in the next.
  void SetUp() override {
    settings::reset_stores_for_tests();
    overlay::reset_prompt_state();
    make_app(true);
  }
  // The app goes first, so it is no longer alive when the prompt state and the stores are reset.
  void TearDown() override {
    app_.reset();
    overlay::reset_prompt_state();
    settings::reset_stores_for_tests();
  }

  // Builds a headless app with a main window and, if asked, the hidden prompt panel. A test may
  // call it again to swap the app; the launcher and the stored settings stay as they are.
  void make_app(bool with_prompt) {
    app_.reset();
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    shell::Context context;
    shell::WindowConfig main, prompt;
    main.label = "main";
    prompt.label = "meeting_prompt";
    prompt.kind = shell::WindowKind::Panel;
    prompt.width = 400;
    prompt.height = 112;
    prompt.visible = false;
    context.windows = {main};
    if (with_prompt) context.windows.push_back(prompt);
    auto built = shell::AppBuilder().options(options).build(context);
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    // Handed over as the interface type, while the fixture keeps its own pointer to the same fake,
    // to set what is installed and read what was launched.
    app_->manage(std::static_pointer_cast<platform::AppLauncher>(launcher_));
    // Drops whatever the build recorded, so a test's call list starts with its own commands.
    app_->headless()->clear_recordings();
  }

  // Sends one command through a fresh dispatcher and returns its answer. The callback writes to a
  // local by reference, which works because the executor runs inline. With no answer the test
  // fails and gets a default result, so the empty optional is never read.
  shell::InvokeResult call(const std::string& name, const std::string& args = "{}") {
    std::optional<shell::InvokeResult> answer;
    Dispatcher dispatcher(default_command_bodies(), app_->state(), executor_, app_.get());
    EXPECT_TRUE(dispatcher.handle(Call{name, args, "meeting_prompt", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    EXPECT_TRUE(answer) << name;
    return answer.value_or(shell::InvokeResult{});
  }
  // Flushes first, so window work still queued is in the list. It does not clear the list; tests
  // that compare a later step call clear_recordings themselves.
  std::vector<std::string> calls() {
    app_->headless()->flush();
    return app_->headless()->calls();
  }
  std::filesystem::path store_file() const { return env_.data_home() / "com.tesk.orvalo" / "settings_store.json"; }
  // Parsing with exceptions off turns a broken file into a discarded value, so the comparison
  // fails and nothing is thrown.
  json stored() { return json::parse(testing::read_file(store_file()), nullptr, false); }

  // Declared first, so the temporary environment is in place before the other members are made and
  // is destroyed after them.
  testing::TempEnv env_;
  InlineExecutor executor_;
  std::shared_ptr<platform::FakeAppLauncher> launcher_ = std::make_shared<platform::FakeAppLauncher>();
  std::unique_ptr<shell::App> app_;
};

TEST_F(MeetingPromptCommandsTest, SwitchesStoreTheirOneSetting) {
  struct Case {
    const char* command;
    const char* key;
  };
  const Case cases[] = {{"change_meetings_enabled_setting", "meetings_enabled"},
                        {"change_meetings_detect_apps_setting", "meetings_detect_apps"},
                        {"change_meetings_auto_file_setting", "meetings_auto_file"}};
  for (const auto& c : cases) {
    // Whatever the default is, going false, true, false forces two real changes, so a command that
    // ignored its argument would be caught. The last value is what the checks after the loops rely
    // on.
    for (bool value : {false, true, false}) {
      auto r = call(c.command, json{{"enabled", value}}.dump());
      EXPECT_TRUE(r.ok) << c.command << " " << r.json;
      EXPECT_EQ(r.json, "null");
      // Read from the file and not through get_settings, so the save must have reached the disk by
      // the time the command answered.
      EXPECT_EQ(stored()["settings"][c.key], value) << c.command;
    }
  }
  // Each switch changed only its own key: all three are false now, the others untouched.
  auto s = settings::get_settings();
  EXPECT_FALSE(s.meetings_enabled);
  EXPECT_FALSE(s.meetings_detect_apps);
  EXPECT_FALSE(s.meetings_auto_file);
  EXPECT_EQ(s.overlay_position, settings::AppSettings{}.overlay_position);
}

TEST_F(MeetingPromptCommandsTest, BadArgumentsChangeNothing) {
  // Gives the refused calls a file to leave alone and a true value to keep; a bad argument taken
  // as false would show up at the end.
  ASSERT_TRUE(call("change_meetings_enabled_setting", R"({"enabled":true})").ok);
  const std::string before = testing::read_file(store_file());
  // Two empty reads would compare equal below and prove nothing.
  ASSERT_FALSE(before.empty());
  struct Case {
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"{}", "command change_meetings_enabled_setting missing required key enabled"},
      {R"({"enable":false})", "command change_meetings_enabled_setting missing required key enabled"},
      {R"({"enabled":"no"})",
       "invalid args `enabled` for command `change_meetings_enabled_setting`: invalid type: string \"no\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = call("change_meetings_enabled_setting", c.args);
    EXPECT_FALSE(r.ok) << c.args;
    // Errors travel as JSON strings, so the expected text is dumped too, which escapes the quotes
    // around "no".
    EXPECT_EQ(r.json, json(c.error).dump()) << c.args;
  }
  EXPECT_EQ(testing::read_file(store_file()), before);
  EXPECT_TRUE(settings::get_settings().meetings_enabled);
}

TEST_F(MeetingPromptCommandsTest, DisablingDetectionAddsEachSlugOnceByteForByte) {
  EXPECT_EQ(call("disable_meeting_app_detection", R"({"slug":"zoom"})").json, "null");
  // The same record laid out differently: a save would write it back in the store's own form.
  const std::string relaid = stored().dump(2);
  testing::write_file(store_file(), relaid);
  EXPECT_EQ(call("disable_meeting_app_detection", R"({"slug":"zoom"})").json, "null");
  EXPECT_EQ(testing::read_file(store_file()), relaid);  // already there: not written again
  // Slugs are compared exactly, with no case folding or trimming: "Zoom" and "zoom " are entries
  // of their own. The list keeps the order in which they were added.
  EXPECT_EQ(call("disable_meeting_app_detection", R"({"slug":"Zoom"})").json, "null");
  EXPECT_EQ(call("disable_meeting_app_detection", R"({"slug":"zoom "})").json, "null");
  EXPECT_EQ(call("disable_meeting_app_detection", R"({"slug":"google-meet"})").json, "null");
  EXPECT_EQ(settings::get_settings().meetings_detect_disabled_apps,
            (std::vector<std::string>{"zoom", "Zoom", "zoom ", "google-meet"}));
}

TEST_F(MeetingPromptCommandsTest, EnablingDetectionTakesBackOnlyThatSlug) {
  // Written straight to the settings because the disable command would not add the second "zoom".
  for (const char* slug : {"zoom", "Zoom", "slack", "zoom"})
    ASSERT_TRUE(settings::update_settings([&](settings::AppSettings& s) { s.meetings_detect_disabled_apps.push_back(slug); }));
  const std::string before = testing::read_file(store_file());
  EXPECT_EQ(call("enable_meeting_app_detection", R"({"slug":"teams"})").json, "null");
  EXPECT_EQ(testing::read_file(store_file()), before);  // not opted out: nothing written
  // Both "zoom" entries must go, the first and the last, while "Zoom" and "slack" keep their
  // order.
  EXPECT_EQ(call("enable_meeting_app_detection", R"({"slug":"zoom"})").json, "null");
  EXPECT_EQ(settings::get_settings().meetings_detect_disabled_apps, (std::vector<std::string>{"Zoom", "slack"}));
  EXPECT_FALSE(call("enable_meeting_app_detection", "{}").ok);
}

TEST_F(MeetingPromptCommandsTest, PromptHeightIsClampedAndTheWidthFixed) {
  // The height is held between 112 and 320: 50 is raised to 112, 1000 is lowered to 320, and both
  // bounds pass unchanged. A fraction is kept, so 200.5 is not rounded.
  const std::pair<double, std::string> cases[] = {
      {50, "400x112"}, {112, "400x112"}, {200, "400x200"}, {200.5, "400x200.5"}, {320, "400x320"}, {1000, "400x320"}};
  for (const auto& [height, size] : cases) {
    app_->headless()->clear_recordings();
    auto r = call("set_meeting_prompt_height", json{{"height", height}}.dump());
    EXPECT_EQ(r.json, "null");
    EXPECT_EQ(calls(), (std::vector<std::string>{"set_size meeting_prompt " + size})) << height;
  }
  // Without the prompt window: null, and no window is made.
  make_app(false);
  EXPECT_EQ(call("set_meeting_prompt_height", R"({"height":200})").json, "null");
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(app_->get_window("meeting_prompt"));
}

TEST_F(MeetingPromptCommandsTest, NoActivePromptIsNullAndFocusRaisesMain) {
  EXPECT_EQ(call("get_active_meeting_prompt").json, "null");
  EXPECT_EQ(call("set_prompt_cursor", R"({"pointer":true})").json, "null");
  // Flushed before clearing, so nothing left over from the cursor command can land in the list
  // checked next.
  app_->headless()->flush();
  app_->headless()->clear_recordings();
  EXPECT_EQ(call("focus_main_window").json, "null");
  // The list is compared in order: the window is unminimized and shown before it takes focus and
  // comes to the front.
  EXPECT_EQ(calls(), (std::vector<std::string>{"unminimize main", "show main", "set_focus main", "bring_to_front main"}));
}

TEST_F(MeetingPromptCommandsTest, BridgeLinesCannotForgeLogLines) {
  logging::LogCapture capture;
  EXPECT_EQ(call("log_bridge", json{{"message", "a\nINFO forged"}}.dump()).json, "null");
  // The literal is split before "end" because a hex escape takes every hex digit that follows, and
  // the "e" would become part of \x85.
  EXPECT_EQ(call("log_bridge", json{{"message", "tab\there\r\x1b[31m\xc2\x85" "end"}}.dump()).json, "null");
  EXPECT_EQ(call("log_bridge", json{{"message", "prompt mounted: Grüße"}}.dump()).json, "null");
  std::vector<std::string> lines;
  for (const auto& r : capture.records())
    if (r.target == "orvalo_app_lib::commands" && r.level == logging::Level::Info) lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"bridge: a\\nINFO forged", "bridge: tab\\there\\r\\u001b[31m\\u0085end",
                                             "bridge: prompt mounted: Grüße"}));
}

TEST_F(MeetingPromptCommandsTest, MeetingAppIsStartedByNameOnly) {
  launcher_->installed = {"Zoom", "Microsoft Teams"};
  logging::LogCapture capture;
  EXPECT_EQ(call("open_meeting_app", R"({"appName":"Zoom"})").json, "null");
  EXPECT_EQ(call("open_meeting_app", R"({"appName":"Microsoft Teams"})").json, "null");
  EXPECT_EQ(launcher_->launched, (std::vector<std::string>{"Zoom", "Microsoft Teams"}));
  // Not installed: not the command's failure.
  auto missing = call("open_meeting_app", R"({"appName":"Webex"})");
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.json, "null");
  EXPECT_TRUE(capture.contains("no installed application named Webex"));
  // Names that could reach a path or a terminal are refused before any look-up.
  struct Case {
    std::string name, error;
  };
  // The refused name is itself escaped in the error, so the newline in the last case comes back as
  // a backslash and an n.
  const Case refused[] = {
      {"../x", "Failed to open ../x: an application name cannot hold '/'"},
      {"/usr/bin/zoom", "Failed to open /usr/bin/zoom: an application name cannot hold '/'"},
      {"", "Failed to open : the application name is empty"},
      {"Zoom\n--x", "Failed to open Zoom\\n--x: an application name cannot hold a control character"},
  };
  for (const auto& c : refused) {
    auto r = call("open_meeting_app", json{{"appName", c.name}}.dump());
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.json, json(c.error).dump());
  }
  // A failed start is reported with its reason.
  launcher_->fail_with = "Failed to execute child process \"zoom\" (No such file or directory)";
  auto failed = call("open_meeting_app", R"({"appName":"Zoom"})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, json("Failed to open Zoom: Failed to execute child process \"zoom\" (No such file or directory)").dump());
  // Still the two from the start: the missing, refused and failed names added nothing.
  EXPECT_EQ(launcher_->launched.size(), 2u);
}

// In the record's field order, as the core writes it back.
const nlohmann::ordered_json kZoom = {{"mode", "detect"}, {"capture_mode", "cloud"}, {"kind", "zoom"},
                    {"display_name", "Zoom call"}, {"seconds", 0}, {"has_link", false}};

TEST_F(MeetingPromptCommandsTest, ShowStoresSendsAndShowsThePromptAndHideTakesItAway) {
  // ordered_json keeps the members as written; plain json would sort them by key, and the dumps
  // compared below would differ.
  auto r = call("show_meeting_prompt", nlohmann::ordered_json{{"data", kZoom}}.dump());
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  // The position is set before the window is shown, and once more after, to the same place.
  EXPECT_EQ(calls(), (std::vector<std::string>{"set_size meeting_prompt 400x112", "set_position meeting_prompt 864,32",
                                               "show meeting_prompt", "set_position meeting_prompt 864,32"}));
  std::vector<std::string> sent;
  for (const auto& e : app_->headless()->events())
    if (e.event == "meeting-prompt-data") sent.push_back(e.label + " " + e.payload_json);
  // Both windows get the same payload, main first.
  EXPECT_EQ(sent, (std::vector<std::string>{"main " + kZoom.dump(), "meeting_prompt " + kZoom.dump()}));
  EXPECT_EQ(call("get_active_meeting_prompt").json, kZoom.dump());

  // Absent optional members take their defaults; unknown members are ignored.
  const json upcoming = {{"mode", "upcoming"}, {"kind", "meet"}, {"display_name", "Stand-up"}, {"seconds", 5}, {"extra", 1}};
  EXPECT_EQ(call("show_meeting_prompt", json{{"data", upcoming}}.dump()).json, "null");
  // Called for its flush alone: window work from this show must be recorded before the clear, or
  // it would appear beside the hide.
  calls();
  EXPECT_EQ(call("get_active_meeting_prompt").json,
            R"({"mode":"upcoming","capture_mode":"","kind":"meet","display_name":"Stand-up","seconds":5,"has_link":false})");

  app_->headless()->clear_recordings();
  EXPECT_EQ(call("hide_meeting_prompt").json, "null");
  EXPECT_EQ(calls(), (std::vector<std::string>{"hide meeting_prompt"}));
  // Hiding also forgets the stored prompt, not just the window.
  EXPECT_EQ(call("get_active_meeting_prompt").json, "null");
}

TEST_F(MeetingPromptCommandsTest, ARefusedRecordIsTheArgumentErrorAndChangesNothing) {
  // An accepted prompt comes first, so there is one for the refused records to leave in place.
  ASSERT_TRUE(call("show_meeting_prompt", nlohmann::ordered_json{{"data", kZoom}}.dump()).ok);
  calls();
  // Clears the events of that first show too, which the empty events check at the end depends on.
  app_->headless()->clear_recordings();
  auto without = [](const char* key) {
    json d = json::parse(kZoom.dump());
    d.erase(key);
    return json{{"data", d}}.dump();
  };
  auto with = [](const char* key, json value) {
    json d = json::parse(kZoom.dump());
    d[key] = std::move(value);
    d["mode"] = "ended";  // would replace the stored prompt if it were taken
    return json{{"data", d}}.dump();
  };
  const std::string invalid = "invalid args `data` for command `show_meeting_prompt`: ";
  struct Case {
    std::string args;
    std::string error_start;
  };
  // The repeated keys are written as raw text because a json object cannot hold a key twice; a
  // repeat is refused even when both values agree. For seconds, -1 and 4294967296 (2 to the 32nd)
  // lie just outside the unsigned 32-bit range, and the string "30" is not converted.
  const Case cases[] = {
      {"{}", "command show_meeting_prompt missing required key data"},
      {without("kind"), invalid},
      {without("mode"), invalid},
      {without("display_name"), invalid},
      {without("seconds"), invalid},
      {R"({"data":{"mode":"ended","kind":"zoom","kind":"meet","display_name":"Zoom call","seconds":3}})", invalid},
      {R"({"data":{"mode":"ended","mode":"ended","kind":"zoom","display_name":"Zoom call","seconds":3}})", invalid},
      {with("seconds", -1), invalid},
      {with("seconds", 4294967296LL), invalid},
      {with("seconds", "30"), invalid},
      {with("has_link", 1), invalid},
      {with("kind", nullptr), invalid},
      {R"({"data":"zoom"})", invalid},
  };
  for (const auto& c : cases) {
    auto r = call("show_meeting_prompt", c.args);
    EXPECT_FALSE(r.ok) << c.args;
    const auto text = json::parse(r.json, nullptr, false);
    // Stops the test here, since reading a non-string value as a string would throw.
    ASSERT_TRUE(text.is_string()) << r.json;
    EXPECT_TRUE(text.get<std::string>().starts_with(c.error_start)) << c.args << " -> " << r.json;
    // An invalid record must give a reason after the prefix. The missing-key text has 53
    // characters against the prefix's 55, so for that case both sides are false.
    EXPECT_EQ(c.error_start == invalid, text.get<std::string>().size() > invalid.size()) << r.json;
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(app_->headless()->events().empty());
  EXPECT_EQ(call("get_active_meeting_prompt").json, kZoom.dump());
}

TEST(EscapeControlCharacters, WritesEachControlCharacterAsAnEscape) {
  // The zero byte needs the explicit length, as a plain literal would end at "nul". NEL and NBSP
  // share the lead byte c2, so the second byte decides. A backslash already in the text is not
  // doubled.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"}, {"a\nb", "a\\nb"}, {"\r\n", "\\r\\n"}, {std::string("nul\0x", 5), "nul\\u0000x"},
      {"\x7f", "\\u007f"},          {"\xc2\x85", "\\u0085"}, {"\xc2\xa0", "\xc2\xa0"},  // NEL escaped, NBSP kept
      {"back\\slash", "back\\slash"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_control_characters(in), out);
}

}  // namespace
}  // namespace orvalo::commands
