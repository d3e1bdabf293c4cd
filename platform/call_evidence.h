// What call detection reads of the desktop, behind one interface: the running processes, the
// power-management inhibitors, the sound server's recording and playback clients, the windows
// of a process, a browser's tab script, and an application's accessibility tree for its texts.
//
// On Linux: processes from /proc (process_list.h); inhibitors as `systemd-inhibit --list
// --no-legend` prints them; clients from PulseAudio's source outputs and sink inputs
// (`application.process.id`); titles are `_NET_WM_NAME` of the process's client windows; there
// is no browser scripting (the script answers empty text); the tree is AT-SPI's. Every helper
// program and every server conversation ends within kEvidenceLimit. Calls are blocking and safe
// from any thread; the fake (call_evidence_fake.h) answers from scripted values.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalo::platform {

inline constexpr std::chrono::milliseconds kEvidenceLimit{2000};

struct RunningProcess {
  std::int32_t pid = 0;
  std::int32_t ppid = 0;
  std::string name;  // the executable's base name, else comm
  bool operator==(const RunningProcess&) const = default;
};

struct AudioClients {
  std::vector<std::int32_t> recording_pids;  // source outputs that name their process
  std::vector<std::int32_t> playback_pids;   // sink inputs that name their process
  bool anonymous_recording = false;          // a source output that names none
};

// One element of an accessibility tree, read on demand.
class AccessibleTextNode {
 public:
  virtual ~AccessibleTextNode() = default;
  // The role's name ("menu bar", "push button"), or none when it cannot be read.
  virtual std::optional<std::string> role() = 0;
  // Its title, description, value and help text, in that order; none for each that is not there.
  virtual std::array<std::optional<std::string>, 4> texts() = 0;
  // Its children in order; empty when they cannot be read.
  virtual std::vector<std::unique_ptr<AccessibleTextNode>> children() = 0;
};

inline constexpr const char* kMenuBarRole = "menu bar";

class CallEvidenceSource {
 public:
  virtual ~CallEvidenceSource() = default;
  // The process list in pid order; none when it cannot be read at all.
  virtual std::optional<std::vector<RunningProcess>> processes() = 0;
  // The inhibitor listing's text; none when its program cannot be run or did not finish in time.
  virtual std::optional<std::string> inhibitor_listing() = 0;
  // The sound server's clients; none when the server cannot be asked.
  virtual std::optional<AudioClients> audio_clients() = 0;
  // The titles of the windows of `pid`, in window order (possibly empty).
  virtual std::vector<std::string> window_titles(std::int32_t pid) = 0;
  // What a browser script prints; empty text when scripting is unavailable or fails.
  virtual std::string browser_script(const std::string& script) = 0;
  // The accessibility element of the application that runs as `pid`, with a messaging timeout
  // of `timeout` per call; none when it is not on the accessibility bus.
  virtual std::unique_ptr<AccessibleTextNode> accessible_application(std::int32_t pid,
                                                                     std::chrono::milliseconds timeout) = 0;
};

// Runs a helper program to its end or its time limit and answers what it printed; none when it
// could not be started or was killed at the limit.
using HelperRunner =
    std::function<std::optional<std::string>(const std::vector<std::string>& argv, std::chrono::milliseconds limit)>;

// The Linux source; `run` starts its helper programs.
std::shared_ptr<CallEvidenceSource> make_call_evidence_source(HelperRunner run);

}  // namespace orvalo::platform
