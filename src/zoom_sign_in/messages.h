// The sentences of the Zoom sign-in, in one table. They are the command's error strings, shown to
// the user unchanged, so none of them carries a code, a state, a token or a path.
#pragma once

#include <string_view>

namespace orvalo::zoom_sign_in::message {

inline constexpr std::string_view kAlreadyOpen = "Zoom sign-in is already open.";
inline constexpr std::string_view kKeyMissing =
    "The Zoom encryption key is missing. Use Disconnect before reconnecting Zoom.";
inline constexpr std::string_view kCallbackUnavailable = "Couldn't open Zoom sign-in callback";
inline constexpr std::string_view kBrowserFailed = "Couldn't open the browser for Zoom sign-in";
inline constexpr std::string_view kAcceptFailed = "Zoom sign-in callback failed";
inline constexpr std::string_view kCanceled = "Zoom sign-in was canceled.";
inline constexpr std::string_view kTimedOut = "Zoom sign-in timed out. Please try again.";
inline constexpr std::string_view kRevokedAtStore = "Zoom was removed during sign-in. Start a fresh connection.";

// Callback results that keep the listener waiting (never returned by the command).
inline constexpr std::string_view kInvalidCallback = "Invalid Zoom callback";
inline constexpr std::string_view kStateMismatch = "Zoom sign-in could not be verified. Please try again.";
inline constexpr std::string_view kCallbackTimedOut = "Zoom callback timed out";

}  // namespace orvalo::zoom_sign_in::message
