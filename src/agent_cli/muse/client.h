// The client side of Muse Code's `muse serve`: JSON-RPC 2.0, one compact JSON object per line,
// over the server's standard input (ours to write) and its standard output (lines arriving on a
// channel). One serve turn starts or resumes a session, sends the request as one turn, turns the
// server's notifications into answer text and status lines, and answers its approval requests
// from the remembered approvals or the overlay's prompt (opened without waiting; its answer is
// delivered into a channel the turn drains on every pass, so an open prompt holds no thread).
// The turn ends with an answer, a failure reported to the user, or the verdict that the server is
// unusable (the caller then runs `muse exec`); however it ends, the prompts still open are
// withdrawn (answered no, their cards closed).
//
//   agent_cli::muse::MuseServeClient client(std::move(server_stdin));
//   auto outcome = agent_cli::muse::run_muse_serve_turn(client, lines, prompt, continue_session, sink, start);
//
// The turn runs on the calling thread, which alone writes to the server and calls the sink; no
// wait is longer than 100 ms, so the stop flag, the prompts' answers and the ten-minute limit are
// seen within that time.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_cli/approvals.h"
#include "agent_cli/process.h"
#include "agent_cli/streams.h"
#include "core/channel.h"
#include "core/clock.h"

namespace orvalo::agent_cli::muse {

// A UUID of version 7 for `unix_ms` and 16 random bytes (of which 74 bits are used), lower-case
// and hyphenated.
std::string uuid_v7(std::uint64_t unix_ms, const unsigned char (&random)[16]);
// A fresh one: the clock's time and the system's random source (a process-wide counter when that
// fails).
std::string new_command_id(const core::Clock& clock = core::Clock::system());

struct MuseServeOutcome {
  enum class Kind { Answer, Failed, Unavailable };
  Kind kind = Kind::Answer;
  std::string text;  // the answer, the failure message or the reason
  bool operator==(const MuseServeOutcome&) const = default;
  static MuseServeOutcome answer(std::string t) { return {Kind::Answer, std::move(t)}; }
  static MuseServeOutcome failed(std::string t) { return {Kind::Failed, std::move(t)}; }
  static MuseServeOutcome unavailable(std::string t) { return {Kind::Unavailable, std::move(t)}; }
};

struct MuseServeOptions {
  std::chrono::milliseconds response_wait{20'000};  // for initialize, session/resume, session/start
  std::chrono::milliseconds turn_limit{600'000};    // from the turn start
  std::chrono::milliseconds poll{100};              // the longest wait for a line
  const core::Clock* clock = &core::Clock::system();
  std::atomic<bool>* stop = nullptr;                 // none: AGENT_CANCEL_REQUESTED
  std::optional<std::string> workspace_root;         // none: agent_working_directory()
};

class MuseServeClient {
 public:
  explicit MuseServeClient(UniqueFd server_stdin, MuseServeOptions options = {});
  // Writes the request; its id (the counter, first request 1). Does not wait.
  std::uint64_t send_request(std::string_view method, nlohmann::json params);
  // One line to the server; a failed write is warned about and otherwise ignored.
  void write_message(const nlohmann::json& message);
  // Closes the server's standard input.
  void close() { stdin_.reset(); }
  const MuseServeOptions& options() const { return options_; }
  std::atomic<bool>& stop() const;
  // The clock's monotonic time just before request `id` was written, when it is the latest
  // request; the wait for its answer counts from there.
  std::optional<std::chrono::steady_clock::time_point> sent_at(std::uint64_t id) const;

 private:
  void write_line(const std::string& line);
  UniqueFd stdin_;
  std::uint64_t counter_ = 0;
  std::chrono::steady_clock::time_point last_sent_{};
  MuseServeOptions options_;
};

struct MuseTurnState {
  std::string answer;
  std::optional<std::string> last_message;
  enum class Outcome { Running, Completed, Failed } outcome = Outcome::Running;
  std::string failure;
  std::map<std::string, std::string> item_kinds;
  std::set<std::string> streamed_items;
  std::map<std::string, bool> decided_approvals;
  std::set<std::string> decided_requirements;
};

struct MuseApprovalRequest {
  std::string approval_id;
  std::vector<nlohmann::json> available_choices;
  ApprovalSubject subject = ApprovalSubject::Other;
  std::string description;  // the short subject for the card
  std::string detail;       // the whole request (command, path, host), as the server gave it
  std::optional<std::string> request_key;
  nlohmann::json requirement_id;
};

using Lines = core::Receiver<std::string>;

MuseServeOutcome run_muse_serve_turn(MuseServeClient& client, Lines& lines, std::string_view prompt,
                                     bool continue_session, const EventSink& sink,
                                     std::chrono::steady_clock::time_point turn_start);

// The response to request `id`, or the failure (handed back as an outcome).
std::expected<nlohmann::json, MuseServeOutcome> muse_wait_response(MuseServeClient& client, Lines& lines,
                                                                   std::uint64_t id, MuseTurnState& state,
                                                                   const EventSink& sink);
std::optional<MuseApprovalRequest> muse_handle_notification(MuseTurnState& state, const nlohmann::json& message,
                                                            const EventSink& sink);
void muse_decide_approval(MuseServeClient& client, std::string_view session_id, const MuseApprovalRequest& request,
                          bool allowed, MuseTurnState& state);
// The subject's text (command, path, host, ...) with white space collapsed, at most 160
// characters and "…".
std::string muse_approval_description(const nlohmann::json& params);
// The same text whole: trimmed, nothing collapsed or cut.
std::string muse_approval_detail(const nlohmann::json& params);
// What the subject's kind asks for: "shell" a command, "fileAccess" a file, "network" a host.
ApprovalSubject muse_approval_subject(const nlohmann::json& params);
std::optional<std::string> muse_approval_key(const nlohmann::json& params);

}  // namespace orvalo::agent_cli::muse
