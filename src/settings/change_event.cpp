/*
 * Builds the settings-change payload as a JSON object that owns a copied name and the moved value.
 */
#include "settings/change_event.h"

namespace orvalo::settings {

nlohmann::json settings_changed_payload(std::string_view setting, nlohmann::json value) {
  nlohmann::json payload = nlohmann::json::object();
  payload["setting"] = std::string(setting);
  payload["value"] = std::move(value);
  return payload;
}

}  // namespace orvalo::settings
