#include "route/route.h"

#include "audio_toolkit/text/regex.h"
#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "gemma/runtime.h"
#include "logging/log.h"

namespace orvalo::route {
namespace {

using audio_toolkit::text::Regex;

// The eight patterns, compiled on first use (a function-local static: thread-safe) and shared.
struct Patterns {
  Regex knowledge = Regex::constant(KNOWLEDGE_PATTERN);
  Regex codebase = Regex::constant(CODEBASE_PATTERN);
  Regex action = Regex::constant(ACTION_PATTERN);
  Regex deictic = Regex::constant(DEICTIC_PATTERN);
  Regex live = Regex::constant(LIVE_PATTERN);
  Regex personal_other = Regex::constant(PERSONAL_OTHER_PATTERN);
  Regex personal = Regex::constant(PERSONAL_PATTERN);
  Regex schedule = Regex::constant(SCHEDULE_PATTERN);
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

}  // namespace

bool prefers_chat_turn(std::string_view question, const std::vector<std::string>& project_names, bool calendar_offered) {
  if (calendar_offered && patterns().schedule.is_match(question)) return true;
  std::string lowered;
  bool lowered_yet = false;
  for (const auto& name : project_names) {
    if (name.empty()) continue;
    if (!lowered_yet) {
      lowered = audio_toolkit::text::to_lower(question);
      lowered_yet = true;
    }
    if (lowered.find(audio_toolkit::text::to_lower(name)) != std::string::npos) return true;
  }
  return false;
}

bool maybe_answerable(std::string_view question) {
  const Patterns& p = patterns();
  // In this order; the first decisive pattern wins.
  if (p.personal.is_match(question)) return false;
  if (p.personal_other.is_match(question)) return false;
  if (p.live.is_match(question)) return false;
  if (p.deictic.is_match(question)) return false;
  if (p.knowledge.is_match(question)) return true;
  if (p.action.is_match(question)) return false;
  return !p.codebase.is_match(question);
}

local_llm::ChatParams verdict_request(std::string_view question) {
  local_llm::ChatParams params;
  params.messages = {local_llm::ChatMessage::system(std::string(ROUTE_VERDICT_PROMPT)),
                     local_llm::ChatMessage::user(std::string(question))};
  params.temperature = 0.0f;
  params.max_tokens = kVerdictMaxTokens;
  params.timeout = kVerdictTimeout;
  return params;
}

Verdict verdict_of_reply(std::string_view reply) {
  std::string word(core::unicode_trim(reply));
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return word.size() >= 4 && word.starts_with("TASK") ? Verdict::Task : Verdict::Answer;
}

VerdictResult on_device_verdict(std::string_view question, const ModelCall& model) {
  const auto params = verdict_request(question);
  auto reply = model ? model(params) : gemma::generate(params, /*wait_for_load=*/false);
  if (!reply) return std::unexpected(reply.error().detailed());
  return verdict_of_reply(*reply);
}

RouteDecision route_question(std::string_view question, const std::vector<std::string>& project_names,
                             bool calendar_offered, const VerdictFunction& verdict) {
  const std::string_view trimmed = core::unicode_trim(question);
  if (trimmed.empty() || prefers_chat_turn(question, project_names, calendar_offered)) return RouteDecision::ChatTurn;
  if (!maybe_answerable(question)) {
    logging::debug(kTarget, "route: TASK by rule, skipping the chat turn");
    return RouteDecision::Task;
  }
  if (patterns().knowledge.is_match(trimmed)) return RouteDecision::ChatTurn;
  const VerdictResult result = verdict ? verdict(question) : on_device_verdict(question);
  if (!result) {
    logging::debug(kTarget, "route: no on-device verdict ({}); using the chat turn", result.error());
    return RouteDecision::ChatTurn;
  }
  if (*result == Verdict::Task) {
    logging::debug(kTarget, "route: TASK on-device, skipping the chat turn");
    return RouteDecision::Task;
  }
  return RouteDecision::ChatTurn;
}

}  // namespace orvalo::route
