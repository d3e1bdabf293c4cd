// The `ax-probe` command-line mode: `orvalo ax-probe [options]` watches another application's
// accessibility tree (by default the call application that call detection sees), samples it at a
// fixed rate and prints what changed between samples, so a developer can find the nodes that
// track who is speaking. It loads no settings, starts nothing of the application and changes
// nothing in the target; it writes report lines to standard output (and, with "--out", appends
// them to a file) and errors to standard error.
//
// Exit codes: 0 for a normal end (time up, Ctrl-C, target gone, call ended) and for help; 1 when
// no target or no accessibility tree can be had; 2 for a bad command line or an output file that
// cannot be opened.
//
// Single-threaded; the SIGINT handler only sets probe_stop_flag(). Child processes (`ps`) run to
// completion on the calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/program.h"
#include "platform/ax_tree.h"
#include "platform/call_evidence.h"

namespace orvalo::ax_probe {

inline constexpr std::chrono::milliseconds kMinInterval{50};
inline constexpr std::chrono::seconds kDetectionEvery{10};
inline constexpr std::uint32_t kLivenessFromStreak = 3;

struct ProbeOptions {
  std::optional<std::int32_t> pid;
  std::optional<std::string> app;
  std::optional<std::string> window;  // lower-cased
  std::chrono::milliseconds interval{500};
  std::uint64_t seconds = 60;  // 0: no time limit
  std::uint64_t max_nodes = 6000;
  bool dump = false;
  bool filter = true;
  std::optional<std::string> out;
  bool enhance = false;
  bool help = false;
  bool operator==(const ProbeOptions&) const = default;
};

// The usage text: 25 lines, each ending in a line feed.
std::string usage_text();

// A command line that cannot be read: the message for standard error (after the prefix).
struct UsageError {
  std::string message;
};

// The words after "ax-probe", left to right; the first error ends the reading, "--help" ends it
// at once.
std::expected<ProbeOptions, UsageError> parse_probe_options(const std::vector<std::string>& args);

// The process to watch.
struct ProbeTarget {
  std::int32_t pid = 0;
  std::string label;
  std::optional<std::string> window_filter;  // lower-case
  bool operator==(const ProbeTarget&) const = default;
};

// The call application that call detection sees on `source` right now (the first one), its
// process, else the browser that shows the call; none without a call.
std::optional<ProbeTarget> detect_call_target(platform::CallEvidenceSource& source, std::int32_t own_pid);
// The same on the desktop's own evidence.
std::optional<ProbeTarget> detect_call_target();

// `ps -o %cpu= -p PID` as a number; none when ps cannot start or prints no number.
std::optional<float> process_cpu_percent(const core::ProgramRunner& ps, std::int32_t pid);

// Set by the SIGINT handler while the mode runs.
std::atomic<bool>& probe_stop_flag();

// What the mode runs on; tests hand in fakes.
struct ProbeHost {
  platform::AxTree* tree = nullptr;
  core::ProgramRunner ps;  // runs {"ps", ...}
  const core::Clock* clock = nullptr;
  core::Sleeper* sleeper = nullptr;
  std::function<std::optional<ProbeTarget>()> detect;  // the call application now, for follow mode
  int out_fd = 1;
  int err_fd = 2;
};

// The whole mode on `host`; returns the exit code.
int run_ax_probe(const std::vector<std::string>& args, ProbeHost& host);
// The whole mode on this desktop (AT-SPI, the system's ps, the real clock, call detection).
int run_ax_probe(const std::vector<std::string>& args);

}  // namespace orvalo::ax_probe
