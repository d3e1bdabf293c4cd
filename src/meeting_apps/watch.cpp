#include "meeting_apps/watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "logging/log.h"
#include "logging/panic.h"

namespace orvalo::meeting_apps {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::meeting_apps";

}  // namespace

std::chrono::seconds MeetingAppWatch::tick() {
  const settings::AppSettings settings = deps_.settings ? deps_.settings() : settings::AppSettings{};
  if (settings.meetings_enabled && settings.meetings_detect_apps) {
    const std::vector<MeetingAppDetection> detections = deps_.probe ? deps_.probe() : std::vector<MeetingAppDetection>{};
    std::erase_if(first_seen_, [&](const auto& entry) {
      return std::none_of(detections.begin(), detections.end(), [&](const auto& d) { return d.kind == entry.first; });
    });

    std::vector<MeetingAppDetection> running;
    std::map<std::string, CallEvidence> evidence;
    const auto now = deps_.clock->monotonic();
    for (const auto& d : detections) {
      if (d.evidence == CallEvidence::AudioDevice && !was_recording_) {
        const auto since = first_seen_.try_emplace(d.kind, now).first->second;
        const auto elapsed = now > since ? std::chrono::duration_cast<std::chrono::seconds>(now - since).count() : 0;
        if (elapsed < kHoldBack.count()) {
          logging::debug(kTarget, "meeting-app {} held back: {} for {}s (needs {}s)", slug(d.kind),
                         evidence_name(d.evidence), elapsed, kHoldBack.count());
          continue;
        }
      } else {
        first_seen_.erase(d.kind);
      }
      logging::debug(kTarget, "meeting-app {} in call: {}", slug(d.kind), evidence_name(d.evidence));
      evidence[std::string(slug(d.kind))] = d.evidence;
      running.push_back(d);
    }

    const auto& opted_out = settings.meetings_detect_disabled_apps;
    std::erase_if(running, [&](const MeetingAppDetection& d) {
      return std::find(opted_out.begin(), opted_out.end(), slug(d.kind)) != opted_out.end();
    });

    std::set<MeetingAppKind> kinds;
    for (const auto& d : running) kinds.insert(d.kind);
    bool send = false;
    if (kinds != previous_) {
      std::string slugs;
      for (const auto& d : running) slugs += (slugs.empty() ? "" : ", ") + std::string(slug(d.kind));
      logging::info(kTarget, "meeting-app-snapshot changed: [{}]", slugs);
      send = true;
    } else {
      send = recording();
    }
    if (send) {
      // A send that fails is dropped; the set counts as sent all the same.
      try {
        if (deps_.emit) deps_.emit(snapshot_payload(running, evidence));
      } catch (const std::exception& e) {
        logging::debug(kTarget, "meeting-app-snapshot not sent: {}", e.what());
      }
      previous_ = std::move(kinds);
    }
  } else {
    // Paused: no probe, no event, and the state (the recording flag too) stays as it was.
    return kIdleInterval;
  }
  was_recording_ = recording();
  return was_recording_ ? kRecordingInterval : kIdleInterval;
}

WatchHandle::WatchHandle(std::shared_ptr<core::Sleeper> sleeper, std::thread thread)
    : sleeper_(std::move(sleeper)), thread_(std::move(thread)) {}

WatchHandle::~WatchHandle() {
  sleeper_->interrupt();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
}

std::shared_ptr<WatchHandle> start_meeting_app_watch(WatchDeps deps) {
  auto sleeper = std::make_shared<core::RealSleeper>();
  deps.sleeper = sleeper.get();
  std::thread thread = logging::spawn_thread("meeting-app-watch", [deps = std::move(deps), sleeper]() mutable {
    watch_meeting_apps(std::move(deps));
  });
  return std::make_shared<WatchHandle>(std::move(sleeper), std::move(thread));
}

void watch_meeting_apps(WatchDeps deps) {
  core::Sleeper* sleeper = deps.sleeper;
  if (!sleeper) return;
  MeetingAppWatch watch(std::move(deps));
  std::chrono::seconds next = kIdleInterval;
  while (sleeper->sleep_for(next)) next = watch.tick();
}

}  // namespace orvalo::meeting_apps
