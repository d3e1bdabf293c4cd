/*
 * Matches links against a table of host fragments shared by the whole process behind one mutex.
 * Callers work on copies, so replacing the table does not disturb a search already running.
 */
#include "google_calendar/provider.h"

#include <mutex>

#include "core/unicode.h"

namespace orvalo::google_calendar {
namespace {

std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
// The built-in rows are loaded on first use; hold table_mutex while using the reference.
std::vector<ProviderHosts>& table_slot() {
  static std::vector<ProviderHosts> table = default_provider_table();
  return table;
}

bool trailing_punctuation(char c) { return c == ',' || c == '.' || c == ')' || c == '>'; }

}  // namespace

std::vector<ProviderHosts> default_provider_table() {
  return {
      {"zoom", {"zoom.us"}},
      {"google-meet", {"meet.google.com"}},
      {"teams", {"teams.microsoft.com", "teams.live.com"}},
      {"webex", {"webex.com"}},
      {"riverside", {"riverside.fm", "riverside.com"}},
  };
}

std::vector<ProviderHosts> provider_table() {
  std::lock_guard lock(table_mutex());
  return table_slot();
}

void set_provider_table(std::vector<ProviderHosts> table) {
  std::lock_guard lock(table_mutex());
  table_slot() = std::move(table);
}

std::string meeting_provider_for_link(std::string_view link, const std::vector<ProviderHosts>& table) {
  for (const auto& row : table) {
    for (const auto& host : row.hosts) {
      // An empty host is skipped because find would report it in every link, letting its row claim
      // them all.
      if (!host.empty() && link.find(host) != std::string_view::npos) return row.provider;
    }
  }
  return kProviderUnknown;
}

std::string meeting_provider_for_link(std::string_view link) { return meeting_provider_for_link(link, provider_table()); }

std::optional<std::string> meeting_link_in_text(std::string_view text) {
  // One copy serves the whole scan, so all pieces are judged by the same table and the lock is
  // taken once.
  const auto table = provider_table();
  for (std::string_view piece : core::unicode_split(text)) {
    if (!piece.starts_with("https://")) continue;
    if (meeting_provider_for_link(piece, table) == kProviderUnknown) continue;
    while (!piece.empty() && trailing_punctuation(piece.back())) piece.remove_suffix(1);
    return std::string(piece);
  }
  return std::nullopt;
}

}  // namespace orvalo::google_calendar
