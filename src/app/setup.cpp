#include "app/setup.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "accounts/bootstrap.h"
#include "agent_cli/search_path.h"
#include "actions/coordinator_deps.h"
#include "app/action_wiring.h"
#include "app/context.h"
#include "app/deep_links.h"
#include "app/run_events.h"
#include "app/second_launch.h"
#include "app/services.h"
#include "app/startup_probe.h"
#include "app/url_scheme.h"
#include "cloud_auth/deployment.h"
#include "core/files.h"
#include "core/paths.h"
#include "kokoro/kokoro.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "logging/setup.h"
#include "main_window/main_window.h"
#include "meeting_apps/probe.h"
#include "meeting_apps/watch.h"
#include "managers/coordinator/coordinator.h"
#include "managers/meeting/manager.h"
#include "managers/model/manager.h"
#include "overlay/overlay.h"
#include "runtime/runtime.h"
#include "settings/log_level.h"
#include "settings/settings_store.h"
#include "settings_secrets/secrets.h"
#include "tray/tray.h"
#include "tray/voice_sync.h"
#include "tts/voice_language.h"
#include "commands/voice_catalog_commands.h"
#include "tts/cache.h"
#include "tts/synthesis.h"

namespace orvalo::app {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib";

// Runs `job` after `delay` on the shared runtime's blocking pool (or a detached thread when no
// runtime is registered).
void after(shell::App& app, std::chrono::milliseconds delay, std::function<void()> job) {
  auto body = [delay, job = std::move(job)] {
    std::this_thread::sleep_for(delay);
    job();
  };
  if (auto runtime = app.state().try_get<orvalo::runtime::Runtime>()) runtime->spawn_blocking(std::move(body));
  else std::thread(std::move(body)).detach();
}

// Account lock, bootstrap with --account, lock released; the error text of the failing step.
std::optional<std::string> settle_account_folders(const cli::CliArgs& args) {
  auto dir = core::app_support_dir();
  if (!dir) return "no app data dir: no home folder";
  if (auto made = core::create_private_folders(*dir); !made) return made.error();
  // Deleted accounts' sealing keys leave the credential store (and the key cache) with their folders.
  accounts::set_sealing_key_remover(settings_secrets::remove_sealing_key);
  mark_startup_step("setup:account_lock");
  auto lock = accounts::lock_accounts(*dir);
  if (!lock) return lock.error();
  mark_startup_step("setup:account_bootstrap");
  if (auto booted = accounts::bootstrap(*dir, args.account); !booted) return booted.error();
  return std::nullopt;
}

// The on-device voice speaks for tts routing, on the runtime's blocking pool; unless speech is in
// cloud mode its engine is preloaded when its files are installed (nothing loads otherwise).
void warm_up_voice(shell::App& app, const settings::AppSettings& settings) {
  auto& host = kokoro::kokoro_host();
  std::weak_ptr<orvalo::runtime::Runtime> runtime = app.state().try_get<orvalo::runtime::Runtime>();
  host.spawn_blocking = [runtime](std::function<void()> task) {
    if (auto rt = runtime.lock()) rt->spawn_blocking(std::move(task));
    else std::thread(std::move(task)).detach();
  };
  kokoro::install_on_device_voice();
  if (!tts::is_read_aloud_cloud_mode(settings, overlay::ONBOARDING_ACTIVE.load())) kokoro::kokoro_preload_if_installed(host);
}

// The call detection task, on a thread of its own for as long as the application exists. It
// reaches the application only through its shared emitter and a weak reference to the meeting
// manager (registered by the core initialisation before this step), never through the state map.
void watch_for_calls(shell::App& app, const std::function<settings::AppSettings()>& settings) {
  meeting_apps::WatchDeps deps;
  deps.settings = settings ? settings : std::function<settings::AppSettings()>(settings::get_settings);
  deps.is_recording = [manager = std::weak_ptr(app.state().try_get<managers::meeting::MeetingManager>())] {
    auto m = manager.lock();
    return m && m->is_recording();
  };
  deps.probe = [] { return meeting_apps::probe_meeting_apps(); };
  deps.emit = [emitter = app.shared_emitter()](const nlohmann::json& payload) {
    emitter->emit_to(kMainWindowLabel, meeting_apps::kSnapshotEvent, payload);
  };
  app.manage(meeting_apps::start_meeting_app_watch(std::move(deps)));
}

}  // namespace

bool start_is_hidden(bool settings_start_hidden, bool show_tray_icon, const cli::CliArgs& args,
                     const std::function<bool()>& reopened) {
  bool requested = settings_start_hidden || args.start_hidden;
  if (requested && reopened && reopened()) requested = false;
  return requested && show_tray_icon && !args.no_tray;
}

bool first_run_pending(shell::App& app, const settings::AppSettings& settings) {
  if (settings.transcription_mode_onboarding_complete) return false;
  auto models = app.state().try_get<managers::model::ModelManager>();
  if (!models) return false;
  for (const auto& model : models->get_available_models())
    if (model.is_downloaded) return false;
  return true;
}

void setup(shell::App& app, const cli::CliArgs& args, const SetupOptions& options) {
  auto load_settings = [&] { return options.core.settings ? options.core.settings() : settings::get_settings(); };

  mark_startup_step("setup:launch_identity");
  main_window::log_launch_identity("startup");

  mark_startup_step("setup:accounts");
  if (!accounts::active_account_record()) {
    if (auto failed = settle_account_folders(args)) logging::error(kTarget, "Account bootstrap failed: {}", *failed);
  }

  mark_startup_step("setup:speech_cache");
  if (auto folder = accounts::app_data_folder()) {
    (void)core::create_private_folders(*folder / "tts-cache");
    tts::set_tts_cache_dir(*folder / "tts-cache");
  }

  mark_startup_step("setup:settings");
  const auto settings = load_settings();
  logging::apply_setup_file_level(settings::to_logging_level(settings.log_level), args);
  settings::install_log_level_store();

  // Download addresses and digests, before the managers that download are made.
  mark_startup_step("setup:deployment");
  (void)cloud_auth::load_deployment();

  mark_startup_step("setup:coordinator");
  wire_action_environment();
  wire_read_aloud_start();
  app.manage(std::make_shared<shell::AppHandle>(shell::AppHandle{&app}));
  app.manage(managers::coordinator::TranscriptionCoordinator::start(app, actions::coordinator_deps(app)));

  mark_startup_step("setup:core");
  if (auto core = initialize_core(app, options.core); !core) logging::panic("{}", core.error());
  register_second_launch_targets(app, [f = options.core.settings] { return f ? f() : settings::get_settings(); });

  mark_startup_step("setup:voice_warm_up");
  warm_up_voice(app, load_settings());
  // The tray keeps the Read Aloud voice speaking the dictation language from the cloud catalogue.
  tray::set_voice_catalog_source({.fetch = [] { return commands::get_tts_voices(); },
                                  .matches = [](const tts::TtsVoiceOption& voice, const std::string& language) {
                                    return tts::voice_matches_language(voice, language);
                                  }});
  mark_startup_step("setup:meeting_detection");
  watch_for_calls(app, options.core.settings);
  mark_startup_step("setup:deep_links");
  handle_startup_deep_links(app, args);

  mark_startup_step("setup:loopback_listeners");
  start_loopback_services(app);
  // Agent programs are looked up on the login shell's PATH: ask it once now, off the main thread.
  logging::spawn_thread("login-shell-path", [] { (void)agent_cli::refresh_login_shell_path(); }).detach();

  mark_startup_step("setup:tray_visibility");
  if (args.no_tray) tray::set_tray_visibility(app, false);

  mark_startup_step("setup:hidden_start");
  const auto fresh = load_settings();
  bool hidden = start_is_hidden(fresh.start_hidden, fresh.show_tray_icon, args,
                                options.reopened_by_relaunch ? options.reopened_by_relaunch
                                                             : std::function<bool()>(reopened_by_relaunch));
  if (hidden && first_run_pending(app, fresh)) {
    logging::info(kTarget, "No speech model is installed and the first run is not finished: showing the main window");
    hidden = false;
  }

  mark_startup_step("setup:fit_window");
  main_window::fit_main_window_to_monitor(app);
  if (!hidden) {
    mark_startup_step("setup:show_window");
    main_window::show_main_window(app);
    after(app, std::chrono::milliseconds(300), [&app] {
      (void)app.post_to_main([&app] {
        if (auto window = app.get_window(kMainWindowLabel)) main_window::bring_main_window_to_front(*window);
        logging::debug(kTarget, "startup: main window brought to the front after the start");
      });
    });
  }
}

void on_window_event(const shell::Window& window, shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::CloseRequested: {
      event.prevent_close();
      auto meeting = window.app().state().try_get<managers::meeting::MeetingManager>();
      if (meeting && meeting->is_recording()) {
        std::thread([meeting] {
          if (auto error = meeting->stop_meeting_on_close())
            logging::error(kTarget, "close-triggered meeting stop failed: {}", *error);
        }).detach();
      } else {
        (void)window.hide();
      }
      break;
    }
    case Kind::ThemeChanged:
      logging::info(kTarget, "Theme changed to: {}", shell::theme_name(event.theme));
      tray::change_tray_icon(window.app(), tray::TrayState::Idle);
      break;
    case Kind::ScaleFactorChanged:
      if (window.label() == kMainWindowLabel) {
        shell::App& app = window.app();
        after(app, std::chrono::milliseconds(250), [&app] { main_window::fit_main_window_to_monitor(app); });
      }
      break;
    default:
      break;
  }
}

}  // namespace orvalo::app
