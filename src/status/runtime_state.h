// The published runtime state: what the running application is doing, kept in one process-wide
// record and mirrored to runtime-state.json in the application data folder, so that the
// `status` command and desktop status bars can read it without talking to the process.
//
//   status::publish_startup();                 // core initialisation: first file of this run
//   status::set_phase("recording");            // overlay; "idle" when it hides
//   status::set_meeting(true, false, 1200);    // meeting recorder
//   status::set_last_text(text);               // history, after a saved dictation
//   status::set_next_meeting(title, link);     // tray refresh
//   status::update([](RuntimeState& s) { ... });   // any other change, same rules
//   status::remove_runtime_state();            // exit clean-up
//
// File: one compact JSON object, the thirteen keys in the order of RuntimeState's fields,
// absent values null, at most 16384 bytes (a larger record is written without last_text,
// next_meeting and next_meeting_link; one still larger is not written). Each write goes to
// "runtime-state.<pid>.<counter>.tmp" (created 0600: it holds the user's dictated text) and is
// renamed over the file, so a reader sees the previous or the new file, never a partial one.
// A write that fails removes its temporary file and leaves the previous file in place.
//
// Threading: every operation takes the one process-wide runtime-state mutex and holds it until
// its file write has finished, so files land in the order of the updates. None fails towards
// its caller; write failures are logged at debug level (target "orvalo_app_lib::status").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace orvalo::status {

inline constexpr std::size_t kPhaseMaxChars = 64;
inline constexpr std::size_t kTextMaxChars = 120;
inline constexpr std::size_t kMaxFileBytes = 16384;
inline constexpr const char* kRuntimeStateFile = "runtime-state.json";

// Fields in the order of the file's keys. Times are milliseconds since the Unix epoch.
struct RuntimeState {
  std::uint32_t schema = 1;
  std::uint32_t pid = 0;
  std::string version;
  std::string phase = "idle";           // at most 64 characters
  bool meeting_active = false;
  bool meeting_paused = false;
  std::uint64_t meeting_recorded_ms = 0;
  std::uint64_t updated_at = 0;
  std::uint64_t phase_since = 0;
  std::optional<std::string> last_text;
  std::optional<std::uint64_t> last_text_at;
  std::optional<std::string> next_meeting;       // at most 120 characters
  std::optional<std::string> next_meeting_link;  // at most 120 characters

  // A fresh record: schema 1, this process's id, the build's version, phase "idle",
  // updated_at and phase_since now, everything else false, 0 or absent.
  static RuntimeState fresh();

  bool operator==(const RuntimeState&) const = default;
};

// The compact JSON form (no spaces, no trailing newline). Texts escape only the quotation mark,
// the backslash and control characters; bytes that are not UTF-8 are written as U+FFFD.
std::string to_json(const RuntimeState& state);

// The first `max_chars` Unicode characters of `text` (never cuts inside a character; a byte
// that is not UTF-8 counts as one character).
std::string cut_chars(std::string_view text, std::size_t max_chars);

// The first 120 characters; absent stays absent.
std::optional<std::string> truncate_text(const std::optional<std::string>& text);

// Milliseconds since the Unix epoch of the runtime-state clock's now(); 0 before the epoch.
std::uint64_t now_ms();

// The candidate locations of the file, without duplicates: exactly one, the application data
// folder joined with "runtime-state.json" (relative to the current folder when no home folder
// is known).
std::vector<std::filesystem::path> runtime_state_paths();

// Writes one snapshot to the file as described above. No failure reaches the caller. Callers
// hold the runtime-state mutex (update() does).
void write_runtime_state(const RuntimeState& snapshot);

// The common update step: under the mutex, fill an empty slot with RuntimeState::fresh(), apply
// `change`, set pid and updated_at, and write a copy of the record.
void update(const std::function<void(RuntimeState&)>& change);

// Cuts `phase` to 64 characters; phase_since becomes now when the cut text differs from the
// stored phase; then the common update step.
void set_phase(std::string_view phase);
// Sets phase "idle" without touching phase_since; then the common update step.
void publish_startup();
void set_meeting(bool active, bool paused, std::uint64_t recorded_ms);
// last_text becomes `text` and last_text_at now.
void set_last_text(std::string_view text);
// Both values pass through truncate_text().
void set_next_meeting(std::optional<std::string> title, std::optional<std::string> link);

// A copy of the in-memory record, nullopt while the slot is empty (taken under the mutex).
std::optional<RuntimeState> snapshot();

// True when the slot holds a record whose meeting_active is true. Never fails.
bool runtime_meeting_active();

// The exit clean-up: under the mutex, deletes every path of runtime_state_paths() (a missing
// file is skipped) and empties the slot. A later update starts again from a fresh record.
void remove_runtime_state();

// For tests: the clock whose now() stamps the record (nullptr: the system clock). The clock must
// outlive its use.
void set_clock_for_testing(const core::Clock* clock);

}  // namespace orvalo::status
