// Handing a Quick Ask question to a coding-agent session that already runs in a terminal window:
// which of the open sessions a question is about (the project it names, else the focused one,
// else the one whose latest Claude Code transcript shares the most words with it), the offer of
// those sessions as choices in the agent panel, the next turn's pick that types the question into
// the chosen session, the sentence that says what happened, and the agent kinds' names.
//
//   auto sessions = quick_ask::open_live_sessions(frontmost_pid);
//   if (auto match = quick_ask::match_live_sessions(question, sessions))
//     quick_ask::offer_live_sessions(app, question, match->sessions, match->candidates, "quick_ask", hotkey);
//   ...next turn: auto outcome = quick_ask::take_live_session_offer(app, offer, question);
//
// Nothing is typed into a terminal by the offer: only a pick in the following turn sends, and the
// send itself types only while the agent still holds its terminal (live_delivery). The scoring
// reads at most the last 64 KiB of one transcript per session. Safe from any thread; the seams
// are replaced only while no turn runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scoped_replacement.h"
#include "live_agent/live_agent.h"
#include "live_agent/types.h"
#include "live_delivery/live_delivery.h"
#include "quick_ask/follow_up.h"
#include "quick_ask/turn_steps.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::quick_ask {

// The last label of an offer of open sessions.
inline constexpr std::string_view kAskOrvaloInstead = "Ask Orvalo instead";
// How much of the end of a transcript the scoring reads.
inline constexpr std::uintmax_t kTranscriptTailBytes = 65536;

// Which open sessions a question is about: none, exactly one, or several best first.
struct LiveSessionPick {
  enum class Kind : std::uint8_t { None, One, Ranked };
  Kind kind = Kind::None;
  std::vector<std::size_t> indices;  // One: the one index; Ranked: best first; None: empty

  static LiveSessionPick none() { return {}; }
  static LiveSessionPick one(std::size_t index) { return {Kind::One, {index}}; }
  static LiveSessionPick ranked(std::vector<std::size_t> indices) { return {Kind::Ranked, std::move(indices)}; }
  bool operator==(const LiveSessionPick&) const = default;
};

// The open sessions and the picked ones among them (indices into `sessions`, best first): what the
// open-session step of a turn keeps for the coding-agent branch, and what an offer shows.
struct LiveSessionMatch {
  std::vector<live_agent::LiveSession> sessions;
  std::vector<std::size_t> candidates;
  bool operator==(const LiveSessionMatch&) const = default;
};

// The sessions `question` is about, `sessions` in the order find_live_sessions gives them (the
// focused one first). Reads transcripts under $HOME (else $USERPROFILE); never fails.
LiveSessionPick pick_live_sessions(std::string_view question, const std::vector<live_agent::LiveSession>& sessions);

// The folder holding the Claude Code transcripts of a session working in `working_folder`:
// home/.claude/projects/ and the folder with each ".", "/", "\" and "_" a "-".
std::filesystem::path transcript_folder(const std::filesystem::path& home, std::string_view working_folder);
// The user's words in the last 64 KiB of the newest ".jsonl" in `folder`, joined by spaces
// (empty when there is none or it cannot be read).
std::string transcript_user_text(const std::filesystem::path& folder);

// The pick as a match: none for None.
std::optional<LiveSessionMatch> match_live_sessions(std::string_view question,
                                                    std::vector<live_agent::LiveSession> sessions);

// "{display name} · {project}" for each index inside `sessions`, in order (others skipped).
std::vector<std::string> live_session_labels(const std::vector<live_agent::LiveSession>& sessions,
                                             const std::vector<std::size_t>& indices);

// Shows the candidate sessions and "Ask Orvalo instead" in the agent panel, leaves them as the
// pending follow-up with the question, and ends the turn's work: read-aloud-finished, tray idle,
// ProcessingFinished, then a new recording of `binding_id` with `hotkey`. Nothing is spoken.
void offer_live_sessions(shell::App& app, const std::string& question,
                         const std::vector<live_agent::LiveSession>& sessions,
                         const std::vector<std::size_t>& candidates, const std::string& binding_id,
                         const std::string& hotkey);

// The next turn's answer to an offer, `question` being the reply. A picked session gets the
// offer's question (spoken outcome, overlay hidden; `ended`); "Ask Orvalo instead" puts the
// offer's question in `question` (`declined_offer`); anything else leaves the reply as it is.
PendingOutcome take_live_session_offer(shell::App& app, const LiveSessionOffer& offer, std::string& question);

// The sentence that tells the user what became of the send.
std::string live_send_sentence(const live_delivery::LiveSendOutcome& outcome, const live_agent::LiveSession& session);

// The agent kind of an agent slug ("claude", "codex", "opencode", "hermes", "openclaw", "grok",
// "muse"); none for any other slug and for none.
std::optional<live_agent::AgentCli> agent_kind_from_slug(std::optional<std::string_view> slug);

// The full path of the agent command `name` in the agent search folders, none when not installed.
std::optional<std::filesystem::path> find_agent_binary(std::string_view name);

// `given` when there is one, else the kind's display name ("Claude Code").
std::string agent_display_name(const std::optional<std::string>& given, live_agent::AgentCli kind);

// The open sessions, the one under `frontmost_pid` first (0: none is focused).
std::vector<live_agent::LiveSession> open_live_sessions(std::int32_t frontmost_pid);

// What the hand-off reaches of the desktop; tests replace them through ScopedOpenSessionSeams.
struct OpenSessionSeams {
  std::function<std::vector<live_agent::LiveSession>(std::int32_t frontmost_pid)> find_live_sessions;
  // Brings the session forward and types the text (blocking; run on the blocking pool).
  std::function<live_delivery::LiveSendOutcome(shell::App&, const live_agent::LiveSession&, const std::string&)> send;
};
OpenSessionSeams& open_session_seams();
OpenSessionSeams default_open_session_seams();

class ScopedOpenSessionSeams : public core::ScopedReplacement<OpenSessionSeams> {
 public:
  explicit ScopedOpenSessionSeams(OpenSessionSeams replacement)
      : ScopedReplacement(open_session_seams(), std::move(replacement)) {}
};

}  // namespace orvalo::quick_ask
