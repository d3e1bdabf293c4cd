// Call roster capture: while a call recorded from a detected call application runs, read who is
// on it from the application's windows and store it on the meeting's row of history.db:
// `app_roster` (one name) with `app_roster_exact` when the window's own rule names the remote
// person for certain (a Slack direct message, a WhatsApp call), and `roster_hint`, the texts the
// application shows, as context for naming the speakers later.
//
//   std::thread(capture_call_roster, db_path, meeting_id).detach();   // ~93 s, six attempts
//
// One thread per recorded meeting; it shares nothing and reaches the database through
// connections of its own. Nothing is reported to anyone; failures only mean fewer writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "meeting_apps/kinds.h"
#include "platform/call_evidence.h"

namespace orvalo::meeting_apps {

// The sleep before each attempt: 3, 8, 18, 33, 63 and 93 seconds after the start.
inline constexpr std::chrono::seconds kRosterDelays[] = {std::chrono::seconds(3),  std::chrono::seconds(5),
                                                         std::chrono::seconds(10), std::chrono::seconds(15),
                                                         std::chrono::seconds(30), std::chrono::seconds(30)};
inline constexpr std::size_t kHintLimit = 4000;  // bytes
inline constexpr std::chrono::milliseconds kTreeCallTimeout{250};

struct WalkLimits {
  std::size_t elements = 4000;  // elements read
  std::size_t names = 200;      // reading stops once this many are collected
  std::chrono::milliseconds time{4000};
  int depth = 30;               // children followed below this depth only
  std::size_t max_bytes = 60;   // a text is taken when 1 to max_bytes long after trimming
};

struct RosterDeps {
  platform::CallEvidenceSource* source = nullptr;
  core::Sleeper* sleeper = nullptr;
  const core::Clock* clock = &core::Clock::system();
};

// The name a Slack direct-message window shows ("Ana Lima (DM) - Acme - Slack"), else none.
std::optional<std::string> slack_roster_name(std::string_view title);
// The name of a WhatsApp call window ("Ana Lima - WhatsApp video call"), else none.
std::optional<std::string> whatsapp_roster_name(std::string_view title);
// The first name the kind's window rule gives for the titles in order; none for kinds without one.
std::optional<std::string> roster_name(MeetingAppKind kind, const std::vector<std::string>& titles);

// The texts of the tree below `root`, each once, joined by line breaks (menu bars skipped).
std::string walk_accessible_text(platform::AccessibleTextNode& root, const core::Clock& clock, WalkLimits limits = {});
// Appends each line of `names` to `hint` unless the hint already contains it, then cuts the hint
// to kHintLimit bytes at a character boundary.
void merge_hint(std::string& hint, std::string_view names);

// The thread's body with its seams.
void capture_call_roster(const RosterDeps& deps, const std::filesystem::path& db_path, const std::string& meeting_id);
// The thread's body on the desktop's evidence, real time.
void capture_call_roster(const std::filesystem::path& db_path, const std::string& meeting_id);

}  // namespace orvalo::meeting_apps
