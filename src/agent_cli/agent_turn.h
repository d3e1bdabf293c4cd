// One spoken request run by a coding agent headless: the program is looked up on the agent
// search path, run once or several times by its kind's path (Claude Code streamed with its
// retries and a one-piece fallback, Codex streamed with its answer file, Muse Code through a
// `muse serve` session or else `muse exec`, the others in one piece), the agent's progress goes
// to the caller's sink, and one answer text or one error text comes back.
//
//   auto answer = agent_cli::run_agent_turn({.prompt = q, .on_event = sink, .continue_session = follow_up,
//                                            .agent = AgentCli::ClaudeCode});
//   if (!answer) say(answer.error());   // "cancelled" is compared exactly
//
// Blocking: run it on a worker of the blocking pool; the sink is called on that thread. The files
// of one turn (Claude Code's MCP configuration, Codex's answer file) live in a private folder of
// the turn and are gone when it returns.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent_cli/session.h"
#include "agent_cli/streams.h"

namespace orvalo::agent_cli {

struct AgentTurnRequest {
  std::string prompt;
  EventSink on_event;
  bool continue_session = false;
  AgentCli agent = AgentCli::ClaudeCode;
};

// The limits of the turn's runs (tests shorten them).
struct TurnLimits {
  std::chrono::milliseconds run_limit{600'000};
  std::chrono::milliseconds drain{500};
  std::chrono::milliseconds serve_response_wait{20'000};
  std::chrono::milliseconds serve_exit_wait{5'000};
};

std::expected<std::string, std::string> run_agent_turn(AgentTurnRequest request, const TurnLimits& limits = {});

// One one-piece try and its option fallback for `agent` (the prompt is passed as it is).
std::expected<std::string, std::string> run_agent_one_shot(AgentCli agent, const std::filesystem::path& program,
                                                           std::string_view prompt, bool continue_session,
                                                           const TurnLimits& limits = {});

// "no conversation found", or both "session" and "not found" (ASCII case ignored).
bool is_lost_session_error(std::string_view text);
// The trimmed error result of the state when there is one, else `fallback`.
std::string agent_failure_detail(const ClaudeStreamState& state, std::string_view fallback);
// `text` unchanged when not blank, else "{display name} returned no answer".
std::expected<std::string, std::string> require_answer(std::string text, AgentCli agent);

}  // namespace orvalo::agent_cli
