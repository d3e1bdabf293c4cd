// Claude Code as Quick Ask's conversational model: one short, tool-less streamed call of
// `claude` that answers the question or replies with one routing word (task, session, calendar).
// The answer text reaches the caller's sink as it arrives, except a reply that may still turn out
// to be a routing word, which is held back; a lost remembered conversation is retried once with
// "-c".
//
//   auto reply = agent_cli::run_claude_chat_turn({.system_prompt = p, .prompt = q, .sink = sink});
//   if (reply && reply->kind == agent_cli::ChatTurnReply::Kind::Task) hand_to_agent(q);
//
// Blocking: run it on a worker of the blocking pool; the sink is called on that thread.
#pragma once

#include <expected>
#include <string>

#include "agent_cli/runner.h"
#include "agent_cli/streams.h"

namespace orvalo::agent_cli {

struct ChatTurnRequest {
  std::string system_prompt;
  std::string prompt;
  EventSink sink;
  bool continue_session = false;
};

struct ChatTurnReply {
  enum class Kind { Answer, Task, Session, Calendar };
  Kind kind = Kind::Answer;
  std::string text;  // the answer (Answer only)
  bool operator==(const ChatTurnReply&) const = default;
};

// The text held back while it may still be a routing word.
struct HeldText {
  std::string text;
  bool passing = false;
};

// The event filter between the stream reader and the caller's sink.
void hold_routing_word(HeldText& held, const EventSink& sink, const AgentStreamEvent& event);

// The arguments of the chat call for `program`.
std::vector<std::string> claude_chat_args(const std::filesystem::path& program, const ChatTurnRequest& request);

std::expected<ChatTurnReply, std::string> run_claude_chat_turn(ChatTurnRequest request, const RunOptions& options = {});

}  // namespace orvalo::agent_cli
