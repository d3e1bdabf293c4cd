#include "read_aloud/frontmost.h"

#include <algorithm>
#include <cctype>

#include "managers/history/manager.h"

namespace orvalo::read_aloud {

frontmost_app::FrontmostApp frontmost_app_snapshot() {
  frontmost_app::FrontmostApp out;
  auto app = frontmost_app::detect_frontmost_app();
  if (!app) return out;
  out.name = app->name;
  out.bundle_id = app->bundle_id;
  if (app->pid > 0) out.pid = app->pid;
  std::string lowered = app->name;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lowered == "orvalo" && !out.bundle_id) out.bundle_id = frontmost_app::own_bundle_id();
  return out;
}

void record_app_icon(managers::history::HistoryManager& history, const std::optional<std::string>& bundle_id,
                     const std::optional<std::string>& name, std::optional<std::int32_t> pid) {
  if (!pid || *pid <= 0) return;
  if (bundle_id && !bundle_id->empty()) {
    if (*bundle_id == frontmost_app::own_bundle_id()) return;
    history.capture_app_icon(*bundle_id, *pid);
    return;
  }
  if (!name || name->empty()) return;
  std::string lowered = *name;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lowered == "orvalo") return;
  history.capture_app_icon(*name, *pid);
}

}  // namespace orvalo::read_aloud
