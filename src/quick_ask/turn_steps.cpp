/*
 * Binds the replaceable steps of a turn to the application's real functions, mostly through thin
 * adapters that drop arguments, fetch the app's state or convert types. A follow-up travels
 * between turns through one pending slot: set_pending_options fills or clears it, and
 * apply_pending takes it out and matches the next reply against it.
 */
#include "quick_ask/turn_steps.h"

#include <variant>

#include "agent_cli/command_lines.h"
#include "agent_cli/terminal_conversations.h"
#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "managers/coordinator/coordinator.h"
#include "quick_ask/cloud_turn.h"
#include "quick_ask/follow_up.h"
#include "quick_ask/open_sessions.h"
#include "quick_ask/resume.h"
#include "quick_ask/session.h"
#include "shell/app.h"

namespace orvalo::quick_ask {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::quick_ask";
using audio_toolkit::text::text_len_for_log;

// The follow-up the previous turn left: a picked open session gets the offer's question, a picked
// option becomes the question, a picked earlier conversation is resumed; anything else leaves the
// reply as a new question.
PendingOutcome apply_pending(shell::App& app, std::string& question) {
  // Taking the offer empties the slot, so it counts for one reply only: a reply that matches
  // nothing is not tried against the same offer again.
  auto pending = take_pending_quick_ask();
  if (!pending) return {};
  if (const auto* offer = std::get_if<Options>(&pending->offer)) {
    if (const auto i = choose_option(question, option_labels(offer->options))) {
      // Must run before the assignment below, which overwrites the reply being logged. The index
      // counts from zero, so index 0 is logged as option 1.
      logging::info(kTarget, "Quick Ask: {} picked option {}: {}", text_len_for_log(question), *i + 1,
                    text_len_for_log(offer->options[*i].value));
      // The reply is matched against the labels, but the value becomes the question. The outcome
      // stays empty, so the caller sees the pick only through the changed question.
      question = offer->options[*i].value;
    }
  } else if (const auto* earlier = std::get_if<EarlierConversations>(&pending->offer)) {
    if (const auto i = choose_option(question, option_labels(earlier->conversations)))
      return PendingOutcome{.resume = earlier->conversations[*i].id};
  } else if (const auto* live = std::get_if<LiveSessionOffer>(&pending->offer)) {
    // The only branch that can set ended or declined_offer; the other paths leave both false.
    return take_live_session_offer(app, *live, question);
  }
  return {};
}

TurnAnswer from_cloud(CloudTurnOutcome outcome) {
  switch (outcome.kind) {
    case CloudTurnOutcome::Kind::Answer: return {TurnAnswer::Kind::Answer, std::move(outcome.text)};
    case CloudTurnOutcome::Kind::Error: return {TurnAnswer::Kind::Error, std::move(outcome.text)};
    case CloudTurnOutcome::Kind::Stopped: break;
  }
  // Stopped shares this return with any value outside the enum; the outcome's text is dropped.
  return {TurnAnswer::Kind::Stopped, ""};
}

}  // namespace

// Builds a new set on each call, so a caller can change members of its copy without touching the
// one turn_steps() holds.
TurnSteps default_turn_steps() {
  TurnSteps steps;
  steps.apply_pending = [](shell::App& app, std::string& question, const std::string&, const std::string&) {
    return apply_pending(app, question);
  };
  steps.set_pending_options = [](std::vector<ReplyOption> options) {
    // An empty list clears the slot rather than storing an offer without options, which the next
    // reply would be matched against in vain.
    if (options.empty()) return set_pending_quick_ask(std::nullopt);
    Options offer;
    for (auto& [label, value] : options) offer.options.push_back({std::move(label), std::move(value)});
    set_pending_quick_ask(PendingQuickAsk{std::move(offer)});
  };
  steps.is_resume_request = [](std::string_view question) { return is_resume_request(question); };
  steps.offer_earlier_conversations = offer_earlier_conversations;
  steps.resume_conversation = resume_conversation;
  steps.is_closing_phrase = [](shell::App& app, std::string_view question) {
    const auto last = last_assistant_reply(app.state());
    // Two things can be absent, the last entry and the reply inside it; both reach the test as
    // nullopt.
    return is_closing_phrase(question, last ? last->reply : std::nullopt);
  };
  steps.append_turn = [](shell::App& app, const std::string& question, const std::string& answer) {
    append_conversation_turn(app.state(), question, answer);
  };
  steps.cloud_assistant = [](shell::App& app, const std::string& question) {
    return from_cloud(run_cloud_assistant_turn(app, question));
  };
  steps.run_custom_command = [](const std::string& command, const std::string& question) {
    return agent_cli::run_custom_command(command, question);
  };
  steps.open_own_window = [](const settings::AppSettings& settings,
                             const std::string& question) -> std::expected<void, std::string> {
    using settings::QuickAskTarget;
    if (settings.quick_ask_target == QuickAskTarget::Custom)
      return agent_cli::open_custom_agent_in_terminal(core::unicode_trim(settings.quick_ask_command), question);
    // Turns the target into an AgentCli by its distance from ClaudeCode: ClaudeCode gives 0, the
    // target after it 1. Both enums must therefore list the agents in the same order. Custom has
    // returned above and never reaches the cast; targets declared before ClaudeCode give a
    // negative index and the error.
    const int index = static_cast<int>(settings.quick_ask_target) - static_cast<int>(QuickAskTarget::ClaudeCode);
    if (index < 0) return std::unexpected(std::string("the target has no window of its own"));
    return agent_cli::open_interactive_agent(static_cast<live_agent::AgentCli>(index), question, false);
  };
  steps.agent_installed = [](std::string_view name) { return find_agent_binary(name).has_value(); };
  steps.auto_start = [](shell::App& app, const std::string& binding_id, const std::string& hotkey) {
    // With no coordinator registered, the step does nothing.
    if (auto coordinator = managers::coordinator::try_state_transcription_coordinator(app))
      coordinator->auto_start(binding_id, hotkey);
  };
  steps.notify_cancel = [](shell::App& app) {
    if (auto coordinator = managers::coordinator::try_state_transcription_coordinator(app)) coordinator->notify_cancel();
  };
  return steps;
}

TurnSteps& turn_steps() {
  // Built on first use. The language guards only that construction against concurrent callers, not
  // later changes made through the reference.
  static TurnSteps steps = default_turn_steps();
  return steps;
}

}  // namespace orvalo::quick_ask
