// Which meeting service a join link belongs to, from host fragments tested in a fixed order (the
// first that the link contains decides, case-sensitively), and the search for a meeting link in
// free text (an event's location, notes or description).
//
//   meeting_provider_for_link("https://acme.zoom.us/j/123")        // "zoom"
//   meeting_link_in_text("Join: https://meet.google.com/abc-defg).") // "https://meet.google.com/abc-defg"
//
// The host fragments are configuration: the process-wide table starts from the built-in hosts and
// start-up or a test may replace it. Safe from any thread (the table is copied under a lock).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::google_calendar {

inline constexpr const char* kProviderUnknown = "unknown";

struct ProviderHosts {
  std::string provider;             // "zoom", "google-meet", "teams", "webex", "riverside"
  std::vector<std::string> hosts;   // lower-case hosts or domains as written in a join address
  bool operator==(const ProviderHosts&) const = default;
};

// The built-in table, in testing order.
std::vector<ProviderHosts> default_provider_table();
// A copy of the process-wide table, and its replacement.
std::vector<ProviderHosts> provider_table();
void set_provider_table(std::vector<ProviderHosts> table);

// The provider of `link` by the process-wide table, else "unknown".
std::string meeting_provider_for_link(std::string_view link);
std::string meeting_provider_for_link(std::string_view link, const std::vector<ProviderHosts>& table);

// The first piece of `text` (split at Unicode white space) that starts with "https://" and whose
// provider is not "unknown", with every trailing ',', '.', ')' and '>' removed; none without one.
std::optional<std::string> meeting_link_in_text(std::string_view text);

}  // namespace orvalo::google_calendar
