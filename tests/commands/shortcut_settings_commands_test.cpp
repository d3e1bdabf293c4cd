// The settings commands of recording and sound, text output, start-up and appearance, polish
// providers, prompts and custom words, through the real dispatcher on a temporary data folder: the
// arguments as the page sends them, the answer, the keys read back from the store file, the
// events and the log lines. One table of cases; the language texts, the failed save (answered), parallel
// calls, the prompt ids and the overlay move below it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <variant>

#include "commands/dispatch/dispatcher.h"
#include "correction_tracker/correction_tracker.h"
#include "correction_tracker/types.h"
#include "correction_watcher/correction_watcher.h"
#include "frontmost_app/frontmost_app.h"
#include "logging/log.h"
#include "overlay/correction_card.h"
#include "overlay/overlay.h"
#include "overlay/panels.h"
#include "platform/desktop_focus_fake.h"
#include "platform/text_change_observer_fake.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/app.h"
#include "shell/headless_backend.h"
#include "runtime/runtime.h"
#include "shell/state.h"
#include "shortcut/polish_settings_commands.h"
#include "shortcut/settings_commands.h"
#include "support/fake_clock.h"
#include "support/manual_sleeper.h"
#include "support/orvalo_instance.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using settings::AppSettings;

// Runs the task on the calling thread before execute returns. The fixture's call() depends on
// this: it reads the answer straight after handle() and has no wait of its own.
struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

// Every task on a thread of its own, so commands really run side by side.
struct ThreadExecutor final : runtime::TaskExecutor {
  // Only the thread that dispatches touches this vector, so it has no lock. join() has to run
  // before the executor goes out of scope, because destroying a std::thread that is still joinable
  // ends the process. It also empties the vector, so the same executor can serve the next round.
  std::vector<std::thread> threads;
  void execute(std::function<void()> task) override { threads.emplace_back(std::move(task)); }
  void join() {
    for (auto& t : threads) t.join();
    threads.clear();
  }
};

// The events outlive every fixture: the background voice sync of a new dictation language keeps
// the emitter it was given until it ends.
testing::RecordingEmitter& recorded_events() {
  // Allocated once and not deleted, so a background task that still holds the emitter at process
  // exit does not meet a destroyed object. The price is that events pile up over all tests of the
  // process: a test has to take a count before its call and compare with that, not with zero.
  static auto* events = new testing::RecordingEmitter;
  return *events;
}

// Sends commands through a real Dispatcher and reads the result back from the store file. A test
// normally calls seed() for a known file, call() or error() for the command, then stored() for the
// raw keys and store_inode() to learn whether a save took place. Derived fixtures put a headless
// application behind the same helpers by pointing state_ at its state.
class ShortcutSettingsCommands : public ::testing::Test {
 protected:
  // The store's state belongs to the process, not to the fixture, so it is dropped on both sides
  // of a test: here against what ran earlier, in TearDown so that nothing read from this temporary
  // folder outlives it.
  void SetUp() override { settings::reset_stores_for_tests(); }
  void TearDown() override {
    settings::reset_stores_for_tests();
    // A test may have installed a clock that lives on its own stack. Taking the pointer back here
    // keeps later prompt commands from reading a clock that is gone.
    shortcut::set_prompt_clock_for_testing(nullptr);
  }

  // Builds a new dispatcher for each call, over whatever state_ points to at that moment. The
  // answer arrives through a callback that writes to a local, which works because InlineExecutor
  // finishes the command before handle() returns. The checks are EXPECT, since ASSERT needs a
  // function returning void; a missing answer therefore fails the test and yields a default
  // InvokeResult instead of reading an empty optional.
  shell::InvokeResult call(const std::string& name, std::variant<std::string, RawBytes> payload) {
    std::optional<shell::InvokeResult> answer;
    Dispatcher dispatcher(default_command_bodies(), *state_, executor_, &events_);
    EXPECT_TRUE(dispatcher.handle(Call{name, std::move(payload), "main",
                                       [&](shell::InvokeResult r) { answer = std::move(r); }}));
    EXPECT_TRUE(answer) << name;
    return answer.value_or(shell::InvokeResult{});
  }
  // Turns a literal into a std::string first, so the payload is the text alternative of the
  // variant and the overload above is the one called.
  shell::InvokeResult call(const std::string& name, const char* args) { return call(name, std::string(args)); }
  // Gives the text of a refusal without its JSON quotes, ready to compare. An answer that is not a
  // JSON string comes back as raw JSON, so a command that unexpectedly succeeds with null fails
  // the check here and returns "null" to the caller's comparison.
  std::string error(const std::string& name, const std::string& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args << " answered " << r.json;
    auto v = json::parse(r.json);
    return v.is_string() ? v.get<std::string>() : r.json;
  }

  // Has to name the same place the store uses under the temporary data home; seed() removes the
  // parent folder of this path, and the failed-save test puts a folder where the file belongs.
  fs::path store_file() const { return env_.data_home() / "com.tesk.orvalo" / "settings_store.json"; }
  // The stored settings record as the file holds it (empty before the first save).
  json stored() const {
    // Reads the file itself and not the settings in memory, so a change that was applied but not
    // saved shows up. The parse below may throw: a damaged file ends the test instead of passing
    // for an empty record.
    const auto text = testing::read_file(store_file());
    if (text.empty()) return json::object();
    return json::parse(text).value("settings", json::object());
  }
  // A fresh store holding the defaults changed by `before`.
  void seed(const std::function<void(AppSettings&)>& before = nullptr) {
    // The order matters. The store's memory is dropped and the folder removed before
    // get_settings(), so that call yields defaults and not the previous case's values. The save
    // runs even without `before`, which guarantees a file whose keys and inode can be compared. A
    // failing ASSERT here leaves only seed(); the calling test goes on.
    settings::reset_stores_for_tests();
    fs::remove_all(store_file().parent_path());
    AppSettings s = settings::get_settings();
    if (before) before(s);
    ASSERT_TRUE(settings::save_settings_store(s));
  }
  // Runs `body` with a state map of its own holding a runtime, and waits for the background work
  // it started there (the voice sync of a new dictation language) before returning.
  void with_runtime(const std::function<void()>& body) {
    {
      // The map lives in an inner block, so it and its hold on the runtime are gone before the
      // function returns. state_ is turned away from it first, so no later call() can reach a
      // destroyed map.
      shell::StateMap local;
      local.manage(std::make_shared<runtime::Runtime>());
      state_ = &local;
      body();
      // Goes back to own_state_, whatever state_ held before. The tests that use this helper run
      // on the base fixture, where the two are the same.
      state_ = &own_state_;
    }
  }
  // The store file's inode: every save renames a new file into place.
  ino_t store_inode() const {
    // The new file exists beside the old one until the rename, so the two have different inode
    // numbers and a single save is visible even if it wrote identical content. A missing file
    // gives 0, so two readings without a file compare equal.
    struct stat st {};
    return ::stat(store_file().c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Declared first and so destroyed last: the temporary folder is still there while the states
  // below are taken down. It is also built before SetUp runs, so the store is reset with the
  // temporary environment already in place.
  testing::TempEnv env_;
  shell::StateMap own_state_;
  // The state that call() hands to the dispatcher. with_runtime() and the derived fixtures
  // redirect it; own_state_ stays empty unless a test manages something in it.
  shell::StateMap* state_ = &own_state_;
  InlineExecutor executor_;
  // Shared with all other tests of this process, see recorded_events(): compare counts with a
  // reading taken before the call.
  testing::RecordingEmitter& events_ = recorded_events();
};

// A call, its answer, and what the store holds afterwards.
struct Case {
  // Shown through SCOPED_TRACE with each failure, and so the way to find the row that failed.
  std::string label;
  std::function<void(AppSettings&)> before;  // the stored settings before the call (null: defaults)
  std::string command;
  // Text is the JSON object of arguments; RawBytes stands for a call with a bytes payload, which a
  // command that expects named keys has to refuse.
  std::variant<std::string, RawBytes> args;
  // When false, the test also demands that the stored record and the file's inode are unchanged,
  // so a refused row needs no `keys` to prove that nothing was written.
  bool ok = true;
  // The JSON answer, or the error text when !ok; an error text ending in ": " is a prefix (the
  // JSON reader's wording follows it).
  std::string answer = "null";
  // Only the keys named here are compared. A key missing from the file reads as null, so an
  // expected nullptr holds both for a stored null and for an absent key.
  json keys = json::object();       // key -> value read back from the file after the call
  // Three states: an empty list checks nothing, {""} forbids a warning from any target, and other
  // entries must each appear as a warning of the shortcut target. Further warnings beside the
  // listed ones do not fail the row.
  std::vector<std::string> logs{};  // log messages that must appear; {""}: no warning at all
  // Left empty it is a check too: the row then fails if the command sends a "settings-changed"
  // event.
  std::optional<json> event{};      // the one "settings-changed" payload, or none sent
  // For values that cannot be compared in the file's text, such as the API keys. It gets the
  // settings from the store and runs after the other checks, on refused rows as well.
  std::function<void(const AppSettings&)> check{};  // read back through the store (sealed keys)
};

std::string invalid(const std::string& key, const std::string& command, const std::string& detail = "") {
  return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

// Adds a second prompt next to the built-in one and selects it. Two prompts are needed to get past
// the refusal to delete the last one; with a single prompt even an unknown id is answered with
// that refusal.
void with_two_prompts(AppSettings& s) {
  s.post_process_prompts.push_back({"prompt_1", "Short", "Make it short."});
  s.post_process_selected_prompt_id = "prompt_1";
}

// The rows do not depend on each other or on their order, since each one starts from a fresh seed.
// Where a default would hide the effect, `before` moves the setting away first: "handling keep"
// starts from copy_to_clipboard, so falling back to dont_modify is a visible change.
std::vector<Case> cases() {
  const std::string duck = "change_duck_level_percent_setting";
  const std::string theme = "change_sound_theme_setting";
  const std::string script = "change_external_script_path_setting";
  const std::string slot = "change_language_shortcut_slot";
  // Starts from 40, inside the allowed range and equal to neither limit, so three outcomes can be
  // told apart: 4 is raised to 5, 200 is lowered to 100, and 256 does not fit the argument's type
  // and leaves 40. 255 still fits, and is lowered to 100 like 200.
  const auto duck40 = [](AppSettings& s) { s.duck_level_percent = 40; };
  // A path is already set, so clearing it shows. An absent key and a null both clear it, an empty
  // string is stored as an empty string, and a number is refused with the old path kept.
  const auto script_set = [](AppSettings& s) { s.external_script_path = "/opt/out.sh"; };
  // Taken from default-constructed settings, so a new wording of the built-in prompt does not have
  // to be repeated in the rows that expect it untouched.
  const json default_prompt = settings::AppSettings{}.post_process_prompts.front().prompt;
  // In these brace lists nlohmann json makes an object when every element is a pair that begins
  // with a string, and an array otherwise: {{"orvalo", ""}} is an object, {"en", "pt-BR", "fr"} an
  // array. json::array states an array outright, which the empty word list needs. The fields are
  // positional, so a row that has only a `check` still spells out the empty logs and event before
  // it.
  return {
      // Recording and sound.
      {"ptt off", nullptr, "change_ptt_setting", R"({"enabled":false})", true, "null", {{"push_to_talk", false}}},
      {"ptt missing", nullptr, "change_ptt_setting", "{}", false,
       "command change_ptt_setting missing required key enabled", {{"push_to_talk", true}}},
      {"ptt as a string", nullptr, "change_ptt_setting", R"({"enabled":"true"})", false,
       invalid("enabled", "change_ptt_setting", "invalid type: ")},
      {"ptt as 1", nullptr, "change_ptt_setting", R"({"enabled":1})", false,
       invalid("enabled", "change_ptt_setting", "invalid type: ")},
      {"ptt as bytes", nullptr, "change_ptt_setting", RawBytes{{1, 2}}, false,
       "command change_ptt_setting expected a value for key enabled but the IPC call used a bytes payload"},
      {"sounds off", nullptr, "change_audio_feedback_setting", R"({"enabled":false})", true, "null",
       {{"audio_feedback", false}}},
      {"volume 1", nullptr, "change_audio_feedback_volume_setting", R"({"volume":1})", true, "null",
       {{"audio_feedback_volume", 1.0}}},
      {"volume 0.25", nullptr, "change_audio_feedback_volume_setting", R"({"volume":0.25})", true, "null",
       {{"audio_feedback_volume", 0.25}}},
      {"volume above 1 kept", nullptr, "change_audio_feedback_volume_setting", R"({"volume":3.5})", true, "null",
       {{"audio_feedback_volume", 3.5}}},
      {"volume below 0 kept", nullptr, "change_audio_feedback_volume_setting", R"({"volume":-0.5})", true, "null",
       {{"audio_feedback_volume", -0.5}}},
      // Past the f32 range it would become an infinity, stored as null: refused, the old value kept.
      {"volume 1e300 refused", nullptr, "change_audio_feedback_volume_setting", R"({"volume":1e300})", false,
       invalid("volume", "change_audio_feedback_volume_setting", "invalid value: floating point `1e300`, expected a finite f32"),
       {{"audio_feedback_volume", 0.5}}},
      {"volume -1e39 refused", nullptr, "change_audio_feedback_volume_setting", R"({"volume":-1e39})", false,
       invalid("volume", "change_audio_feedback_volume_setting", "invalid value: "), {{"audio_feedback_volume", 0.5}}},
      {"theme dictation", nullptr, theme, R"({"theme":"dictation"})", true, "null", {{"sound_theme", "default"}},
       {""}},
      {"theme marimba", nullptr, theme, R"({"theme":"marimba"})", true, "null", {{"sound_theme", "marimba"}}, {""}},
      {"theme Pop", nullptr, theme, R"({"theme":"Pop"})", true, "null", {{"sound_theme", "transcribe"}},
       {"Invalid sound theme 'Pop', defaulting to transcribe"}},
      {"theme empty", nullptr, theme, R"({"theme":""})", true, "null", {{"sound_theme", "transcribe"}},
       {"Invalid sound theme '', defaulting to transcribe"}},
      {"theme as a number", nullptr, theme, R"({"theme":3})", false, invalid("theme", theme, "invalid type: "),
       {{"sound_theme", "default"}}},
      {"mute on", nullptr, "change_mute_while_recording_setting", R"({"enabled":true})", true, "null",
       {{"mute_while_recording", true}}},
      {"duck on", nullptr, "change_duck_other_audio_setting", R"({"enabled":true})", true, "null",
       {{"duck_other_audio", true}}},
      {"duck off", nullptr, "change_duck_other_audio_setting", R"({"enabled":false})", true, "null",
       {{"duck_other_audio", false}}},
      {"duck 0", duck40, duck, R"({"percent":0})", true, "null", {{"duck_level_percent", 5}}},
      {"duck 4", duck40, duck, R"({"percent":4})", true, "null", {{"duck_level_percent", 5}}},
      {"duck 5", duck40, duck, R"({"percent":5})", true, "null", {{"duck_level_percent", 5}}},
      {"duck 100", duck40, duck, R"({"percent":100})", true, "null", {{"duck_level_percent", 100}}},
      {"duck 200", duck40, duck, R"({"percent":200})", true, "null", {{"duck_level_percent", 100}}},
      {"duck 255", duck40, duck, R"({"percent":255})", true, "null", {{"duck_level_percent", 100}}},
      {"duck 256", duck40, duck, R"({"percent":256})", false, invalid("percent", duck), {{"duck_level_percent", 40}}},
      {"duck -1", duck40, duck, R"({"percent":-1})", false, invalid("percent", duck), {{"duck_level_percent", 40}}},
      {"duck 2.5", duck40, duck, R"({"percent":2.5})", false, invalid("percent", duck), {{"duck_level_percent", 40}}},

      // Text output.
      {"learning off", nullptr, "change_learn_words_from_edits_setting", R"({"enabled":false})", true, "null",
       {{"learn_words_from_edits", false}}},
      {"learning on", [](AppSettings& s) { s.learn_words_from_edits = false; }, "change_learn_words_from_edits_setting",
       R"({"enabled":true})", true, "null", {{"learn_words_from_edits", true}}},
      {"no trailing space", nullptr, "change_append_trailing_space_setting", R"({"enabled":false})", true, "null",
       {{"append_trailing_space", false}}},
      {"auto submit", nullptr, "change_auto_submit_setting", R"({"enabled":true})", true, "null", {{"auto_submit", true}}},
      {"key cmd_enter", nullptr, "change_auto_submit_key_setting", R"({"key":"cmd_enter"})", true, "null",
       {{"auto_submit_key", "cmd_enter"}}, {""}},
      {"key ' enter'", [](AppSettings& s) { s.auto_submit_key = settings::AutoSubmitKey::CtrlEnter; },
       "change_auto_submit_key_setting", R"({"key":" enter"})", true, "null", {{"auto_submit_key", "enter"}},
       {"Invalid auto submit key ' enter', defaulting to enter"}},
      {"handling copy", nullptr, "change_clipboard_handling_setting", R"({"handling":"copy_to_clipboard"})", true,
       "null", {{"clipboard_handling", "copy_to_clipboard"}}, {""}},
      {"handling keep", [](AppSettings& s) { s.clipboard_handling = settings::ClipboardHandling::CopyToClipboard; },
       "change_clipboard_handling_setting", R"({"handling":"keep"})", true, "null",
       {{"clipboard_handling", "dont_modify"}}, {"Invalid clipboard handling 'keep', defaulting to dont_modify"}},
      {"script absent", script_set, script, "{}", true, "null", {{"external_script_path", nullptr}}},
      {"script null", script_set, script, R"({"path":null})", true, "null", {{"external_script_path", nullptr}}},
      {"script empty", script_set, script, R"({"path":""})", true, "null", {{"external_script_path", ""}}},
      {"script set", nullptr, script, R"({"path":" /opt/my script.sh"})", true, "null",
       {{"external_script_path", " /opt/my script.sh"}}},
      {"script as a number", script_set, script, R"({"path":5})", false, invalid("path", script, "invalid type: "),
       {{"external_script_path", "/opt/out.sh"}}},
      {"tool auto", [](AppSettings& s) { s.typing_tool = settings::TypingTool::Wtype; }, "change_typing_tool_setting",
       R"({"tool":"auto"})", true, "null", {{"typing_tool", "auto"}}, {""}},
      {"tool ydotool", nullptr, "change_typing_tool_setting", R"({"tool":"ydotool"})", true, "null",
       {{"typing_tool", "ydotool"}}, {""}},
      {"tool 'xdotool '", [](AppSettings& s) { s.typing_tool = settings::TypingTool::Xdotool; },
       "change_typing_tool_setting", R"({"tool":"xdotool "})", true, "null", {{"typing_tool", "auto"}},
       {"Invalid typing tool 'xdotool ', defaulting to auto"}},
      {"method Ctrl_V", [](AppSettings& s) { s.paste_method = settings::PasteMethod::Direct; },
       "change_paste_method_setting", R"({"method":"Ctrl_V"})", true, "null", {{"paste_method", "ctrl_v"}},
       {"Invalid paste method 'Ctrl_V', defaulting to ctrl_v"}},
      {"method none", nullptr, "change_paste_method_setting", R"({"method":"none"})", true, "null",
       {{"paste_method", "none"}}, {""}},
      {"method external_script", nullptr, "change_paste_method_setting", R"({"method":"external_script"})", true, "null",
       {{"paste_method", "external_script"}}, {""}},
      {"method 2", nullptr, "change_paste_method_setting", R"({"method":2})", false,
       invalid("method", "change_paste_method_setting", "invalid type: "), {{"paste_method", "ctrl_v"}}},
      {"threshold 1", nullptr, "change_word_correction_threshold_setting", R"({"threshold":1})", true, "null",
       {{"word_correction_threshold", 1.0}}},
      {"threshold -0.5", nullptr, "change_word_correction_threshold_setting", R"({"threshold":-0.5})", true, "null",
       {{"word_correction_threshold", -0.5}}},
      {"threshold as a string", nullptr, "change_word_correction_threshold_setting", R"({"threshold":"0.2"})", false,
       invalid("threshold", "change_word_correction_threshold_setting", "invalid type: "),
       {{"word_correction_threshold", 0.14}}},

      // Start-up, language and appearance.
      {"debug off again", nullptr, "change_debug_mode_setting", R"({"enabled":false})", true, "null",
       {{"debug_mode", false}}, {}, json{{"setting", "debug_mode"}, {"value", false}}},
      {"debug on", nullptr, "change_debug_mode_setting", R"({"enabled":true})", true, "null", {{"debug_mode", true}}, {},
       json{{"setting", "debug_mode"}, {"value", true}}},
      {"debug missing", nullptr, "change_debug_mode_setting", "{}", false,
       "command change_debug_mode_setting missing required key enabled", {{"debug_mode", false}}},
      {"style compact", nullptr, "change_overlay_style_setting", R"({"style":"compact"})", true, "null",
       {{"overlay_style", "compact"}}, {""}},
      {"style Compact", [](AppSettings& s) { s.overlay_style = settings::OverlayStyle::Square; },
       "change_overlay_style_setting", R"({"style":"Compact"})", true, "null", {{"overlay_style", "full"}}, {""}},
      {"position top", nullptr, "change_overlay_position_setting", R"({"position":"top"})", true, "null",
       {{"overlay_position", "top"}}, {""}},
      {"position none", nullptr, "change_overlay_position_setting", R"({"position":"none"})", true, "null",
       {{"overlay_position", "none"}}, {""}},
      {"position left", [](AppSettings& s) { s.overlay_position = settings::OverlayPosition::Top; },
       "change_overlay_position_setting", R"({"position":"left"})", true, "null", {{"overlay_position", "bottom"}},
       {"Invalid overlay position 'left', defaulting to bottom"}},
      {"slot 2 pt-BR", nullptr, slot, R"({"slot":2,"language":"pt-BR"})", true, "null",
       {{"language_shortcuts", {"en", "pt-BR", "fr"}}}},
      {"slot 1", nullptr, slot, R"({"slot":1,"language":"de"})", true, "null",
       {{"language_shortcuts", {"de", "es", "fr"}}}},
      {"slot 3", nullptr, slot, R"({"slot":3,"language":"zh-Hant"})", true, "null",
       {{"language_shortcuts", {"en", "es", "zh-Hant"}}}},
      {"slot 0", nullptr, slot, R"({"slot":0,"language":"de"})", false, "Invalid language shortcut slot or language",
       {{"language_shortcuts", {"en", "es", "fr"}}}},
      {"slot 4", nullptr, slot, R"({"slot":4,"language":"de"})", false, "Invalid language shortcut slot or language",
       {{"language_shortcuts", {"en", "es", "fr"}}}},
      {"slot 2.5", nullptr, slot, R"({"slot":2.5,"language":"de"})", false, invalid("slot", slot, "invalid type: ")},
      {"slot 2.0", nullptr, slot, R"({"slot":2.0,"language":"de"})", false, invalid("slot", slot, "invalid type: ")},
      {"slot -1", nullptr, slot, R"({"slot":-1,"language":"de"})", false, invalid("slot", slot, "invalid value: ")},
      {"slot without language", nullptr, slot, R"({"slot":9})", false,
       "command change_language_shortcut_slot missing required key language"},
      {"translate", nullptr, "change_translate_to_english_setting", R"({"enabled":true})", true, "null",
       {{"translate_to_english", true}}},
      {"autostart on", nullptr, "change_autostart_setting", R"({"enabled":true})", true, "null",
       {{"autostart_enabled", true}}, {}, json{{"setting", "autostart_enabled"}, {"value", true}}},
      {"autostart off", [](AppSettings& s) { s.autostart_enabled = true; }, "change_autostart_setting",
       R"({"enabled":false})", true, "null", {{"autostart_enabled", false}}, {},
       json{{"setting", "autostart_enabled"}, {"value", false}}},
      {"start hidden", nullptr, "change_start_hidden_setting", R"({"enabled":true})", true, "null",
       {{"start_hidden", true}}, {}, json{{"setting", "start_hidden"}, {"value", true}}},
      {"start hidden as null", nullptr, "change_start_hidden_setting", R"({"enabled":null})", false,
       invalid("enabled", "change_start_hidden_setting", "invalid type: "), {{"start_hidden", false}}},

      // Polish providers.
      {"post-processing on", nullptr, "change_post_process_enabled_setting", R"({"enabled":true})", true, "null",
       {{"post_process_enabled", true}}},
      {"AI polish off", nullptr, "change_ai_polish_enabled_setting", R"({"enabled":false})", true, "null",
       {{"ai_polish_enabled", false}}},
      {"AI polish on again", nullptr, "change_ai_polish_enabled_setting", R"({"enabled":true})", true, "null",
       {{"ai_polish_enabled", true}}},
      {"on-device polish off", nullptr, "change_on_device_polish_enabled_setting", R"({"enabled":false})", true, "null",
       {{"on_device_polish_enabled", false}}},
      {"polish context on", nullptr, "change_cloud_polish_context_enabled_setting", R"({"enabled":true})", true, "null",
       {{"cloud_polish_context_enabled", true}}},
      // The store keeps only its built-in providers (a provider of the user's own is dropped on load),
      // so "custom" is never found.
      {"provider custom", nullptr, "set_post_process_provider", R"({"providerId":"custom"})", false,
       "Provider 'custom' not found", {{"post_process_provider_id", "orvalo"}}},
      {"provider already chosen", nullptr, "set_post_process_provider", R"({"providerId":"orvalo"})", true, "null",
       {{"post_process_provider_id", "orvalo"}}},
      {"provider Orvalo", nullptr, "set_post_process_provider", R"({"providerId":"Orvalo"})", false,
       "Provider 'Orvalo' not found", {{"post_process_provider_id", "orvalo"}}},
      {"provider ' orvalo'", nullptr, "set_post_process_provider", R"({"providerId":" orvalo"})", false,
       "Provider ' orvalo' not found"},
      {"provider missing", nullptr, "set_post_process_provider", R"({"provider_id":"orvalo"})", false,
       "command set_post_process_provider missing required key providerId"},
      {"model as given", nullptr, "change_post_process_model_setting", R"({"providerId":"orvalo","model":"  llama3 "})",
       true, "null", {{"post_process_models", {{"orvalo", "  llama3 "}}}}},
      {"model for an unknown provider", nullptr, "change_post_process_model_setting",
       R"({"providerId":"nope","model":"m"})", false, "Provider 'nope' not found",
       {{"post_process_models", {{"orvalo", ""}}}}},
      {"model without a model", nullptr, "change_post_process_model_setting", R"({"providerId":"orvalo"})", false,
       "command change_post_process_model_setting missing required key model"},
      {"empty API key", [](AppSettings& s) { s.post_process_api_keys["orvalo"] = "sk-old"; },
       "change_post_process_api_key_setting", R"({"providerId":"orvalo","apiKey":""})", true, "null", {}, {}, {},
       [](const AppSettings& s) {
         // Clearing a key stores an empty text and keeps the provider's entry. The ASSERT comes
         // first because at() throws when the entry is missing.
         ASSERT_TRUE(s.post_process_api_keys.contains("orvalo"));
         EXPECT_EQ(s.post_process_api_keys.at("orvalo"), "");
       }},
      {"API key", nullptr, "change_post_process_api_key_setting", R"({"providerId":"orvalo","apiKey":" sk-test-4711"})",
       true, "null", {}, {""}, {},
       [](const AppSettings& s) { EXPECT_EQ(s.post_process_api_keys.at("orvalo"), " sk-test-4711"); }},
      {"API key for an unknown provider", nullptr, "change_post_process_api_key_setting",
       R"({"providerId":"Custom","apiKey":"sk"})", false, "Provider 'Custom' not found", {}, {}, {},
       [](const AppSettings& s) { EXPECT_FALSE(s.post_process_api_keys.contains("Custom")); }},
      {"base URL of the built-in provider", nullptr, "change_post_process_base_url_setting",
       R"({"providerId":"orvalo","baseUrl":"http://127.0.0.1:9/v1"})", false,
       "Provider 'Orvalo (Free)' does not allow editing the base URL"},
      {"base URL of custom when there is none", nullptr, "change_post_process_base_url_setting",
       R"({"providerId":"custom","baseUrl":"http://x"})", false, "Provider 'custom' not found"},

      // Polish prompts and custom words.
      {"update the built-in prompt", nullptr, "update_post_process_prompt",
       R"({"id":"default_improve_transcriptions","name":" New ","prompt":""})", true, "null",
       {{"post_process_prompts", json::array({{{"id", "default_improve_transcriptions"}, {"name", " New "},
                                               {"prompt", ""}}})},
        {"post_process_selected_prompt_id", "default_improve_transcriptions"}}},
      {"update an unknown prompt", nullptr, "update_post_process_prompt", R"({"id":"x","name":"n","prompt":"p"})",
       false, "Prompt with id 'x' not found"},
      {"delete the only prompt", nullptr, "delete_post_process_prompt", R"({"id":"default_improve_transcriptions"})",
       false, "Cannot delete the last prompt",
       {{"post_process_prompts", json::array({{{"id", "default_improve_transcriptions"},
                                               {"name", "Improve Transcriptions"}, {"prompt", default_prompt}}})}}},
      {"delete an unknown id while one prompt exists", nullptr, "delete_post_process_prompt", R"({"id":"nope"})", false,
       "Cannot delete the last prompt"},
      {"delete an unknown id", with_two_prompts, "delete_post_process_prompt", R"({"id":"nope"})", false,
       "Prompt with id 'nope' not found"},
      {"delete the selected prompt", with_two_prompts, "delete_post_process_prompt", R"({"id":"prompt_1"})", true,
       "null",
       {{"post_process_selected_prompt_id", "default_improve_transcriptions"},
        {"post_process_prompts", json::array({{{"id", "default_improve_transcriptions"},
                                               {"name", "Improve Transcriptions"}, {"prompt", default_prompt}}})}}},
      {"delete the built-in prompt while another is selected", with_two_prompts, "delete_post_process_prompt",
       R"({"id":"default_improve_transcriptions"})", true, "null",
       {{"post_process_selected_prompt_id", "prompt_1"},
        {"post_process_prompts", json::array({{{"id", "prompt_1"}, {"name", "Short"}, {"prompt", "Make it short."}}})}}},
      {"delete every prompt of a repeated id",
       [](AppSettings& s) {
         // Two prompts share one id beside the built-in one. The delete takes both, so three
         // prompts become one, and the selection, which pointed at the removed id, falls back to
         // the prompt that is left.
         s.post_process_prompts.push_back({"twin", "A", "a"});
         s.post_process_prompts.push_back({"twin", "B", "b"});
         s.post_process_selected_prompt_id = "twin";
       },
       "delete_post_process_prompt", R"({"id":"twin"})", true, "null",
       {{"post_process_selected_prompt_id", "default_improve_transcriptions"}},
       {}, {}, [](const AppSettings& s) { EXPECT_EQ(s.post_process_prompts.size(), 1u); }},
      {"select a prompt", with_two_prompts, "set_post_process_selected_prompt",
       R"({"id":"default_improve_transcriptions"})", true, "null",
       {{"post_process_selected_prompt_id", "default_improve_transcriptions"}}},
      {"select in another case", with_two_prompts, "set_post_process_selected_prompt", R"({"id":"PROMPT_1"})", false,
       "Prompt with id 'PROMPT_1' not found", {{"post_process_selected_prompt_id", "prompt_1"}}},
      {"no custom words", [](AppSettings& s) { s.custom_words = {"Orvalo"}; }, "update_custom_words", R"({"words":[]})",
       true, "null", {{"custom_words", json::array()}}},
      {"custom words as given", nullptr, "update_custom_words", R"({"words":["Kubernetes","Kubernetes",""," x "]})",
       true, "null", {{"custom_words", {"Kubernetes", "Kubernetes", "", " x "}}}},
      {"custom words not all strings", [](AppSettings& s) { s.custom_words = {"keep"}; }, "update_custom_words",
       R"({"words":["a",1]})", false, invalid("words", "update_custom_words", "invalid type: "),
       {{"custom_words", {"keep"}}}},
  };
}

// Takes each row through the same steps: seed, note the state before, call, then compare answer,
// file, log, events and finally the settings read through the store. The readings have to be taken
// between seed and call, because the seed itself saves.
TEST_F(ShortcutSettingsCommands, EachCaseAnswersStoresAndAnnouncesAsItsPartSays) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.label);
    seed(c.before);
    const json before = stored();
    const auto inode = store_inode();
    const auto events_before = events_.count("settings-changed");

    // Starts after the seed, so a warning logged while the defaults were written is not held
    // against the command. A new capture per row keeps the lines of earlier rows out.
    logging::LogCapture logs;
    auto r = call(c.command, c.args);
    // The one check in this part that ends the whole table: with the wrong kind of answer, the
    // comparisons below would read a refusal as a value or the reverse. The EXPECT checks let the
    // remaining rows run.
    ASSERT_EQ(r.ok, c.ok) << r.json;
    if (c.ok) {
      EXPECT_EQ(r.json, c.answer);
    } else {
      // A refusal has to be a JSON string; anything else makes get() throw and the test fail.
      const auto text = json::parse(r.json).get<std::string>();
      if (c.answer.ends_with(": ")) EXPECT_TRUE(text.starts_with(c.answer)) << text;
      else EXPECT_EQ(text, c.answer);
      EXPECT_EQ(stored(), before) << "a refused call stored something";
      // Equal content is not enough, since a command that refuses and still saves the unchanged
      // record would pass the comparison above. The new inode gives it away.
      EXPECT_EQ(store_inode(), inode) << "a refused call saved the record";
    }
    const json after = stored();
    // On refused rows this adds something to the comparison with `before`: it pins the value that
    // was kept, such as 0.5 for the volume after 1e300.
    for (const auto& [key, value] : c.keys.items()) EXPECT_EQ(after.value(key, json()), value) << key;
    if (c.logs == std::vector<std::string>{""}) {
      for (const auto& rec : logs.records()) EXPECT_NE(rec.level, logging::Level::Warn) << rec.message;
    } else {
      for (const auto& line : c.logs) {
        bool found = false;
        // Text, target and level have to match on one record; the right text logged at another
        // level does not count.
        for (const auto& rec : logs.records())
          found |= rec.message == line && rec.target == "orvalo_app_lib::shortcut" && rec.level == logging::Level::Warn;
        EXPECT_TRUE(found) << line;
      }
    }
    // Holds the events of the whole process, not just of this row, hence the comparison with
    // events_before and the look at the last entry.
    const auto sent = events_.named("settings-changed");
    if (c.event) {
      // ASSERT, because back() on an empty list is undefined. Exactly one more event is allowed,
      // so a change announced twice fails too.
      ASSERT_EQ(sent.size(), events_before + 1);
      EXPECT_EQ(sent.back().window, "*");
      EXPECT_EQ(sent.back().payload, *c.event);
    } else {
      EXPECT_EQ(sent.size(), events_before);
    }
    if (c.check) c.check(settings::get_settings());
  }
}

// Runs the same text through both commands that take a language. The rows mark the edges: one to
// eight characters pass, so "abcdefgh" is accepted and "abcdefghi" is not; letters in either case
// and a hyphen pass, while an underscore, a digit, a space and a letter outside ASCII are refused.
// The text is stored as it was given, without a change of case.
TEST_F(ShortcutSettingsCommands, LanguageTextsAreCheckedBeforeAnythingIsLoaded) {
  struct Row {
    std::string text;
    bool accepted;
  } rows[] = {
      {"en", true},      {"EN", true},          {"zh-Hant", true},   {"auto", true},     {"abcdefgh", true},
      {"-", true},       {"", false},           {"abcdefghi", false}, {"pt_BR", false},  {"en1", false},
      {"en US", false},  {"\u00e9n", false},    {" en", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("'" + row.text + "'");
    seed();
    const auto inode = store_inode();
    const auto languages_before = events_.count("dictation-language-changed");
    // Used through dump(), which adds the quotes and any escapes, so the text can be placed in the
    // arguments as it is.
    const json lang = row.text;
    shell::InvokeResult slot, selected;
    // Accepted texts can start the background voice sync, which needs a runtime in the state. When
    // this returns, that work has ended and the next row can seed again.
    with_runtime([&] {
      slot = call("change_language_shortcut_slot", R"({"slot":3,"language":)" + lang.dump() + "}");
      selected = call("change_selected_language_setting", R"({"language":)" + lang.dump() + "}");
    });
    if (row.accepted) {
      ASSERT_TRUE(slot.ok) << slot.json;
      ASSERT_TRUE(selected.ok) << selected.json;
      // Slots count from 1 and the stored list from 0, so slot 3 is index 2.
      EXPECT_EQ(stored()["language_shortcuts"][2], row.text);
      EXPECT_EQ(stored()["selected_language"], row.text);
      // Two commands ran but one event is expected: the slot command does not send this one. The
      // count also holds for a row equal to the seeded language, because choosing the same
      // language again is still announced.
      EXPECT_EQ(events_.count("dictation-language-changed"), languages_before + 1);
    } else {
      EXPECT_EQ(json::parse(slot.json), "Invalid language shortcut slot or language");
      EXPECT_EQ(json::parse(selected.json), "Invalid spoken language");
      // Neither command may have saved: both ran since the inode was read.
      EXPECT_EQ(store_inode(), inode) << "a refused language was saved";
      EXPECT_EQ(events_.count("dictation-language-changed"), languages_before);
    }
  }
}

// Separates saving from telling. Choosing "de" over "de" leaves the file alone but sends the
// event; choosing "fr" does both. The event goes to "main" alone, unlike "settings-changed", which
// is addressed to "*".
TEST_F(ShortcutSettingsCommands, TheSameSelectedLanguageSavesNothingButStillTellsTheMainWindow) {
  seed([](AppSettings& s) { s.selected_language = "de"; });
  const auto inode = store_inode();
  const auto before = events_.named("dictation-language-changed").size();
  const auto changes_before = events_.count("settings-changed");
  ASSERT_TRUE(call("change_selected_language_setting", R"({"language":"de"})").ok);
  EXPECT_EQ(store_inode(), inode) << "the unchanged language was written";
  auto sent = events_.named("dictation-language-changed");
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back().window, "main");
  EXPECT_EQ(sent.back().payload, "de");

  // A new language starts the voice sync, so this call gets a runtime, which the unchanged one
  // above did without. A failing ASSERT inside the lambda leaves only the lambda; the checks below
  // still run.
  with_runtime([&] { ASSERT_TRUE(call("change_selected_language_setting", R"({"language":"fr"})").ok); });
  EXPECT_NE(store_inode(), inode);
  EXPECT_EQ(stored()["selected_language"], "fr");
  sent = events_.named("dictation-language-changed");
  // Counted from the start of the test: one event for "de" and one for "fr".
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(sent.back().window, "main");
  EXPECT_EQ(sent.back().payload, "fr");
  EXPECT_EQ(events_.count("settings-changed"), changes_before) << "the language has an event of its own";
}

// Makes each save fail and checks that the failure reaches the answer and the log, while events,
// the login entry and the settings in memory stay as they were. The rows include commands with
// effects beyond the file, since those have to wait until the save has succeeded.
TEST_F(ShortcutSettingsCommands, AFailedSaveIsTheAnswerAndNothingOfTheChangeHappens) {
  seed();
  // Read while the file is still whole; it is what memory is compared with once all the commands
  // have failed.
  const AppSettings before = settings::get_settings();
  // The file's place is taken by a folder: the save's rename fails, for root too.
  fs::remove(store_file());
  // A file cannot be renamed over a folder, whatever the permissions, so this holds for each save
  // until the test ends.
  fs::create_directories(store_file() / "in-the-way");
  std::vector<bool> logins;
  // Stands in for the real login entry and notes each request. It refers to a local of this test
  // while own_state_ lives longer, so no command may run on that state after the test body.
  own_state_.manage(std::make_shared<shortcut::StartAtLogin>(
      shortcut::StartAtLogin{[&](bool enabled) { logins.push_back(enabled); }}));

  // Hides the file-level Case and cases() within this test. Here only the command and its
  // arguments vary; the expected outcome is the same for each row.
  struct Case {
    const char* command;
    const char* args;
  };
  const Case cases[] = {
      {"change_debug_mode_setting", R"({"enabled":true})"},
      {"change_autostart_setting", R"({"enabled":true})"},
      {"change_start_hidden_setting", R"({"enabled":true})"},
      {"change_ptt_setting", R"({"enabled":false})"},
      {"change_language_shortcut_slot", R"({"slot":2,"language":"de"})"},
      {"change_selected_language_setting", R"({"language":"fr"})"},
      {"change_post_process_enabled_setting", R"({"enabled":true})"},
      {"change_post_process_api_key_setting", R"({"providerId":"orvalo","apiKey":"sk-secret"})"},
      {"add_post_process_prompt", R"({"name":"n","prompt":"p"})"},
      {"update_custom_words", R"({"words":["Orvalo"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // A capture per command, so the error line found below belongs to this command and not to an
    // earlier one.
    logging::LogCapture logs;
    const auto events_before = events_.count("settings-changed");
    const auto told_before = events_.count("dictation-language-changed");
    const std::string answer = error(c.command, c.args);
    // Compares the start only, as the rest of the text is the reason the save gave.
    EXPECT_TRUE(answer.starts_with("Failed to persist settings: ")) << answer;
    EXPECT_EQ(answer.find("sk-secret"), std::string::npos) << "the key is never answered";
    bool logged = false;
    // The logged line has to equal the whole answer. As the answer was just shown not to contain
    // the API key, this line does not contain it either.
    for (const auto& rec : logs.records())
      logged |= rec.message == answer && rec.level == logging::Level::Error && rec.target == "orvalo_app_lib::settings";
    EXPECT_TRUE(logged);
    EXPECT_EQ(events_.count("settings-changed"), events_before) << "no event for a change that was not kept";
    EXPECT_EQ(events_.count("dictation-language-changed"), told_before);
  }
  EXPECT_TRUE(logins.empty()) << "the login entry follows only a kept setting";
  // Memory holds what the file holds: nothing of the changes.
  const AppSettings after = settings::get_settings();
  EXPECT_EQ(after.debug_mode, before.debug_mode);
  EXPECT_EQ(after.push_to_talk, before.push_to_talk);
  EXPECT_EQ(after.selected_language, before.selected_language);
  EXPECT_EQ(after.language_shortcuts, before.language_shortcuts);
  EXPECT_EQ(after.post_process_api_keys, before.post_process_api_keys);
  EXPECT_EQ(after.post_process_prompts.size(), before.post_process_prompts.size());
  EXPECT_EQ(after.custom_words, before.custom_words);
  // A refusal is still the refusal.
  EXPECT_EQ(error("set_post_process_provider", R"({"providerId":"nobody"})"), "Provider 'nobody' not found");
  // The folder is still in place, so no save managed to replace it and the failures above were
  // real ones.
  EXPECT_TRUE(fs::is_directory(store_file()));
}

// Starts one thread per command on a single dispatcher. Each command reads the record, changes its
// key and saves the whole record, so without one lock around all three steps a later save would
// put back the old value of a key that another command had just changed.
TEST_F(ShortcutSettingsCommands, CommandsRunningSideBySideOnDifferentKeysAllKeepTheirChange) {
  ThreadExecutor threads;
  Dispatcher dispatcher(default_command_bodies(), own_state_, threads, &events_);
  struct Change {
    std::string command, args, key;
    json value;
  };
  // Each row changes a key of its own, which makes the expected file independent of the order in
  // which the threads run. A new row needs a key that no other row uses and a value other than the
  // default, or a lost change would go unnoticed.
  const std::vector<Change> changes = {
      {"change_ptt_setting", R"({"enabled":false})", "push_to_talk", false},
      {"change_audio_feedback_setting", R"({"enabled":false})", "audio_feedback", false},
      {"change_audio_feedback_volume_setting", R"({"volume":0.75})", "audio_feedback_volume", 0.75},
      {"change_sound_theme_setting", R"({"theme":"pop"})", "sound_theme", "pop"},
      {"change_mute_while_recording_setting", R"({"enabled":true})", "mute_while_recording", true},
      {"change_duck_level_percent_setting", R"({"percent":70})", "duck_level_percent", 70},
      {"change_append_trailing_space_setting", R"({"enabled":false})", "append_trailing_space", false},
      {"change_auto_submit_setting", R"({"enabled":true})", "auto_submit", true},
      {"change_auto_submit_key_setting", R"({"key":"ctrl_enter"})", "auto_submit_key", "ctrl_enter"},
      {"change_clipboard_handling_setting", R"({"handling":"copy_to_clipboard"})", "clipboard_handling",
       "copy_to_clipboard"},
      {"change_external_script_path_setting", R"({"path":"/s"})", "external_script_path", "/s"},
      {"change_typing_tool_setting", R"({"tool":"wtype"})", "typing_tool", "wtype"},
      {"change_paste_method_setting", R"({"method":"direct"})", "paste_method", "direct"},
      {"change_word_correction_threshold_setting", R"({"threshold":0.3})", "word_correction_threshold", 0.3},
      {"change_debug_mode_setting", R"({"enabled":true})", "debug_mode", true},
      {"change_overlay_style_setting", R"({"style":"square"})", "overlay_style", "square"},
      {"change_language_shortcut_slot", R"({"slot":1,"language":"it"})", "language_shortcuts", {"it", "es", "fr"}},
      {"change_translate_to_english_setting", R"({"enabled":true})", "translate_to_english", true},
      {"change_start_hidden_setting", R"({"enabled":true})", "start_hidden", true},
      {"change_post_process_enabled_setting", R"({"enabled":true})", "post_process_enabled", true},
      {"change_ai_polish_enabled_setting", R"({"enabled":false})", "ai_polish_enabled", false},
      {"change_on_device_polish_enabled_setting", R"({"enabled":false})", "on_device_polish_enabled", false},
      {"change_cloud_polish_context_enabled_setting", R"({"enabled":true})", "cloud_polish_context_enabled", true},
      {"change_post_process_model_setting", R"({"providerId":"orvalo","model":"m1"})", "post_process_models",
       {{"orvalo", "m1"}}},
      {"update_custom_words", R"({"words":["w"]})", "custom_words", {"w"}},
  };
  // The second round starts again from the defaults and gives the threads another chance to
  // interleave differently; without the new seed it would find the first round's values already
  // stored.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    seed();
    // Atomic because the answers arrive on the command threads. They are local to the round, and
    // the callbacks hold references to them, so the join below has to come before the round ends.
    std::atomic<int> answered{0}, failed{0};
    for (const auto& c : changes) {
      ASSERT_TRUE(dispatcher.handle(Call{c.command, c.args, "main", [&](shell::InvokeResult r) {
                                           failed += !r.ok;
                                           ++answered;
                                         }}));
    }
    // All saves are done after this, so the counters are final and the file is read at rest.
    threads.join();
    // A command that did not answer, or one that answered twice, would shift this sum.
    EXPECT_EQ(answered.load(), static_cast<int>(changes.size()));
    EXPECT_EQ(failed.load(), 0);
    const json after = stored();
    for (const auto& c : changes) EXPECT_EQ(after.value(c.key, json()), c.value) << c.key;
  }
}

// The id is built from the clock's milliseconds. With the clock standing still the second prompt
// would get the id of the first, so it moves on by one: at a reading of 1000 the ids would be
// prompt_1000 and prompt_1001. If they were equal, one delete would take both, as the "twin" row
// of the table shows.
TEST_F(ShortcutSettingsCommands, PromptsAddedUnderAFrozenClockGetTwoIdsAndOneDeleteTakesOne) {
  seed();
  testing::FakeClock clock;  // frozen: it moves only when told
  // The command code keeps a pointer to this local clock; TearDown takes it back.
  shortcut::set_prompt_clock_for_testing(&clock);
  const std::string ms = std::to_string(clock.now_unix_ms());
  auto first = call("add_post_process_prompt", R"({"name":"","prompt":""})");
  auto second = call("add_post_process_prompt", R"({"name":"B","prompt":"b"})");
  ASSERT_TRUE(first.ok && second.ok) << first.json << second.json;
  // Compared as text, so the order of the keys in the answer counts. An empty name and an empty
  // prompt are accepted as they are.
  EXPECT_EQ(first.json, R"({"id":"prompt_)" + ms + R"(","name":"","prompt":""})");
  const json b = json::parse(second.json);
  EXPECT_EQ(b["id"], "prompt_" + std::to_string(clock.now_unix_ms() + 1));
  EXPECT_EQ(b["name"], "B");
  const json prompts = stored()["post_process_prompts"];
  // The built-in prompt and the two new ones, appended in the order they were added.
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(prompts[1], json::parse(first.json));
  EXPECT_EQ(prompts[2], b);
  // Adding a prompt does not select it.
  EXPECT_EQ(stored()["post_process_selected_prompt_id"], "default_improve_transcriptions");

  ASSERT_TRUE(call("delete_post_process_prompt", R"({"id":"prompt_)" + ms + R"("})").ok);
  ASSERT_EQ(stored()["post_process_prompts"].size(), 2u);
  EXPECT_EQ(stored()["post_process_prompts"][1], b);

  // A later clock reading gives the plain millisecond id again.
  clock.advance(std::chrono::seconds(1));
  auto third = call("add_post_process_prompt", R"({"name":"C","prompt":"c"})");
  // The clock is now 1000 ms ahead, past the id that was moved on by one, so the plain reading is
  // free again.
  EXPECT_EQ(json::parse(third.json)["id"], "prompt_" + std::to_string(clock.now_unix_ms()));
}

// The overlay window of a headless application on one 1920 x 1080 monitor.
class OverlayPositionCommand : public ShortcutSettingsCommands {
 protected:
  // The overlay state and the panel registry belong to the process, so both are cleared before the
  // application creates its panels. If the build fails, the ASSERT ends SetUp and the test body is
  // skipped, while TearDown still runs.
  void SetUp() override {
    ShortcutSettingsCommands::SetUp();
    overlay::reset_overlay_state();
    overlay::clear_panel_registry();
    shell::Context context;
    shell::WindowConfig main;
    main.label = "main";
    context.windows = {main};
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    // The monitor starts at 0,0 with a scale of 1.0, so the expected positions can be computed
    // from 1920 and 1080 without an offset or a conversion.
    options.headless.monitors = {shell::Monitor{"screen", {0, 0}, {1920, 1080}, 1.0}};
    auto built = shell::AppBuilder().options(options).build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    // Commands get only a state map; this handle in it is how they reach the application. It does
    // not own the application, and lives in that application's own state.
    app_->manage(std::make_shared<shell::AppHandle>(shell::AppHandle{app_.get()}));
    overlay::create_startup_panels(*app_);
    app_->headless()->flush();
    // From here call() runs on the application's state and no longer on the empty own_state_.
    state_ = &app_->state();
  }
  void TearDown() override {
    // The application goes first, while the registry, the store and the temporary folder still
    // exist. state_ points into it, so nothing may use call() after this line.
    app_.reset();
    overlay::clear_panel_registry();
    ShortcutSettingsCommands::TearDown();
  }
  // Flushes first, because the move is carried out on the application's main thread and the
  // command may have answered before it took effect. The window has to exist: its state is
  // dereferenced without a check.
  shell::PhysicalPosition overlay_position() {
    app_->headless()->flush();
    return app_->headless()->window_state(overlay::kRecordingOverlay)->position;
  }
  std::unique_ptr<shell::App> app_;
};

TEST_F(OverlayPositionCommand, TopMovesTheOverlayUpAndAnUnknownPositionMovesItToTheBottom) {
  seed();
  ASSERT_TRUE(call("change_overlay_position_setting", R"({"position":"top"})").ok);
  const auto top = overlay_position();
  // Together with the x below this puts the overlay at (788, 46): (1920 - 344) / 2 is 788.
  EXPECT_EQ(top.y, 46);
  EXPECT_EQ(top.x, (1920 - 344) / 2);

  logging::LogCapture logs;
  // Starting from the top makes the fallback visible as a movement. The unknown name is answered
  // as a success: it is logged, "bottom" is stored, and the window follows the stored value, not
  // the argument.
  ASSERT_TRUE(call("change_overlay_position_setting", R"({"position":"left"})").ok);
  EXPECT_TRUE(logs.contains("Invalid overlay position 'left', defaulting to bottom"));
  EXPECT_EQ(stored()["overlay_position"], "bottom");
  const auto bottom = overlay_position();
  // 1080 - 15 - 56 is 1009, well below the 46 of before; x stays at 788.
  EXPECT_EQ(bottom.y, 1080 - 15 - 56);
  EXPECT_EQ(bottom.x, top.x);
}

// A headless application whose correction watch observes a pasted-into field of another program.
class LearnFromEditsCommand : public ShortcutSettingsCommands {
 protected:
  // Builds the application first, then replaces what the watch depends on: the focused field, the
  // change observers, both sleepers and the clock. These are installed in process-wide places,
  // partly as plain pointers to members of this fixture, so TearDown has to remove each of them.
  void SetUp() override {
    ShortcutSettingsCommands::SetUp();
    shell::Context context;
    shell::WindowConfig card;
    card.label = overlay::kCorrectionCardLabel;
    card.visible = false;
    context.windows = {card};
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    auto built = shell::AppBuilder().options(options).build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    app_->manage(std::make_shared<shell::AppHandle>(shell::AppHandle{app_.get()}));
    // The record of the last paste, which watch_pasted_field() looks up in the state and fills; it
    // has to be managed before that.
    app_->manage(std::make_shared<correction_tracker::LastPasteRecord>());
    app_->manage(std::make_shared<correction_tracker::CorrectionState>());
    state_ = &app_->state();
    desktop_ = std::make_shared<platform::FakeDesktopFocus>();
    frontmost_app::set_desktop(desktop_, &instant_);
    observers_ = std::make_shared<platform::FakeTextChangeObservers>();
    correction_watcher::set_observers(observers_, &sleeper_);
    correction_tracker::set_clock(&clock_);
  }
  void TearDown() override {
    // The order keeps background work from using what is being removed: stop the watch on the main
    // thread, wake a debounce that is still sleeping, wait until it has ended, let the main thread
    // finish its queue, and only then take away the fakes. The check for app_ covers a SetUp that
    // failed before the application existed.
    if (app_) (void)app_->run_on_main([] { correction_watcher::stop_watching(); });
    sleeper_.interrupt();
    // Waits because interrupt() only wakes the debounce, which then needs a moment to end. The ten
    // seconds are a limit for a test that hangs, not a pause.
    EXPECT_TRUE(testing::eventually([] { return !correction_watcher::debounce_running(); }, std::chrono::seconds(10)));
    if (app_) app_->headless()->flush();
    correction_watcher::set_observers(nullptr);
    frontmost_app::set_desktop(nullptr);
    correction_tracker::set_clock(nullptr);
    app_.reset();
    ShortcutSettingsCommands::TearDown();
  }
  // Sets up what the watch needs: a paste that has just happened and a focused field holding the
  // same text. The time comes from clock_, which correction_tracker was given too, so the paste is
  // no time old when the watch begins. Starts the watch on the main thread and checks that exactly
  // one observer is live.
  void watch_pasted_field() {
    auto record = app_->state().try_get<correction_tracker::LastPasteRecord>();
    {
      // Held just for the assignment; the inner block releases it before the watch is started on
      // the main thread.
      std::lock_guard lock(record->mutex);
      record->value = correction_tracker::LastPaste{"see you tomorrow", clock_.monotonic()};
    }
    desktop_->set_focus(platform::FakeElement{.attributes = {{"AXValue", "see you tomorrow"}},
                                              .range = platform::TextRange{0, 0},
                                              .pid = 4242});
    ASSERT_TRUE(app_->run_on_main([&] { correction_watcher::watch_focused_field(*app_); }));
    ASSERT_TRUE(correction_watcher::is_watching());
    ASSERT_EQ(observers_->live_observers(), 1);
  }

  // Returns at once, so waits inside the focus lookup cost the tests no time. The debounce uses
  // sleeper_ instead, which the test controls.
  struct InstantSleeper final : core::Sleeper {
    bool sleep_for(std::chrono::nanoseconds) override { return true; }
    void interrupt() override {}
    void reset() override {}
  } instant_;
  testing::FakeClock clock_;
  testing::ManualSleeper sleeper_;
  std::shared_ptr<platform::FakeDesktopFocus> desktop_;
  std::shared_ptr<platform::FakeTextChangeObservers> observers_;
  std::unique_ptr<shell::App> app_;
};

// Shows that switching off stores the setting, answers, and leaves the stop to the main thread.
// Switching on leaves a running watch alone, and switching off with no watch running is harmless.
TEST_F(LearnFromEditsCommand, OffEndsTheWatchOnTheMainThreadWithoutWaitingForIt) {
  seed();
  watch_pasted_field();
  // On goes no further than the store: the watch stays.
  ASSERT_TRUE(call("change_learn_words_from_edits_setting", R"({"enabled":true})").ok);
  // Gives a stop that was wrongly queued the chance to run; without the flush the check below
  // could pass too early.
  app_->headless()->flush();
  EXPECT_TRUE(correction_watcher::is_watching());

  // The main thread is held: the answer comes while the watch still runs.
  std::promise<void> release;
  // A shared_future can be copied into the posted task, which then does not depend on this local.
  // If an ASSERT below ends the test early, the promise is destroyed, which makes the gate ready
  // as well, so the main thread is not held for good.
  std::shared_future<void> gate = release.get_future().share();
  ASSERT_TRUE(app_->post_to_main([gate] { gate.wait(); }));
  // The main thread is blocked and is released only further down, so a command that waited for it
  // would hang here instead of answering.
  auto r = call("change_learn_words_from_edits_setting", R"({"enabled":false})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(stored()["learn_words_from_edits"], false);
  EXPECT_TRUE(correction_watcher::is_watching()) << "the stop ran off the main thread";
  // Has to come before the flush, which would otherwise wait for a main thread that is itself
  // waiting for the gate.
  release.set_value();
  app_->headless()->flush();
  EXPECT_FALSE(correction_watcher::is_watching());
  EXPECT_EQ(observers_->live_observers(), 0);
  // fire() delivers an edit to the observers; false means there was none left to receive it.
  EXPECT_FALSE(observers_->fire()) << "an edit after the switch still reached the watch";

  // Nothing watched: only the save.
  ASSERT_TRUE(call("change_learn_words_from_edits_setting", R"({"enabled":false})").ok);
  app_->headless()->flush();
  EXPECT_FALSE(correction_watcher::is_watching());
}

}  // namespace
}  // namespace orvalo::commands
