/*
 * Carries out a spoken command by launching an application or opening a web address, after
 * checking the command's value. execute_voice_command dispatches on the action type; the matching
 * helper runs check_application_name or check_command_url first and calls the launcher only if
 * that succeeds. Errors travel upward as text for the log, while the caller receives an overlay
 * message key with the value concerned. normalize_command_text stands apart from this path and
 * reduces a phrase to a plain lower-case form.
 */
#include "actions/voice_commands.h"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "actions/outputs.h"

namespace orvalo::actions {
namespace {

namespace text = audio_toolkit::text;
using settings::CommandActionType;

std::string_view display_name(CommandActionType type) {
  switch (type) {
    case CommandActionType::OpenApplication: return "OpenApplication";
    case CommandActionType::OpenUrl: return "OpenUrl";
    case CommandActionType::SendToApp: return "SendToApp";
    case CommandActionType::McpTool: return "McpTool";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "Unknown";
}

// The four ranges are printable ASCII without the space, digits and letters: '?' (63) is in the
// second range, '7' (55) falls in the gap before it. Bytes from 128 up never match.
bool is_ascii_punctuation(unsigned char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The scheme the text starts with (RFC 3986 syntax: a letter, then letters, digits, "+", "-",
// "."; then ":"), lower-cased; none when it starts otherwise.
std::optional<std::string> leading_scheme(std::string_view s) {
  if (s.empty() || !is_ascii_alpha(s[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() && (is_ascii_alpha(s[i]) || (s[i] >= '0' && s[i] <= '9') || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  std::string scheme(s.substr(0, i));
  for (char& c : scheme) c = ascii_lower(c);
  return scheme;
}

// Leading and trailing C0 controls and spaces go, as a URL parser strips them.
std::string_view strip_c0_and_space(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
// Owns a string that curl_url_get allocated and that must go back through curl_free, which accepts
// null. The struct must not be copied, or two destructors would free one pointer.
struct CurlString {
  char* value = nullptr;
  ~CurlString() { curl_free(value); }
};

std::string scheme_refused(std::string_view scheme) {
  return fmt::format("URL scheme '{}' is not allowed. Only http and https URLs are supported.", scheme);
}

std::expected<void, std::string> open_application(const std::string& name, const CommandLaunchers& launchers) {
  if (auto checked = check_application_name(name); !checked) return checked;
  auto started = launchers.open_application(name);
  if (!started) return std::unexpected(fmt::format("Failed to open application '{}': {}", name, started.error()));
  logging::info(kLogTarget, "Successfully launched application: {}", name);
  return {};
}

std::expected<void, std::string> open_url(const std::string& value, const CommandLaunchers& launchers) {
  auto url = check_command_url(value);
  if (!url) return std::unexpected(url.error());
  // The launcher receives the normalised address returned by the check, not the text as
  // configured.
  if (auto started = launchers.open_url(*url); !started) {
    return std::unexpected(fmt::format("Failed to open URL '{}': {}", *url, started.error()));
  }
  logging::info(kLogTarget, "Successfully opened URL: {}", *url);
  return {};
}

}  // namespace

std::expected<void, std::string> check_application_name(std::string_view name) {
  if (name.empty()) return std::unexpected(std::string("Application name cannot be empty"));
  // The limit counts bytes, so a two-byte letter such as "é" uses up two. Testing it before the
  // loop also bounds the decoding work.
  if (name.size() > kMaxAppNameBytes) return std::unexpected(std::string("Application name is too long"));
  for (const auto& p : text::decode(name)) {
    // Checked by code point rather than by byte, so a multi-byte letter is judged as one
    // character.
    const char32_t c = p.value;
    const bool allowed = c == U' ' || c == U'(' || c == U')' || c == U'-' || c == U'.' || c == U'/' || c == U'_';
    // An invalid byte decodes as U+FFFD, which is neither a letter nor a number.
    if (!allowed && !text::is_alphanumeric(c)) {
      return std::unexpected(fmt::format(
          "Application name '{}' contains unsafe characters. Only letters, numbers, spaces, hyphens, dots, "
          "underscores, and slashes are allowed.",
          name));
    }
  }
  // Dots and slashes are each allowed by the loop above, so the pair needs its own test: "a/../b"
  // passes the loop and is refused here, while "Tool 2.0" passes both.
  if (name.find("..") != std::string_view::npos) {
    return std::unexpected(std::string("Application name cannot contain path traversal (..)"));
  }
  return {};
}

std::expected<std::string, std::string> check_command_url(std::string_view value) {
  const std::string_view stripped = strip_c0_and_space(value);
  // A scheme other than http(s) is refused by name before any parsing, so "mailto:" and
  // "javascript:" addresses (which need no "//") get the scheme message too.
  if (auto scheme = leading_scheme(stripped); scheme && *scheme != "http" && *scheme != "https") {
    return std::unexpected(scheme_refused(*scheme));
  }
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::unexpected(fmt::format("Invalid URL '{}': out of memory", value));
  const std::string input(stripped);
  // The flags let curl accept schemes it does not support itself, which the scheme test below then
  // judges, and encode characters such as spaces. No default or guessed scheme is requested, so
  // "example.com" ends as an invalid URL. The std::string copy supplies the terminating null that
  // a string_view lacks.
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  if (rc != CURLUE_OK) return std::unexpected(fmt::format("Invalid URL '{}': {}", value, curl_url_strerror(rc)));
  CurlString scheme;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme.value, 0) != CURLUE_OK || !scheme.value) {
    return std::unexpected(fmt::format("Invalid URL '{}': no scheme", value));
  }
  // leading_scheme needs the colon to recognise a scheme, so one is appended: "http" becomes
  // "http:" and comes back as "http". The dereference relies on curl having returned a well-formed
  // scheme.
  const std::string lower_scheme = *leading_scheme(std::string(scheme.value) + ":");
  if (lower_scheme != "http" && lower_scheme != "https") return std::unexpected(scheme_refused(lower_scheme));
  // Host names are case-insensitive; the normalised form writes them in lower case.
  CurlString host;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host.value, 0) == CURLUE_OK && host.value) {
    std::string lower(host.value);
    for (char& c : lower) c = ascii_lower(c);
    rc = curl_url_set(handle.get(), CURLUPART_HOST, lower.c_str(), 0);
    if (rc != CURLUE_OK) return std::unexpected(fmt::format("Invalid URL '{}': {}", value, curl_url_strerror(rc)));
  }
  CurlString normalised;
  rc = curl_url_get(handle.get(), CURLUPART_URL, &normalised.value, 0);
  if (rc != CURLUE_OK || !normalised.value) {
    return std::unexpected(fmt::format("Invalid URL '{}': {}", value, curl_url_strerror(rc)));
  }
  // Copied into a std::string because the curl buffer is freed when normalised goes out of scope.
  return std::string(normalised.value);
}

std::optional<OverlayError> execute_voice_command(const settings::VoiceCommand& command,
                                                  const CommandLaunchers& launchers) {
  logging::info(kLogTarget, "Executing voice command: trigger='{}', action={}, value='{}'", command.trigger,
                display_name(command.action_type), command.action_value);
  // A default-constructed std::expected<void, ...> holds success, so an action type that matches
  // no case would return nullopt below. failure is filled in alongside each launch but returned
  // only when outcome holds an error.
  std::expected<void, std::string> outcome;
  OverlayError failure;
  switch (command.action_type) {
    case CommandActionType::OpenApplication:
      outcome = open_application(command.action_value, launchers);
      failure = {"overlay.commandErrors.openAppFailed", {{"app", command.action_value}}};
      break;
    case CommandActionType::OpenUrl:
      outcome = open_url(command.action_value, launchers);
      failure = {"overlay.commandErrors.openUrlFailed", {{"url", command.action_value}}};
      break;
    case CommandActionType::SendToApp:
      logging::warn(kLogTarget, "SendToApp action type used in voice command — this should use smart commands instead");
      return std::nullopt;
    case CommandActionType::McpTool:
      logging::warn(kLogTarget, "McpTool action type used in voice command — this should use smart commands instead");
      return std::nullopt;
  }
  if (outcome) return std::nullopt;
  // The detailed reason goes to the log only; the overlay gets the message key and the application
  // name or address.
  logging::error(kLogTarget, "Failed to execute voice command '{}': {}", command.trigger, outcome.error());
  return failure;
}

std::string normalize_command_text(std::string_view input) {
  std::string lowered = text::to_lower(core::unicode_trim(input));
  while (!lowered.empty() && is_ascii_punctuation(static_cast<unsigned char>(lowered.back()))) lowered.pop_back();
  // The second trim removes a space uncovered by the punctuation loop: " Stop !" becomes "stop !",
  // then "stop ", then "stop". Punctuation inside the phrase stays. Removing single bytes cannot
  // split a UTF-8 character, since the loop matches ASCII only.
  return std::string(core::unicode_trim(lowered));
}

}  // namespace orvalo::actions
