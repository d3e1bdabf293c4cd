#include "overlay/meeting_notch_update.h"

#include <mutex>
#include <nlohmann/json.hpp>

namespace orvalo::overlay {
namespace {

std::mutex g_mutex;
MeetingNotchUpdate g_update;

MeetingNotchUpdate installed() {
  std::lock_guard lock(g_mutex);
  return g_update;
}

}  // namespace

void set_meeting_notch_update(MeetingNotchUpdate update) {
  std::lock_guard lock(g_mutex);
  g_update = std::move(update);
}

std::expected<void, std::string> post_meeting_notch_update(shell::App& app, const nlohmann::json& state, bool active) {
  return app.post_to_main([&app, state, active] {
    if (auto update = installed()) update(app, state, active);
  });
}

}  // namespace orvalo::overlay
