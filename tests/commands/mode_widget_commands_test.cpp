// The transcription-mode and notice commands, the bar-widget and system-agent answers, and the
// live-agent queries, through the dispatcher.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/dispatch/dispatcher.h"
#include "commands/host_queries.h"
#include "commands/mode_commands.h"
#include "frontmost_app/frontmost_app.h"
#include "live_agent/live_agent.h"
#include "live_agent/offer.h"
#include "commands/widget_commands.h"
#include "platform/desktop_focus_fake.h"
#include "platform/keyboard_synthesizer.h"
#include "support/orvalo_instance.h"
#include "support/recording_emitter.h"
#include "support/script_child.h"
#include "text_output/text_output.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/state.h"
#include "support/temp_env.h"
#include "tray/tray.h"

namespace orvalo::commands {
namespace {

using nlohmann::json;
using settings::TranscriptionMode;

// Sends commands through a Dispatcher that is built anew for each call, then checks both the JSON
// answer and the effect it left behind: the stored settings, the tray menu count, the emitted
// events or the faked key strokes. The services a command works with are put in the shared
// StateMap before the call. Tasks run on the calling thread, so the answer is there when the
// dispatcher returns. The settings store is reached through free functions and not through the
// fixture, so it is reset around each test. The last tests skip the dispatcher and give the
// live_agent functions hand-written process tables.
struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

class ModeCommands : public ::testing::Test {
 protected:
  // The store is shared by the whole process, so values left by one test would show up in the
  // next. The fixture's members exist before SetUp and are destroyed after TearDown, so both
  // resets happen while env_ is in place.
  void SetUp() override { settings::reset_stores_for_tests(); }
  void TearDown() override { settings::reset_stores_for_tests(); }

  // The reply callback writes to a local by reference, which works only because executor_ finishes
  // the task before handle returns; an executor that answered later would write to a variable that
  // is gone. With no reply the test is marked failed and a default result comes back, so the
  // caller does not read an empty optional.
  shell::InvokeResult call(const std::string& name, const std::string& args = "{}") {
    std::optional<shell::InvokeResult> answer;
    Dispatcher dispatcher(default_command_bodies(), state_, executor_, &emitter_);
    EXPECT_TRUE(dispatcher.handle(Call{name, args, "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    EXPECT_TRUE(answer) << name;
    return answer.value_or(shell::InvokeResult{});
  }
  // Puts in a preload hook that only counts. It must be called before the command whose preloads
  // are to be counted.
  void preload_counter() {
    state_.manage(std::make_shared<VoicePreload>(VoicePreload{[this] { ++preloads_; }}));
  }

  // Declared first, so it is set up before the other members and torn down after them.
  testing::TempEnv env_;
  shell::StateMap state_;
  InlineExecutor executor_;
  testing::RecordingEmitter emitter_;
  int preloads_ = 0;
};

TEST_F(ModeCommands, SetMeetingModePrunesAndPins) {
  // Starts with one id that the first call's knownIds leaves out and one that it names, so pruning
  // and keeping show up in the same call.
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) {
    s.meeting_mode_overrides = {{"old", TranscriptionMode::Cloud}, {"keep", TranscriptionMode::Local}};
  }));
  // The rows build on each other: each starts from the map the row before it left. Row one drops
  // "old", which is not in knownIds, and stores "new" although that is not listed either. Row
  // two's null mode removes "keep". Row three leaves the mode out and has no entry to remove. Row
  // four's empty list prunes everything but the id being set.
  struct Case {
    std::string args;
    std::map<std::string, TranscriptionMode> after;
  } cases[] = {
      {R"({"id":"new","mode":"cloud","knownIds":["keep"]})",
       {{"keep", TranscriptionMode::Local}, {"new", TranscriptionMode::Cloud}}},
      {R"({"id":"keep","mode":null,"knownIds":["keep","new"]})", {{"new", TranscriptionMode::Cloud}}},
      {R"({"id":"none","knownIds":["new"]})", {{"new", TranscriptionMode::Cloud}}},
      {R"({"id":"solo","mode":"local","knownIds":[]})", {{"solo", TranscriptionMode::Local}}},
  };
  for (const auto& c : cases) {
    auto r = call("set_meeting_mode", c.args);
    EXPECT_TRUE(r.ok) << c.args << r.json;
    EXPECT_EQ(r.json, "null");
    EXPECT_EQ(settings::get_settings().meeting_mode_overrides, c.after) << c.args;
  }
}

TEST_F(ModeCommands, AnUnknownModeFailsAndChangesNothing) {
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) { s.meeting_mode_overrides = {{"a", TranscriptionMode::Cloud}}; }));
  // Mode names are case-sensitive, so "Local" is refused where "local" is accepted. The empty
  // knownIds would have pruned "a" if the call had gone ahead, so the one remaining entry shows
  // that the arguments are checked before anything is stored.
  auto r = call("set_meeting_mode", R"({"id":"b","mode":"Local","knownIds":[]})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("invalid args `mode`"), std::string::npos) << r.json;
  EXPECT_EQ(settings::get_settings().meeting_mode_overrides.size(), 1u);
  EXPECT_FALSE(call("set_meeting_mode", R"({"id":"b","mode":"cloud"})").ok);  // knownIds is required
}

TEST_F(ModeCommands, ReadAloudModeResetsTheNoticeAndPreloadsUnlessOnboarding) {
  preload_counter();
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) {
    // The general mode is Local, so clearing the read-aloud override below still leads to a
    // preload. The notice flag starts as true so that its reset can be seen.
    s.transcription_mode = TranscriptionMode::Local;
    s.read_aloud_cloud_notice_dismissed = true;
  }));
  EXPECT_TRUE(call("change_read_aloud_transcription_mode_setting", R"({"mode":null})").ok);
  auto s = settings::get_settings();
  EXPECT_EQ(s.read_aloud_transcription_mode, std::nullopt);
  EXPECT_FALSE(s.read_aloud_cloud_notice_dismissed);
  EXPECT_EQ(preloads_, 1);

  EXPECT_TRUE(call("change_read_aloud_transcription_mode_setting", R"({"mode":"cloud"})").ok);
  EXPECT_EQ(settings::get_settings().read_aloud_transcription_mode, TranscriptionMode::Cloud);
  // Choosing the cloud leaves the count at 1.
  EXPECT_EQ(preloads_, 1);

  bool onboarding = true;
  // The flags are registered only now; the first call ran without them and did preload, so missing
  // flags do not hold a preload back. The lambda reads the local by reference, so changing it
  // later changes the answer without registering again.
  state_.manage(std::make_shared<ActivityFlags>(ActivityFlags{.onboarding_active = [&] { return onboarding; }}));
  EXPECT_TRUE(call("change_read_aloud_transcription_mode_setting", R"({"mode":"local"})").ok);
  EXPECT_EQ(settings::get_settings().read_aloud_transcription_mode, TranscriptionMode::Local);
  // The mode is stored during onboarding, but the preload is held back.
  EXPECT_EQ(preloads_, 1);
  onboarding = false;
  // The stored mode is already Local here, so it is the call that triggers the preload and not a
  // change of value.
  EXPECT_TRUE(call("change_read_aloud_transcription_mode_setting", R"({"mode":"local"})").ok);
  EXPECT_EQ(preloads_, 2);
}

TEST_F(ModeCommands, DictationModeRebuildsTheTrayMenu) {
  auto indicator = std::make_unique<shell::RecordingTrayIndicator>();
  // The plain pointer is taken before the move. The tray icon kept in state_ owns the recorder
  // from then on, so the pointer stays good for the rest of the test.
  auto* recorder = indicator.get();
  state_.manage(std::make_shared<tray::TrayIcon>(std::move(indicator), "Orvalo v1"));
  EXPECT_TRUE(call("change_dictation_transcription_mode_setting", R"({"mode":"cloud"})").ok);
  EXPECT_EQ(settings::get_settings().dictation_transcription_mode, TranscriptionMode::Cloud);
  // A count of exactly 1 also shows that registering the icon built no menu of its own.
  EXPECT_EQ(recorder->menu_count(), 1);
  // A missing mode acts like null: it clears the override, and the menu is rebuilt for that too.
  EXPECT_TRUE(call("change_dictation_transcription_mode_setting", "{}").ok);
  EXPECT_EQ(settings::get_settings().dictation_transcription_mode, std::nullopt);
  EXPECT_EQ(recorder->menu_count(), 2);
}

TEST_F(ModeCommands, NoticeFlagsAreStored) {
  struct Case {
    std::string command, args;
    // Picks the one field that the row's command should change.
    std::function<bool(const settings::AppSettings&)> read;
  } cases[] = {
      {"change_read_aloud_shortcut_notice_setting", R"({"show":true})", [](auto& s) { return s.read_aloud_shortcut_notice; }},
      {"change_read_aloud_cloud_notice_dismissed_setting", R"({"dismissed":true})",
       [](auto& s) { return s.read_aloud_cloud_notice_dismissed; }},
      {"change_meetings_override_retired_notice_setting", R"({"show":true})",
       [](auto& s) { return s.meetings_override_retired_notice; }},
      {"change_meetings_banner_dismissed_setting", R"({"dismissed":true})", [](auto& s) { return s.meetings_banner_dismissed; }},
      {"change_wayland_hotkey_hint_dismissed_setting", R"({"dismissed":true})",
       [](auto& s) { return s.wayland_hotkey_hint_dismissed; }},
  };
  for (const auto& c : cases) {
    // The flag has to be false first, otherwise the later true would prove nothing about the
    // command.
    EXPECT_FALSE(c.read(settings::get_settings())) << c.command;
    auto r = call(c.command, c.args);
    EXPECT_TRUE(r.ok) << c.command;
    EXPECT_TRUE(c.read(settings::get_settings())) << c.command;
    EXPECT_FALSE(call(c.command, "{}").ok) << c.command << " needs its argument";
  }
}

// The Read page's banner and the reading panel's pill share the acknowledgement: every window is
// told, so the one not clicked lets its notice go too.
TEST_F(ModeCommands, CloudNoticeAcknowledgementIsAnnouncedToEveryWindow) {
  // Both directions are tried, since taking the acknowledgement back has to be announced just like
  // giving it.
  for (const bool dismissed : {true, false}) {
    SCOPED_TRACE(dismissed);
    // The emitter keeps the events of earlier rounds, so the checks work from the count before the
    // call.
    const auto before = emitter_.count("settings-changed");
    EXPECT_TRUE(call("change_read_aloud_cloud_notice_dismissed_setting", json({{"dismissed", dismissed}}).dump()).ok);
    const auto sent = emitter_.named("settings-changed");
    // Stops the test here if nothing was sent, because back() on an empty list is undefined.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().window, "*");
    EXPECT_EQ(sent.back().payload, json({{"setting", "read_aloud_cloud_notice_dismissed"}, {"value", dismissed}}));
    EXPECT_EQ(settings::get_settings().read_aloud_cloud_notice_dismissed, dismissed);
  }
  // A call without its argument changes nothing and announces nothing.
  const auto before = emitter_.count("settings-changed");
  EXPECT_FALSE(call("change_read_aloud_cloud_notice_dismissed_setting", "{}").ok);
  EXPECT_EQ(emitter_.count("settings-changed"), before);
}

TEST_F(ModeCommands, WidgetAndSystemAgentAnswers) {
  struct Case {
    std::string command;
    bool ok;
    std::string json;
  } cases[] = {
      {"install_omarchy_widget", false, R"("not_linux")"},
      {"setup_omarchy_hotkeys", false, R"("not_linux")"},
      {"setup_omarchy_read_aloud", false, R"("not_linux")"},
      {"omarchy_hotkeys_installed", true, "false"},
      {"omarchy_hotkeys_outdated", true, "false"},
      {"get_omarchy_palette", true, "null"},
      {"system_agent_status", true, R"({"omarchy":false,"agent":null})"},
      {"omarchy_widget_status", true, R"({"available":false,"installed":false,"prompted":false,"enabled":false})"},
  };
  // The second round shows that asking changes nothing: reading the widget status, for example,
  // does not set its prompted flag.
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) {
      auto r = call(c.command);
      EXPECT_EQ(r.ok, c.ok) << c.command;
      EXPECT_EQ(r.json, c.json) << c.command;
    }
  // Only "prompted" changes in the status. Marking it a second time succeeds as well and leaves
  // the flag set.
  EXPECT_TRUE(call("mark_omarchy_widget_prompted").ok);
  EXPECT_EQ(call("omarchy_widget_status").json,
            R"({"available":false,"installed":false,"prompted":true,"enabled":false})");
  EXPECT_TRUE(call("mark_omarchy_widget_prompted").ok);
  EXPECT_TRUE(settings::get_settings().omarchy_widget_prompted);
  auto targets = json::parse(call("quick_ask_agent_targets").json);
  ASSERT_EQ(targets["clis"].size(), 8u);
  std::vector<std::string> values;
  for (const auto& cli : targets["clis"]) values.push_back(cli["value"]);
  // The order is compared along with the names, so adding, removing or moving an agent in the
  // command's list means changing this list and the count above.
  EXPECT_EQ(values, (std::vector<std::string>{"claude_code", "codex", "gemini", "open_code", "hermes", "open_claw",
                                              "grok", "muse"}));
  EXPECT_EQ(targets["system_agent"], nullptr);
  EXPECT_EQ(targets["omarchy"], false);
  EXPECT_EQ(targets["system_agent_headless"], false);
}

// The roster over the real process table: a child of this test named "claude" working in
// "my-app" is listed; it is focused only when the window in front belongs to this test.
TEST_F(ModeCommands, ListLiveSessionsMarksTheSessionUnderTheFrontWindow) {
  auto desktop = std::make_shared<platform::FakeDesktopFocus>();
  // This replaces the desktop for the whole process, not just for this fixture, so it has to be
  // taken back at the end.
  frontmost_app::set_desktop(desktop);
  const auto root = testing::make_temp_folder("live-roster");
  testing::ScriptChild agent(root / "my-app", "claude");
  // The child needs a moment before it shows up under its name. Reading the roster sooner could
  // miss it.
  ASSERT_TRUE(testing::eventually([&] { return agent.running_as("claude"); }, std::chrono::seconds(10)));
  // The roster comes from the real process table, which may hold other agents running on the
  // machine, so the entry is looked up by the child's pid and not by its position or name.
  const auto mine = [&](const json& list) -> std::optional<json> {
    for (const auto& s : list)
      if (s["pid"] == agent.pid()) return s;
    return std::nullopt;
  };
  // No window in front: listed, and nothing is focused.
  desktop->set_active_window(std::nullopt);
  auto r = call("list_live_sessions");
  ASSERT_TRUE(r.ok);
  auto list = json::parse(r.json);
  ASSERT_TRUE(mine(list)) << r.json;
  // The whole object is compared, so an extra or missing field fails too. The project is the last
  // part of the child's working folder.
  EXPECT_EQ(*mine(list), json::parse(fmt::format(R"({{"displayName":"Claude Code","pid":{},"project":"my-app","focused":false}})",
                                                 agent.pid())));
  for (const auto& s : list) EXPECT_EQ(s["focused"], false);
  // This test's own window in front: its agent is focused and listed first.
  desktop->set_active_window(platform::ActiveWindow{1, static_cast<std::int32_t>(::getpid()), "XTerm", "xterm", "claude my-app"});
  list = json::parse(call("list_live_sessions").json);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0]["pid"], agent.pid());
  EXPECT_EQ(list[0]["focused"], true);
  // detect_live_agent answers with the agent below the front window's process.
  EXPECT_EQ(json::parse(call("detect_live_agent").json),
            json::parse(fmt::format(R"({{"target":"claude_code","displayName":"Claude Code","pid":{}}})", agent.pid())));
  // Takes the fake away again so that later tests in this process do not see its front window.
  frontmost_app::set_desktop(nullptr);
  std::filesystem::remove_all(root);
}

TEST_F(ModeCommands, SendToLiveAgentTypesIntoTheFrontWindow) {
  auto fake = std::make_unique<platform::FakeKeyboardSynthesizer>();
  auto* keys = fake.get();
  state_.manage(std::make_shared<text_output::InputSynthState>(std::move(fake)));
  // A text made only of line breaks counts as empty. In the last row the inner line break is typed
  // as a space, so the one Return is the click that sends the whole text.
  struct Case {
    std::string text;
    bool ok;
    std::string answer;
    std::vector<std::string> events;
  } cases[] = {
      {"", false, R"("nothing to send")", {}},
      {"\n\r\n", false, R"("nothing to send")", {}},
      {"run the tests\nplease", true, "null", {"text run the tests please", "click Return"}},
  };
  for (const auto& c : cases) {
    // Without this, the strokes of earlier rows would be compared too.
    keys->events.clear();
    auto r = call("send_to_live_agent", nlohmann::json{{"text", c.text}}.dump());
    EXPECT_EQ(r.ok, c.ok) << c.text;
    EXPECT_EQ(r.json, c.answer) << c.text;
    EXPECT_EQ(keys->events, c.events) << c.text;
  }
}

TEST_F(ModeCommands, SendToLiveAgentClaimsTheOfferedDictationAndNeverTypesAPastedOne) {
  auto fake = std::make_unique<platform::FakeKeyboardSynthesizer>();
  auto* keys = fake.get();
  state_.manage(std::make_shared<text_output::InputSynthState>(std::move(fake)));
  // Both durations are an hour, far longer than the test runs, so the outcomes below come from the
  // calls and not from time running out.
  auto offers = std::make_shared<live_agent::LiveAgentOffers>(std::chrono::hours(1), std::chrono::hours(1));
  state_.manage(offers);

  // Offered and sent: typed once, and the offer is settled as sent (so it is not pasted).
  const auto sent = offers->open("fix the login page");
  ASSERT_TRUE(sent);
  // The call carries the same text as the offer but no offer id.
  auto r = call("send_to_live_agent", R"({"text":"fix the login page"})");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(keys->events, (std::vector<std::string>{"text fix the login page", "click Return"}));
  // The command has settled the offer by now, so the wait has an outcome to return.
  EXPECT_EQ(offers->wait(*sent), live_agent::OfferOutcome::Sent);

  // Declined and pasted: a late Send is refused in words and types nothing.
  keys->events.clear();
  // The strokes were cleared first, so an empty list at the end shows that the late Send typed
  // nothing.
  const auto pasted = offers->open("run the tests");
  ASSERT_TRUE(pasted);
  ASSERT_TRUE(offers->decline(*pasted));
  r = call("send_to_live_agent", R"({"text":"run the tests"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, nlohmann::json(std::string(kOfferPastedAlready)).dump());
  EXPECT_TRUE(keys->events.empty());

  // Typing that fails settles the offer as failed (the delivery then copies it).
  const auto failing = offers->open(" \n ");
  ASSERT_TRUE(failing);
  r = call("send_to_live_agent", R"({"text":" \n "})");
  EXPECT_EQ(r.json, R"("nothing to send")");
  EXPECT_EQ(offers->wait(*failing), live_agent::OfferOutcome::SendFailed);
}

// ---- the process table ----

TEST(LiveAgent, AgentKindsFromCommandNames) {
  using live_agent::AgentCli;
  // The folder part is cut at either kind of slash, and ".exe" is removed more than once:
  // "claude.exe.exe" becomes "claude". What is left has to match in full and in the same case, so
  // "claude-code" and "Claude" are no agents. A platform suffix is accepted after "muse-bin-",
  // while "muse-bin" alone is not.
  struct Case {
    std::string command;
    std::optional<AgentCli> kind;
  } cases[] = {
      {"/usr/local/bin/claude", AgentCli::ClaudeCode}, {"C:\\tools\\codex.exe", AgentCli::Codex},
      {"claude.exe.exe", AgentCli::ClaudeCode},        {"Claude", std::nullopt},
      {"claude-code", std::nullopt},                   {"muse-bin-darwin-arm64", AgentCli::Muse},
      {"muse-bin", std::nullopt},                      {"", std::nullopt},
      {"opencode", AgentCli::OpenCode},                {"/opt/x/grok", AgentCli::Grok},
  };
  for (const auto& c : cases) EXPECT_EQ(live_agent::agent_kind_for_command(c.command), c.kind) << c.command;
}

TEST(LiveAgent, ProcessTableLines) {
  // Eight lines go in and five come out: "garbage line" has no pid, 500 has a parent that is not a
  // number, and 600 has no command. Padding around a line is dropped, but arguments and spaces
  // inside the command are kept.
  const auto table = live_agent::parse_process_table(
      "    1     0 init\n  200     1 /usr/bin/gnome-terminal-server\n  300   200 bash\n"
      "  400   300 /home/me/.local/bin/claude --resume\n garbage line\n  500 x bash\n  600   1\n  700   1 My App  \n");
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[3], (live_agent::ProcessEntry{400, 300, "/home/me/.local/bin/claude --resume"}));
  EXPECT_EQ(table[4], (live_agent::ProcessEntry{700, 1, "My App"}));
}

TEST(LiveAgent, AnAgentTwoLevelsUnderTheTerminalIsFound) {
  // A terminal (200) runs a shell (300) that runs the agent (400); another terminal (210) runs codex.
  const std::vector<live_agent::ProcessEntry> table = {
      {1, 0, "init"},  {200, 1, "gnome-terminal-server"}, {210, 1, "xterm"}, {300, 200, "bash"},
      {310, 210, "bash"}, {400, 300, "claude"},           {410, 310, "codex"}, {500, 400, "codex"},
      {220, 1, "konsole"}, {320, 220, "bash"},           {321, 320, "vim"},
  };
  // The path is 200, 300, 400. The codex at 500 also lies below 200, but deeper, and the nearer
  // agent is the answer.
  auto found = live_agent::detect_live_agent(200, table);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (live_agent::LiveAgentInfo{"claude_code", "Claude Code", 400}));
  EXPECT_EQ(live_agent::detect_live_agent(210, table)->target, "codex");
  EXPECT_EQ(live_agent::detect_live_agent(400, table)->pid, 500u);  // the root itself is never the answer
  // A pid that is not in the table has no children to search.
  EXPECT_FALSE(live_agent::detect_live_agent(1000, table));
  EXPECT_FALSE(live_agent::detect_live_agent(220, table));  // a terminal running only a shell (and vim)
  // Process 1 has parent 0, so a plain search from 0 would reach every agent in the table. Zero is
  // treated as no process, like the missing pid below.
  EXPECT_FALSE(live_agent::detect_live_agent(0, table));
  EXPECT_FALSE(live_agent::detect_live_agent(std::nullopt, table));
}

}  // namespace
}  // namespace orvalo::commands
