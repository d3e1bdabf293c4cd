// The call-app probe: which meeting applications are in a call right now, on what evidence and
// under which call id, read from the desktop's evidence (platform/call_evidence.h): native
// applications by process name with an inhibitor or a sound stream, browser calls by their
// window titles (and tab scripts where a desktop has them). Also the two lookups the roster
// capture uses: a call application's process and its window titles.
//
// The probe keeps no state between calls and blocks while its sources answer (each helper
// program and server conversation ends within platform::kEvidenceLimit). Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_apps/kinds.h"
#include "platform/call_evidence.h"

namespace orvalo::meeting_apps {

// A browser's main process and the application's name ("Google Chrome").
struct BrowserCandidate {
  std::int32_t pid = 0;
  std::string application;
  bool operator==(const BrowserCandidate&) const = default;
};

// What one probe learnt before classifying.
struct EvidenceSets {
  std::set<std::int32_t> assertion_pids;  // hold an inhibitor whose text names a call word
  std::set<std::int32_t> mic_pids;        // record from a source
  std::set<std::int32_t> audio_pids;      // record or play through the sound server
  bool anonymous_mic = false;             // a recording stream names no process
};

// The pids of the inhibitors in a `systemd-inhibit --list --no-legend` listing whose who or why
// names a call word ("audio", "call", "meeting", "webrtc", ...). Lines that do not parse are skipped.
std::set<std::int32_t> inhibitor_pids(std::string_view listing);
// The sets from an inhibitor listing and the sound server's clients; `own_pid` is left out of
// the audio sets.
EvidenceSets evidence_sets(const std::optional<std::string>& inhibitors,
                           const std::optional<platform::AudioClients>& audio, std::int32_t own_pid);

// The running calls, native applications in process order first, then browser calls; at most
// one per kind. Never fails: whatever cannot be read yields fewer records.
std::vector<MeetingAppDetection> probe_meeting_apps(platform::CallEvidenceSource& source, std::int32_t own_pid);
// The same on the desktop's own evidence, for this process.
std::vector<MeetingAppDetection> probe_meeting_apps();

// The pid of the first process whose name maps to the kind with `slug`; none when nothing matches.
std::optional<std::int32_t> meeting_app_pid(platform::CallEvidenceSource& source, std::string_view slug);
// The titles of the windows of `pid` that are not blank, as they are, in window order.
std::vector<std::string> ax_window_titles(platform::CallEvidenceSource& source, std::int32_t pid);
// A browser script's output, lower-cased (empty when scripting is unavailable).
std::string run_osascript(platform::CallEvidenceSource& source, const std::string& script);

// The browsers with a process in `pids`, each once in the order found, as (main pid, application);
// a browser without a main process (one whose parent has another name) is dropped.
std::vector<BrowserCandidate> browsers_with_pids(const std::vector<platform::RunningProcess>& processes,
                                                 const std::set<std::int32_t>& pids);
// Every browser main process, in process order.
std::vector<BrowserCandidate> running_browsers(const std::vector<platform::RunningProcess>& processes);

// The desktop's evidence source of this process (helpers under their time limit).
platform::CallEvidenceSource& default_call_evidence();

}  // namespace orvalo::meeting_apps
