// Pure classifiers of call detection: a process or application name to its meeting application,
// window and tab titles to the call they show, and the call ids formed from them. Every function
// that takes a title expects it lower-cased; plain substring and prefix tests, no expressions.
// Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_apps/kinds.h"

namespace orvalo::meeting_apps {

// Zoom's web domain and Riverside's two, as a browser's address bar writes them.
inline constexpr std::string_view kZoomWebDomain = "zoom.us";
inline constexpr std::string_view kRiversideDomains[] = {"riverside.fm", "riverside.com"};

// The kind a process or application name names (any case), or none ("zoomtext" is not Zoom,
// only the exact name "slack" is Slack).
std::optional<MeetingAppKind> meeting_app_kind_from_name(std::string_view name);

// Strict: the first item (the text split at "," and line breaks, each trimmed) that is a Meet
// tab, a Zoom or Teams window, or a Riverside studio decides.
std::optional<MeetingAppKind> classify_title_list(std::string_view text);
// Lenient: the strict answer, else Zoom, Teams, Webex or Riverside named anywhere in the text.
std::optional<MeetingAppKind> classify_window_titles(std::string_view text);

// "zoom:{topic}" / "teams:{topic}" from a Zoom or Teams window title; none for a bare title
// ("zoom meeting") or another kind.
std::optional<std::string> call_id_from_title(MeetingAppKind kind, std::string_view title);
// "meet:{code}" from a tab title "meet – {code}" / "meet - {code}" whose code (letters, digits
// and "-" kept) is longer than 7 characters.
std::optional<std::string> meet_call_id(std::string_view title);
// "riverside:{show}" from a studio title "{show} | riverside".
std::optional<std::string> riverside_call_id(std::string_view title);
bool is_riverside_studio_title(std::string_view text);
bool is_riverside_studio_url(std::string_view text);

// The text split at "," and line breaks, each item trimmed (empty items kept).
std::vector<std::string_view> title_items(std::string_view text);
// The call id the item gives for `kind` (Zoom, Teams, Google Meet, Riverside), else none.
std::optional<std::string> call_id_from_item(MeetingAppKind kind, std::string_view item);

}  // namespace orvalo::meeting_apps
