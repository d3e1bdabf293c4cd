// One dictation through the application as built, from a held shortcut to pasted text and a
// history row: the desktop `orvalo` (GTK shell) on a private Xvfb with openbox and a session bus,
// a private PulseAudio whose default microphone is a pipe fed with the real speech sample at
// real-time pace, the scripted Whisper model as the on-device engine, and the GTK 3 text-fields
// program focused with "Dear team," in its entry. XTest holds ctrl+alt+d while the sample plays;
// the recorder, the voice detector, the transcription, the output filter and the rule-based
// clean-up, the fit to the caret, the history commit and the Ctrl+V paste are all the real ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "managers/history/database.h"
#include "shell/webkit_signals.h"
#include "support/desktop_session.h"
#include "support/fifo_feeder.h"
#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned kCtrlL = 37, kAltL = 64, kSuperL = 133, kD = 40, kEscape = 9;
constexpr const char* kPrefill = "Dear team,";

int g_x_error = 0;
int note_error(Display*, XErrorEvent* e) {
  g_x_error = e->error_code;
  return 0;
}

// A second X client that types with XTest and probes which keys another client holds.
class Keyboard {
 public:
  explicit Keyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    XSetErrorHandler(note_error);
  }
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // `delay`: the X server holds the event that long before it processes it, so the time between
  // two keys is the server's and not this process's (which a loaded machine may not run for a
  // second).
  void key(unsigned keycode, bool down, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    XTestFakeKeyEvent(display_, keycode, down, static_cast<unsigned long>(delay.count()));
    XSync(display_, False);
  }
  void shortcut(bool down) {
    if (down) {
      key(kCtrlL, true);
      key(kAltL, true);
      key(kD, true);
    } else {
      key(kD, false);
      key(kAltL, false);
      key(kCtrlL, false);
    }
  }
  // The shortcut held for `held` as the server times it: the keys go down at once and the first
  // one comes up `held` later, whenever this process runs again.
  void hold_shortcut_for(std::chrono::milliseconds held) {
    XTestFakeKeyEvent(display_, kCtrlL, True, 0);
    XTestFakeKeyEvent(display_, kAltL, True, 0);
    XTestFakeKeyEvent(display_, kD, True, 0);
    XTestFakeKeyEvent(display_, kD, False, static_cast<unsigned long>(held.count()));
    XTestFakeKeyEvent(display_, kAltL, False, 0);
    XTestFakeKeyEvent(display_, kCtrlL, False, 0);
    XSync(display_, False);
  }
  void tap(unsigned keycode) {
    key(keycode, true);
    key(keycode, false);
  }
  // Whether a grab of `keycode` without modifiers is refused because another client holds it.
  bool held_by_someone_else(unsigned keycode) {
    g_x_error = 0;
    XGrabKey(display_, static_cast<int>(keycode), 0, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    const bool refused = g_x_error == BadAccess;
    if (!refused) XUngrabKey(display_, static_cast<int>(keycode), 0, DefaultRootWindow(display_));
    XSync(display_, False);
    return refused;
  }

 private:
  Display* display_;
};

void write_settings(const fs::path& data_dir, const std::string& implementation, bool push_to_talk) {
  const nlohmann::json settings = {
      {"settings",
       {{"transcription_mode", "local"},
        {"transcription_mode_onboarding_complete", true},
        {"selected_model", "scripted-whisper"},
        {"keyboard_implementation", implementation},
        {"push_to_talk", push_to_talk},
        {"ai_polish_enabled", false},
        {"on_device_polish_enabled", false},
        {"post_process_enabled", false},
        {"paste_method", "ctrl_v"},
        {"clipboard_handling", "dont_modify"},
        {"append_trailing_space", true},
        {"audio_feedback", false},
        {"log_level", "debug"},
        {"bindings",
         {{"transcribe",
           {{"id", "transcribe"},
            {"name", "Transcribe"},
            {"description", ""},
            {"default_binding", "fn"},
            {"current_binding", "ctrl+alt+d"}}},
          // Quick Ask's default (ctrl+option) would fire on the way to ctrl+alt+d.
          {"quick_ask",
           {{"id", "quick_ask"},
            {"name", "Quick Ask"},
            {"description", ""},
            {"default_binding", "ctrl+option"},
            {"current_binding", ""}}}}}}}};
  write_file(data_dir / "settings_store.json", settings.dump(2));
}

// The real speech sample (about 11 s) as 16 kHz mono 16-bit samples.
std::vector<std::int16_t> speech() {
  const Audio audio = read_audio(jfk_wav_path());
  return to_s16(audio.samples);
}

std::string phase_of(const OrvaloInstance& app) {
  auto state = nlohmann::json::parse(read_file(app.data_dir() / "runtime-state.json"), nullptr, false);
  if (!state.is_object() || !state.contains("phase") || !state["phase"].is_string()) return "";
  return state["phase"].get<std::string>();
}

std::string clipboard() {
  auto r = run_process({"/usr/bin/xclip", "-selection", "clipboard", "-o"}, {.timeout = 5s});
  return r.exit_code == 0 ? r.out : "";
}

// xclip stays behind as the clipboard's owner; its output goes nowhere so we need not wait for it.
bool set_clipboard(const std::string& text) {
  ProcessOptions options;
  options.stdin_data = text;
  options.timeout = 5s;
  auto r = run_process({"/bin/sh", "-c", "xclip -selection clipboard -i >/dev/null 2>&1"}, options);
  return r.exit_code == 0 && eventually([&] { return clipboard() == text; }, 5s);
}

// The entry's text from the last "entry: " line the program printed ("" before any).
std::string entry_text(const TextFieldsApp& fields) {
  std::istringstream lines(fields.output());
  std::string line, last;
  while (std::getline(lines, line))
    if (line.starts_with("entry: ")) last = line.substr(7);
  return last;
}

std::size_t key_lines(const TextFieldsApp& fields, const std::string& name) {
  return count_of(fields.output() + "\n", "\nkey: " + name + "\n") +
         (fields.output().starts_with("key: " + name + "\n") ? 1 : 0);
}

// The text lower-cased with its punctuation dropped.
std::string words_of(std::string text) {
  std::string out;
  for (char c : text)
    if (!std::ispunct(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class World {
 public:
  World() : fifo_(pulse_.add_pipe_source("pmic", "PipeMic", 16000, 1)) {
    pulse_.pactl({"set-default-source", "pmic"});
  }
  TempEnv env;  // first: the daemon below lands in its runtime folder
  const fs::path& fifo() const { return fifo_; }
  fs::path record() const { return env.root() / "record.txt"; }

 private:
  PulseDaemon pulse_;
  fs::path fifo_;
};

OrvaloInstance::Options desktop_options(const fs::path& record) {
  return {.env = {{"ORVALO_SHELL", std::nullopt},
                  {"ORVALO_TEST_HOOKS", "1"},
                  {"ORVALO_HEADLESS_RECORD", record.string()},
                  {"ORVALO_SIGNAL_CONTROL", std::nullopt},
                  {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                  {"ORVALO_WEBVIEW_CONSOLE", "1"}},
          .args = {}};
}

// Calls `command` as the page would and waits for its answer in the record.
::testing::AssertionResult invoke(const OrvaloInstance& app, const fs::path& record, const std::string& command) {
  const std::string answer = "test-hook " + command + " ok null\n";
  const auto before = count_of(read_file(record), answer);
  auto r = app.second_launch({"orvalo://test-hook/invoke/" + command});
  if (r.exit_code != 0) return ::testing::AssertionFailure() << command << ": " << r.err;
  if (!eventually([&] { return count_of(read_file(record), answer) > before; }))
    return ::testing::AssertionFailure() << command << " gave no answer:\n" << read_file(record) << app.log();
  return ::testing::AssertionSuccess();
}

// Starts the instance and, as the page would once loaded, sets up key synthesis and the shortcuts.
::testing::AssertionResult launch(OrvaloInstance& app, const fs::path& record) {
  if (!app.start()) return ::testing::AssertionFailure() << "fork failed";
  if (!app.wait_until_ready(60s)) return ::testing::AssertionFailure() << app.output() << app.log();
  if (!eventually([&] { return app.output().find("[ui] page loaded") != std::string::npos; }, 60s))
    return ::testing::AssertionFailure() << "the page never loaded\n" << app.output() << app.log();
  if (auto r = invoke(app, record, "initialize_input_synthesis"); !r) return r;
  return invoke(app, record, "initialize_shortcuts");
}

// Gives the text-fields window the focus again (the application's own window came up since) and
// waits until it is the active window. A start that shows the main window raises it once more a
// moment later, which would take the focus back: that raise is waited for first.
::testing::AssertionResult focus_fields(const OrvaloInstance& app, TextFieldsApp& fields) {
  if (!eventually([&] { return app.log_count("startup: main window brought to the front after the start") >= 1; }, 60s))
    return ::testing::AssertionFailure() << "the start never raised the main window\n" << app.log();
  if (!fields.command("focus entry")) return ::testing::AssertionFailure() << "focus: " << fields.output();
  const bool active = eventually(
      [&] {
        auto r = run_process({"/usr/bin/xdotool", "getactivewindow", "getwindowpid"}, {.timeout = 5s});
        if (r.exit_code == 0 && r.out == std::to_string(fields.pid()) + "\n") return true;
        run_process({"/usr/bin/xdotool", "search", "--pid", std::to_string(fields.pid()), "--name",
                     TextFieldsApp::kTitle, "windowactivate"},
                    {.timeout = 5s});
        return false;
      },
      20s);
  if (!active) return ::testing::AssertionFailure() << "the text-fields window never became active";
  return ::testing::AssertionSuccess();
}

// A start as a new user's: no test hooks, no recorded shell, no signal control; `more` on top.
OrvaloInstance::Options plain_start(std::map<std::string, std::optional<std::string>> more = {}) {
  OrvaloInstance::Options options{.env = {{"ORVALO_SHELL", std::nullopt},
                                          {"ORVALO_TEST_HOOKS", std::nullopt},
                                          {"ORVALO_HEADLESS_RECORD", std::nullopt},
                                          {"ORVALO_SIGNAL_CONTROL", std::nullopt},
                                          {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                          {"ORVALO_WEBVIEW_CONSOLE", "1"}},
                                  .args = {}};
  for (auto& [name, value] : more) options.env[name] = value;
  return options;
}

// The scripted model under the name of a downloaded Whisper Small, and no settings file.
void stage_downloaded_model(const OrvaloInstance& app) {
  fs::create_directories(app.data_dir() / "models");
  fs::copy_file(scripted_whisper_model_path(), app.data_dir() / "models" / "ggml-small.bin");
}

// Holds the default dictation shortcut (Alt and Super, held as fn is on a Mac) while the speech
// sample plays into the pipe microphone, lets go, and waits until the entry's text has changed.
::testing::AssertionResult dictate_with_the_default_shortcut(const OrvaloInstance& app, World& world,
                                                             Keyboard& keyboard, const TextFieldsApp& fields) {
  const std::string before = entry_text(fields);
  keyboard.key(kAltL, true);
  keyboard.key(kSuperL, true);
  if (!eventually([&] { return phase_of(app) == "recording"; }))
    return ::testing::AssertionFailure() << "no recording started\n" << app.log();
  {
    FifoFeeder microphone(world.fifo(), speech(), 16000, 1);
    microphone.wait();
  }
  keyboard.key(kSuperL, false);
  keyboard.key(kAltL, false);
  if (!eventually([&] { return entry_text(fields) != before; }, 120s))
    return ::testing::AssertionFailure() << "the entry never changed\n" << fields.output() << app.log();
  return ::testing::AssertionSuccess();
}

struct Row {
  std::string kind, transcription_text, post_processed_text, app_name;
  std::int64_t id = 0;
};

std::vector<Row> history_rows(const fs::path& data_dir) {
  std::vector<Row> rows;
  auto path = find_history_database(data_dir);
  if (!path) return rows;
  auto db = managers::history::open_connection(*path);
  if (!db) return rows;
  auto n = db->query_value<std::int64_t>("SELECT COUNT(*) FROM transcription_history");
  if (!n) return rows;
  for (std::int64_t i = 0; i < *n; ++i) {
    Row row;
    const char* order = " FROM transcription_history ORDER BY id LIMIT 1 OFFSET ?1";
    row.id = db->query_value<std::int64_t>(std::string("SELECT id") + order, i).value_or(0);
    row.kind = db->query_value<std::string>(std::string("SELECT kind") + order, i).value_or("");
    row.transcription_text = db->query_value<std::string>(std::string("SELECT transcription_text") + order, i).value_or("");
    row.post_processed_text =
        db->query_value<std::string>(std::string("SELECT COALESCE(post_processed_text, '')") + order, i).value_or("");
    row.app_name = db->query_value<std::string>(std::string("SELECT COALESCE(app_name, '')") + order, i).value_or("");
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::int64_t> last_local_dictation(const fs::path& data_dir) {
  auto path = find_history_database(data_dir);
  if (!path) return std::nullopt;
  auto db = managers::history::open_connection(*path);
  if (!db) return std::nullopt;
  auto id = db->query_value<std::int64_t>("SELECT history_id FROM last_local_dictation WHERE slot = 1");
  if (!id) return std::nullopt;
  return *id;
}

// The position of the first `needle` in `text` at or after `from` (npos when absent).
std::size_t after(const std::string& text, const std::string& needle, std::size_t from) {
  return from == std::string::npos ? std::string::npos : text.find(needle, from);
}

TEST(DictationDesktopE2e, AHeldShortcutBecomesPastedTextAndAHistoryRow) {
  if (!in_desktop_session())
    return run_in_desktop_session("DictationDesktopE2e.AHeldShortcutBecomesPastedTextAndAHistoryRow", 300s);
  DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  World world;
  const fs::path record = world.record();

  auto instance = std::make_unique<OrvaloInstance>(world.env, desktop_options(record));
  OrvaloInstance& app = *instance;
  fs::create_directories(app.data_dir() / "models");
  fs::copy_file(scripted_whisper_model_path(), app.data_dir() / "models" / "scripted-whisper.bin");
  write_settings(app.data_dir(), "nimbo_keys", true);
  ASSERT_TRUE(launch(app, record));
  // The program comes up after the application's own window, so it is the active one.
  TextFieldsApp fields;
  ASSERT_TRUE(fields.start()) << fields.output();
  ASSERT_TRUE(fields.command(std::string("set entry ") + kPrefill)) << fields.output();
  ASSERT_TRUE(focus_fields(app, fields)) << app.log();
  ASSERT_EQ(entry_text(fields), kPrefill) << fields.output();

  Keyboard keyboard(desktop.display());
  ASSERT_TRUE(keyboard.ok());
  ASSERT_TRUE(set_clipboard("previous clipboard"));

  // Run A, own hook and push-to-talk: hold the shortcut while the sample plays, then let go.
  keyboard.shortcut(true);
  ASSERT_TRUE(eventually([&] { return phase_of(app) == "recording"; })) << app.log();
  auto microphone = std::make_unique<FifoFeeder>(world.fifo(), speech(), 16000, 1);
  microphone->wait();
  keyboard.shortcut(false);

  ASSERT_TRUE(eventually([&] { return entry_text(fields) != kPrefill; }, 120s))
      << "the entry never changed\n" << fields.output() << app.log();
  const std::string entry = entry_text(fields);
  ASSERT_TRUE(eventually([&] { return phase_of(app) == "idle"; })) << app.log();
  EXPECT_TRUE(eventually([&] { return clipboard() == "previous clipboard"; }, 10s))
      << "clipboard: " << clipboard() << "\n" << app.log();

  // The row: one dictation with the engine's sentence, the program's window class, and the
  // pointer to the last local dictation.
  const auto rows = history_rows(app.data_dir());
  ASSERT_EQ(rows.size(), 1u) << app.log();
  const Row& row = rows[0];
  EXPECT_EQ(row.kind, "dictation");
  EXPECT_EQ(row.transcription_text, kScriptedWhisperSentence) << app.log();
  EXPECT_EQ(row.app_name, TextFieldsApp::kWmClass);
  EXPECT_EQ(last_local_dictation(app.data_dir()), row.id);

  // The paste: the prefill, the row's text (with the space the fit adds after "Dear team,"), one
  // trailing space; the words are the engine's.
  EXPECT_EQ(entry, kPrefill + row.post_processed_text + " ") << fields.output();
  EXPECT_TRUE(row.post_processed_text.starts_with(" ") && !row.post_processed_text.starts_with("  "))
      << "'" << row.post_processed_text << "'\n" << app.log();
  EXPECT_EQ(words_of(row.post_processed_text), " " + std::string(kScriptedWhisperSentence)) << row.post_processed_text;

  // The log: overlay states in order and the hide, start and stop, commit before the paste.
  const std::string log = app.log();
  const auto recording = log.find("overlay: show state=recording");
  const auto analyzing = after(log, "overlay: show state=analyzing", recording);
  const auto transcribing = after(log, "overlay: show state=transcribing", analyzing);
  const auto hidden = after(log, "overlay: hide requested", transcribing);
  EXPECT_NE(hidden, std::string::npos) << log;
  EXPECT_EQ(count_of(log, "TranscribeAction::start completed in"), 1u) << log;
  EXPECT_EQ(count_of(log, "TranscribeAction::stop called for binding: transcribe"), 1u) << log;
  const auto committed = log.find("Dictation result committed before paste");
  const auto pasted = after(log, "Text pasted successfully in", committed);
  EXPECT_NE(pasted, std::string::npos) << log;
  EXPECT_EQ(count_of(log, "pipeline busy"), 0u) << log;
  // Over 10 s: the recovery file was written at intake and went with the commit.
  const auto saved = log.find("Recovery WAV saved:");
  EXPECT_NE(after(log, "Recovery WAV cleared", saved), std::string::npos) << log;
  EXPECT_LT(saved, committed) << log;
  EXPECT_FALSE(find_file(app.data_dir(), "last-recording.wav")) << log;

  // A 0.2 s press is too short: no row, the entry as it was.
  const std::string skip = "Skipping transcription: capture=";
  const std::size_t entry_lines = count_of(fields.output(), "entry: ");
  keyboard.hold_shortcut_for(200ms);
  ASSERT_TRUE(eventually([&] { return app.log_count("TranscribeAction::start completed in") == 2; })) << app.log();
  ASSERT_TRUE(eventually([&] { return app.log_count(skip) == 1; })) << app.log();
  ASSERT_TRUE(eventually([&] { return phase_of(app) == "idle"; })) << app.log();
  EXPECT_EQ(history_rows(app.data_dir()).size(), 1u) << app.log();
  EXPECT_EQ(count_of(fields.output(), "entry: "), entry_lines) << fields.output();
  EXPECT_EQ(entry_text(fields), entry);

  // Escape while nothing records is the program's, once the stop's task has given the cancel
  // binding back (the stop does not wait for it).
  ASSERT_TRUE(eventually([&] { return !keyboard.held_by_someone_else(kEscape); })) << app.log();
  const auto escapes = key_lines(fields, "Escape");
  keyboard.tap(kEscape);
  EXPECT_TRUE(eventually([&] { return key_lines(fields, "Escape") == escapes + 1; }, 10s)) << fields.output();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();

  // Run B: the shell's grab backend and toggle presses, in a new instance on the same data. The
  // first instance's log and output are put aside so the checks below read the new one's only.
  const fs::path first_log = app.data_dir() / "logs" / "orvalo.log";
  const fs::path first_output = app.output_file();
  instance.reset();
  fs::rename(first_log, first_log.parent_path() / "orvalo.first.log");
  fs::rename(first_output, first_output.string() + ".first");
  instance = std::make_unique<OrvaloInstance>(world.env, desktop_options(record));
  OrvaloInstance& again = *instance;
  write_settings(again.data_dir(), "shell", false);
  ASSERT_TRUE(launch(again, record));
  ASSERT_TRUE(focus_fields(again, fields)) << again.log();
  const auto started = [&](std::size_t n) {
    return eventually([&] { return again.log_count("TranscribeAction::start completed in") == n; });
  };
  const auto toggle = [&] {
    keyboard.shortcut(true);
    keyboard.shortcut(false);
  };

  // A toggle press records; Escape is the cancel binding's now and never reaches the program.
  const auto escapes_before_cancel = key_lines(fields, "Escape");
  const auto entry_lines_before_cancel = count_of(fields.output(), "entry: ");
  toggle();
  ASSERT_TRUE(started(1)) << again.log();
  ASSERT_TRUE(eventually([&] { return phase_of(again) == "recording"; })) << again.log();
  ASSERT_TRUE(eventually([&] { return keyboard.held_by_someone_else(kEscape); })) << again.log();
  keyboard.tap(kEscape);
  ASSERT_TRUE(eventually([&] {
    return again.log_count("Operation cancellation completed - returned to idle state") == 1;
  })) << again.log();
  ASSERT_TRUE(eventually([&] { return phase_of(again) == "idle"; })) << again.log();
  // Once idle and the cancel binding given back, Escape is the program's again: the first Escape
  // line after the cancel is this one.
  ASSERT_TRUE(eventually([&] { return !keyboard.held_by_someone_else(kEscape); })) << again.log();
  keyboard.tap(kEscape);
  ASSERT_TRUE(eventually([&] { return key_lines(fields, "Escape") > escapes_before_cancel; }, 10s)) << fields.output();
  EXPECT_EQ(key_lines(fields, "Escape"), escapes_before_cancel + 1) << fields.output();
  EXPECT_EQ(history_rows(again.data_dir()).size(), 1u) << again.log();
  EXPECT_EQ(again.log_count("Text pasted successfully in"), 0u) << again.log();
  EXPECT_EQ(count_of(fields.output(), "entry: "), entry_lines_before_cancel) << fields.output();
  EXPECT_EQ(entry_text(fields), entry);

  // A toggle press, the sample, a second press: one more row, its text pasted after the first.
  // (The clipboard went with the first instance, its last owner.)
  ASSERT_TRUE(set_clipboard("previous clipboard"));
  toggle();
  ASSERT_TRUE(started(2)) << again.log();
  ASSERT_TRUE(eventually([&] { return phase_of(again) == "recording"; })) << again.log();
  microphone.reset();  // one writer on the pipe at a time
  microphone = std::make_unique<FifoFeeder>(world.fifo(), speech(), 16000, 1);
  microphone->wait();
  toggle();
  ASSERT_TRUE(eventually([&] { return entry_text(fields) != entry; }, 120s))
      << "the entry never changed\n" << fields.output() << again.log();
  ASSERT_TRUE(eventually([&] { return phase_of(again) == "idle"; })) << again.log();
  EXPECT_EQ(again.log_count("TranscribeAction::stop called for binding: transcribe"), 1u) << again.log();
  EXPECT_EQ(again.log_count("Dictation result committed before paste"), 1u) << again.log();
  EXPECT_EQ(again.log_count("pipeline busy"), 0u) << again.log();
  const auto both = history_rows(again.data_dir());
  ASSERT_EQ(both.size(), 2u) << again.log();
  const Row& second = both[1];
  EXPECT_EQ(second.kind, "dictation");
  EXPECT_EQ(second.transcription_text, kScriptedWhisperSentence) << again.log();
  EXPECT_EQ(second.app_name, TextFieldsApp::kWmClass);
  EXPECT_EQ(last_local_dictation(again.data_dir()), second.id);
  // After the first paste's trailing space the fit adds none.
  EXPECT_EQ(entry_text(fields), entry + second.post_processed_text + " ") << fields.output();
  EXPECT_EQ(words_of(second.post_processed_text), std::string(kScriptedWhisperSentence)) << second.post_processed_text;
  EXPECT_TRUE(eventually([&] { return clipboard() == "previous clipboard"; }, 10s)) << "clipboard: " << clipboard();
  EXPECT_EQ(again.log_count("PANIC"), 0u) << again.log();
}

// A machine without a microphone: the sound server's only source is the monitor of the speakers,
// and the server made it the default. A held shortcut records what the speakers play (the speech
// sample, played by paplay) and pastes the engine's sentence, twice.
TEST(DictationDesktopE2e, ADefaultSourceThatIsAMonitorDictates) {
  if (!in_desktop_session())
    return run_in_desktop_session("DictationDesktopE2e.ADefaultSourceThatIsAMonitorDictates", 300s);
  DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  TempEnv env;  // first: the daemon lands in its runtime folder
  PulseDaemon pulse;
  pulse.load_module("module-null-sink sink_name=spk sink_properties=device.description=Speakers");
  ASSERT_EQ(pulse.pactl({"get-default-source"}).out, "spk.monitor\n");
  const fs::path record = env.root() / "record.txt";

  OrvaloInstance app(env, desktop_options(record));
  fs::create_directories(app.data_dir() / "models");
  fs::copy_file(scripted_whisper_model_path(), app.data_dir() / "models" / "scripted-whisper.bin");
  write_settings(app.data_dir(), "nimbo_keys", true);
  ASSERT_TRUE(launch(app, record));
  TextFieldsApp fields;
  ASSERT_TRUE(fields.start()) << fields.output();
  ASSERT_TRUE(fields.command(std::string("set entry ") + kPrefill)) << fields.output();
  ASSERT_TRUE(focus_fields(app, fields)) << app.log();
  Keyboard keyboard(desktop.display());
  ASSERT_TRUE(keyboard.ok());

  std::string entry = kPrefill;
  for (std::size_t dictation = 1; dictation <= 2; ++dictation) {
    SCOPED_TRACE(dictation);
    keyboard.shortcut(true);
    ASSERT_TRUE(eventually([&] { return phase_of(app) == "recording"; })) << app.log();
    const auto played = run_process({"/usr/bin/paplay", "--device=spk", jfk_wav_path().string()}, {.timeout = 60s});
    keyboard.shortcut(false);
    ASSERT_EQ(played.exit_code, 0) << played.err;
    ASSERT_TRUE(eventually([&] { return entry_text(fields) != entry; }, 120s))
        << "the entry never changed\n" << fields.output() << app.log();
    ASSERT_TRUE(eventually([&] { return phase_of(app) == "idle"; })) << app.log();
    const auto rows = history_rows(app.data_dir());
    ASSERT_EQ(rows.size(), dictation) << app.log();
    EXPECT_EQ(rows.back().transcription_text, kScriptedWhisperSentence) << app.log();
    EXPECT_EQ(words_of(rows.back().post_processed_text), (dictation == 1 ? " " : "") + std::string(kScriptedWhisperSentence))
        << rows.back().post_processed_text;
    EXPECT_EQ(entry_text(fields), entry + rows.back().post_processed_text + " ") << fields.output();
    entry = entry_text(fields);
  }
  EXPECT_GE(app.log_count("Microphone opened: Monitor of Speakers (setting: system default)"), 1u) << app.log();
  EXPECT_EQ(app.log_count("Audio worker:"), 0u) << app.log();
  EXPECT_EQ(app.log_count("Recorder not available"), 0u) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

// As a new user starts it: no settings file, no test hooks, no recorded shell. A downloaded
// Whisper Small (the scripted model under that file name) is in the models folder and the
// microphone is the pipe. The page calls the start-up commands itself; holding the default
// dictation shortcut (Alt and Super) while the sample plays pastes the sentence into the entry,
// the clipboard gets its text back and the history has the row.
TEST(DictationDesktopE2e, APlainStartDictatesWithTheDefaultShortcut) {
  if (!in_desktop_session())
    return run_in_desktop_session("DictationDesktopE2e.APlainStartDictatesWithTheDefaultShortcut", 300s);
  DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  World world;
  OrvaloInstance app(world.env, plain_start());
  stage_downloaded_model(app);
  ASSERT_FALSE(fs::exists(app.data_dir() / "settings_store.json"));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready(60s)) << app.output() << app.log();
  // The page, once loaded, set up key synthesis and the shortcuts.
  ASSERT_TRUE(eventually([&] {
    const auto out = app.output();
    return out.find("[ui] initialize_input_synthesis: ok") != std::string::npos &&
           out.find("[ui] initialize_shortcuts: ok") != std::string::npos;
  }, 60s)) << app.output() << app.log();
  EXPECT_EQ(app.log_count("Shortcuts initialized successfully"), 1u) << app.log();

  TextFieldsApp fields;
  ASSERT_TRUE(fields.start()) << fields.output();
  ASSERT_TRUE(fields.command(std::string("set entry ") + kPrefill)) << fields.output();
  ASSERT_TRUE(focus_fields(app, fields)) << app.log();
  Keyboard keyboard(desktop.display());
  ASSERT_TRUE(keyboard.ok());
  ASSERT_TRUE(set_clipboard("previous clipboard"));

  ASSERT_TRUE(dictate_with_the_default_shortcut(app, world, keyboard, fields));
  ASSERT_TRUE(eventually([&] { return phase_of(app) == "idle"; })) << app.log();
  EXPECT_TRUE(eventually([&] { return clipboard() == "previous clipboard"; }, 10s))
      << "clipboard: " << clipboard() << "\n" << app.log();
  const auto rows = history_rows(app.data_dir());
  ASSERT_EQ(rows.size(), 1u) << app.log();
  EXPECT_EQ(rows[0].kind, "dictation");
  EXPECT_EQ(rows[0].transcription_text, kScriptedWhisperSentence) << app.log();
  EXPECT_EQ(words_of(rows[0].post_processed_text), " " + std::string(kScriptedWhisperSentence))
      << rows[0].post_processed_text;
  EXPECT_EQ(entry_text(fields), kPrefill + rows[0].post_processed_text + " ") << fields.output();
  EXPECT_EQ(app.log_count("Input synthesiser is not initialised"), 0u) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

// The application stays answering while the web engine collects its garbage. The engine is made to
// collect continuously and to log each collection (its own JSC_collectContinuously and JSC_logGC
// switches), so what a normal run meets after a couple of minutes happens at once and many times:
// with a handler of ours on the engine's thread-stopping signal, the first collection left a thread
// stopped for good and the main loop waiting on it (no second launch, no dictation, no quit).
TEST(DictationDesktopE2e, APlainStartKeepsAnsweringWhileTheWebEngineCollects) {
  if (!in_desktop_session())
    return run_in_desktop_session("DictationDesktopE2e.APlainStartKeepsAnsweringWhileTheWebEngineCollects", 400s);
  DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  World world;
  OrvaloInstance app(world.env, plain_start({{"JSC_SIGNAL_FOR_GC", std::nullopt},
                                             {"JSC_collectContinuously", "true"},
                                             {"JSC_logGC", "true"}}));
  stage_downloaded_model(app);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready(90s)) << app.output() << app.log();
  ASSERT_TRUE(eventually([&] { return app.output().find("[ui] initialize_shortcuts: ok") != std::string::npos; }, 90s))
      << app.output() << app.log();
  // The engine's collections, as it logs them (both the application's and the page's process).
  const auto collections = [&] { return count_of(app.output(), "[GC<"); };
  // The engine took its thread-stopping signal where the application moved it, and none of its
  // processes (the application's, the page's) complained of the environment on standard error.
  EXPECT_TRUE(catches_signal(app.pid(), shell::default_webkit_gc_signal())) << read_file("/proc/" + std::to_string(app.pid()) + "/status");
  EXPECT_EQ(count_of(app.output(), "invalid option"), 0u) << app.output().substr(0, 4000);

  // A second launch is answered on the main thread (it opens the main window) between collections.
  for (int round = 0; round < 3; ++round) {
    const auto before = collections();
    ASSERT_TRUE(eventually([&] { return collections() >= before + 20; }, 60s))
        << "the engine logged no collections\n" << app.output().substr(0, 4000);
    const auto opened = app.log_count("Opening main window:");
    auto r = app.second_launch({});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(eventually([&] { return app.log_count("Opening main window:") > opened; }, 20s))
        << "second launch " << round << " was not answered\n" << app.log();
  }

  // A dictation with the default shortcut.
  TextFieldsApp fields;
  ASSERT_TRUE(fields.start()) << fields.output();
  ASSERT_TRUE(fields.command(std::string("set entry ") + kPrefill)) << fields.output();
  ASSERT_TRUE(focus_fields(app, fields)) << app.log();
  Keyboard keyboard(desktop.display());
  ASSERT_TRUE(keyboard.ok());
  ASSERT_TRUE(dictate_with_the_default_shortcut(app, world, keyboard, fields));
  const auto rows = history_rows(app.data_dir());
  ASSERT_EQ(rows.size(), 1u) << app.log();
  EXPECT_EQ(rows[0].transcription_text, kScriptedWhisperSentence) << app.log();
  EXPECT_EQ(entry_text(fields), kPrefill + rows[0].post_processed_text + " ") << fields.output();
  ASSERT_TRUE(eventually([&] { return phase_of(app) == "idle"; })) << app.log();

  // One quit request ends it through the exit clean-up, which removes the runtime state.
  const auto before_quit = collections();
  ASSERT_TRUE(eventually([&] { return collections() >= before_quit + 20; }, 60s)) << app.output().substr(0, 4000);
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  ASSERT_TRUE(app.wait_for_exit(30s)) << "still running 30 s after one SIGTERM\n" << app.log();
  EXPECT_EQ(app.exit_status(), 0) << app.log();
  EXPECT_EQ(app.log_count("Received SIGTERM: quitting"), 1u) << app.log();
  EXPECT_FALSE(fs::exists(app.data_dir() / "runtime-state.json")) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

// With the default settings Quick Ask (default chord ctrl+option) is off: the experimental and
// the agent switches are both off. The chord is left to the desktop, so Ctrl+Alt+T (a terminal
// on most desktops) starts nothing here.
TEST(DictationDesktopE2e, APlainStartLeavesCtrlAltChordsToTheDesktop) {
  if (!in_desktop_session())
    return run_in_desktop_session("DictationDesktopE2e.APlainStartLeavesCtrlAltChordsToTheDesktop", 300s);
  DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  World world;
  OrvaloInstance app(world.env, plain_start());
  stage_downloaded_model(app);
  ASSERT_FALSE(fs::exists(app.data_dir() / "settings_store.json"));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready(60s)) << app.output() << app.log();
  ASSERT_TRUE(eventually([&] { return app.output().find("[ui] initialize_shortcuts: ok") != std::string::npos; }, 60s))
      << app.output() << app.log();
  // The start-up registration is over once the command has answered.
  EXPECT_EQ(app.log_count("Registered nimbo-keys shortcut: quick_ask"), 0u) << app.log();
  EXPECT_EQ(app.log_count("Registered nimbo-keys shortcut: transcribe"), 1u) << app.log();
  ASSERT_TRUE(eventually([&] { return phase_of(app) == "idle"; })) << app.log();

  Keyboard keyboard(desktop.display());
  ASSERT_TRUE(keyboard.ok());
  constexpr unsigned kT = 28;
  keyboard.key(kCtrlL, true);
  keyboard.key(kAltL, true);
  keyboard.key(kT, true);
  keyboard.key(kT, false);
  keyboard.key(kAltL, false);
  keyboard.key(kCtrlL, false);
  // The default dictation shortcut afterwards: the hook and the coordinator take events in order,
  // so once this recording has started, whatever Ctrl+Alt+T set off has been handled before it.
  keyboard.key(kAltL, true);
  keyboard.key(kSuperL, true);
  ASSERT_TRUE(eventually([&] { return phase_of(app) == "recording"; })) << app.log();
  EXPECT_EQ(app.log_count("Coordinator received Input quick_ask"), 0u) << app.log();
  EXPECT_EQ(app.log_count("binding=quick_ask"), 0u) << app.log();
  EXPECT_EQ(app.log_count("Coordinator received Input transcribe"), 1u) << app.log();
  {
    FifoFeeder microphone(world.fifo(), std::vector<std::int16_t>(16000, 0), 16000, 1);
    microphone.wait();
  }
  keyboard.key(kSuperL, false);
  keyboard.key(kAltL, false);
  EXPECT_TRUE(eventually([&] { return phase_of(app) == "idle"; }, 120s)) << app.log();
  EXPECT_EQ(app.log_count("Coordinator received Input quick_ask"), 0u) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

}  // namespace
}  // namespace orvalo::testing
