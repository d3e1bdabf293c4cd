// The "settings-changed" event that a settings command sends to every window once it stored a
// change the other windows must follow: {"setting": key, "value": new value}, and the few keys a
// command adds beside them. Pure; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace orvalo::settings {

inline constexpr std::string_view kSettingsChangedEvent = "settings-changed";

// {"setting": `setting`, "value": `value`}.
nlohmann::json settings_changed_payload(std::string_view setting, nlohmann::json value);

}  // namespace orvalo::settings
