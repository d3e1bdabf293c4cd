// change_binding through the application as built: the real `orvalo` (headless shell) on a private
// desktop (Xvfb, openbox, a session bus) with the shell's global-shortcut service. After the
// dictation shortcut moves from ctrl+alt+d to ctrl+alt+k, an XTest press of the new chord reaches
// the coordinator and one of the old chord does not; a chord that another X client holds is
// refused with success false, and the chord in use keeps working.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/desktop_session.h"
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

constexpr unsigned kCtrlL = 37, kAltL = 64, kD = 40, kK = 45, kJ = 44;

// ctrl+alt+`key`, pressed and released.
void chord(XKeyboard& keyboard, unsigned key) { keyboard.chord({kCtrlL, kAltL, key}); }
bool held_elsewhere(XKeyboard& keyboard, unsigned key) { return keyboard.held_elsewhere(key, XKeyboard::kCtrlAlt); }

void write_settings(const fs::path& data_dir) {
  auto binding = [](const std::string& id, const std::string& name, const std::string& keys) {
    return json{{"id", id}, {"name", name}, {"description", ""}, {"default_binding", keys}, {"current_binding", keys}};
  };
  const json settings = {
      {"settings",
       {{"keyboard_implementation", "shell"},
        {"push_to_talk", true},
        {"audio_feedback", false},
        {"log_level", "debug"},
        {"bindings",
         {{"transcribe", binding("transcribe", "Transcribe", "ctrl+alt+d")},
          // Quick Ask's default (ctrl+option) would fire on the way to every chord.
          {"quick_ask", binding("quick_ask", "Quick Ask", "")}}}}}};
  write_file(data_dir / "settings_store.json", settings.dump(2));
}

json stored_binding(const OrvaloInstance& app, const std::string& id) {
  auto file = json::parse(read_file(app.data_dir() / "settings_store.json"), nullptr, false);
  if (!file.is_object()) return nullptr;
  return file.value("settings", json::object()).value("bindings", json::object()).value(id, json());
}

std::string received(const std::string& keys) { return "Coordinator received Input transcribe " + keys + " pressed=true"; }

TEST(BindingCommandsDesktopE2e, TheNewChordFiresAndARefusedOneKeepsTheOld) {
  if (!in_desktop_session())
    return run_in_desktop_session("BindingCommandsDesktopE2e.TheNewChordFiresAndARefusedOneKeepsTheOld", 180s);
  DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless_with_hooks(record, {{"DISPLAY", desktop.display()}}));
  write_settings(app.data_dir());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready(60s)) << app.output() << app.log();
  HookInvoker hooks(app, record);
  XKeyboard keyboard(desktop.display());
  ASSERT_TRUE(keyboard.ok());

  ASSERT_EQ(hooks.invoke("initialize_shortcuts"), "ok null") << app.log();
  ASSERT_TRUE(eventually([&] { return held_elsewhere(keyboard, kD); })) << app.log();

  auto moved = hooks.invoke("change_binding", R"({"id":"transcribe","binding":"ctrl+alt+k"})");
  ASSERT_TRUE(moved) << app.log();
  ASSERT_TRUE(moved->starts_with("ok ")) << *moved;
  const auto answer = json::parse(moved->substr(3));
  EXPECT_EQ(answer["success"], true) << answer;
  EXPECT_EQ(answer["binding"]["current_binding"], "ctrl+alt+k") << answer;
  EXPECT_TRUE(answer["error"].is_null()) << answer;
  EXPECT_EQ(stored_binding(app, "transcribe").value("current_binding", ""), "ctrl+alt+k");
  EXPECT_TRUE(held_elsewhere(keyboard, kK));
  EXPECT_FALSE(held_elsewhere(keyboard, kD)) << "the old chord is let go";

  // The old chord first, then the new one: events reach the application in order, so once the new
  // chord has arrived the old one would have come before it.
  chord(keyboard, kD);
  chord(keyboard, kK);
  ASSERT_TRUE(eventually([&] { return app.log_count(received("ctrl+alt+k")) == 1; })) << app.log();
  EXPECT_EQ(app.log_count(received("ctrl+alt+d")), 0u) << app.log();

  // Another client holds ctrl+alt+j: the change is refused and ctrl+alt+k stays in use.
  ASSERT_TRUE(keyboard.grab(kJ, XKeyboard::kCtrlAlt));
  auto refused = hooks.invoke("change_binding", R"({"id":"transcribe","binding":"ctrl+alt+j"})");
  ASSERT_TRUE(refused) << app.log();
  ASSERT_TRUE(refused->starts_with("ok ")) << *refused;
  const auto failure = json::parse(refused->substr(3));
  EXPECT_EQ(failure["success"], false) << failure;
  EXPECT_TRUE(failure["binding"].is_null()) << failure;
  EXPECT_TRUE(failure["error"].get<std::string>().starts_with("Failed to register shortcut: ")) << failure;
  EXPECT_EQ(stored_binding(app, "transcribe").value("current_binding", ""), "ctrl+alt+k");
  keyboard.ungrab(kJ, XKeyboard::kCtrlAlt);

  chord(keyboard, kK);
  EXPECT_TRUE(eventually([&] { return app.log_count(received("ctrl+alt+k")) == 2; })) << app.log();
  EXPECT_EQ(app.log_count(received("ctrl+alt+j")), 0u) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

// What a key recorder sends before the key comes ("ctrl+alt+") and other strings with an empty
// piece: refused with the validator's text; nothing is stored and no shortcut moves to the own key
// hook, so the dictation chord keeps working through the shell's service.
TEST(BindingCommandsDesktopE2e, AnUnfinishedChordIsRefusedAndNothingMoves) {
  TempEnv env;
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.start()) << xvfb.error();
  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless_with_hooks(record, {{"DISPLAY", xvfb.display()}}));
  write_settings(app.data_dir());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready(60s)) << app.output() << app.log();
  HookInvoker hooks(app, record);
  XKeyboard keyboard(xvfb.display());
  ASSERT_TRUE(keyboard.ok());
  ASSERT_EQ(hooks.invoke("initialize_shortcuts"), "ok null") << app.log();
  ASSERT_TRUE(eventually([&] { return held_elsewhere(keyboard, kD); })) << app.log();

  for (const std::string keys : {"ctrl+alt+", "ctrl+option+", "+k", "ctrl++k"}) {
    SCOPED_TRACE(keys);
    auto answer = hooks.invoke("change_binding", json{{"id", "transcribe"}, {"binding", keys}}.dump());
    ASSERT_TRUE(answer) << app.log();
    EXPECT_EQ(*answer, "error " + json("Failed to parse shortcut '" + keys + "': unknown key or modifier ''").dump())
        << app.log();
  }
  EXPECT_EQ(stored_binding(app, "transcribe").value("current_binding", ""), "ctrl+alt+d");
  const auto file = json::parse(read_file(app.data_dir() / "settings_store.json"), nullptr, false);
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(file.value("settings", json::object()).value("keyboard_implementation", ""), "shell");
  EXPECT_EQ(hooks.invoke("get_keyboard_implementation"), "ok \"shell\"");
  EXPECT_TRUE(held_elsewhere(keyboard, kD)) << "the dictation chord was let go";
  chord(keyboard, kD);
  EXPECT_TRUE(eventually([&] { return app.log_count(received("ctrl+alt+d")) == 1; })) << app.log();
  EXPECT_EQ(app.log_count("Switching keyboard implementation"), 0u) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

}  // namespace
}  // namespace orvalo::testing
