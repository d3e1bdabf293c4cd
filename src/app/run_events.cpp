#include "app/run_events.h"

#include "app/second_launch.h"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "agent_bridge/bridge_info.h"
#include "core/paths.h"
#include "gemma/runtime.h"
#include "local_llm/pack.h"
#include "local_llm/sidecar.h"
#include "logging/log.h"
#include "main_window/main_window.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/mcp/manager.h"
#include "managers/meeting/sidebar.h"
#include "managers/model/manager.h"
#include "status/runtime_state.h"

namespace orvalo::app {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib";

}  // namespace

void exit_cleanup() {
  // 1 and 2: the file and the in-memory record, under the runtime-state mutex.
  try {
    status::remove_runtime_state();
  } catch (...) {
  }
  // 3: the bridge file, only when it is ours.
  try {
    if (auto token = agent_bridge::agent_bridge_token()) {
      if (auto dir = core::app_support_dir()) {
        const fs::path file = *dir / agent_bridge::kBridgeFileName;
        if (auto on_disk = agent_bridge::BridgeInfo::from_json(file); on_disk && on_disk->token == *token) {
          std::error_code ec;
          fs::remove(file, ec);
        }
      }
    }
  } catch (...) {
  }
  // 4: the on-device model; a load still under way stops its own server before the pid file goes.
  try {
    gemma::discard_and_unload(std::chrono::seconds(5), /*for_exit=*/true);
  } catch (...) {
  }
  // 5: the server's pid file.
  try {
    if (auto dir = local_llm::model_dir()) {
      std::error_code ec;
      fs::remove(*dir / local_llm::kPidFileName, ec);
    }
  } catch (...) {
  }
}

void on_run_event(shell::App& app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEvent::Kind::Exit:
      // A second launch from now on starts a new instance once this one has gone.
      stop_second_launches(app);
      exit_cleanup();
      // The MCP servers we started end with us (a call under way is cut short).
      if (auto mcp = app.state().try_get<managers::mcp::McpManager>()) mcp->disconnect_all();
      // The models folder watch's thread ends before the process does.
      if (auto models = app.state().try_get<managers::model::ModelManager>()) models->stop_folder_watch();
      // Nothing deleted stays readable in the history database's log after the application has gone.
      if (auto history = app.state().try_get<managers::history::HistoryManager>()) {
        if (auto emptied = managers::history::truncate_log(history->db_path()); !emptied)
          logging::warn(kTarget, "The history database's log was not emptied at exit: {}", emptied.error().message);
      }
      break;
    case shell::RunEvent::Kind::Reopen:
      logging::info(kTarget, "macOS Dock reopen: has_visible_windows={}", event.has_visible_windows);
      managers::meeting::restore_main_window_from_sidebar(app, false);
      main_window::show_main_window(app);
      break;
    default:
      break;
  }
}

std::optional<fs::path> relaunch_marker_path() {
  auto dir = core::app_support_dir();
  if (!dir) {
    logging::warn(kTarget, "Relaunch: no app data folder for the show marker ({})", "no home folder");
    return std::nullopt;
  }
  return *dir / kRelaunchMarkerName;
}

bool check_relaunch_marker(const core::Clock& clock) {
  auto path = relaunch_marker_path();
  if (!path) return false;
  std::error_code ec;
  if (!fs::exists(*path, ec) || ec) return false;
  const auto mtime = fs::last_write_time(*path, ec);
  if (ec) return false;
  const auto modified = std::chrono::file_clock::to_sys(mtime);
  if (!fs::remove(*path, ec) && ec) logging::warn(kTarget, "Relaunch: could not remove the show marker ({})", ec.message());
  const auto age = clock.now() - modified;
  const bool fresh = age <= std::chrono::seconds(120);  // a future date gives a negative age
  if (fresh) logging::info(kTarget, "Reopened by a relaunch: showing the window even if Orvalo starts hidden");
  return fresh;
}

bool reopened_by_relaunch() {
  static std::once_flag once;
  static bool answer = false;
  std::call_once(once, [] { answer = check_relaunch_marker(core::Clock::system()); });
  return answer;
}

}  // namespace orvalo::app
