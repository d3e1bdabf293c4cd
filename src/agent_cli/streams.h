// The event streams of the agents run headless (one JSON document per line): Claude Code's
// "stream-json" output, Codex's "--json" events and Muse Code's `muse exec` stream. Each reader
// keeps a per-run state from which the caller takes the answer, the error and the session id
// (recorded in the session memory), and hands answer text and status lines to an event sink as
// the lines arrive.
//
//   agent_cli::ClaudeStreamState state;
//   auto sink = [&](const agent_cli::AgentStreamEvent& e) { show(e); };
//   run_agent_streamed(program, args, [&](const std::string& line) { parse_claude_stream_line(state, line, sink); });
//   if (!state.is_error && state.result) speak(*state.result);
//
// The readers never fail: a line that is not JSON, or lacks what is looked for, changes nothing.
// A state belongs to one run and one thread (the one reading its lines); the sink is called on
// that thread, synchronously, in line order.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvalo::agent_cli {

// A piece of the agent's answer, in order (all of a run's deltas make the answer so far).
struct TextDelta {
  std::string text;
  bool operator==(const TextDelta&) const = default;
};
inline constexpr std::string_view kStatusTool = "tool";
inline constexpr std::string_view kStatusThought = "thought";
// A progress line to show: `kind` is "tool" for a tool use, "thought" for a reasoning summary.
struct StatusLine {
  std::string text;
  std::string kind;
  bool operator==(const StatusLine&) const = default;
};
using AgentStreamEvent = std::variant<TextDelta, StatusLine>;
// Lent the event for the duration of the call.
using EventSink = std::function<void(const AgentStreamEvent&)>;

struct ClaudeStreamState {
  std::string thinking;  // reasoning from "thinking_delta" events not yet summarised
  std::string spoken;    // all text handed out as TextDelta
  std::string pending;   // text blocks of whole messages that came without deltas, each + "\n"
  std::optional<std::string> result;
  bool streamed_text = false;  // a "text_delta" came since the last whole assistant message
  bool is_error = false;
};

struct CodexStreamState {
  std::string answer;                       // every agent message + "\n"
  std::optional<std::string> last_message;  // the last agent message that was not blank
  std::optional<std::string> error;         // of the last "error" or "turn.failed" event
};

struct MuseExecStreamState {
  std::string output;                         // all output text handed out
  std::optional<std::string> completed_text;  // set by the terminal event of a completed run
  std::optional<std::string> failure;         // set by the terminal event of any other end
  bool session_seen = false;
};

void parse_claude_stream_line(ClaudeStreamState& state, std::string_view line, const EventSink& sink);
void parse_codex_json_line(CodexStreamState& state, std::string_view line, const EventSink& sink);
void parse_muse_exec_line(MuseExecStreamState& state, std::string_view line, const EventSink& sink);

}  // namespace orvalo::agent_cli
