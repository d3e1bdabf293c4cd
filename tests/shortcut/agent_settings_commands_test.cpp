// The Quick Ask and agent settings commands through the real dispatcher, with the settings in
// memory and recording fake keyboard backends in the state map: the strict target argument, the
// trimmed command, the store-only switches, and which register and remove calls the two master
// switches make on each backend.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatch/dispatcher.h"
#include "logging/log.h"
#include "settings/app_settings.h"
#include "shell/state.h"
#include "shortcut/agent_settings_commands.h"
#include "shortcut/backend_environment.h"
#include "fake_switch_backends.h"
#include "shortcut_fixture.h"

namespace orvalo::shortcut {
namespace {

using nlohmann::json;
using settings::AppSettings;
using settings::KeyboardImplementation;
using settings::QuickAskTarget;
using Strings = std::vector<std::string>;

struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

class AgentSettingsCommands : public ::testing::Test {
 protected:
  AgentSettingsCommands() {
    BackendEnvironment e = backend_environment();
    e.settings = store;
    scoped.emplace(std::move(e));
    set([](AppSettings& s) {
      s.keyboard_implementation = KeyboardImplementation::Shell;
      s.bindings["quick_ask"].current_binding = "ctrl+alt+q";
    });
    // The fake's lists are read when a backend is called: a test may change them later.
    state.manage(std::make_shared<SwitchBackends>(fake.backends()));
  }

  // The answer's JSON text; `ok` tells success from an error text.
  shell::InvokeResult call(const std::string& name, const std::string& args) {
    std::optional<shell::InvokeResult> answer;
    commands::Dispatcher dispatcher(commands::default_command_bodies(), state, executor);
    EXPECT_TRUE(dispatcher.handle(
        commands::Call{name, args, "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    EXPECT_TRUE(answer) << name;
    return answer.value_or(shell::InvokeResult{});
  }
  void expect_null(const std::string& name, const std::string& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << " " << args << ": " << r.json;
    EXPECT_EQ(r.json, "null");
  }
  std::string error(const std::string& name, const std::string& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args << " answered " << r.json;
    auto v = json::parse(r.json);
    return v.is_string() ? v.get<std::string>() : r.json;
  }
  void set(std::function<void(AppSettings&)> f) { store->change(std::move(f)); }
  AppSettings stored() { return store->get_settings(); }

  std::shared_ptr<testing::MemorySettingsStore> store = std::make_shared<testing::MemorySettingsStore>();
  std::optional<ScopedBackendEnvironment> scoped;
  FakeBackends fake;
  shell::StateMap state;
  InlineExecutor executor;
};

TEST_F(AgentSettingsCommands, TheTargetIsOneOfTheElevenNamesOrRefused) {
  const std::string command = "change_quick_ask_target_setting";
  const std::string prefix = "invalid args `target` for command `change_quick_ask_target_setting`: ";
  const std::string names =
      "`system_agent`, `orvalo`, `claude_code`, `codex`, `gemini`, `open_code`, `hermes`, `open_claw`, `grok`, "
      "`muse`, `custom`";

  expect_null(command, R"({"target":"claude_code"})");
  EXPECT_EQ(stored().quick_ask_target, QuickAskTarget::ClaudeCode);
  expect_null(command, R"({"target":{"codex":null}})");
  EXPECT_EQ(stored().quick_ask_target, QuickAskTarget::Codex);

  struct Refused {
    std::string args;
    std::string detail_start;
  } refused[] = {
      {R"({"target":"Claude_Code"})", "unknown variant `Claude_Code`, expected one of " + names},
      {R"({"target":"claude-code"})", "unknown variant `claude-code`, expected one of " + names},
      {R"({"target":""})", "unknown variant ``, expected one of " + names},
      {R"({"target":{"codex":1}})", "invalid type: "},
      {R"({"target":{"codex":null,"muse":null}})", "invalid value: "},
      {R"({"target":7})", "invalid type: "},
  };
  const int writes = store->writes();
  for (const auto& r : refused) {
    SCOPED_TRACE(r.args);
    const auto text = error(command, r.args);
    EXPECT_TRUE(text.starts_with(prefix + r.detail_start)) << text;
  }
  // The dispatcher words a missing key without the prefix.
  EXPECT_EQ(error(command, "{}"), "command change_quick_ask_target_setting missing required key target");
  EXPECT_EQ(store->writes(), writes);
  EXPECT_EQ(stored().quick_ask_target, QuickAskTarget::Codex);
}

TEST_F(AgentSettingsCommands, TheCommandIsStoredTrimmed) {
  const struct {
    const char* sent;
    const char* kept;
  } cases[] = {
      {"  claude -p {prompt}\t", "claude -p {prompt}"},
      {"\xc2\xa0my-agent --ask\xe2\x80\x83", "my-agent --ask"},  // no-break and em spaces
      {"   ", ""},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    expect_null("change_quick_ask_command_setting", json{{"command", c.sent}}.dump());
    EXPECT_EQ(stored().quick_ask_command, c.kept);
  }
}

TEST_F(AgentSettingsCommands, TheBehaviourSwitchesOnlyStore) {
  const struct {
    const char* command;
    bool AppSettings::*key;
  } switches[] = {
      {"change_quick_ask_open_agent_window_setting", &AppSettings::quick_ask_open_agent_window},
      {"change_agent_remember_approvals_setting", &AppSettings::agent_remember_approvals},
      {"change_quick_ask_calendar_direct_setting", &AppSettings::quick_ask_calendar_direct},
  };
  for (const auto& sw : switches) {
    SCOPED_TRACE(sw.command);
    for (bool value : {true, false, true}) {
      expect_null(sw.command, json{{"enabled", value}}.dump());
      EXPECT_EQ(stored().*sw.key, value);
    }
    const int writes = store->writes();
    EXPECT_TRUE(error(sw.command, R"({"enabled":"false"})").find("invalid type") != std::string::npos);
    EXPECT_EQ(store->writes(), writes);
    EXPECT_EQ(stored().*sw.key, true);
  }
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(AgentSettingsCommands, TheMasterSwitchesKeepTheQuickAskShortcutInStep) {
  struct Row {
    const char* command;
    bool agent, experimental;  // before the call
    bool value;
    const char* op;  // "register", "unregister" or nullptr for no call
  } rows[] = {
      {"change_agent_enabled_setting", false, true, true, "register"},
      {"change_agent_enabled_setting", true, true, false, "unregister"},
      {"change_agent_enabled_setting", false, false, true, "unregister"},
      {"change_agent_enabled_setting", true, false, false, "unregister"},
      {"change_agent_enabled_setting", true, true, true, nullptr},
      {"change_agent_enabled_setting", false, true, false, nullptr},
      {"change_experimental_enabled_setting", true, true, false, "unregister"},
      {"change_experimental_enabled_setting", true, false, true, "register"},
      {"change_experimental_enabled_setting", false, false, true, "unregister"},
      {"change_experimental_enabled_setting", false, true, false, "unregister"},
      {"change_experimental_enabled_setting", true, true, true, nullptr},
      {"change_experimental_enabled_setting", false, false, false, nullptr},
  };
  for (auto backend : {KeyboardImplementation::Shell, KeyboardImplementation::Evdev, KeyboardImplementation::NimboKeys}) {
    const std::string name = backend == KeyboardImplementation::NimboKeys ? "nimbo" : "plugin";
    for (const auto& row : rows) {
      SCOPED_TRACE(::testing::Message() << name << " " << row.command << " agent=" << row.agent
                                        << " experimental=" << row.experimental << " -> " << row.value);
      set([&](AppSettings& s) {
        s.keyboard_implementation = backend;
        s.agent_enabled = row.agent;
        s.experimental_enabled = row.experimental;
      });
      fake.calls.clear();
      const int writes = store->writes();
      expect_null(row.command, json{{"enabled", row.value}}.dump());
      const auto s = stored();
      const bool agent_command = std::string_view(row.command) == "change_agent_enabled_setting";
      EXPECT_EQ(s.agent_enabled, agent_command ? row.value : row.agent);
      EXPECT_EQ(s.experimental_enabled, agent_command ? row.experimental : row.value);
      EXPECT_EQ(store->writes(), writes + 1) << "saved also when unchanged";
      if (row.op)
        EXPECT_EQ(fake.calls, Strings{name + " " + row.op + " quick_ask ctrl+alt+q"});
      else
        EXPECT_TRUE(fake.calls.empty());
    }
  }
}

TEST_F(AgentSettingsCommands, TheSyncFallsBackToTheDefaultBindingAndOnlyLogsARefusal) {
  set([](AppSettings& s) {
    s.bindings.erase("quick_ask");
    s.experimental_enabled = true;
  });
  const auto default_keys = AppSettings{}.bindings.at("quick_ask").current_binding;
  fake.plugin_unregistrable = {default_keys};
  logging::LogCapture logs;
  expect_null("change_agent_enabled_setting", R"({"enabled":true})");
  EXPECT_EQ(fake.calls, Strings{"plugin register quick_ask " + default_keys});
  EXPECT_TRUE(stored().agent_enabled);
  EXPECT_FALSE(stored().bindings.contains("quick_ask")) << "the sync writes nothing";
  bool warned = false;
  for (const auto& r : logs.records())
    warned |= r.level == logging::Level::Warn && r.target == "orvalo_app_lib::shortcut" &&
              r.message == "sync_quick_ask_registration: taken: " + default_keys;
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace orvalo::shortcut
