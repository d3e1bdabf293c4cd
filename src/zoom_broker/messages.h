// The sentences of the Zoom broker, the lease checks, validation and disconnect, in one table.
// Shown unchanged to the user; the broker's own error texts never are.
#pragma once

#include <string_view>

namespace orvalo::zoom_broker::message {

inline constexpr std::string_view kVerifyFailed =
    "Couldn't verify your Zoom connection. Your saved data is preserved. Check your connection and retry in Settings → "
    "Account.";
inline constexpr std::string_view kSignInAgain = "Sign in to Orvalo again to verify your Zoom connection.";
inline constexpr std::string_view kNeedsAuthorization =
    "This Zoom connection needs fresh authorization. Reconnect in Settings → Account.";
inline constexpr std::string_view kRemovedDuringSignIn =
    "Zoom was removed during sign-in. Start a fresh connection in Settings → Account.";
inline constexpr std::string_view kRevoked =
    "Zoom was removed. Its imported names and saved connection were cleared. Reconnect in Settings → Account.";
inline constexpr std::string_view kRemoved = "Zoom was removed. Reconnect in Settings → Account.";
inline constexpr std::string_view kConnectionChanged = "The Zoom connection changed. Please retry.";
inline constexpr std::string_view kAccountChanged = "The Orvalo account changed. Please retry.";
inline constexpr std::string_view kNotConfigured =
    "Zoom Connect needs Orvalo's Zoom app configuration before it can be enabled.";

}  // namespace orvalo::zoom_broker::message
