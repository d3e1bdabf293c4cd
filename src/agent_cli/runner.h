// The agent process runner: every coding-agent program is started here, in the project folder
// (agent_working_directory), with the agent PATH, its arguments cleaned, standard input on the
// null device, and watched to its end either streamed (each standard-output line handed to a
// line handler as it arrives) or plain (standard output collected whole). Both stop the agent
// when AGENT_CANCEL_REQUESTED is set ("cancelled") and after ten minutes.
//
//   agent_cli::ClaudeStreamState state;
//   auto ended = agent_cli::run_agent_streamed(program, args, [&](const std::string& line) {
//     agent_cli::parse_claude_stream_line(state, line, sink);
//   });
//   if (!ended) speak(ended.error());            // "cancelled" is compared exactly
//   auto text = agent_cli::run_agent_plain(program, args);
//
// Each agent leads a process group of its own; a stop or the time limit kills the whole group,
// so nothing the agent started keeps the pipes open. After the agent's exit its pipes are read
// until they end or pause for the drain time, and at most for the exit drain (2 s) in all, however
// busily something the agent left behind keeps writing; then what is left of the group is ended
// (SIGTERM, SIGKILL after a second) and the run returns. A stop ends that drain at once. The agent
// is always reaped before a run returns.
// Output is bounded: a standard-output line is cut after kMaxLineBytes (the rest of the line is
// dropped, with a warning in the log), a plain run's whole standard output after kMaxOutputBytes,
// and of standard error only the last kStderrKeptBytes are kept (its tail is all that is used).
// Threading: the runs block the calling thread (a worker of the blocking pool), which alone calls
// the line handler; two reader threads per run, both joined before the run returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_cli/cancel.h"
#include "agent_cli/process.h"
#include "core/channel.h"

namespace orvalo::agent_cli {

inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kTimedOut = "the agent took more than ten minutes and was stopped";
inline constexpr std::size_t kMaxLineBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxOutputBytes = std::size_t{16} << 20;
inline constexpr std::size_t kStderrKeptBytes = std::size_t{64} << 10;

// How a streamed run ended when the agent itself ended.
struct StreamedExit {
  bool success = false;     // exit status 0
  std::string stderr_tail;  // the last 400 characters of standard error, trimmed
  bool operator==(const StreamedExit&) const = default;
};

struct RunOptions {
  std::chrono::milliseconds time_limit{600'000};  // a run still going after this is stopped
  std::chrono::milliseconds drain{500};           // after the exit: the longest pause in the output waited for
  std::chrono::milliseconds exit_drain{2000};     // after the exit: the longest the output is read for in all
  std::chrono::milliseconds group_grace{1000};    // from SIGTERM to what the agent left to SIGKILL
  std::size_t max_line_bytes = kMaxLineBytes;      // a longer standard-output line is cut
  std::size_t max_output_bytes = kMaxOutputBytes;  // a plain run's standard output beyond this is dropped
  std::atomic<bool>* stop = &AGENT_CANCEL_REQUESTED;
  std::optional<std::filesystem::path> working_directory;  // none: agent_working_directory()
  // Variables set (or, without a value, removed) beside the agent PATH.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  bool stdin_pipe = false;  // for an agent the caller writes to; else the null device
};

// The PATH of an agent process: the program's own folder, the login shell's PATH, the candidate
// installation folders and this process's PATH, the existing folders each once, joined with ":".
// When a kept folder holds ":" itself, this process's PATH unchanged (empty when unset).
std::string agent_child_path(const std::string& program);
// The same from the pieces it gathers (for callers that have them already).
std::string compose_child_path(const std::string& program, const std::vector<std::string>& login_shell,
                               const std::vector<std::filesystem::path>& candidates,
                               const std::optional<std::string>& own_path);

// The arguments to pass: for a program whose name ends in .bat or .cmd (any case) every CR and LF
// inside an argument becomes a space; otherwise unchanged.
std::vector<std::string> prepare_agent_args(const std::string& program, std::vector<std::string> args);

// A stream's text within a bound: its first `cap` bytes (Head: what comes later is dropped) or
// its last ones (Tail: older bytes go as newer come; at most twice `cap` are held at any time).
// Cuts fall between characters. The text is the valid UTF-8 kept, or empty when anything read
// (dropped bytes included) was not valid UTF-8 — except what follows a head's cut, never looked at.
class BoundedText {
 public:
  enum class Keep { Head, Tail };
  BoundedText(Keep keep, std::size_t cap) : keep_(keep), cap_(cap == 0 ? 1 : cap) {}
  void add(std::string_view piece);
  std::string text() const;
  bool cut() const { return cut_; }                   // something was dropped
  std::size_t held_bytes() const { return bytes_.size(); }

 private:
  Keep keep_;
  std::size_t cap_;
  std::string bytes_;
  bool invalid_ = false;
  bool cut_ = false;
};

// The last 400 characters of `text`, white space trimmed at both ends.
std::string stderr_tail(std::string_view text);

// Starts the agent command (folder, PATH, cleaned arguments, standard output and error on pipes);
// "could not start {program}: {system error}" when it cannot be started.
std::expected<ChildProcess, std::string> spawn_agent(const std::string& program, const std::vector<std::string>& args,
                                                     const RunOptions& options = {});

// Reads `fd` on a thread of its own and sends each line (cut as for run_agent_streamed, a line
// longer than `max_line_bytes` cut to that many) into `tx`; the channel closes when the reading ends.
std::unique_ptr<PipeReader> start_line_reader(UniqueFd fd, core::Sender<std::string> tx,
                                              std::size_t max_line_bytes = kMaxLineBytes);

using LineHandler = std::function<void(const std::string& line)>;

// Clears the stop flag, starts the agent and hands each standard-output line (without its LF or
// CR LF) to `on_line` on this thread, in order; the reading of lines ends at a line that is not
// valid UTF-8. Errors: the start failure, "waiting on the agent failed: {}", kCancelled, kTimedOut.
std::expected<StreamedExit, std::string> run_agent_streamed(const std::string& program,
                                                            const std::vector<std::string>& args,
                                                            const LineHandler& on_line, const RunOptions& options = {});

// Starts the agent and returns its whole standard output when it exited 0 or printed something
// not blank; else "the agent failed: {standard-error tail}". A stop already requested before the
// start cancels the run at once. Errors as for run_agent_streamed.
std::expected<std::string, std::string> run_agent_plain(const std::string& program, const std::vector<std::string>& args,
                                                        const RunOptions& options = {});

}  // namespace orvalo::agent_cli
