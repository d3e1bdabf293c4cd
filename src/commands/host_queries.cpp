/*
 * Joins query functions that take their inputs as parameters to the places those inputs come from.
 * The readiness question travels through a record of closures: update_readiness_probes fills it
 * from the state map, the settings, the runtime state and the history database, then
 * automatic_update_ready calls them one by one and stops at the first that speaks against an
 * update. An input that is absent or could not be read counts as not ready, except an unset
 * activity flag. The focus reader has to be in the state map before the question is asked, or the
 * answer is false.
 */
#include "commands/host_queries.h"

#include <algorithm>
#include <fstream>

#include "commands/dispatch/dispatcher.h"
#include "gemma/download.h"
#include "managers/history/database.h"
#include "managers/meeting/manager.h"
#include "managers/model/manager.h"
#include "overlay/overlay.h"
#include "platform/desktop_entries.h"
#include "settings/settings_store.h"
#include "shell/app.h"

namespace orvalo::commands {
namespace fs = std::filesystem;
namespace {

// nullopt means the file could not be opened; a file that opens but is empty gives an empty
// string. getline drops the newline and the loop the blanks before it, so "Battery \r\n" comes
// back as "Battery" and can be compared exactly.
std::optional<std::string> first_line(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// Calling an empty std::function throws, so the function is tested first and an unset one reads as
// false.
bool flag(const std::function<bool()>& f) { return f && f(); }

}  // namespace

// The closure holds `app` by reference, so `app` must outlive the registered record. The window is
// looked up at each call, which lets the answer follow a window that is created or closed later.
void register_main_window_focus(shell::App& app) {
  app.manage(std::make_shared<MainWindowFocus>(MainWindowFocus{[&app]() -> std::optional<std::expected<bool, std::string>> {
    auto window = app.get_window("main");
    if (!window) return std::nullopt;
    auto focused = window->is_focused();
    if (!focused) return std::expected<bool, std::string>(std::unexpected(std::string("window query failed")));
    return std::expected<bool, std::string>(*focused);
  }}));
}

std::expected<bool, std::string> is_laptop(const fs::path& power_supply) {
  std::error_code ec;
  if (!fs::exists(power_supply, ec)) return false;  // no power-supply class at all: a desktop
  fs::directory_iterator it(power_supply, ec);
  if (ec) return std::unexpected(ec.message());
  for (const auto& entry : it) {
    if (first_line(entry.path() / "type") != "Battery") continue;
    // Without a scope file first_line gives nullopt, which differs from "Device", so a battery
    // that states no scope counts as internal.
    if (first_line(entry.path() / "scope") == "Device") continue;  // a peripheral's battery
    return true;
  }
  return false;
}

std::vector<std::string> list_applications(const std::vector<fs::path>& data_dirs) {
  std::vector<std::string> names;
  for (auto& entry : platform::installed_desktop_entries(data_dirs)) names.push_back(std::move(entry.name));
  // unique removes only neighbouring duplicates, so the sort has to come first: b, a, b becomes a,
  // b, b and then a, b.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Apart from the activity flags, the probes are called without a test for being set, so the caller
// must fill them all.
bool automatic_update_ready(const UpdateReadinessProbes& p) {
  // 1. Both update switches on.
  const auto s = p.settings();
  if (!s.update_checks_enabled || !s.automatic_updates_enabled) return false;
  // 2. Idle, no meeting.
  const auto runtime = p.runtime_state();
  if (!runtime || runtime->phase != "idle" || runtime->meeting_active) return false;
  // 3. Nothing speaking, onboarding, reading aloud or downloading the on-device pack.
  if (flag(p.flags.tts_playing) || flag(p.flags.onboarding_active) || flag(p.flags.read_aloud_active) ||
      flag(p.flags.local_download_active)) {
    return false;
  }
  // 4. The main window exists and does not have the focus.
  const auto focused = p.main_window_focused();
  // Three cases in turn: no main window, a focus query that failed, and a window that has the
  // focus. The order matters, since each dereference relies on the test before it.
  if (!focused || !*focused || **focused) return false;
  // 5. No meeting being recorded.
  const auto recording = p.meeting_recording();
  if (!recording || *recording) return false;
  // 6. No meeting still processing.
  const auto statuses = p.meeting_statuses();
  // A failed read blocks the update as a "processing" row does; a database without meetings
  // passes.
  if (!statuses || std::find(statuses->begin(), statuses->end(), "processing") != statuses->end()) return false;
  // 7. No speech model downloading.
  const auto models = p.models();
  if (!models) return false;
  // An empty model list gives true, as nothing in it can be downloading.
  return std::none_of(models->begin(), models->end(), [](const auto& m) { return m.is_downloading; });
}

std::expected<std::vector<std::string>, std::string> meeting_statuses(const fs::path& db_path) {
  auto db = managers::history::open_connection(db_path);
  if (!db) return std::unexpected(db.error().message);
  auto stmt = db->prepare("SELECT status FROM meetings");
  if (!stmt) return std::unexpected(stmt.error().message);
  std::vector<std::string> out;
  // Each step yields a row, the end or an error. An error at any point discards the statuses
  // gathered so far, so a caller never takes a partial list for the whole; no rows at all is an
  // empty list, not an error.
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    auto status = stmt->get<std::string>(0);
    if (!status) return std::unexpected(status.error().message);
    out.push_back(std::move(*status));
  }
  return out;
}

ActivityFlags process_activity_flags() {
  return {.tts_playing = [] { return overlay::TTS_PLAYING.load(); },
          .onboarding_active = [] { return overlay::ONBOARDING_ACTIVE.load(); },
          .read_aloud_active = [] { return overlay::READ_ALOUD_ACTIVE.load(); },
          .local_download_active = [] { return gemma::download_running(); }};
}

UpdateReadinessProbes update_readiness_probes(CommandContext& ctx) {
  UpdateReadinessProbes p;
  auto& state = ctx.state;
  p.settings = [] { return settings::get_settings(); };
  p.runtime_state = [] { return status::snapshot(); };
  if (auto flags = state.try_get<ActivityFlags>()) p.flags = *flags;
  // The record is looked up when the probes are built, but the focus itself is read only when the
  // test calls the closure.
  p.main_window_focused = [focus = state.try_get<MainWindowFocus>()]() -> std::optional<std::expected<bool, std::string>> {
    if (!focus || !focus->focused) return std::nullopt;
    return focus->focused();
  };
  // One lookup serves both meeting probes. With no manager the recording probe gives nullopt,
  // which ends the readiness test before the statuses are asked for.
  auto meeting = state.try_get<managers::meeting::MeetingManager>();
  p.meeting_recording = [meeting]() -> std::optional<bool> {
    if (!meeting) return std::nullopt;
    return meeting->is_recording();
  };
  p.meeting_statuses = [meeting]() -> std::expected<std::vector<std::string>, std::string> {
    if (!meeting) return std::unexpected(std::string("no meeting manager"));
    return meeting_statuses(meeting->db_path);
  };
  p.models = [models = state.try_get<managers::model::ModelManager>()]()
      -> std::optional<std::vector<managers::model::ModelInfo>> {
    if (!models) return std::nullopt;
    return models->get_available_models();
  };
  return p;
}

void register_host_query_commands(CommandBodies& bodies) {
  // The lambda is needed for the default path: a pointer to is_laptop would lose the default
  // argument.
  bodies.bind<CommandId::is_laptop>([] { return is_laptop(); });
  bodies.bind<CommandId::list_applications>([] { return list_applications(platform::xdg_data_dirs()); });
  bodies.bind<CommandId::automatic_update_ready>(
      [](CommandContext& ctx) { return automatic_update_ready(update_readiness_probes(ctx)); });
}

}  // namespace orvalo::commands
