// The Quick Ask, agent and model-app settings commands through the application as built: the real
// `orvalo` (headless shell) called through the test hook. On a private Xvfb with the shell's
// global-shortcut service, the Quick Ask shortcut is held only while both master switches are on;
// the model app's address is answered and stored in its normalised form, a remote one is refused,
// and turning the switch on sends one warm-up to a fake model app on 127.0.0.1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/test_data.h"
#include "support/x_keyboard.h"
#include "support/xvfb.h"

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Drives a running application process from outside and judges it by its answer strings, by the
// settings file it leaves on disk and by effects that others can observe, namely X key grabs and
// HTTP requests. Each test writes the settings file first, then starts the process, waits until it
// is ready and only then calls commands. The hook caller and the process share one record path, so
// both must be given the same one. Answers are compared as text: "ok " or "error " followed by a
// JSON value.
constexpr unsigned kQ = 24;

// One entry of the stored bindings map, with the same keys as default and as current combination.
json binding(const std::string& id, const std::string& name, const std::string& keys) {
  return json{{"id", id}, {"name", name}, {"description", ""}, {"default_binding", keys}, {"current_binding", keys}};
}

// Parsing runs with exceptions turned off, so a missing or half-written file gives a non-object
// and then an empty result instead of ending the test with a throw. The callers then see the
// fallback they pass to value().
json stored_settings(const OrvaloInstance& app) {
  auto file = json::parse(read_file(app.data_dir() / "settings_store.json"), nullptr, false);
  return file.is_object() ? file.value("settings", json::object()) : json::object();
}

TEST(AgentSettingsE2e, TheQuickAskShortcutIsHeldOnlyWhileBothSwitchesAreOn) {
  TempEnv env;
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.start()) << xvfb.error();
  const fs::path record = env.root() / "record.txt";
  // The display goes into the child's environment only; the test process reaches the same server
  // by passing its name to XKeyboard.
  OrvaloInstance app(env, headless_with_hooks(record, {{"DISPLAY", xvfb.display()}}));
  fs::create_directories(app.data_dir());
  // Neither switch is in this file, so the application starts on its own defaults for them.
  write_file(app.data_dir() / "settings_store.json",
             json{{"settings",
                   {{"keyboard_implementation", "shell"},
                    {"bindings",
                     {{"transcribe", binding("transcribe", "Transcribe", "ctrl+alt+d")},
                      {"quick_ask", binding("quick_ask", "Quick Ask", "ctrl+alt+q")}}}}}}
                 .dump());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  HookInvoker hooks(app, record);
  XKeyboard keyboard(xvfb.display());
  ASSERT_TRUE(keyboard.ok());
  auto quick_ask_held = [&] { return keyboard.held_elsewhere(kQ, XKeyboard::kCtrlAlt); };

  ASSERT_EQ(hooks.invoke("initialize_shortcuts"), "ok null") << app.log();
  // Waits for the dictation chord as the sign that start-up registration has run. Without it, the
  // check that Quick Ask is not held could pass merely because nothing had been registered yet.
  ASSERT_TRUE(eventually([&] { return keyboard.held_elsewhere(40, XKeyboard::kCtrlAlt); })) << app.log();
  // The start-up registration (done once the command has answered) leaves Quick Ask out while
  // the switches are off.
  EXPECT_FALSE(quick_ask_held()) << "registered at start-up with both switches off\n" << app.log();
  EXPECT_EQ(hooks.invoke("change_experimental_enabled_setting", R"({"enabled":true})"), "ok null");
  EXPECT_FALSE(quick_ask_held()) << "experimental alone is not enough";
  EXPECT_EQ(hooks.invoke("change_agent_enabled_setting", R"({"enabled":true})"), "ok null");
  // Read once, without waiting: the command has to finish registering before it answers.
  EXPECT_TRUE(quick_ask_held()) << app.log();
  EXPECT_EQ(hooks.invoke("change_experimental_enabled_setting", R"({"enabled":false})"), "ok null");
  EXPECT_FALSE(quick_ask_held()) << app.log();

  const auto s = stored_settings(app);
  // The fallback is the opposite of the expected value here and on the next check, so a key that
  // was never written fails too.
  EXPECT_EQ(s.value("experimental_enabled", true), false);
  EXPECT_EQ(s.value("agent_enabled", false), true);

  EXPECT_EQ(hooks.invoke("change_quick_ask_target_setting", R"({"target":"claude_code"})"), "ok null");
  // The hyphen makes this an unknown variant. The call fails on its argument, so the value stored
  // by the call before has to survive.
  auto refused = hooks.invoke("change_quick_ask_target_setting", R"({"target":"claude-code"})");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->starts_with("error \"invalid args `target` for command `change_quick_ask_target_setting`: "
                                   "unknown variant `claude-code`"))
      << *refused;
  EXPECT_EQ(stored_settings(app).value("quick_ask_target", ""), "claude_code");
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

// The counterpart of the test above: both switches are on before the process starts, so the grab
// must come from registration alone, with no switch command run.
TEST(AgentSettingsE2e, BothSwitchesStoredOnRegisterQuickAskAtStartUpAndEitherOffReleasesIt) {
  TempEnv env;
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.start()) << xvfb.error();
  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless_with_hooks(record, {{"DISPLAY", xvfb.display()}}));
  fs::create_directories(app.data_dir());
  write_file(app.data_dir() / "settings_store.json",
             json{{"settings",
                   {{"keyboard_implementation", "shell"},
                    {"experimental_enabled", true},
                    {"agent_enabled", true},
                    {"bindings",
                     {{"transcribe", binding("transcribe", "Transcribe", "ctrl+alt+d")},
                      {"quick_ask", binding("quick_ask", "Quick Ask", "ctrl+alt+q")}}}}}}
                 .dump());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  HookInvoker hooks(app, record);
  XKeyboard keyboard(xvfb.display());
  ASSERT_TRUE(keyboard.ok());
  auto quick_ask_held = [&] { return keyboard.held_elsewhere(kQ, XKeyboard::kCtrlAlt); };

  ASSERT_EQ(hooks.invoke("initialize_shortcuts"), "ok null") << app.log();
  EXPECT_TRUE(keyboard.held_elsewhere(40, XKeyboard::kCtrlAlt)) << app.log();
  EXPECT_TRUE(quick_ask_held()) << app.log();
  // Experimental stays on, so this shows that losing one of the two switches is enough to release
  // the chord.
  EXPECT_EQ(hooks.invoke("change_agent_enabled_setting", R"({"enabled":false})"), "ok null");
  EXPECT_FALSE(quick_ask_held()) << app.log();
  // Still off after a re-initialisation (what a permission grant runs).
  EXPECT_EQ(hooks.invoke("reinitialize_shortcuts"), "ok null");
  EXPECT_FALSE(quick_ask_held()) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

TEST(AgentSettingsE2e, TheModelAppAddressIsNormalisedAndTheSwitchWarmsItUp) {
  FakeHttpServer model_app;
  model_app.route("POST", "/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"choices":[{"message":{"role":"assistant","content":"Hello"}}]})", "application/json");
  });
  // Started before the address is built, since the port in it is read from the running server.
  model_app.start();
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  fs::create_directories(app.data_dir());
  // Polish is off: the warm-up of these commands does not depend on it.
  write_file(app.data_dir() / "settings_store.json",
             json{{"settings", {{"ai_polish_enabled", false}, {"local_model_server_model", "llama3.2:3b"}}}}.dump());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  HookInvoker hooks(app, record);

  const std::string port = std::to_string(model_app.port());
  const std::string normalised = "http://127.0.0.1:" + port + "/v1";
  EXPECT_EQ(hooks.invoke("change_local_model_server_url_setting", json{{"url", " 127.0.0.1:" + port + "/ "}}.dump()),
            "ok " + json(normalised).dump());
  EXPECT_EQ(hooks.invoke("change_local_model_server_url_setting", R"({"url":"http://192.168.1.5:1234"})"),
            "error \"not_local\"");
  // Read after the refused remote address, so it also shows that the refusal left the earlier
  // value in place.
  EXPECT_EQ(stored_settings(app).value("local_model_server_url", ""), normalised);
  // Has to come before the switch is turned on, because the warm-up raises this count.
  EXPECT_EQ(model_app.request_count(), 0u) << "the address command sends nothing";

  EXPECT_EQ(hooks.invoke("change_local_model_server_enabled_setting", R"({"enabled":true})"), "ok null");
  // The warm-up may arrive after the command has answered, hence the wait. The assertion also
  // guards the access to the first request below.
  ASSERT_TRUE(eventually([&] { return model_app.request_count() == 1; }, 20s)) << app.log();
  const auto body = json::parse(model_app.requests()[0].body);
  // The model name comes from the settings file written before the start, not from any command.
  EXPECT_EQ(body["model"], "llama3.2:3b");
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"Hi"}])"));
  EXPECT_EQ(body["max_tokens"], 1);
  EXPECT_EQ(stored_settings(app).value("local_model_server_enabled", false), true);
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

}  // namespace
}  // namespace orvalo::testing
