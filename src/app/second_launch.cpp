#include "app/second_launch.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/context.h"
#include "app/deep_links.h"
#include "app/single_instance.h"
#include "app/test_hook.h"
#include "app/url_scheme.h"
#include "actions/shortcut_actions.h"
#include "cancel/cancel.h"
#include "core/paths.h"
#include "core/sqlite.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "main_window/main_window.h"
#include "managers/coordinator/coordinator.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/meeting/manager.h"
#include "relaunch/relaunch.h"
#include "relaunch/waiter.h"

namespace orvalo::app {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib";
constexpr std::string_view kAuthPrefix = "orvalo://auth/callback";

constexpr std::array<std::string_view, 9> kFlags = {
    "--start-transcription", "--stop-transcription", "--toggle-transcription", "--quick-ask", "--read-aloud",
    "--cancel",              "--toggle-meeting-pause", "--open-fullscreen",   "--copy-last"};

bool has(const std::vector<std::string>& args, std::string_view flag) {
  for (const auto& a : args)
    if (a == flag) return true;
  return false;
}

void send_input(const SecondLaunchTargets& targets, CoordinatorInput input) {
  if (!targets.coordinator_input) {
    logging::warn(kSignalTarget, "TranscriptionCoordinator not initialized");
    return;
  }
  targets.coordinator_input(std::move(input));
}

void copy_last(shell::App& app, const SecondLaunchTargets& targets) {
  if (!targets.history_database) return;
  auto db = targets.history_database();
  if (!db) return;
  auto text = latest_history_text(*db);
  if (!text) {
    logging::error(kTarget, "--copy-last: {}", text.error());
  } else if (!*text) {
    logging::info(kTarget, "--copy-last: no dictations yet");
  } else if (auto written = app.write_clipboard_text(**text); !written) {
    logging::error(kTarget, "--copy-last: clipboard write failed: {}", written.error());
  }
}

}  // namespace

std::expected<std::optional<std::string>, std::string> latest_history_text(const std::filesystem::path& db_path) {
  using managers::history::HistoryManager;
  auto db = managers::history::open_connection(db_path);
  if (!db) return std::unexpected(db.error().message);
  auto entry = HistoryManager::latest_entry(*db, false);
  if (!entry) return std::unexpected(entry.error().message);
  if (!*entry) return std::optional<std::string>();
  return std::optional<std::string>((*entry)->post_processed_text.value_or((*entry)->transcription_text));
}

void handle_second_launch(shell::App& app, std::vector<std::string> args, std::string) {
  logging::info(kTarget, "macOS second launch delivered to primary pid={}", ::getpid());
  if (args.empty()) {
    main_window::show_main_window(app);
    return;
  }
  if (handle_test_hook(app, args)) return;
  auto registered = app.state().try_get<SecondLaunchTargets>();
  const SecondLaunchTargets targets = registered ? *registered : SecondLaunchTargets{};

  for (std::size_t row = 0; row < kFlags.size(); ++row) {
    std::string_view flag = kFlags[row];
    if (!has(args, flag)) continue;
    if (row == 0) logging::info(kTarget, "Remote control: {} (press edge)", flag);
    else if (row == 1) logging::info(kTarget, "Remote control: {} (release edge)", flag);
    else if (row != 5) logging::info(kTarget, "Remote control: {}", flag);
    switch (row) {
      case 0: send_input(targets, {"transcribe", kCliHotkey, true, true}); break;
      case 1: send_input(targets, {"transcribe", kCliHotkey, false, true}); break;
      case 2: send_input(targets, {"transcribe", kCliHotkey, true, false}); break;
      case 3: {
        auto s = targets.settings ? targets.settings() : settings::AppSettings{};
        if (!s.agent_enabled || !s.experimental_enabled) {
          logging::warn(kSignalTarget, "--quick-ask ignored: the Agent feature is off (Settings → Agent)");
          break;
        }
        send_input(targets, {"quick_ask", kCliHotkey, true, true});
        break;
      }
      case 4: if (targets.read_aloud) targets.read_aloud(); break;
      case 5: if (targets.cancel) targets.cancel(); break;
      case 6: if (targets.toggle_meeting_pause) targets.toggle_meeting_pause(); break;
      case 7:
        main_window::show_main_window(app);
        if (auto window = app.get_window(kMainWindowLabel)) (void)window->set_fullscreen(true);  // failure ignored
        break;
      case 8: copy_last(app, targets); break;
    }
    return;
  }
  for (const auto& arg : args) {
    if (!std::string_view(arg).starts_with(kAuthPrefix)) continue;
    logging::info(kTarget, "Received auth deep link via single-instance (Windows)");
    if (auto window = app.get_window(kMainWindowLabel)) {
      (void)window->emit(kAuthCallbackEvent, nlohmann::json(arg).dump());
      main_window::show_main_window(app);
    }
    return;
  }
  // A link of our scheme as a new process's argument (how the desktop delivers deep links).
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (meeting_id_of(args[i])) {
      handle_deep_link_urls(app, nlohmann::json::array({args[i]}).dump());
      return;
    }
  }
  main_window::show_main_window(app);
}

void register_second_launch_targets(shell::App& app, std::function<settings::AppSettings()> settings) {
  SecondLaunchTargets targets;
  if (auto coordinator = managers::coordinator::try_state_transcription_coordinator(app)) {
    targets.coordinator_input = [coordinator](CoordinatorInput in) {
      coordinator->send_input(std::move(in.binding_id), std::move(in.hotkey), in.pressed, in.push_to_talk);
    };
  }
  // --read-aloud is a press of the read-aloud binding, as the shortcut dispatcher would make it.
  targets.read_aloud = [&app] {
    if (auto action = actions::action_map().find("read_aloud"); action != actions::action_map().end())
      action->second->start(app, "read_aloud", kCliHotkey);
  };
  targets.cancel = [&app] { cancel::cancel_current_operation(app); };
  targets.toggle_meeting_pause = [&app] {
    if (auto meetings = app.state().try_get<managers::meeting::MeetingManager>()) {
      if (auto state = meetings->pause_state()) (void)meetings->set_paused(!state->paused);
    }
  };
  targets.settings = std::move(settings);
  targets.history_database = [&app]() -> std::optional<std::filesystem::path> {
    if (auto history = app.state().try_get<managers::history::HistoryManager>()) return history->db_path();
    return std::nullopt;
  };
  app.manage(std::make_shared<SecondLaunchTargets>(std::move(targets)));
}

SingleInstanceStart start_single_instance_server(shell::App& app) {
  auto path = core::handoff_socket_path();
  if (!path) {
    logging::warn(kTarget, "Single-instance server not started: {}", path.error());
    return SingleInstanceStart::NotStarted;
  }
  auto server = SingleInstanceServer::start(
      *path, [&app](std::vector<std::string> args, std::string cwd) { handle_second_launch(app, std::move(args), std::move(cwd)); });
  if (!server) {
    if (server.error() == kStillQuitting) {
      logging::error(kTarget, "{}", kStillQuittingMessage);
      return SingleInstanceStart::StillQuitting;
    }
    if (another_instance_listens(*path)) {
      logging::info(kTarget, "Another instance is already running at {}", path->string());
      return SingleInstanceStart::AnotherInstance;
    }
    logging::warn(kTarget, "Single-instance server not started: {}", server.error());
    return SingleInstanceStart::NotStarted;
  }
  app.manage(std::shared_ptr<SingleInstanceServer>(std::move(*server)));
  return SingleInstanceStart::Listening;
}

void stop_second_launches(shell::App& app) {
  if (auto server = app.state().try_get<SingleInstanceServer>()) server->stop_for_exit();
}

int hand_off_to_other_instance(const cli::CliArgs& args) {
  auto path = core::handoff_socket_path();
  const std::vector<std::string> command_line = args.command_line.empty() ? std::vector<std::string>{"orvalo"} : args.command_line;
  if (path && cli::hand_off_to_running_instance(*path, command_line)) {
    logging::info(kTarget, "Handed the arguments to the running instance; exiting");
    return 0;
  }
  logging::error(kTarget, "Another instance is running but did not take the hand-off; exiting");
  return 1;
}

namespace {

// Takes the hand-off socket, or ends this process when another instance holds it.
void become_the_single_instance(shell::App& app, const cli::CliArgs& args) {
  // Two launches at the same moment both find no instance before start-up; the one that loses the
  // socket hands its arguments to the winner and ends here, before it opens any account data.
  const SingleInstanceStart started = start_single_instance_server(app);
  if (started == SingleInstanceStart::AnotherInstance) {
    const int code = hand_off_to_other_instance(args);
    logging::shutdown();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  if (started == SingleInstanceStart::StillQuitting) {
    std::fprintf(stderr, "orvalo: %.*s\n", static_cast<int>(kStillQuittingMessage.size()), kStillQuittingMessage.data());
    logging::shutdown();
    std::fflush(nullptr);
    std::_Exit(kStillQuittingStatus);
  }
}

}  // namespace

void start_second_launch_services(shell::App& app, const cli::CliArgs& args) {
  enable_test_hooks_from_env(app);
  // A run under a WebDriver is not the single instance: it neither takes the hand-off socket nor
  // gives way to an instance that holds it.
  if (args.automation)
    logging::info(kTarget, "Automation: this run is not the single instance");
  else
    become_the_single_instance(app, args);
  if (auto exe = relaunch::relaunch_target()) {
    if (auto entry = register_url_scheme_handler(*exe); !entry)
      logging::warn(kTarget, "Could not register the orvalo link handler: {}", entry.error());
  }
  app.manage<commands::Relauncher>(std::make_shared<relaunch::AppRelauncher>(app));
}

}  // namespace orvalo::app
