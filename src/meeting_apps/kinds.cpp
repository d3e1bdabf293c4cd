#include "meeting_apps/kinds.h"

#include <nlohmann/json.hpp>

namespace orvalo::meeting_apps {
namespace {

struct KindRow {
  MeetingAppKind kind;
  std::string_view slug;
  std::string_view display_name;
};

constexpr KindRow kKinds[] = {
    {MeetingAppKind::Zoom, "zoom", "Zoom"},
    {MeetingAppKind::Teams, "teams", "Microsoft Teams"},
    {MeetingAppKind::GoogleMeet, "google-meet", "Google Meet"},
    {MeetingAppKind::FaceTime, "facetime", "FaceTime"},
    {MeetingAppKind::Webex, "webex", "Webex"},
    {MeetingAppKind::Slack, "slack", "Slack"},
    {MeetingAppKind::Discord, "discord", "Discord"},
    {MeetingAppKind::WhatsApp, "whatsapp", "WhatsApp"},
    {MeetingAppKind::Riverside, "riverside", "Riverside Studio"},
};

const KindRow& row(MeetingAppKind kind) { return kKinds[static_cast<int>(kind)]; }

}  // namespace

std::string_view slug(MeetingAppKind kind) { return row(kind).slug; }
std::string_view display_name(MeetingAppKind kind) { return row(kind).display_name; }

std::optional<MeetingAppKind> kind_from_slug(std::string_view text) {
  for (const auto& r : kKinds)
    if (r.slug == text) return r.kind;
  return std::nullopt;
}

std::string_view evidence_value(CallEvidence evidence) {
  switch (evidence) {
    case CallEvidence::Assertion: return "assertion";
    case CallEvidence::Mic: return "mic";
    case CallEvidence::AudioDevice: break;
  }
  return "audio-device";
}

std::string_view evidence_name(CallEvidence evidence) {
  switch (evidence) {
    case CallEvidence::Assertion: return "Assertion";
    case CallEvidence::Mic: return "Mic";
    case CallEvidence::AudioDevice: break;
  }
  return "AudioDevice";
}

MeetingAppDetection detection(MeetingAppKind kind, CallEvidence evidence, std::optional<std::string> call_id) {
  return {std::string(display_name(kind)), std::move(call_id), kind, evidence};
}

nlohmann::json snapshot_payload(const std::vector<MeetingAppDetection>& running,
                                const std::map<std::string, CallEvidence>& evidence) {
  // The emitter's JSON keeps its keys sorted; the members are the payload's all the same.
  auto list = nlohmann::json::array();
  for (const auto& d : running)
    list.push_back({{"kind", slug(d.kind)},
                    {"display_name", d.display_name},
                    {"call_id", d.call_id ? nlohmann::json(*d.call_id) : nlohmann::json(nullptr)}});
  auto map = nlohmann::json::object();
  for (const auto& [key, value] : evidence) map[key] = evidence_value(value);
  return {{"running", std::move(list)}, {"evidence", std::move(map)}};
}

}  // namespace orvalo::meeting_apps
