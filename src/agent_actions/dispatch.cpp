/*
 * Routes an action name to its handler and answers the request for narration voices. The voice
 * list depends on the Read Aloud mode: on-device gives just a note, while cloud mode fetches the
 * catalogue and copies three of its members. Each source in VoicesDeps that is left empty falls
 * back to the application's own.
 */
#include "agent_actions/dispatch.h"

#include "narration/catalog.h"
#include "overlay/overlay.h"
#include "settings/settings_store.h"
#include "tts/synthesis.h"

namespace orvalo::agent_actions {
namespace {

constexpr const char* kOnDeviceNote =
    "Orvalo's Read Aloud is in On-Device Mode, so narration uses the on-device voice and the voice and language "
    "options are ignored. Switching Read Aloud to Cloud Mode in Orvalo's settings unlocks the cloud voices.";
constexpr const char* kCloudNote =
    "Soniox voices support the listed languages. Speechify voices support English MP3 at natural tone and normal "
    "speed. Use the voice name from this list.";

// A missing member becomes null, so the answer has the same keys whatever the catalogue holds.
nlohmann::json member_or_null(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nlohmann::json(nullptr) : *it;
}

}  // namespace

Reply dispatch_action(const ActionHandlers& handlers, const std::string& action, const nlohmann::json& params) {
  const ActionHandler* handler = nullptr;
  if (action == "add_recording") handler = &handlers.add_recording;
  else if (action == "narrate") handler = &handlers.narrate;
  else if (action == "narration_voices") handler = &handlers.narration_voices;
  // A known action whose handler was not set gets the same answer as an unknown name; calling an
  // empty std::function would throw.
  if (handler == nullptr || !*handler) return Reply::error("unknown_action", "Orvalo has no action called " + action + ".");
  return (*handler)(params);
}

Reply narration_voices(const VoicesDeps& deps) {
  const bool onboarding = deps.onboarding_active ? deps.onboarding_active() : overlay::ONBOARDING_ACTIVE.load();
  const settings::AppSettings s = deps.settings ? deps.settings() : settings::get_settings();
  // Returns before the fetch, so on-device mode works without the catalogue.
  if (!tts::is_read_aloud_cloud_mode(s, onboarding)) {
    nlohmann::json result = {{"mode", "on-device"}, {"note", kOnDeviceNote}};
    return Reply::success(std::move(result));
  }
  auto catalog = deps.fetch_voices ? deps.fetch_voices() : narration::fetch_narration_voices();
  if (!catalog)
    return Reply::error("narration_unavailable", "Orvalo's narration voices aren't available right now. Try again later.");
  const nlohmann::json empty = nlohmann::json::object();
  // A catalogue that is not an object is read as an empty one: the reply still succeeds, with null
  // voices, languages and default.
  const nlohmann::json& c = catalog->is_object() ? *catalog : empty;
  nlohmann::json result = nlohmann::json::object();  // a map: members in byte order
  result["default_voice"] = member_or_null(c, "default");
  result["languages"] = member_or_null(c, "languages");
  result["mode"] = "cloud";
  result["note"] = kCloudNote;
  result["voices"] = member_or_null(c, "voices");
  return Reply::success(std::move(result));
}

}  // namespace orvalo::agent_actions
