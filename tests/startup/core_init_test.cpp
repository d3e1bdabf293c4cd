#include "app/core_init.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/setup.h"
#include "app/startup_probe.h"
#include "cloud_auth/endpoints.h"
#include "commands/host_queries.h"
#include "core/paths.h"
#include "core/rfc3339.h"
#include "core/sqlite.h"
#include "logging/log.h"
#include "managers/audio/manager.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/mcp/manager.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/startup_sweeps.h"
#include "managers/model/manager.h"
#include "managers/transcription/manager.h"
#include "next_meeting/next_meeting.h"
#include "overlay/overlay.h"
#include "platform/credential_store_fake.h"
#include "quick_ask/session.h"
#include "settings/settings_store.h"
#include "settings_secrets/secrets.h"
#include "shell/tray_indicator.h"
#include "status/runtime_state.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "tray/tray.h"
#include "tts/playback_state.h"

namespace orvalo::app {
namespace {
namespace fs = std::filesystem;

std::unique_ptr<shell::App> headless_app() {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  options.headless.monitors = {shell::Monitor{"screen", {0, 0}, {1920, 1080}, 1}};
  shell::Context context;
  shell::WindowConfig main;
  main.label = "main";
  main.visible = false;
  context.windows = {main};
  auto app = shell::AppBuilder().options(options).build(context);
  EXPECT_TRUE(app) << (app ? "" : app.error());
  return std::move(*app);
}

struct Fixture {
  testing::TempEnv env;
  fs::path tray_image;
  CoreOptions options;
  Fixture() {
    tray_image = env.root() / "tray.png";
    std::ofstream(tray_image) << "png";
    options.settings = [] { return settings::AppSettings::defaults(); };
    options.tray_image = tray_image;
    options.install_signal_channel = false;
    options.runtime_dir = [this] { return std::optional<fs::path>(env.root() / "no-resources"); };
    clear_startup_steps();
  }
};

TEST(CoreInit, SetupRunsEveryStepInItsOrder) {
  Fixture f;
  auto app = headless_app();
  SetupOptions options{f.options, [] { return false; }};
  setup(*app, cli::CliArgs{}, options);

  std::vector<std::string> expected = {"setup:launch_identity", "setup:accounts", "setup:account_lock",
                                       "setup:account_bootstrap", "setup:speech_cache", "setup:settings",
                                       "setup:deployment",      "setup:coordinator",     "setup:core"};
  expected.insert(expected.end(), std::begin(kCoreSteps), std::end(kCoreSteps));
  for (const char* s : {"setup:voice_warm_up", "setup:meeting_detection", "setup:deep_links", "setup:loopback_listeners",
                        "setup:tray_visibility", "setup:hidden_start", "setup:fit_window", "setup:show_window"})
    expected.emplace_back(s);
  EXPECT_EQ(startup_steps(), expected);

  // Shared states are there, speech words at their initial values.
  auto& state = app->state();
  EXPECT_TRUE(state.contains<managers::audio::AudioRecordingManager>());
  EXPECT_TRUE(state.contains<managers::model::ModelManager>());
  EXPECT_TRUE(state.contains<managers::transcription::TranscriptionManager>());
  EXPECT_TRUE(state.contains<managers::history::HistoryManager>());
  EXPECT_TRUE(state.contains<managers::meeting::MeetingManager>());
  EXPECT_TRUE(state.contains<tray::TrayIcon>());
  EXPECT_EQ(state.try_get<tts::SpeechRate>()->value.load(), 100u);
  EXPECT_EQ(state.try_get<tts::SeekRequest>()->value.load(), tts::kNone64);
  EXPECT_EQ(state.try_get<tts::CurrentChunk>()->value.load(), tts::kNone64);
  EXPECT_FALSE(state.try_get<tts::StopSpeaking>()->value.load());
  EXPECT_TRUE(fs::exists(status::runtime_state_paths().front()));
  EXPECT_TRUE(fs::is_directory(*core::app_support_dir() / "models"));
  EXPECT_TRUE(app->get_window("correction_card").has_value());
  EXPECT_TRUE(app->get_window("meeting_notch").has_value());
  EXPECT_TRUE(app->get_window("recording_overlay").has_value());
  // The delayed front-raise has run before the application goes.
  for (int i = 0; i < 3000; ++i) {
    app->headless()->flush();
    const auto calls = app->headless()->calls();
    if (std::count(calls.begin(), calls.end(), "bring_to_front main") >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(CoreInit, FirstRegistrationOfAStateWins) {
  Fixture f;
  auto app = headless_app();
  auto early = std::make_shared<tts::SpeechRate>();
  early->value = 150;
  app->manage(early);
  ASSERT_TRUE(initialize_core(*app, f.options));
  EXPECT_EQ(app->state().try_get<tts::SpeechRate>()->value.load(), 150u);
}

TEST(CoreInit, ManagerFailuresStopStartUpWithTheirText) {
  struct Case {
    std::string which;
    std::string text;
    std::string last_step;
  };
  const Case cases[] = {
      {"model", "Failed to initialize model manager: boom", "core:model_manager"},
      {"transcription", "Failed to initialize transcription manager: boom", "core:transcription_manager"},
      {"history", "Failed to initialize history manager: ", "core:history_manager"},
      {"meeting", "Failed to initialize meeting manager: ", "core:meeting_sweeps"},
      {"smart", "Failed to initialize smart commands manager: Failed to get app data dir: ", "core:smart_commands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    Fixture f;
    auto app = headless_app();
    auto fail = [](shell::App&) -> std::expected<Registration, std::string> { return std::unexpected("boom"); };
    if (c.which == "model") f.options.factories.model = fail;
    if (c.which == "transcription") f.options.factories.transcription = fail;
    if (c.which == "history") {
      std::ofstream(f.env.root() / "file") << "x";
      f.options.account_folder = [&f] { return std::optional<fs::path>(f.env.root() / "file"); };
    }
    if (c.which == "meeting") {
      // The history database opens; the meetings folder cannot be made over a file.
      fs::create_directories(f.env.root() / "account");
      std::ofstream(f.env.root() / "account" / "meetings") << "x";
      f.options.account_folder = [&f] { return std::optional<fs::path>(f.env.root() / "account"); };
    }
    if (c.which == "smart") f.options.app_data_dir = [] { return std::optional<fs::path>(); };
    auto result = initialize_core(*app, f.options);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.text)) << result.error();
    ASSERT_FALSE(startup_steps().empty());
    EXPECT_EQ(startup_steps().back(), c.last_step);
    EXPECT_FALSE(app->state().contains<managers::mcp::McpManager>());
    EXPECT_FALSE(app->state().contains<managers::meeting::MeetingManager>());
    if (c.which == "meeting") EXPECT_TRUE(fs::exists(f.env.root() / "account" / "history.db"));  // stays migrated
  }
}

TEST(CoreInit, RegistersTheHistoryManagerOnTheAccountsDatabase) {
  Fixture f;
  auto app = headless_app();
  const fs::path folder = f.env.root() / "account";
  f.options.account_folder = [folder] { return std::optional<fs::path>(folder); };
  ASSERT_TRUE(initialize_core(*app, f.options));
  auto history = app->state().try_get<managers::history::HistoryManager>();
  ASSERT_TRUE(history);
  EXPECT_EQ(history->db_path(), folder / "history.db");
  auto db = managers::history::open_connection(history->db_path());
  ASSERT_TRUE(db);
  EXPECT_EQ(db->user_version().value(), managers::history::kLatestVersion);
  // A new Quick Ask conversation lands in the shared conversation slot.
  history->append_quick_ask_turn(std::nullopt, "question", "answer");
  auto slot = app->state().try_get<quick_ask::QuickAskHistoryId>();
  ASSERT_TRUE(slot);
  std::lock_guard lock(slot->mutex);
  EXPECT_TRUE(slot->value.has_value());
}

// The update check reads the activity flags from the state map: they must be there, and follow
// the process's flags.
TEST(CoreInit, RegistersTheActivityFlagsThatTheUpdateCheckReads) {
  Fixture f;
  auto app = headless_app();
  ASSERT_TRUE(initialize_core(*app, f.options));
  auto flags = app->state().try_get<commands::ActivityFlags>();
  ASSERT_TRUE(flags);
  ASSERT_TRUE(flags->tts_playing && flags->onboarding_active && flags->read_aloud_active && flags->local_download_active);
  EXPECT_FALSE(flags->local_download_active());
  const struct {
    const char* name;
    std::atomic<bool>& process_flag;
    const std::function<bool()>& reader;
  } cases[] = {{"speech", overlay::TTS_PLAYING, flags->tts_playing},
               {"onboarding", overlay::ONBOARDING_ACTIVE, flags->onboarding_active},
               {"read aloud", overlay::READ_ALOUD_ACTIVE, flags->read_aloud_active}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.reader());
    c.process_flag = true;
    EXPECT_TRUE(c.reader());
    c.process_flag = false;
  }
}

TEST(CoreInit, AFolderInTheDatabaseFilesPlaceStopsStartUp) {
  Fixture f;
  auto app = headless_app();
  const fs::path folder = f.env.root() / "account";
  fs::create_directories(folder / "history.db");
  f.options.account_folder = [folder] { return std::optional<fs::path>(folder); };
  auto result = initialize_core(*app, f.options);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to initialize history manager: ")) << result.error();
  EXPECT_EQ(startup_steps().back(), "core:history_manager");
  EXPECT_FALSE(app->state().contains<managers::history::HistoryManager>());
  EXPECT_TRUE(fs::is_directory(folder / "history.db"));
}

// A missing tray image is logged; start-up goes on with the tray's state in place.
TEST(CoreInit, MissingTrayImageIsALoggedErrorNotAStop) {
  Fixture f;
  f.options.tray_image = f.env.root() / "missing.png";
  logging::LogCapture capture;
  auto app = headless_app();
  ASSERT_TRUE(initialize_core(*app, f.options));
  EXPECT_TRUE(capture.contains("Tray icon without its image: failed to read tray image"));
  EXPECT_TRUE(app->state().contains<tray::TrayIcon>());
  EXPECT_EQ(startup_steps().back(), "core:overlay_panels");
}

TEST(CoreInit, AudioFailureOnlyWarns) {
  Fixture f;
  logging::LogCapture capture;
  auto app = headless_app();
  f.options.factories.audio = [](shell::App&) -> std::expected<Registration, std::string> {
    return std::unexpected("no input device");
  };
  ASSERT_TRUE(initialize_core(*app, f.options));
  EXPECT_TRUE(capture.contains(
      "Audio recording manager init failed (no microphone?): no input device. App will start but recording won't work "
      "until a device is available."));
  EXPECT_EQ(startup_steps().back(), "core:overlay_panels");
  // In place of the failed one: a manager whose stream opens when a recording starts.
  EXPECT_TRUE(app->state().contains<managers::audio::AudioRecordingManager>());
}

TEST(CoreInit, AlwaysOnMicrophoneWithoutASoundServerOnlyWarns) {
  Fixture f;
  f.env.set("PULSE_SERVER", "unix:" + (f.env.root() / "no-pulse" / "native").string());
  auto stored = settings::get_settings();
  stored.always_on_microphone = true;
  settings::write_settings(stored);
  logging::LogCapture capture;
  auto app = headless_app();
  ASSERT_TRUE(initialize_core(*app, f.options));
  bool warned = false;
  for (const auto& m : capture.messages(logging::Level::Warn))
    warned = warned || (m.starts_with("Audio recording manager init failed (no microphone?): ") &&
                        m.ends_with(". App will start but recording won't work until a device is available."));
  EXPECT_TRUE(warned);
  auto audio = app->state().try_get<managers::audio::AudioRecordingManager>();
  ASSERT_TRUE(audio);
  EXPECT_TRUE(audio->is_on_demand());
  EXPECT_FALSE(audio->is_stream_open());
  EXPECT_EQ(startup_steps().back(), "core:overlay_panels");
}

TEST(CoreInit, TrayHiddenWhenSettingIsOffButStillRegistered) {
  Fixture f;
  f.options.settings = [] {
    auto s = settings::AppSettings::defaults();
    s.show_tray_icon = false;
    return s;
  };
  auto app = headless_app();
  ASSERT_TRUE(initialize_core(*app, f.options));
  auto icon = app->state().try_get<tray::TrayIcon>();
  ASSERT_TRUE(icon);
  EXPECT_FALSE(icon->visible());
}

TEST(CoreInit, AutostartEntryFollowsTheSetting) {
  testing::TempEnv env;
  env.set("XDG_CONFIG_HOME", (env.root() / "config").string());
  const fs::path entry = env.root() / "config" / "autostart" / "orvalo.desktop";
  ASSERT_TRUE(sync_autostart_entry(true, "/opt/orvalo/orvalo"));
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\nExec=/opt/orvalo/orvalo --start-hidden\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTryExec=/opt/orvalo/orvalo\n"), std::string::npos) << text;
  ASSERT_TRUE(sync_autostart_entry(false, "/opt/orvalo/orvalo"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(sync_autostart_entry(false, "/opt/orvalo/orvalo"));  // already absent
}

// A start changes the autostart entry only when its program is gone: a desktop's "disable" (a
// key of its own in the entry) stays, and so does an entry whose program runs.
TEST(CoreInit, AStartRepairsOnlyAnAutostartEntryWhoseProgramIsGone) {
  testing::TempEnv env;
  env.set("XDG_CONFIG_HOME", (env.root() / "config").string());
  const fs::path entry = env.root() / "config" / "autostart" / "orvalo.desktop";
  const fs::path program = env.root() / "bin" / "orvalo";
  testing::write_file(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);

  EXPECT_EQ(repair_autostart_entry(program), false);  // no entry: none is written
  EXPECT_FALSE(fs::exists(entry));

  const std::string disabled = "[Desktop Entry]\nType=Application\nName=Orvalo\nExec=" + program.string() +
                               " --start-hidden\nTryExec=" + program.string() + "\nX-GNOME-Autostart-enabled=false\n";
  testing::write_file(entry, disabled);
  EXPECT_EQ(repair_autostart_entry("/elsewhere/orvalo"), false);
  EXPECT_EQ(testing::read_file(entry), disabled);

  // The program the entry starts was removed: the entry starts this one, the user's keys kept.
  testing::write_file(entry, "[Desktop Entry]\nType=Application\nName=Orvalo\nExec=/usr/bin/gone --start-hidden\n"
                             "X-GNOME-Autostart-enabled=false\n");
  auto repaired = repair_autostart_entry(program);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_TRUE(*repaired);
  EXPECT_EQ(testing::read_file(entry), "[Desktop Entry]\nType=Application\nName=Orvalo\nExec=" + program.string() +
                                           " --start-hidden\nTryExec=" + program.string() +
                                           "\nX-GNOME-Autostart-enabled=false\n");
}

// --- meeting sweeps ---

struct MeetingRow {
  std::string id, source, status;
  bool wav;
};

TEST(MeetingSweeps, InterruptedUploadsRemovedOthersMarked) {
  testing::TempEnv env;
  const fs::path folder = env.root() / "account";
  fs::create_directories(folder / "meetings");
  ASSERT_TRUE(managers::history::open_history_database(folder));
  const auto db_path = managers::history::database_path(folder);
  const MeetingRow rows[] = {
      {"up-nowav", "upload", "processing", false}, {"up-wav", "upload", "processing", true},
      {"rec", "microphone", "recording", false},   {"proc", "microphone", "processing", false},
      {"done", "upload", "ready", false},
  };
  {
    auto db = managers::history::open_connection(db_path);
    ASSERT_TRUE(db);
    for (const auto& r : rows) {
      ASSERT_TRUE(db->execute("INSERT INTO meetings (id, title, source, started_at, status) VALUES (?1, 't', ?2, 0, ?3)",
                              r.id, r.source, r.status));
      ASSERT_TRUE(db->execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) "
                              "VALUES (?1, 'a', 0, 1, 'x')",
                              r.id));
      fs::create_directories(folder / "meetings" / r.id);
      if (r.wav) std::ofstream(folder / "meetings" / r.id / "meeting.wav") << "RIFF";
    }
  }
  logging::LogCapture capture;
  EXPECT_EQ(managers::meeting::remove_interrupted_uploads(db_path, folder / "meetings"), 1);
  EXPECT_EQ(managers::meeting::mark_interrupted_meetings(db_path), 3);
  EXPECT_TRUE(capture.contains("Meeting up-nowav: upload was interrupted before its audio was saved — removed"));
  EXPECT_TRUE(capture.contains("Marked 3 meeting(s) as interrupted from a previous session"));

  auto db = managers::history::open_connection(db_path);
  auto status_of = [&](const std::string& id) -> std::string {
    auto v = db->query_value<std::string>("SELECT status FROM meetings WHERE id = ?1", id);
    return v ? *v : "(gone)";
  };
  EXPECT_EQ(status_of("up-nowav"), "(gone)");
  EXPECT_EQ(*db->query_value<std::int64_t>("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = 'up-nowav'"), 0);
  EXPECT_FALSE(fs::exists(folder / "meetings" / "up-nowav"));
  EXPECT_EQ(status_of("up-wav"), "interrupted");
  EXPECT_TRUE(fs::exists(folder / "meetings" / "up-wav" / "meeting.wav"));
  EXPECT_EQ(status_of("rec"), "interrupted");
  EXPECT_EQ(status_of("proc"), "interrupted");
  EXPECT_EQ(status_of("done"), "ready");
  // A second start finds nothing more to do and logs nothing.
  EXPECT_EQ(managers::meeting::mark_interrupted_meetings(db_path), 0);
}

TEST(MeetingSweeps, IdThatIsNotOneFolderNameNeverRemovesAFolder) {
  testing::TempEnv env;
  const fs::path folder = env.root() / "account";
  fs::create_directories(folder / "meetings");
  fs::create_directories(folder / "keep");
  ASSERT_TRUE(managers::history::open_history_database(folder));
  const auto db_path = managers::history::database_path(folder);
  {
    auto db = managers::history::open_connection(db_path);
    for (const char* id : {"../keep", "..", "", "..\\keep"})
      ASSERT_TRUE(db->execute("INSERT INTO meetings (id, title, source, started_at, status) VALUES (?1, 't', 'upload', 0, "
                              "'processing')",
                              std::string(id)));
  }
  EXPECT_EQ(managers::meeting::remove_interrupted_uploads(db_path, folder / "meetings"), 0);
  EXPECT_TRUE(fs::exists(folder / "keep"));
  EXPECT_TRUE(fs::exists(folder / "meetings"));
}

TEST(MeetingSweeps, MissingDatabaseSkipsSilently) {
  testing::TempEnv env;
  const auto db = env.root() / "nodir" / "history.db";
  EXPECT_EQ(managers::meeting::remove_interrupted_uploads(db, env.root()), 0);
  EXPECT_EQ(managers::meeting::mark_interrupted_meetings(db), 0);
}

}  // namespace
}  // namespace orvalo::app

namespace orvalo::app {
namespace {

// The start-up language-model warm-up: which one runs for each dictation mode, polish and local
// server setting, through core initialisation.
TEST(CoreInit, StartupLanguageModelWarmUpTable) {
  using settings::TranscriptionMode;
  struct Case {
    TranscriptionMode mode;
    std::optional<TranscriptionMode> dictation_mode;
    bool polish;
    bool local_server;
    std::string expected;  // "", "gemma" or "local"
  };
  const Case cases[] = {
      {TranscriptionMode::Cloud, std::nullopt, true, false, ""},
      {TranscriptionMode::Cloud, std::nullopt, true, true, ""},
      {TranscriptionMode::Local, TranscriptionMode::Cloud, true, false, ""},
      {TranscriptionMode::Cloud, TranscriptionMode::Local, true, false, "gemma"},
      {TranscriptionMode::Local, std::nullopt, true, false, "gemma"},
      {TranscriptionMode::Local, std::nullopt, true, true, "local"},
      {TranscriptionMode::Local, std::nullopt, false, false, ""},
      {TranscriptionMode::Local, std::nullopt, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.mode) << " dictation=" << (c.dictation_mode ? static_cast<int>(*c.dictation_mode) : -1)
                                    << " polish=" << c.polish << " local=" << c.local_server);
    Fixture f;
    f.options.settings = [c] {
      auto s = settings::AppSettings::defaults();
      s.transcription_mode = c.mode;
      s.dictation_transcription_mode = c.dictation_mode;
      s.ai_polish_enabled = c.polish;
      s.local_model_server_enabled = c.local_server;
      return s;
    };
    // No speech manager: its own preload thread is not what this table is about.
    f.options.factories.transcription = [](shell::App&) -> std::expected<Registration, std::string> {
      return Registration([](shell::StateMap&) {});
    };
    std::vector<std::string> calls;
    f.options.gemma_preload = [&] { calls.push_back("gemma"); };
    f.options.local_server_warm_up = [&] { calls.push_back("local"); };
    auto app = headless_app();
    ASSERT_TRUE(initialize_core(*app, f.options));
    EXPECT_EQ(calls, c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected});
  }
}

// Dropping the application while the tray's first next-meeting refresh waits on the calendar: the
// teardown waits for that refresh, which still finds the application (its tray gets the title),
// and a refresh asked for afterwards does nothing.
TEST(CoreInit, DroppingTheApplicationDuringANextMeetingRefreshWaitsForIt) {
  Fixture f;
  settings_secrets::reset_for_tests();
  settings_secrets::set_credential_store(std::make_shared<platform::FakeCredentialStore>());
  tray::reset_for_testing();
  next_meeting::replace_next_meetings({});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> asked{0};
  testing::FakeHttpServer google;
  google.route("GET", "/calendar/v3/users/me/calendarList", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"items":[]})", "application/json");
  });
  google.route("GET", R"(/calendar/v3/calendars/primary/events)", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    released.wait();
    const auto start = std::chrono::system_clock::now() + std::chrono::minutes(20);
    res.set_content(nlohmann::json{{"items",
                                    nlohmann::json::array({{{"id", "review-1"},
                                                            {"summary", "Design review"},
                                                            {"start", {{"dateTime", core::format_rfc3339_utc_seconds(start)}}},
                                                            {"end", {{"dateTime", core::format_rfc3339_utc_seconds(start)}}}}})}}
                        .dump(),
                    "application/json");
  });
  google.start();
  // Lets the held answer go on every way out of the test (the server waits for its handlers).
  std::once_flag released_once;
  auto let_go = [&] { std::call_once(released_once, [&] { release.set_value(); }); };
  struct AtExit {
    std::function<void()> fn;
    ~AtExit() { fn(); }
  } at_exit{let_go};
  const auto config_before = cloud_auth::cloud_config();
  auto config = config_before;
  config.google_calendar_base = google.url();
  config.google_people_base = google.url();
  cloud_auth::set_cloud_config(config);
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) {
    s.google_calendar_connected = true;
    s.gmail_access_token = "access";
    s.gmail_refresh_token = "refresh";
    s.meetings_enabled = true;
    s.tray_next_meeting = true;
  }));

  auto app = headless_app();
  ASSERT_TRUE(initialize_core(*app, f.options));
  auto icon = app->state().try_get<tray::TrayIcon>();
  ASSERT_TRUE(icon);
  ASSERT_TRUE(testing::eventually([&] { return asked.load() == 1; }));
  app->on_teardown(let_go);  // runs first, while the refresh still waits
  app.reset();
  auto& indicator = dynamic_cast<shell::RecordingTrayIndicator&>(icon->indicator());
  EXPECT_NE(indicator.title().find("Design review"), std::string::npos) << indicator.title();
  const int titles = indicator.title_count();
  next_meeting::start_next_meeting_refresh();
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(indicator.title_count(), titles);
  cloud_auth::set_cloud_config(config_before);
  settings_secrets::reset_for_tests();
}

}  // namespace
}  // namespace orvalo::app
