// A Quick Ask turn on the headless shell: the overlay's "main" and "recording_overlay" windows, the
// conversation states, a real history database, recorded tray, overlay and coordinator calls,
// scripted answerers, and a scripted voice whose playing waits until speech is stopped or the
// test lets it end. The turn's own order of steps, its delivery and its speech stream are real.
//
//   TurnRig rig;
//   rig.answer = [](const std::string& q) { return quick_ask::TurnAnswer{Kind::Answer, "Hi."}; };
//   rig.ask("hello");                       // blocks until the turn has ended
//   rig.panel();                            // ["open", "question", "openable", "phase:thinking", ...]
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/action_environment.h"
#include "agent_cli/cancel.h"
#include "core/scoped_replacement.h"
#include "headless_app.h"
#include "logging/log.h"
#include "managers/history/manager.h"
#include "overlay/environment.h"
#include "overlay/overlay.h"
#include "quick_ask/agent_panel.h"
#include "quick_ask/follow_up.h"
#include "quick_ask/open_sessions.h"
#include "quick_ask/session.h"
#include "quick_ask/turn.h"
#include "quick_ask/turn_steps.h"
#include "quick_ask/voice.h"
#include "history/history_fixture.h"
#include "shell/app.h"
#include "shell/headless_backend.h"
#include "support/manual_sleeper.h"
#include "support/temp_env.h"
#include "tts/playback_state.h"
#include "support/wait_deadline.h"

namespace orvalo::quick_ask::testing {

using namespace std::chrono_literals;

class TurnRig {
 public:
  TurnRig() {
    app = headless_app({"main", "recording_overlay"});
    app->manage(stop);
    app->manage(conversation);
    app->manage(history_id);
    app->manage(std::make_shared<shell::AppHandle>(shell::AppHandle{app.get()}));
    std::filesystem::create_directories(env.data_home() / "acct");
    managers::history::HistoryManagerDeps hdeps;
    hdeps.settings = std::make_shared<orvalo::testing::MemorySettings>();
    hdeps.spawn = [](std::function<void()> task) { task(); };
    hdeps.remember_quick_ask_row = [this](std::int64_t id) {
      std::lock_guard lock(history_id->mutex);
      history_id->value = id;
    };
    history = managers::history::HistoryManager::create(env.data_home() / "acct", std::move(hdeps)).value();
    app->manage(history);
    settings_value.transcription_mode = settings::TranscriptionMode::Cloud;
    settings_value.tts_provider = settings::TtsProvider::None;
    settings_value.bindings["quick_ask"].current_binding = "ctrl+alt";

    scoped_env.emplace(actions_environment());
    scoped_overlay.emplace(overlay_environment());
    scoped_steps.emplace(steps());
    scoped_sessions.emplace(session_seams());
    scoped_voice.emplace(voice_seams(), voice());
    reset_flags();
    AGENT_PANEL_SEQ = 0;
    set_pending_quick_ask(std::nullopt);
  }
  ~TurnRig() {
    release_speech();
    overlay_sleeper.interrupt();
    join_threads();
    scoped_voice.reset();
    scoped_sessions.reset();
    scoped_steps.reset();
    scoped_overlay.reset();
    scoped_env.reset();
    reset_flags();
  }

  static void reset_flags() {
    overlay::TTS_PLAYING = false;
    overlay::READ_ALOUD_ACTIVE = false;
    overlay::AGENT_PANEL_ACTIVE = false;
    QUICK_ASK_RUNNING = false;
    agent_cli::AGENT_CANCEL_REQUESTED = false;
  }

  // One turn for `question`; ProcessingFinished is noted as "finished".
  void ask(std::string question) {
    run_quick_ask(*app, managers::coordinator::ProcessingGuard([this] { note("finished"); }), std::move(question),
                  "quick_ask", "ctrl+alt");
  }

  template <typename F>
  void change_settings(F f) {
    std::lock_guard lock(mutex);
    f(settings_value);
  }
  settings::AppSettings read_settings() {
    std::lock_guard lock(mutex);
    return settings_value;
  }
  void note(std::string what) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(what));
    changed.notify_all();
  }
  std::vector<std::string> noted() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::size_t count(const std::string& what) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), what));
  }
  bool wait_noted(const std::string& what, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return std::find(calls.begin(), calls.end(), what) != calls.end(); });
  }

  // The agent-panel messages: their "type" (with ":phase" for phases, ":text" for text).
  std::vector<std::string> panel() {
    std::vector<std::string> out;
    for (const auto& m : panel_messages()) {
      auto type = m.value("type", "");
      if (type == "phase") type += ":" + m.value("phase", "");
      if (type == "text") type += ":" + m.value("text", "");
      out.push_back(type);
    }
    return out;
  }
  std::vector<nlohmann::json> panel_messages() { return events("agent-panel", "recording_overlay"); }
  // The payloads of `event` delivered to window `label`.
  std::vector<nlohmann::json> events(std::string_view event, std::string_view label = "main") {
    app->headless()->flush();
    std::vector<nlohmann::json> out;
    for (const auto& e : app->headless()->events())
      if (e.event == event && e.label == label) out.push_back(nlohmann::json::parse(e.payload_json));
    return out;
  }

  // The rows of the history database: file name and stored conversation.
  std::vector<std::pair<std::string, std::string>> history_rows() {
    std::vector<std::pair<std::string, std::string>> out;
    auto db = history->connect();
    EXPECT_TRUE(db);
    if (!db) return out;
    auto stmt = db->prepare("SELECT file_name, agent_response FROM transcription_history ORDER BY id");
    EXPECT_TRUE(stmt);
    if (!stmt) return out;
    while (true) {
      auto more = stmt->step();
      if (!more || !*more) break;
      out.emplace_back(stmt->get<std::string>(0).value_or(""), stmt->get<std::string>(1).value_or(""));
    }
    return out;
  }

  // Lets every chunk that plays (or will play) end by itself.
  void release_speech() {
    {
      std::lock_guard lock(speech_mutex);
      release_playback = true;
    }
    speech_cv.notify_all();
  }
  // The user's stop: StopSpeaking set, and the chunk that plays hears it.
  void stop_speech() {
    {
      std::lock_guard lock(speech_mutex);
      stop->value = true;
    }
    speech_cv.notify_all();
  }
  bool wait_playing(std::size_t n) {
    std::unique_lock lock(speech_mutex);
    return speech_cv.wait_for(lock, 10s, [&] { return playing.size() >= n; });
  }
  // Until `n` speech turns have ended (spoken out, stopped or failed).
  bool wait_speech_ended(int n) {
    std::unique_lock lock(speech_mutex);
    return speech_cv.wait_for(lock, 10s, [&] { return speech_ends >= n; });
  }
  std::vector<std::string> spoken() {
    std::lock_guard lock(speech_mutex);
    return playing;
  }

  // Joins every thread started so far, also those that the joined ones started.
  void join_threads() {
    for (;;) {
      std::vector<std::thread> all;
      {
        std::lock_guard lock(threads_mutex);
        all.swap(threads);
      }
      if (all.empty()) return;
      const orvalo::testing::WaitDeadline deadline("the turn's threads");
      for (auto& t : all) t.join();
    }
  }

  orvalo::testing::TempEnv env;
  logging::LogCapture log;
  std::unique_ptr<shell::App> app;
  std::shared_ptr<tts::StopSpeaking> stop = std::make_shared<tts::StopSpeaking>();
  std::shared_ptr<QuickAskConversation> conversation = std::make_shared<QuickAskConversation>();
  std::shared_ptr<QuickAskHistoryId> history_id = std::make_shared<QuickAskHistoryId>();
  std::shared_ptr<managers::history::HistoryManager> history;
  orvalo::testing::ManualSleeper sleeper;          // the actions' waits (the error's 1.5 s)
  orvalo::testing::ManualSleeper overlay_sleeper;  // the overlay's hide-later threads

  // The answerers; each notes what it was asked.
  std::function<TurnAnswer(const std::string&)> answer = [](const std::string&) {
    return TurnAnswer{TurnAnswer::Kind::Answer, "It is sunny."};
  };
  std::function<std::expected<std::string, std::string>(const std::string&, const std::string&)> custom =
      [](const std::string&, const std::string& q) -> std::expected<std::string, std::string> { return "ran " + q; };
  std::function<std::expected<void, std::string>(const settings::AppSettings&, const std::string&)> own_window =
      [](const settings::AppSettings&, const std::string&) -> std::expected<void, std::string> { return {}; };
  std::function<bool(std::string_view)> closing = [](std::string_view q) { return q == "thanks, bye"; };
  // The open agent sessions the turn finds (none unless a test sets them; guarded by mutex), and
  // what a send to one of them answers. Each send is noted "send {project}: {text}".
  std::vector<live_agent::LiveSession> live_sessions;
  std::function<live_delivery::LiveSendOutcome(const live_agent::LiveSession&, const std::string&)> send =
      [](const live_agent::LiveSession&, const std::string&) {
        return live_delivery::LiveSendOutcome{live_delivery::LiveSendKind::Sent, {}};
      };
  std::vector<std::vector<ReplyOption>> offered;  // guarded by mutex
  std::vector<std::string> appended;              // guarded by mutex; "question|answer"

 public:  // the rig's members below
  actions::Environment actions_environment() {
    actions::Environment e;
    e.settings = [this] { return read_settings(); };
    e.set_tray = [this](shell::App&, tray::TrayState s) {
      note(std::string("tray ") + (s == tray::TrayState::Idle ? "Idle" : s == tray::TrayState::Recording ? "Recording" : "Processing"));
    };
    e.overlay_show_state = [this](shell::App&, std::string_view s) { note("overlay " + std::string(s)); };
    e.overlay_show_error = [this](shell::App&, std::string_view k) { note("error " + std::string(k)); };
    e.overlay_hide = [this](shell::App&, std::string_view c) { note("hide " + std::string(c)); };
    e.overlay_set_mode = [this](shell::App&, bool on, std::string_view mode, double) {
      note(fmt::format("mode {} {}", mode, on ? "on" : "off"));
    };
    e.register_cancel_shortcut = [this](shell::App&) { note("register cancel"); };
    e.unregister_cancel_shortcut = [this](shell::App&) { note("unregister cancel"); };
    e.sleeper = &sleeper;
    e.stop_speaking = [this](shell::App&) {
      note("stop speaking");
      stop_speech();
    };
    return e;
  }

  overlay::Environment overlay_environment() {
    overlay::Environment e = overlay::default_environment();
    e.settings = [this] { return read_settings(); };
    e.start_thread = [this](std::function<void()> job) {
      std::lock_guard lock(threads_mutex);
      threads.emplace_back(std::move(job));
    };
    e.sleeper = &overlay_sleeper;
    e.is_recording = [](shell::App&) { return false; };
    e.unregister_cancel_shortcut = [](shell::App&) {};
    return e;
  }

  TurnSteps steps() {
    TurnSteps s = default_turn_steps();
    s.apply_pending = [](shell::App&, std::string&, const std::string&, const std::string&) { return PendingOutcome{}; };
    s.set_pending_options = [this](std::vector<ReplyOption> options) {
      std::lock_guard lock(mutex);
      offered.push_back(std::move(options));
    };
    s.is_resume_request = [](std::string_view) { return false; };
    s.is_closing_phrase = [this](shell::App&, std::string_view q) { return closing(q); };
    s.append_turn = [this](shell::App&, const std::string& q, const std::string& a) {
      std::lock_guard lock(mutex);
      appended.push_back(q + "|" + a);
    };
    s.cloud_assistant = [this](shell::App&, const std::string& q) {
      note("assistant " + q);
      return answer(q);
    };
    s.run_custom_command = [this](const std::string& command, const std::string& q) {
      note("custom " + command);
      return custom(command, q);
    };
    s.open_own_window = [this](const settings::AppSettings& settings, const std::string& q) {
      note("own window " + q);
      return own_window(settings, q);
    };
    s.agent_installed = [](std::string_view) { return false; };
    s.auto_start = [this](shell::App&, const std::string& binding, const std::string& hotkey) {
      note("auto start " + binding + " " + hotkey);
    };
    s.notify_cancel = [this](shell::App&) { note("coordinator cancel"); };
    return s;
  }

  OpenSessionSeams session_seams() {
    OpenSessionSeams s;
    s.find_live_sessions = [this](std::int32_t frontmost_pid) {
      note(fmt::format("find sessions {}", frontmost_pid));
      std::lock_guard lock(mutex);
      return live_sessions;
    };
    s.send = [this](shell::App&, const live_agent::LiveSession& session, const std::string& text) {
      note("send " + session.project + ": " + text);
      return send(session, text);
    };
    return s;
  }

  VoiceSeams voice() {
    VoiceSeams s;
    s.take_turn = [this](tts::SpeechTurnOptions options) {
      auto controls = tts::PlaybackControls::fresh();
      controls.stop = stop;
      tts::SpeechTurnDeps deps{.controls = controls};
      deps.hold_media = [] {};
      deps.release_media = [this] {
        {
          std::lock_guard lock(speech_mutex);
          ++speech_ends;
        }
        speech_cv.notify_all();
      };
      return tts::SpeechTurn::take(std::move(deps), options);
    };
    s.synthesize = [this](const std::string& text, const std::string&,
                          bool) -> std::expected<tts::SpeechAudio, std::string> {
      if (speech_fails.load()) return std::unexpected(std::string("Speech request failed: 401"));
      tts::SpeechAudio audio;
      audio.audio.assign(text.begin(), text.end());
      return audio;
    };
    s.play = [this](std::vector<std::uint8_t> audio, const std::optional<std::string>&,
                    const tts::SpeechTurn& turn) -> std::expected<void, std::string> {
      std::unique_lock lock(speech_mutex);
      playing.emplace_back(audio.begin(), audio.end());
      speech_cv.notify_all();
      speech_cv.wait_for(lock, 20s, [&] { return turn.should_stop() || release_playback; });
      return {};
    };
    s.spawn = [this](std::function<void()> body) {
      std::lock_guard lock(threads_mutex);
      threads.emplace_back(std::move(body));
    };
    return s;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;  // guarded by mutex
  settings::AppSettings settings_value;

  std::mutex speech_mutex;
  std::condition_variable speech_cv;
  std::vector<std::string> playing;  // guarded by speech_mutex
  bool release_playback = false;
  int speech_ends = 0;                    // speech turns ended; guarded by speech_mutex
  std::atomic<bool> speech_fails{false};  // every synthesis fails as a refused request would

  std::mutex threads_mutex;
  std::vector<std::thread> threads;

  std::optional<actions::ScopedEnvironment> scoped_env;
  std::optional<overlay::ScopedEnvironment> scoped_overlay;
  std::optional<ScopedTurnSteps> scoped_steps;
  std::optional<ScopedOpenSessionSeams> scoped_sessions;
  std::optional<core::ScopedReplacement<VoiceSeams>> scoped_voice;
};

}  // namespace orvalo::quick_ask::testing
