// Voice commands: a dictation that matches an enabled command's trigger runs the command instead
// of being pasted. Two actions run here, opening an application (by its desktop entry, never a
// path or a command line) and opening a web address (http or https only, handed to the default
// handler as one argument); the smart-command actions are refused with a warning.
//
//   if (normalize_command_text(text) == normalize_command_text(cmd.trigger))
//     if (auto err = execute_voice_command(cmd, launchers)) overlay_show_error(err->key, err->args);
//
// Every value is checked before it reaches the desktop; failures come back as an overlay error
// {key, args} and are logged with their message. Stateless; safe from any thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/records.h"

namespace orvalo::actions {

inline constexpr std::size_t kMaxAppNameBytes = 256;

struct OverlayError {
  std::string key;
  nlohmann::json args;
  bool operator==(const OverlayError&) const = default;
};

// How a command reaches the desktop; each starts something and returns without waiting for it.
struct CommandLaunchers {
  // Starts the installed application of that name; the reason when it could not be started.
  std::function<std::expected<void, std::string>(const std::string& name)> open_application;
  // Hands an http(s) address to the default handler; the reason when it could not be started.
  std::function<std::expected<void, std::string>(const std::string& url)> open_url;
};

// The desktop's own: applications through their installed desktop entries (GIO), addresses
// through the default handler ("xdg-open"). A name no installed entry carries is an error.
CommandLaunchers desktop_launchers();

// Runs the command; nothing when it ran (or was refused with a warning), else the overlay error.
std::optional<OverlayError> execute_voice_command(const settings::VoiceCommand& command,
                                                  const CommandLaunchers& launchers);

// The checks on an application name, in order; the first failing one's message.
std::expected<void, std::string> check_application_name(std::string_view name);
// The address in its normalised form when it is an http(s) URL; else "Invalid URL '{}': {}" or
// "URL scheme '{}' is not allowed. Only http and https URLs are supported.".
std::expected<std::string, std::string> check_command_url(std::string_view value);

// Trimmed (Unicode white space), fully lower-cased, trailing ASCII punctuation removed, trimmed.
std::string normalize_command_text(std::string_view text);

}  // namespace orvalo::actions
