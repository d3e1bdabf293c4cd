#include "app/core_init.h"
#include "app/url_scheme.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#include "accounts/bootstrap.h"
#include "agent_cli/session.h"
#include "actions/outputs.h"
#include "actions/shortcut_actions.h"
#include "app/llm_preload.h"
#include "app/run_events.h"
#include "app/services.h"
#include "app/startup_probe.h"
#include "app/tray_wiring.h"
#include "cloud_auth/endpoints.h"
#include "commands/history/history_commands.h"
#include "commands/host_queries.h"
#include "core/files.h"
#include "core/paths.h"
#include "correction_tracker/types.h"
#include "correction_watcher/correction_card.h"
#include "e2e_keys/key_store.h"
#include "gemma/runtime.h"
#include "local_llm/pack.h"
#include "local_llm/sidecar.h"
#include "local_server/local_server.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "main_window/main_window.h"
#include "managers/audio/manager.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/mcp/manager.h"
#include "managers/meeting/cloud_stt_request.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/notes_pipeline.h"
#include "managers/meeting/recently_deleted.h"
#include "managers/meeting/reprocess.h"
#include "managers/meeting/sidebar.h"
#include "managers/meeting/startup_sweeps.h"
#include "managers/meeting_stream/live_stream.h"
#include "managers/model/manager.h"
#include "managers/smart_commands/manager.h"
#include "actions/live_agent_offer.h"
#include "frontmost_app/app_icon.h"
#include "managers/transcription/manager.h"
#include "managers/transcription/model_catalog.h"
#include "meeting_apps/roster.h"
#include "media_control/media_control.h"
#include "network/reachability.h"
#include "overlay/correction_card.h"
#include "overlay/meeting_notch_update.h"
#include "overlay/notch.h"
#include "overlay/panels.h"
#include "platform/audio_pulse.h"
#include "platform/credential_store.h"
#include "quick_ask/session.h"
#include "kokoro/kokoro.h"
#include "read_aloud/service_provider.h"
#include "read_aloud/session_audio.h"
#include "read_aloud/triggers.h"
#include "recovery/retry.h"
#include "relaunch/waiter.h"
#include "runtime/runtime.h"
#include "secure_input/secure_input.h"
#include "settings/settings_store.h"
#include "shortcut/settings_commands.h"
#include "signal_handle/signal_handle.h"
#include "status/runtime_state.h"
#include "tray/tray.h"
#include "tts/playback_state.h"
#include "voice_lab/previews.h"

namespace orvalo::app {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib";

std::optional<fs::path> default_account_folder() {
  auto folder = accounts::app_data_folder();
  if (!folder) return std::nullopt;
  return *folder;
}

// The tray image, resources/orvalo-tray-symbolic.svg in the application's resource folder.
fs::path default_tray_image() {
  const fs::path relative = fs::path("resources") / "orvalo-tray-symbolic.svg";
  auto path = core::resolve_resource(relative);
  return path ? *path : relative;
}

// Paste again from the history: the main window steps aside so the window the user was in before
// gets the keyboard back, then the dictation's paste puts the text at its cursor. Waits up to 3 s
// for another window to be in front; when ours stays in front the text would land in Orvalo
// itself, so the main window comes back and the paste is refused.
commands::HistoryPaste history_paste(shell::App& app) {
  return commands::HistoryPaste{[&app, outputs = actions::app_outputs(app)](const std::string& text)
                                    -> std::expected<void, std::string> {
    if (auto posted = outputs->post_to_main([&app] {
          if (auto main = app.get_window(actions::kMainWindow)) (void)main->hide();
        });
        !posted)
      return std::unexpected(posted.error());
    const auto own = static_cast<std::int32_t>(::getpid());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
      const auto front = outputs->frontmost();
      if (front && front->pid != own) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        outputs->show_main_window();
        return std::unexpected(std::string("No other window came to the front to paste into: click into the window "
                                           "you want the text in, then try again."));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return outputs->paste_text(text, false);
  }};
}

std::expected<Registration, std::string> stand_in(shell::App&) { return Registration([](shell::StateMap&) {}); }

// The application's own emitter that managers hold (and keep weak references to) safely.
std::shared_ptr<shell::Emitter> app_emitter(shell::App& app) { return app.shared_emitter(); }

// The real managers. The audio manager connects to the sound server only when it opens a stream
// and, in always-on mode, warns and falls back to on-demand by itself when that fails. The
// transcription manager reads the catalogue of the model manager built just before it.
struct DefaultManagers {
  std::shared_ptr<managers::model::ModelManager> model;

  std::expected<Registration, std::string> audio(shell::App& app) {
    managers::audio::AudioManagerDeps deps;
    deps.audio = platform::make_pulse_audio_system();
    deps.emitter = app_emitter(app);
    deps.settings = std::make_shared<settings::StoreSettingsAccess>();
    deps.pause_media = [settings = deps.settings] { media_control::pause_media_players(*settings, false); };
    deps.resume_media = [] { media_control::resume_media_players(); };
    auto manager = std::make_shared<managers::audio::AudioRecordingManager>(std::move(deps));
    return Registration([manager](shell::StateMap& state) { state.manage(manager); });
  }
  std::expected<Registration, std::string> models(shell::App& app) {
    const auto downloads = cloud_auth::cloud_config();
    auto made = managers::model::ModelManager::create({.emitter = app_emitter(app),
                                                       .settings = std::make_shared<settings::StoreSettingsAccess>(),
                                                       .download_base_url = downloads.speech_model_download_base,
                                                       .file_digests = downloads.speech_model_file_digests});
    if (!made) return std::unexpected(made.error());
    model = *made;
    // Models put into (or taken out of) the folder while we run are listed without a restart; a
    // folder that cannot be watched only means they appear at the next start.
    (void)model->start_folder_watch();
    return Registration([manager = *made](shell::StateMap& state) { state.manage(manager); });
  }
  std::expected<Registration, std::string> transcription(shell::App& app) {
    if (!model) return stand_in(app);  // a model manager of a test: nothing to read the catalogue from
    managers::transcription::TranscriptionManagerDeps deps;
    deps.emitter = app_emitter(app);
    deps.catalog = managers::transcription::as_transcription_catalog(model);
    deps.settings = [] { return settings::get_settings(); };
    deps.llm_idle_check = [](std::chrono::seconds limit) { gemma::unload_if_idle(limit); };
    auto manager = std::make_shared<managers::transcription::TranscriptionManager>(std::move(deps));
    return Registration([manager](shell::StateMap& state) { state.manage(manager); });
  }
};

// The history manager's neighbours: events through the application, the stored settings, the
// shared runtime's blocking pool for its background tasks, and the Quick Ask conversation slot
// (registered later in start-up, so looked up when a conversation starts).
managers::history::HistoryManagerDeps history_deps(shell::App& app) {
  managers::history::HistoryManagerDeps deps;
  deps.emitter = app_emitter(app);
  deps.settings = std::make_shared<settings::StoreSettingsAccess>();
  deps.spawn = [&app](std::function<void()> task) {
    if (auto runtime = app.state().try_get<orvalo::runtime::Runtime>()) runtime->spawn_blocking(std::move(task));
    else std::thread(std::move(task)).detach();
  };
  deps.remember_quick_ask_row = [&app](std::int64_t id) {
    if (auto slot = app.state().try_get<quick_ask::QuickAskHistoryId>()) {
      std::lock_guard lock(slot->mutex);
      slot->value = id;
    }
  };
  // A conversation row is tagged with the coding agent's remembered session ("claude:{id}").
  deps.current_agent_session = []() -> std::optional<managers::history::AgentSession> {
    auto session = agent_cli::current_agent_session();
    if (!session) return std::nullopt;
    return managers::history::AgentSession{live_agent::agent_info(session->agent).program, session->session_id};
  };
  // An application's icon is drawn on the main thread and kept under its key (the bundle
  // identifier, or the application's name where it has none), with that name.
  deps.extract_app_icon = [&app](std::string key, std::int64_t pid) {
    (void)app.post_to_main([&app, key = std::move(key), pid] {
      auto history = app.state().try_get<managers::history::HistoryManager>();
      if (!history) return;
      const auto running = frontmost_app::running_application_for_pid(static_cast<std::int32_t>(pid));
      const std::optional<std::string> name = running ? running->name : std::nullopt;
      frontmost_app::extract_and_store_app_icon(
          static_cast<std::int32_t>(pid), key, name,
          [&history](const std::string& k, const std::optional<std::string>& n, const std::optional<std::string>& icon)
              -> std::expected<void, std::string> {
            auto stored = history->upsert_app_icon(k, n, icon);
            if (!stored) return std::unexpected(stored.error().message);
            return {};
          });
    });
  };
  return deps;
}

std::expected<void, std::string> create_folder(const fs::path& dir) { return core::create_private_folders(dir); }

}  // namespace

std::string app_data_dir_error(std::string_view failure) { return fmt::format("Failed to get app data dir: {}", failure); }

namespace {

std::optional<fs::path> autostart_entry_path() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "autostart" / "orvalo.desktop";
  if (auto home = core::home_dir()) return *home / ".config" / "autostart" / "orvalo.desktop";
  return std::nullopt;
}

// The Exec and TryExec lines of the entry for `exec`.
std::expected<std::pair<std::string, std::string>, std::string> autostart_program_lines(const fs::path& exec) {
  auto argument = desktop_exec_argument(exec);
  if (!argument) return std::unexpected(argument.error());
  auto tried = desktop_string_value(exec);
  if (!tried) return std::unexpected(tried.error());
  return std::pair{"Exec=" + *argument + " --start-hidden", "TryExec=" + *tried};
}

std::expected<void, std::string> write_autostart(const fs::path& entry, const std::string& text) {
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return std::unexpected("create " + entry.parent_path().string() + ": " + ec.message());
  if (auto written = core::write_file_atomically(entry, text); !written)
    return std::unexpected("write " + entry.string() + ": " + written.error().message);
  return {};
}

}  // namespace

std::expected<void, std::string> sync_autostart_entry(bool enabled, const fs::path& exec) {
  auto entry = autostart_entry_path();
  if (!entry) return std::unexpected("no home folder");
  std::error_code ec;
  if (!enabled) {
    fs::remove(*entry, ec);
    if (ec) return std::unexpected("remove " + entry->string() + ": " + ec.message());
    return {};
  }
  auto lines = autostart_program_lines(exec);
  if (!lines) return std::unexpected(lines.error());
  return write_autostart(*entry, "[Desktop Entry]\nType=Application\nName=Orvalo\nComment=Dictation: speak instead of typing\n" +
                                     lines->first + "\n" + lines->second +
                                     "\nIcon=orvalo\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
}

std::expected<bool, std::string> repair_autostart_entry(const fs::path& exec) {
  auto entry = autostart_entry_path();
  if (!entry) return false;
  std::error_code ec;
  if (!fs::is_regular_file(*entry, ec)) return false;
  if (desktop_entry_program_installed(*entry)) return false;
  auto lines = autostart_program_lines(exec);
  if (!lines) return std::unexpected(lines.error());
  std::ifstream in(*entry);
  std::string text, line;
  bool in_main = false, exec_seen = false, try_seen = false;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) in_main = line == "[Desktop Entry]";
    if (in_main && line.starts_with("Exec=")) {
      line = lines->first;
      exec_seen = true;
    } else if (in_main && line.starts_with("TryExec=")) {
      line = lines->second;
      try_seen = true;
    }
    text += line + "\n";
  }
  if (!exec_seen) return false;  // not an entry that starts a program: not ours to change
  if (!try_seen) {
    const auto after = text.find(lines->first + "\n") + lines->first.size() + 1;
    text.insert(after, lines->second + "\n");
  }
  if (auto written = write_autostart(*entry, text); !written) return std::unexpected(written.error());
  return true;
}

std::expected<void, std::string> initialize_core(shell::App& app, const CoreOptions& options) {
  auto load_settings = [&] { return options.settings ? options.settings() : settings::get_settings(); };
  auto account_folder = [&] { return options.account_folder ? options.account_folder() : default_account_folder(); };
  auto app_data_dir = [&] { return options.app_data_dir ? options.app_data_dir() : core::app_support_dir(); };
  const auto& f = options.factories;
  DefaultManagers defaults;
  auto pick = [&app, &defaults](const ManagerFactory& given, auto member) {
    return given ? given(app) : (defaults.*member)(app);
  };

  // 1. Settings.
  mark_startup_step("core:settings");
  auto settings = load_settings();

  // 2. Audio recording manager: never stops start-up.
  mark_startup_step("core:audio_manager");
  auto audio = pick(f.audio, &DefaultManagers::audio);
  if (!audio) {
    logging::warn(kTarget,
                  "Audio recording manager init failed (no microphone?): {}. App will start but recording won't "
                  "work until a device is available.",
                  audio.error());
    // A fresh manager whose stream opens on demand: recording works once a device appears.
    audio = defaults.audio(app);
    if (!audio) audio = Registration([](shell::StateMap&) {});
  }

  // 3, 4. Model and transcription managers.
  mark_startup_step("core:model_manager");
  auto model = pick(f.model, &DefaultManagers::models);
  if (!model) return std::unexpected("Failed to initialize model manager: " + model.error());
  mark_startup_step("core:transcription_manager");
  auto transcription = pick(f.transcription, &DefaultManagers::transcription);
  if (!transcription) return std::unexpected("Failed to initialize transcription manager: " + transcription.error());

  // 5. History database.
  mark_startup_step("core:history_manager");
  auto folder = account_folder();
  if (!folder) return std::unexpected(std::string("Failed to initialize history manager: no account folder"));
  if (auto made = create_folder(*folder); !made) return std::unexpected("Failed to initialize history manager: " + made.error());
  auto made_history = managers::history::HistoryManager::create(*folder, history_deps(app));
  if (!made_history) return std::unexpected("Failed to initialize history manager: " + made_history.error());
  auto history = *made_history;

  // 6. Meeting manager, after the sweeps.
  mark_startup_step("core:meeting_sweeps");
  auto meeting_folder = account_folder();
  if (!meeting_folder) return std::unexpected(std::string("Failed to initialize meeting manager: no account folder"));
  const fs::path db_path = managers::history::database_path(*meeting_folder);
  const fs::path meetings_dir = *meeting_folder / "meetings";
  if (auto made = create_folder(meetings_dir); !made) return std::unexpected("Failed to initialize meeting manager: " + made.error());
  managers::meeting::remove_interrupted_uploads(db_path, meetings_dir);
  managers::meeting::mark_interrupted_meetings(db_path);
  mark_startup_step("core:meeting_manager");
  managers::meeting::MeetingManagerDeps meeting_deps;
  meeting_deps.app = &app;
  meeting_deps.db_path = db_path;
  meeting_deps.meetings_dir = meetings_dir;
  meeting_deps.bin_dir = *meeting_folder / "meetings-bin";
  // The transcription manager is registered below; the meeting manager looks it up when it needs it.
  if (options.settings) meeting_deps.settings = options.settings;
  meeting_deps.cloud_stt = managers::meeting::meeting_cloud_route({.settings = options.settings});
  meeting_deps.seams.live_stream = [&app, emitter = app_emitter(app), settings = options.settings](managers::meeting::LiveStreamContext context) {
    managers::meeting_stream::LiveStreamEnv env{.emitter = emitter.get(), .settings = settings};
    if (auto runtime = app.state().try_get<orvalo::runtime::Runtime>()) env.blocking = &runtime->blocking_executor();
    managers::meeting_stream::run_meeting_stream(std::move(context), env);
  };
  meeting_deps.seams.reprocess = [](managers::meeting::MeetingManager& m, const std::string& id) {
    managers::meeting::auto_reprocess_kept_audio(m.app(), id);
  };
  // Who is on the call, read from the call application's windows while it runs.
  meeting_deps.seams.call_roster = [](const std::filesystem::path& db, const std::string& id) {
    logging::guarded("call-roster", [&] { meeting_apps::capture_call_roster(db, id); });
  };
  auto meeting = std::make_shared<managers::meeting::MeetingManager>(std::move(meeting_deps));
  managers::meeting::start_recently_deleted_sweeper(meeting);
  main_window::set_meeting_sidebar_probe(managers::meeting::meeting_sidebar_layout_pending);
  overlay::set_meeting_notch_update(overlay::update_meeting_notch);

  // 7. Reconnect hook (weak reference to the meeting manager).
  mark_startup_step("core:reconnect_hook");
  set_reconnect_hook([weak = std::weak_ptr<managers::meeting::MeetingManager>(meeting)] {
    if (auto m = weak.lock()) std::thread([m] { managers::meeting::retry_held_meeting_notes(*m); }).detach();
  });
  network::Reachability::global().set_reachability_hook([] { (void)invoke_reconnect_hook(); });

  // 8. Smart-commands manager.
  mark_startup_step("core:smart_commands");
  auto data_dir = app_data_dir();
  if (!data_dir)
    return std::unexpected("Failed to initialize smart commands manager: " + app_data_dir_error("no home folder"));
  if (auto made = create_folder(*data_dir / "models"); !made)
    return std::unexpected("Failed to initialize smart commands manager: " + made.error());
  auto smart = std::make_shared<managers::smart_commands::SmartCommandsManager>(managers::smart_commands::SmartCommandsManager{*data_dir / "models"});

  // 9. MCP manager.
  mark_startup_step("core:mcp_manager");
  auto mcp = std::make_shared<managers::mcp::McpManager>(managers::mcp::options_from_environment());

  // 10. Shared states 1 to 11.
  mark_startup_step("core:register_states");
  auto& state = app.state();
  (*audio)(state);
  (*model)(state);
  (*transcription)(state);
  state.manage(history);
  state.manage(meeting);
  state.manage(std::make_shared<tray::MeetingRecordingProbe>(
      tray::MeetingRecordingProbe{[weak = std::weak_ptr<managers::meeting::MeetingManager>(meeting)] {
        auto meetings = weak.lock();
        return meetings && meetings->is_recording();
      }}));
  state.manage(smart);
  state.manage(mcp);
  state.manage(std::make_shared<actions::CapturedTextFieldContext>());
  state.manage(std::make_shared<actions::CapturedFrontmostApp>());
  state.manage(std::make_shared<correction_tracker::LastPasteRecord>());
  state.manage(std::make_shared<correction_tracker::CorrectionState>());
  correction_watcher::register_correction_card(app);
  actions::register_live_agent_offers(app);
  state.manage(std::make_shared<e2e_keys::KeyStore>(platform::make_secret_service_store()));
  state.manage(std::make_shared<commands::ActivityFlags>(commands::process_activity_flags()));

  // 11. Leftover model server.
  mark_startup_step("core:sidecar_cleanup");
  {
    std::optional<fs::path> pack_dir, runtime_dir;
    if (options.model_dir) {
      pack_dir = options.model_dir();
    } else if (auto dir = local_llm::model_dir()) {
      pack_dir = *dir;
    }
    if (options.runtime_dir) {
      runtime_dir = options.runtime_dir();
    } else if (auto dir = local_llm::runtime_dir()) {
      runtime_dir = *dir;
    }
    local_llm::clean_up_leftovers(pack_dir, runtime_dir);
  }

  // 12. Preloads (the on-device engines preload themselves once their modules exist).
  mark_startup_step("core:preloads");
  {
    auto fresh = load_settings();
    auto mode = fresh.dictation_transcription_mode.value_or(fresh.transcription_mode);
    if (mode == settings::TranscriptionMode::Local) {
      if (auto manager = state.try_get<managers::transcription::TranscriptionManager>()) manager->preload_selected_model();
    }
    switch (startup_llm_preload(fresh)) {
      case StartupLlmPreload::LocalServer:
        if (options.local_server_warm_up) options.local_server_warm_up();
        else local_server::warm_up(app);
        break;
      case StartupLlmPreload::OnDevice:
        (options.gemma_preload ? options.gemma_preload : gemma::preload)();
        break;
      case StartupLlmPreload::Nothing:
        break;
    }
  }

  // 13. States 12 to 23.
  mark_startup_step("core:register_speech_states");
  wire_cloud_services(app);
  commands::register_main_window_focus(app);
  state.manage(recovery::app_recovery_retry(app));
  state.manage(std::make_shared<commands::HistoryPaste>(history_paste(app)));
  state.manage(std::make_shared<quick_ask::QuickAskConversation>());
  state.manage(std::make_shared<quick_ask::QuickAskHistoryId>());
  state.manage(std::make_shared<voice_lab::VoiceLabPreviews>());
  state.manage(std::make_shared<tts::StopSpeaking>());
  state.manage(std::make_shared<read_aloud::OnDeviceVoice>(
      read_aloud::OnDeviceVoice{[] { return kokoro::kokoro_is_installed(kokoro::kokoro_host()); },
                                [] { kokoro::kokoro_preload_if_installed(kokoro::kokoro_host()); }}));
  state.manage(std::make_shared<tts::SpeechPaused>());
  state.manage(std::make_shared<tts::SeekRequest>());
  state.manage(std::make_shared<tts::SpeechRate>());
  state.manage(std::make_shared<tts::JumpRequest>());
  state.manage(std::make_shared<tts::Playhead>());
  state.manage(std::make_shared<tts::CurrentChunk>());
  state.manage(std::make_shared<read_aloud::ReadAloudSessionAudio>());

  // 14. Services provider: no services menu on this desktop; the entry's handle is kept all the same.
  mark_startup_step("core:services_provider");
  read_aloud::store_service_app_handle(app);
  logging::info(kTarget, "read_aloud: macOS services provider registered");

  // 15. First runtime-state write.
  mark_startup_step("core:publish_startup");
  status::publish_startup();

  // 16. Signal remote control.
  mark_startup_step("core:signal_control");
  if (options.install_signal_channel) {
    auto channel = signal_handle::SignalChannel::install();
    if (!channel) return std::unexpected(channel.error());
    logging::debug(signal_handle::kSignalTarget, "Signal handlers registered (SIGUSR1, SIGUSR2)");
    signal_handle::start_signal_thread(app, std::move(*channel), signal_handle::signal_control_from_env());
  }

  // The secure-input monitor, for the life of the process.
  secure_input::start_secure_input_monitor(app);

  // 17, 18.
  mark_startup_step("core:activation_policy");
  main_window::set_activation_policy_regular(app);
  mark_startup_step("core:agent_cli_discovery");

  // 19. Tray.
  mark_startup_step("core:tray");
  // The indicator starts with the idle image; a missing image only costs the picture (the icon
  // change logs it).
  {
    const fs::path image = options.tray_image.empty() ? default_tray_image() : options.tray_image;
    if (std::error_code ec; !fs::is_regular_file(image, ec))
      logging::error(kTarget, "Tray icon without its image: failed to read tray image {}", image.string());
    auto icon = tray::TrayIcon::for_app(app, image);
    state.manage(icon);
    icon->on_activate([&app](const std::string& id) { on_tray_menu_event(app, id); });
    tray::update_tray_menu(app, tray::TrayState::Idle, std::nullopt);
    // Stopped and joined before the application's state goes, so no refresh starts at exit.
    app.on_teardown([ticker = tray::start_title_ticker(icon)] { ticker->stop(); });
  }
  if (!load_settings().show_tray_icon) tray::set_tray_visibility(app, false);

  // 20. Start at login.
  mark_startup_step("core:autostart");
  // The program a login starts: $APPIMAGE for an AppImage (its mount is temporary), else this one.
  // The entry is written or removed only by the user's switch (through the state map); a start
  // leaves it as the user or the desktop's start-up tool left it, unless its program is gone.
  auto start_at_login = [](bool enabled) {
    if (auto exe = relaunch::relaunch_target()) {
      if (auto synced = sync_autostart_entry(enabled, *exe); !synced)
        logging::warn(kTarget, "Start at login could not be {}: {}", enabled ? "enabled" : "disabled", synced.error());
    }
  };
  if (auto exe = relaunch::relaunch_target()) {
    if (auto repaired = repair_autostart_entry(*exe); !repaired)
      logging::warn(kTarget, "Start at login entry could not be repaired: {}", repaired.error());
    else if (*repaired)
      logging::info(kTarget, "Start at login entry pointed at a missing program; it now starts {}", exe->string());
  }
  state.manage(std::make_shared<shortcut::StartAtLogin>(shortcut::StartAtLogin{start_at_login}));

  // 21. Hidden overlay panels: recording overlay, correction card, meeting prompt, meeting notch.
  mark_startup_step("core:overlay_panels");
  overlay::create_startup_panels(app);
  return {};
}

}  // namespace orvalo::app
