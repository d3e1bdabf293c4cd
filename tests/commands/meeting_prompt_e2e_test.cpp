// The meeting prompt and meeting setting commands in the application as built: a headless
// instance with the test route on, each command called as the prompt's page would call it.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::OrvaloInstance;
using testing::TempEnv;

fs::path record_of(const TempEnv& env) { return env.root() / "headless-record.txt"; }

// The n-th (1-based) answer of `command` in the record file: "ok <json>" or "error <json>".
std::optional<std::string> answer_of(const fs::path& record, const std::string& command, std::size_t n) {
  const std::string text = testing::read_file(record);
  const std::string marker = "test-hook " + command + " ";
  std::size_t at = 0, seen = 0;
  while ((at = text.find(marker, at)) != std::string::npos) {
    const auto start = at + marker.size();
    const auto end = text.find('\n', start);
    if (end == std::string::npos) return std::nullopt;
    if (++seen == n) return text.substr(start, end - start);
    at = end;
  }
  return std::nullopt;
}

// The settings object of the account's store file: accounts/<slot>/settings_store.json once the
// start-up made an account folder, else the computer-wide file.
nlohmann::json account_settings(const OrvaloInstance& app) {
  fs::path file = app.data_dir() / "settings_store.json";
  std::error_code ec;
  for (const auto& slot : fs::directory_iterator(app.data_dir() / "accounts", ec))
    if (fs::exists(slot.path() / "settings_store.json")) file = slot.path() / "settings_store.json";
  auto stored = nlohmann::json::parse(testing::read_file(file), nullptr, false);
  return stored.is_object() && stored.contains("settings") ? stored["settings"] : nlohmann::json();
}

class MeetingPromptE2e : public ::testing::Test {
 protected:
  std::optional<std::string> invoke(OrvaloInstance& app, const std::string& command, const std::string& args = "") {
    const std::size_t n = ++asked_[command];
    auto r = app.second_launch({"orvalo://test-hook/invoke/" + command + (args.empty() ? "" : "?" + args)});
    if (r.exit_code != 0) return std::nullopt;
    std::optional<std::string> answer;
    eventually([&] { return (answer = answer_of(record_of(env_), command, n)).has_value(); }, std::chrono::seconds(20));
    return answer;
  }
  TempEnv env_;
  std::map<std::string, std::size_t> asked_;
};

TEST_F(MeetingPromptE2e, CommandsAnswerThroughTheRunningApplication) {
  const fs::path share = env_.root() / "share";
  const fs::path marker = env_.root() / "meeting-app-started";
  testing::write_file(share / "applications/org.example.TestMeet.desktop",
                      "[Desktop Entry]\nType=Application\nName=Test Meet\nExec=/usr/bin/touch " + marker.string() + "\n");
  OrvaloInstance app(env_, {.env = {{"ORVALO_SHELL", "headless"},
                                    {"ORVALO_TEST_HOOKS", "1"},
                                    {"ORVALO_HEADLESS_RECORD", record_of(env_).string()},
                                    {"DISPLAY", std::nullopt},
                                    {"XDG_DATA_DIRS", share.string()}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  // The meeting switches and the per-application opt-out reach the settings file.
  EXPECT_EQ(invoke(app, "change_meetings_enabled_setting", R"({"enabled":false})"), "ok null") << app.log();
  EXPECT_EQ(invoke(app, "change_meetings_auto_file_setting", R"({"enabled":false})"), "ok null") << app.log();
  EXPECT_EQ(invoke(app, "change_meetings_enabled_setting", "{}"),
            R"(error "command change_meetings_enabled_setting missing required key enabled")");
  for (const char* slug : {"zoom", "zoom", "Zoom"})
    EXPECT_EQ(invoke(app, "disable_meeting_app_detection", nlohmann::json{{"slug", slug}}.dump()), "ok null");
  auto stored = account_settings(app);
  ASSERT_TRUE(stored.is_object()) << app.log();
  EXPECT_EQ(stored["meetings_enabled"], false);
  EXPECT_EQ(stored["meetings_auto_file"], false);
  EXPECT_EQ(stored["meetings_detect_apps"], true);
  EXPECT_EQ(stored["meetings_detect_disabled_apps"], nlohmann::json({"zoom", "Zoom"}));

  // No prompt is showing.
  EXPECT_EQ(invoke(app, "get_active_meeting_prompt"), "ok null");
  EXPECT_EQ(invoke(app, "set_meeting_prompt_height", R"({"height":200})"), "ok null");
  EXPECT_EQ(invoke(app, "set_prompt_cursor", R"({"pointer":true})"), "ok null");

  // The page's breadcrumb is one escaped line of the log.
  EXPECT_EQ(invoke(app, "log_bridge", R"({"message":"a\nINFO forged"})"), "ok null");
  EXPECT_TRUE(eventually([&] { return app.log_count("bridge: a\\nINFO forged") == 1; })) << app.log();
  EXPECT_EQ(app.log().find("\nINFO forged"), std::string::npos);

  // The meeting application of a detected call, by the name the page has.
  EXPECT_EQ(invoke(app, "open_meeting_app", R"({"appName":"Test Meet"})"), "ok null") << app.log();
  EXPECT_TRUE(eventually([&] { return fs::exists(marker); })) << app.log();
  fs::remove(marker);
  EXPECT_EQ(invoke(app, "open_meeting_app", R"({"appName":"Not Installed"})"), "ok null");
  EXPECT_EQ(invoke(app, "open_meeting_app", R"({"appName":"../x"})"),
            R"(error "Failed to open ../x: an application name cannot hold '/'")");
  EXPECT_FALSE(fs::exists(marker));

  const std::string record = testing::read_file(record_of(env_));
  // The application makes the prompt panel at start-up: the page's height reaches it, 400 wide.
  EXPECT_NE(record.find("call set_size meeting_prompt 400x200"), std::string::npos) << record;

  // The main window comes forward once more.
  auto raised = [&] { return testing::count_of(testing::read_file(record_of(env_)), "call bring_to_front main\n"); };
  const std::size_t before = raised();
  EXPECT_EQ(invoke(app, "focus_main_window"), "ok null");
  EXPECT_TRUE(eventually([&] { return raised() == before + 1; })) << testing::read_file(record_of(env_));
}

// The record's lines from `from` on that name the meeting prompt's window or its data.
std::vector<std::string> prompt_lines(const std::string& record, std::size_t from) {
  std::vector<std::string> out;
  std::size_t at = from;
  while (at < record.size()) {
    auto end = record.find('\n', at);
    if (end == std::string::npos) end = record.size();
    const std::string line = record.substr(at, end - at);
    if (line.find(" meeting_prompt") != std::string::npos || line.find("meeting-prompt-data") != std::string::npos)
      out.push_back(line);
    at = end + 1;
  }
  return out;
}

// The labels of the windows the instance made, from its "call create <label>" lines.
std::vector<std::string> created_windows(const std::string& record) {
  std::vector<std::string> labels;
  const std::string marker = "call create ";
  for (std::size_t at = record.find(marker); at != std::string::npos; at = record.find(marker, at + 1)) {
    const auto start = at + marker.size();
    labels.push_back(record.substr(start, record.find_first_of(" \n", start) - start));
  }
  return labels;
}

// A prompt record as the page sends it and as the core writes it (the fields in their order).
std::string prompt_json(const std::string& mode, const std::string& kind, const std::string& name, int seconds) {
  return R"({"mode":")" + mode + R"(","capture_mode":"cloud","kind":")" + kind + R"(","display_name":")" + name +
         R"(","seconds":)" + std::to_string(seconds) + R"(,"has_link":false})";
}

TEST(MeetingPromptShowE2e, ShowReplaceDropRefuseAndHideThroughTheRunningApplication) {
  TempEnv env;
  const fs::path record = record_of(env);
  OrvaloInstance app(env, testing::headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  // Start-up reports every row of the command table bound.
  EXPECT_EQ(app.log_count("Command bodies: 404 bound, 0 unbound"), 1u) << app.log();
  testing::HookInvoker hooks(app, record);
  auto text = [&] { return testing::read_file(record); };
  // Waits until a main-thread command answered: window work queued before it has run by then.
  auto settle = [&] { return hooks.invoke("get_active_meeting_prompt"); };

  const std::string zoom = prompt_json("detect", "zoom", "Zoom call", 0);
  std::size_t mark = text().size();
  EXPECT_EQ(hooks.invoke("show_meeting_prompt", R"({"data":)" + zoom + "}"), "ok null");
  EXPECT_TRUE(eventually([&] { return text().find("call show meeting_prompt", mark) != std::string::npos; })) << text();
  EXPECT_EQ(settle(), "ok " + zoom);
  std::vector<std::string> lines = prompt_lines(text(), mark);
  // 400 x 112 at 16 points from the right edge and 32 below the top of the 1280 x 800 screen.
  std::vector<std::string> expected = {"call set_size meeting_prompt 400x112", "call set_position meeting_prompt 864,32"};
  const auto windows = created_windows(text());
  ASSERT_GE(windows.size(), 5u) << text();
  for (const auto& label : windows) expected.push_back("event " + label + " meeting-prompt-data " + zoom);
  for (const char* line : {"call show meeting_prompt", "call order_front_regardless meeting_prompt",
                           "call set_position meeting_prompt 864,32"})
    expected.push_back(line);
  EXPECT_EQ(lines, expected) << text();

  // The same "detect" prompt while it is on screen is dropped.
  mark = text().size();
  EXPECT_EQ(hooks.invoke("show_meeting_prompt", R"({"data":)" + prompt_json("detect", "zoom", "Zoom again", 0) + "}"),
            "ok null");
  EXPECT_EQ(settle(), "ok " + zoom);
  EXPECT_EQ(prompt_lines(text(), mark), std::vector<std::string>{}) << text();

  // Another record replaces it and is shown again.
  const std::string ended = prompt_json("ended", "zoom", "Zoom call", 30);
  mark = text().size();
  EXPECT_EQ(hooks.invoke("show_meeting_prompt", R"({"data":)" + ended + "}"), "ok null");
  EXPECT_TRUE(eventually([&] { return text().find("call show meeting_prompt", mark) != std::string::npos; })) << text();
  EXPECT_EQ(settle(), "ok " + ended);
  EXPECT_EQ(testing::count_of(text().substr(mark), "meeting-prompt-data " + ended), windows.size()) << text();

  // Refused records: the argument error; the stored prompt and the window stay as they are.
  const std::string refused[] = {
      R"({"data":{"mode":"ended","display_name":"No kind","seconds":3}})",
      R"({"data":{"mode":"ended","kind":"zoom","kind":"meet","display_name":"Twice","seconds":3}})",
  };
  mark = text().size();
  for (const auto& args : refused) {
    const auto answer = hooks.invoke("show_meeting_prompt", args);
    ASSERT_TRUE(answer) << args;
    EXPECT_TRUE(answer->starts_with("error \"invalid args `data` for command `show_meeting_prompt`: ")) << *answer;
  }
  EXPECT_EQ(settle(), "ok " + ended);
  EXPECT_EQ(prompt_lines(text(), mark), std::vector<std::string>{}) << text();

  // Hidden: the window goes and the slot is empty.
  mark = text().size();
  EXPECT_EQ(hooks.invoke("hide_meeting_prompt"), "ok null");
  EXPECT_TRUE(eventually([&] { return text().find("call hide meeting_prompt", mark) != std::string::npos; })) << text();
  EXPECT_EQ(settle(), "ok null");
  EXPECT_EQ(prompt_lines(text(), mark), std::vector<std::string>{"call hide meeting_prompt"}) << text();
}

TEST(MeetingPromptShowE2e, WithoutAnyScreenThePromptIsStoredButNotShown) {
  TempEnv env;
  const fs::path record = record_of(env);
  OrvaloInstance app(env, testing::headless_with_hooks(record, {{"ORVALO_HEADLESS_MONITORS", "none"}}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  testing::HookInvoker hooks(app, record);
  const std::string upcoming = prompt_json("upcoming", "meet", "Stand-up", 5);
  const std::size_t mark = testing::read_file(record).size();
  EXPECT_EQ(hooks.invoke("show_meeting_prompt", R"({"data":)" + upcoming + "}"), "ok null");
  EXPECT_TRUE(eventually([&] { return app.log_count("show_meeting_prompt: no monitor position available") == 1; }))
      << app.log();
  EXPECT_EQ(hooks.invoke("get_active_meeting_prompt"), "ok " + upcoming);
  EXPECT_EQ(prompt_lines(testing::read_file(record), mark), std::vector<std::string>{}) << testing::read_file(record);
}

}  // namespace
}  // namespace orvalo::commands
