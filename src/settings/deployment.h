// Addresses of our deployment that the settings record starts with. Change them here; nothing
// else in the program spells them.
#pragma once

#include <string_view>

namespace orvalo::settings::deployment {

// Base address of the hosted polish service, the built-in provider "orvalo".
inline constexpr std::string_view kHostedPolishBaseUrl = "https://polish.orvalo.app/v1";

// The Gmail web inbox, opened by the built-in voice command "open gmail".
inline constexpr std::string_view kGmailInboxUrl = "https://mail.google.com/mail/u/0/#inbox";

// Default address of a model server the user runs on this computer (OpenAI-style, ends in /v1).
inline constexpr std::string_view kLocalModelServerUrl = "http://localhost:11434/v1";

}  // namespace orvalo::settings::deployment
