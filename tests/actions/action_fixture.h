// A headless application with the real audio recording manager on the fake audio layer, a
// transcription manager on a fake catalogue and loader, a history manager, the shared slots and
// flags, and an actions::Environment whose members record what they were asked ("tray Recording",
// "overlay recording", "error overlay.microphoneUnavailable", "hide mic_error_overlay_timeout",
// "preload", "ticket", "register cancel", ...). The settings are a plain record the test changes.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "actions/action_environment.h"
#include "actions/shortcut_actions.h"
#include "agent_cli/cancel.h"
#include "cancel/cancel.h"
#include "managers/audio_fixture.h"
#include "managers/history/manager.h"
#include "managers/transcription_fakes.h"
#include "overlay/overlay.h"
#include "quick_ask/session.h"
#include "quick_ask/turn.h"
#include "shell/app.h"
#include "support/fake_clock.h"
#include "support/manual_sleeper.h"
#include "text_output/text_output.h"
#include "tts/playback_state.h"

namespace orvalo::testing {

// Actions under test reach the outside through the installed Environment, whose members mostly add
// a line to calls; a test triggers an action and then reads those lines with taken() or called().
// A few members also run the real code or change the shared flags, so that follow-up steps behave
// as they would in the application.
class ActionTest : public audio_tests::AudioManagerTest {
 protected:
  ActionTest() {
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    auto built = shell::AppBuilder().options(options).build(shell::Context{});
    EXPECT_TRUE(built);
    app = std::move(*built);
    audio_manager = std::make_shared<managers::audio::AudioRecordingManager>(deps());
    app->manage(audio_manager);
    catalog = std::make_shared<FakeCatalog>(env.root() / "models");
    catalog->add({.id = "small", .name = "Small", .filename = "small.bin", .is_downloaded = true});
    tx::TranscriptionManagerDeps td;
    td.emitter = std::make_shared<ModelStateEmitter>();
    td.catalog = catalog;
    // The manager keeps this callback, which points back at the fixture, and asks it for settings
    // when needed, so a change made through change_settings is seen without rebuilding anything.
    td.settings = [this] { return read_settings(); };
    td.loader = loader.loader();
    td.sleeper = std::make_shared<ManualSleeper>();
    transcription = std::make_shared<tx::TranscriptionManager>(std::move(td));
    app->manage(transcription);
    app->manage(std::make_shared<managers::history::HistoryManager>(env.root() / "history.db",
                                                                    managers::history::HistoryManagerDeps{}));
    app->manage(field_slot);
    app->manage(app_slot);
    app->manage(stop_speaking);
    app->manage(conversation);
    app->manage(history_id);
    app->manage(std::make_shared<shell::AppHandle>(shell::AppHandle{app.get()}));
    // Must match the id of the catalogue entry added above, which is marked as downloaded.
    settings_value.selected_model = "small";
    // Installed last, when the app and the managers it leads to are ready.
    scoped.emplace(fake_environment());
    reset_flags();
  }
  ~ActionTest() override {
    // The fake environment goes first because its closures point at members of this fixture, which
    // are destroyed after this body.
    scoped.reset();
    reset_flags();
  }

  // These flags are globals shared by every test in the process; one left set would change how the
  // next test's actions behave.
  static void reset_flags() {
    overlay::TTS_PLAYING = false;
    overlay::READ_ALOUD_ACTIVE = false;
    overlay::AGENT_PANEL_ACTIVE = false;
    quick_ask::QUICK_ASK_RUNNING = false;
    agent_cli::AGENT_CANCEL_REQUESTED = false;
    text_output::SYNTHETIC_INPUT_ACTIVE = false;
  }

  // Returns a copy, so the caller can go on using it while the test changes the original.
  settings::AppSettings read_settings() {
    std::lock_guard lock(mutex);
    return settings_value;
  }
  // f runs with the mutex held, so it must not call read_settings(), note() or anything else that
  // locks it; the mutex is not recursive.
  template <typename F>
  void change_settings(F f) {
    std::lock_guard lock(mutex);
    f(settings_value);
  }
  void note(std::string what) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(what));
  }
  // Empties the list as it returns it, so each call gives just what was recorded since the last
  // one, in order.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  // Compares the whole line and removes nothing: "overlay recording" is found, "overlay" alone is
  // not.
  bool called(const std::string& what) {
    std::lock_guard lock(mutex);
    return std::find(calls.begin(), calls.end(), what) != calls.end();
  }
  std::vector<actions::DictationTaskInput> tasks_taken() {
    std::lock_guard lock(mutex);
    return std::exchange(tasks, {});
  }

  actions::Environment fake_environment() {
    actions::Environment e;
    e.settings = [this] { return read_settings(); };
    e.set_tray = [this](shell::App&, tray::TrayState s) {
      note(std::string("tray ") + (s == tray::TrayState::Idle        ? "Idle"
                                   : s == tray::TrayState::Recording ? "Recording"
                                                                         : "Processing"));
    };
    e.overlay_show_state = [this](shell::App&, std::string_view s) { note("overlay " + std::string(s)); };
    e.overlay_show_error = [this](shell::App&, std::string_view k) { note("error " + std::string(k)); };
    e.overlay_hide = [this](shell::App&, std::string_view c) { note("hide " + std::string(c)); };
    e.overlay_set_mode = [this](shell::App&, bool on, std::string_view mode, double h) {
      note(fmt::format("mode {} {} {}", mode, on ? "on" : "off", h));
      // Mirrors the mode into the global flag, so code that checks the flag sees reading mode go
      // on and off.
      if (mode == "reading") overlay::READ_ALOUD_ACTIVE = on;
    };
    e.post_overlay_target_app = [this](shell::App&) { note("target app"); };
    e.post_check_pending_correction = [this](shell::App&) { note("correction check"); };
    e.read_text_field_context = [this] { return field; };
    e.detect_frontmost_app = [this] { return frontmost; };
    e.offline = [this] { return offline.load(); };
    e.initiate_model_load = [this](shell::App&) { note("preload"); };
    e.local_server_warm_up = [this](shell::App&) { note("warm up"); };
    e.prefetch_session_ticket = [this](shell::App&) { note("ticket"); };
    e.register_cancel_shortcut = [this](shell::App&) { note("register cancel"); };
    e.unregister_cancel_shortcut = [this](shell::App&) { note("unregister cancel"); };
    // Jobs run on real detached threads, so their lines may appear after the action has returned.
    // Nothing here joins them: a test has to wait for the effect it expects, and let jobs finish
    // before the fixture goes.
    e.start_thread = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    e.sleeper = timer.get();
    e.spawn_dictation_task = [this](shell::App&, actions::DictationTaskInput input) {
      // note() takes and releases the mutex before the guard below locks it again; swapping the
      // two would lock it twice. The input is only stored and not processed until the test picks
      // it up with tasks_taken().
      note("dictation task " + input.binding_id);
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(input));
    };
    // Only the binding is recorded; the input itself is destroyed when this returns.
    e.spawn_quick_ask_task = [this](shell::App&, actions::DictationTaskInput input) {
      note("quick ask task " + input.binding_id);
    };
    e.set_dictation_language = [this](shell::App&, const std::string& code) { note("language " + code); };
    e.read_aloud_start = [this](shell::App&, const std::string& id, const std::string& s) {
      note("read aloud " + id + " " + s);
    };
    e.transform_start = [this](shell::App&, int slot) { note("transform " + std::to_string(slot)); };
    e.close_quick_ask_session = [this](shell::App& a) {
      note("close quick ask");
      quick_ask::close_quick_ask_session(a);
    };
    e.quick_ask_running = [] { return quick_ask::QUICK_ASK_RUNNING.load(); };
    e.run_quick_ask = [this](shell::App& a, managers::coordinator::ProcessingGuard guard, std::string question,
                             std::string binding, std::string hotkey) {
      // The binding is noted before the next line moves it away. The turn itself is the real one.
      note("quick ask turn " + binding);
      quick_ask::run_quick_ask(a, std::move(guard), std::move(question), std::move(binding), std::move(hotkey));
    };
    e.save_recovery = [this](std::span<const float> samples) -> std::expected<std::size_t, std::string> {
      note("save recovery");
      // No file is written, but a size is still reported: 1000 samples give 2044.
      return samples.size() * 2 + 44;
    };
    e.clear_recovery = [this] { note("clear recovery"); };
    // Runs the real cancellation and adds no line of its own; it shows through the other members
    // it calls.
    e.cancel_current_operation = [](shell::App& a) { cancel::cancel_current_operation(a); };
    e.stop_speaking = [this](shell::App&) {
      note("stop speaking");
      // Sets the same object that the app manages, so code that looks it up there sees the
      // request.
      stop_speaking->value = true;
    };
    return e;
  }

  // Needed because actions can record and read settings from job threads while the test thread
  // looks at the results.
  std::mutex mutex;
  std::vector<std::string> calls;             // guarded by mutex
  std::vector<actions::DictationTaskInput> tasks;  // guarded by mutex
  settings::AppSettings settings_value;       // guarded by mutex
  // Unlike the settings, field and frontmost are read without the mutex, so set them before
  // starting an action that reads them. An empty optional stands for nothing found.
  std::optional<text_field_context::TextFieldContext> field = text_field_context::TextFieldContext{"Dear ", "", ""};
  std::optional<frontmost_app::FrontmostApp> frontmost = frontmost_app::FrontmostApp{"gedit", std::nullopt, "Notes", 42};
  // Atomic so that a test can switch it while job threads are running.
  std::atomic<bool> offline{false};
  // The environment holds only a bare pointer to this, so it must outlive scoped. It is separate
  // from the sleeper given to the transcription manager.
  std::shared_ptr<ManualSleeper> timer = std::make_shared<ManualSleeper>();
  FakeLoader loader;
  std::shared_ptr<FakeCatalog> catalog;
  // Declared after the mutex, the settings, the loader and the catalogue, and so destroyed before
  // them; the transcription manager's settings callback still locks that mutex.
  std::unique_ptr<shell::App> app;
  std::shared_ptr<managers::audio::AudioRecordingManager> audio_manager;
  std::shared_ptr<tx::TranscriptionManager> transcription;
  std::shared_ptr<actions::CapturedTextFieldContext> field_slot = std::make_shared<actions::CapturedTextFieldContext>();
  std::shared_ptr<actions::CapturedFrontmostApp> app_slot = std::make_shared<actions::CapturedFrontmostApp>();
  std::shared_ptr<tts::StopSpeaking> stop_speaking = std::make_shared<tts::StopSpeaking>();
  std::shared_ptr<quick_ask::QuickAskConversation> conversation = std::make_shared<quick_ask::QuickAskConversation>();
  std::shared_ptr<quick_ask::QuickAskHistoryId> history_id = std::make_shared<quick_ask::QuickAskHistoryId>();
  // Optional so that the constructor can install it late and the destructor can drop it early.
  std::optional<actions::ScopedEnvironment> scoped;
};

}  // namespace orvalo::testing
