// The log privacy filter: blanks the user's own words (dictated text, questions, answers,
// correction pairs) out of log lines, and masks the home folder. The support archive's scrubbed
// copies and the in-place rewrite of the log folder both go through scrub_line(), so the two can
// never disagree about what a clean line is.
//
// The filter knows every message prefix and quoted marker under which log lines have carried user
// text, including messages newer builds no longer write, so logs already on disk come out clean.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalo::log_privacy {

inline constexpr std::string_view kScrubbed = "[scrubbed]";

// The filtered line, or nullopt when the filter changes nothing. Each message prefix, in table
// order, replaces everything after its first occurrence (when anything follows) by "[scrubbed]";
// then every non-empty value after "transcription='", "stripped='" and "text='" up to the next
// single quote becomes "[scrubbed]" (a value without a closing quote stays).
std::optional<std::string> scrub_log_line(std::string_view line);

// Replaces every occurrence of `home` in `line` by "~"; nothing when `home` is empty. True when
// something was replaced.
bool mask_home(std::string& line, std::string_view home);

// Replaces the credentials in the shapes this application handles by "[scrubbed]", keeping what
// names them: the credential of an Authorization header whatever its scheme ("Authorization:
// Basic <token>"; a value without a scheme only when it looks like a token), the token after
// "Bearer ", the base64 "user:password" after "Basic ", the values of access_token, refresh_token,
// id_token, client_secret, api_key, api-key, apikey, x-api-key and x-goog-api-key (names in any
// letter case, as key=value, as a header "Key: value" or as a JSON member "key": "value"), of an
// OAuth code= after "?" or "&", keys that begin "sk-" (16 or more key characters after it),
// Google keys "AIza" (30 or more after it) and Slack tokens "xox?-...". True when something was
// replaced.
bool mask_credentials(std::string& line);

// scrub_log_line(), mask_credentials() then mask_home() on `line` in place; true when any of
// them changed it.
bool scrub_line(std::string& line, std::string_view home);

}  // namespace orvalo::log_privacy
