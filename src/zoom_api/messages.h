// The sentences of the Zoom API client and the participant import, in one table. Shown to the user
// unchanged as the commands' error strings; Zoom's own error texts and bodies never are.
#pragma once

#include <string_view>

namespace orvalo::zoom_api::message {

// The client and the token refresh.
inline constexpr std::string_view kClientFailed = "Couldn't initialize Zoom connection";
inline constexpr std::string_view kRefreshUnsent = "Couldn't refresh Zoom connection";
inline constexpr std::string_view kAuthorizationRemoved =
    "Your Zoom authorization was removed or expired. Reconnect in Settings → Account.";
inline constexpr std::string_view kRefreshRefused = "Zoom couldn't refresh this connection. Please try again or reconnect.";
inline constexpr std::string_view kPrepareFailed = "Couldn't prepare Zoom report";
inline constexpr std::string_view kFetchFailed = "Couldn't fetch Zoom report";
inline constexpr std::string_view kUnreadable = "Zoom returned an unreadable response.";

// Statuses outside 200 to 299.
inline constexpr std::string_view kNotAllowed =
    "Zoom didn't allow this request. Participant reports require a paid Zoom account, the meeting's host/account "
    "permissions, and approved read permissions.";
inline constexpr std::string_view kExpired = "Your Zoom connection expired. Reconnect in Settings → Account.";
inline constexpr std::string_view kNoReport =
    "Zoom has no report for this meeting yet. Check the meeting and try again after it ends.";
inline constexpr std::string_view kLimited = "Zoom is limiting requests. Please try again later.";
inline constexpr std::string_view kUnavailable = "Zoom is temporarily unavailable. Please try again later.";

// The participant report's bounds.
inline constexpr std::string_view kTooLarge = "This report is too large to import safely.";
inline constexpr std::string_view kIncompletePaging = "Zoom returned incomplete pagination. Nothing was imported.";

// The meeting number.
inline constexpr std::string_view kNumberOrLink = "Enter a Zoom meeting number or join link";
inline constexpr std::string_view kJoinLinkPath = "Enter a Zoom meeting number or /j/ join link";
inline constexpr std::string_view kDigits = "Enter a 9–11 digit Zoom meeting number";

// The participant import.
inline constexpr std::string_view kSelectOccurrence = "Select a Zoom meeting occurrence first.";
inline constexpr std::string_view kAccountChanged = "The Orvalo account changed. Please import again.";
inline constexpr std::string_view kOpenMeeting = "Couldn't open meeting";
inline constexpr std::string_view kMeetingNotFound = "Meeting not found";
inline constexpr std::string_view kUpdateMeeting = "Couldn't update meeting";

}  // namespace orvalo::zoom_api::message
