// The four built-in tools that act on the user's desktop: paste_text types the model's text into
// the field that was focused when the current request started, compose_email opens a pre-filled
// message (mailto, or the Gmail or Outlook web form), open_url opens a short http(s) address after
// the user allows it on the overlay, and open_app starts a desktop application that cannot run
// code, asking first unless it is on the allowed-apps list (an Allow adds it there).
//
// open_url and open_app write their own audit records; the system opener is "xdg-open", started
// as a child with the address as its one argument and waited for. Applications are looked up and
// started through the desktop entries (never a shell or a script). Blocking; safe from any thread.
// Each tool expects `env` completed (complete_tool_environment).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "builtin_tools/tool_environment.h"
#include "settings/records.h"

namespace orvalo::builtin_tools {

inline constexpr std::size_t kMaxUrlBytes = 512;
inline constexpr std::size_t kPromptUrlChars = 140;
inline constexpr std::size_t kMaxAppNameBytes = 64;
inline constexpr std::string_view kSystemOpener = "xdg-open";

std::string paste_text(const nlohmann::json& arguments, const ToolEnvironment& env);
std::string compose_email(const nlohmann::json& arguments, const ToolEnvironment& env);
std::string open_url(const nlohmann::json& arguments, const ToolEnvironment& env);
std::string open_app(const nlohmann::json& arguments, const ToolEnvironment& env);

// "mailto:{to}?subject={subject}&body={body}" with every value percent-encoded ("mailto:?..."
// when `to` is empty).
std::string build_mailto(std::string_view to, std::string_view subject, std::string_view body);

// The first entry whose lower-cased name equals `lowered`, or whose id, when it has one,
// lower-cased equals it.
std::optional<settings::AllowedApp> find_allowed_app(const std::vector<settings::AllowedApp>& apps,
                                                     std::string_view lowered);

// Runs the system opener on `address`: "Opened successfully.", "Failed to launch xdg-open: {}" or
// "xdg-open returned exit code {}" (-1 for a signal).
std::string open_with_system(const std::string& address, const ToolEnvironment& env);

// The desktop id of the installed application `name` picks, when it is made only of ASCII
// letters, digits, ".", "-" and "_"; none otherwise or when nothing matches.
std::optional<std::string> resolve_bundle_id(const std::string& name, const ToolEnvironment& env);

}  // namespace orvalo::builtin_tools
