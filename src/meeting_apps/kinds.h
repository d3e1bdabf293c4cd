// The meeting applications that call detection recognises, the evidence it goes on, one
// detection, and the payload of the "meeting-app-snapshot" event. A kind's slug is what the event,
// the opt-out setting `meetings_detect_disabled_apps` and the meetings column `source` carry.
// Plain values; safe from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::meeting_apps {

enum class MeetingAppKind { Zoom, Teams, GoogleMeet, FaceTime, Webex, Slack, Discord, WhatsApp, Riverside };

inline constexpr MeetingAppKind kAllKinds[] = {
    MeetingAppKind::Zoom,    MeetingAppKind::Teams,   MeetingAppKind::GoogleMeet,
    MeetingAppKind::FaceTime, MeetingAppKind::Webex,  MeetingAppKind::Slack,
    MeetingAppKind::Discord, MeetingAppKind::WhatsApp, MeetingAppKind::Riverside};

// "zoom", "teams", "google-meet", "facetime", "webex", "slack", "discord", "whatsapp", "riverside".
std::string_view slug(MeetingAppKind kind);
// "Zoom", "Microsoft Teams", "Google Meet", ... "Riverside Studio".
std::string_view display_name(MeetingAppKind kind);
// The kind with exactly this slug (case-sensitive), or none.
std::optional<MeetingAppKind> kind_from_slug(std::string_view slug);

// Why the probe believes an application is in a call, strongest first.
enum class CallEvidence { Assertion, Mic, AudioDevice };

// "assertion", "mic", "audio-device" (the payload's values).
std::string_view evidence_value(CallEvidence evidence);
// "Assertion", "Mic", "AudioDevice" (the log lines' names).
std::string_view evidence_name(CallEvidence evidence);

struct MeetingAppDetection {
  std::string display_name;
  std::optional<std::string> call_id;  // "meet:{}", "{slug}:{topic}", "riverside:{}"
  MeetingAppKind kind = MeetingAppKind::Zoom;
  CallEvidence evidence = CallEvidence::AudioDevice;
  bool operator==(const MeetingAppDetection&) const = default;
};

// The detection of `kind` with its display name.
MeetingAppDetection detection(MeetingAppKind kind, CallEvidence evidence, std::optional<std::string> call_id = {});

// The "meeting-app-snapshot" payload: {"running": [{kind, display_name, call_id}...],
// "evidence": {slug: value}}, running in the given order.
nlohmann::json snapshot_payload(const std::vector<MeetingAppDetection>& running,
                                const std::map<std::string, CallEvidence>& evidence);

}  // namespace orvalo::meeting_apps
