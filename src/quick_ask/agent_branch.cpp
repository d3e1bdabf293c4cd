/*
 * Answers one question through a coding agent, with a cheaper chat turn tried first for Claude
 * Code. A Branch lives for a single call: run() settles the prompt and whether to continue the
 * session, then goes to the chat turn or straight to agent_step. The chat turn's reply is either
 * the answer or a hand-off word that picks the next step. The kept sessions steer the end of the
 * path: agent_step offers them while they are set and calls the agent once they are cleared, so a
 * step that wants the agent clears them first. The fresh-session flag and the pending transcript
 * are process-wide and are used up by the run that reads them.
 */
#include "quick_ask/agent_branch.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "actions/action_environment.h"
#include "agent_cli/agent_progress.h"
#include "agent_cli/agent_turn.h"
#include "agent_cli/chat_turn.h"
#include "agent_cli/runner.h"
#include "agent_cli/session.h"
#include "live_agent/live_agent.h"
#include "logging/log.h"
#include "quick_ask/agent_feedback.h"
#include "quick_ask/agent_panel.h"
#include "quick_ask/open_sessions.h"
#include "quick_ask/resume.h"
#include "quick_ask/session.h"
#include "quick_ask/speech_splitter.h"
#include "route/route.h"
#include "runtime/await_blocking.h"
#include "runtime/runtime.h"
#include "settings/app_settings.h"
#include "shell/app.h"
#include "tts/quick_ask_speech.h"

namespace orvalo::quick_ask {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::quick_ask";
using Result = AgentBranchResult;
using Reply = std::expected<std::string, std::string>;

// The runner's speech splitter over the turn's own, so that what the agent streamed is what the
// delivery finishes.
class TurnSplitter final : public agent_cli::SpeechSplitter {
 public:
  explicit TurnSplitter(SegmenterSplitter& splitter) : splitter_(splitter) {}
  void append(std::string_view text) override { splitter_.append(text); }
  std::vector<std::string> take_speakable(bool final) override { return splitter_.take_speakable(final); }

 private:
  // A reference, not a copy: the turn's splitter must outlive the sink that holds this object and
  // the sink's copies.
  SegmenterSplitter& splitter_;
};

// An empty view means an ordinary answer, and chat() then uses the reply's text. Without a default
// case a compiler can warn when a new kind is added.
std::string_view hand_off_word(agent_cli::ChatTurnReply::Kind kind) {
  using Kind = agent_cli::ChatTurnReply::Kind;
  switch (kind) {
    case Kind::Task: return kHandOffTask;
    case Kind::Session: return kHandOffSession;
    case Kind::Calendar: return kHandOffCalendar;
    case Kind::Answer: break;
  }
  return {};
}

// Compares the whole reply, so a sentence that merely contains TASK is not a hand-off.
bool is_hand_off_word(std::string_view reply) {
  return reply == kHandOffTask || reply == kHandOffSession || reply == kHandOffCalendar;
}

TurnAnswer stopped() { return {TurnAnswer::Kind::Stopped, ""}; }

// One run of the branch: its inputs and what it has decided so far.
class Branch {
 public:
  // Members are initialized in the order of their declaration. `name_` and make_sink() read `in_`,
  // not the moved-from parameter, so `in_` has to stay declared before them.
  Branch(shell::App& app, const settings::AppSettings& settings, AgentBranchInput input)
      : app_(app), settings_(settings), in_(std::move(input)), name_(agent_kind_display_name(in_.kind)),
        runtime_(app.state().try_get<runtime::Runtime>()), sink_(make_sink()) {}

  Result run() {
    const auto kind = static_cast<live_agent::AgentCli>(in_.kind);
    // Comes before the flag and the transcript are taken, so that both are still there for a later
    // turn when the assistant answers this one.
    if (!turn_steps().agent_installed(live_agent::agent_info(kind).program)) {
      logging::warn(kTarget, "Quick Ask: {} is chosen but not installed; answering with Orvalo's assistant", name_);
      return {Result::Kind::UseAssistant, {}};
    }
    // Reads and clears in one step, so one request for a fresh session affects one run.
    const bool fresh = FRESH_AGENT_SESSION.exchange(false);
    // When the stored conversation cannot be read, value_or(false) starts a new session instead of
    // continuing one.
    continue_session_ = !fresh && conversation_has_messages(app_.state()).value_or(false);
    std::optional<std::string> transcript;
    {
      auto& pending = pending_agent_transcript();
      std::lock_guard lock(pending.mutex);
      // Emptied even when this run is not fresh and will not use it, so an old transcript cannot
      // end up in front of a later question.
      transcript = std::exchange(pending.value, std::nullopt);
    }
    // With transcript "A" and question "B" the prompt is "Earlier in this conversation
    // (transcript):", a line with A, an empty line and "Now the user says: B".
    prompt_ = transcript && fresh ? fmt::format(fmt::runtime(RESUMED_PROMPT_FORMAT), *transcript, in_.question)
                                  : in_.question;
    logging::info(kTarget, "Quick Ask via {} (continue_session={}, fresh={})", name_, continue_session_, fresh);
    if (kind != live_agent::AgentCli::ClaudeCode) {
      in_.kept.reset();  // only ever kept for Claude Code
      return agent_step();
    }
    const auto names = in_.kept ? kept_session_names(*in_.kept) : std::vector<std::string>{};
    const bool calendar_offered =
        settings_.quick_ask_calendar_direct && agent_branch_steps().calendar_available(app_, settings_);
    // Routes on the bare question; a transcript in `prompt_` does not influence the choice. A Task
    // decision saves the chat turn.
    if (route::route_question(in_.question, names, calendar_offered) == route::RouteDecision::Task)
      return task_hand_off();
    return chat_turn(names, calendar_offered);
  }

 private:
  // Streamed answer text goes to the voice (and the turn's splitter), status lines to the panel.
  agent_cli::EventSink make_sink() {
    // Shared, because the sink is copied into the requests and the copies must add to the same
    // answer.
    auto answer = std::make_shared<agent_cli::SharedAgentAnswer>();
    agent_cli::AgentProgressSink progress{answer, [&app = app_](const nlohmann::json& m) { emit_agent_panel(app, m); },
                                          {}};
    // Speaking during the stream needs both parts. If one is missing, `speak` stays empty and only
    // the panel is kept up to date.
    if (in_.speech && in_.splitter) {
      answer->value.splitter = std::make_unique<TurnSplitter>(*in_.splitter);
      progress.speak = [speech = in_.speech](const std::string& piece) { tts::quick_ask_reply_in_panel(*speech, piece); };
    }
    return [progress](const agent_cli::AgentStreamEvent& e) { agent_cli::report_agent_progress(progress, e); };
  }

  // One chat turn: the reply text, a hand-off word, or the failure text.
  Reply chat(std::string system_prompt, std::string message) {
    // Captures a copy of the sink rather than `this`, so the callable does not depend on the
    // Branch object.
    ChatTurn turn = [sink = sink_](const ChatTurnRequest& r) -> Reply {
      auto reply = agent_cli::run_claude_chat_turn(
          {.system_prompt = r.system_prompt, .prompt = r.message, .sink = sink, .continue_session = r.continue_session});
      if (!reply) return std::unexpected(std::move(reply.error()));
      // Flattens the reply into one string. The kind is looked at before the text, so for a
      // hand-off the text is not used.
      if (auto word = hand_off_word(reply->kind); !word.empty()) return std::string(word);
      return std::move(reply->text);
    };
    return run_agent_task(runtime_.get(), turn, {std::move(system_prompt), std::move(message), continue_session_});
  }

  // Clearing `kept` is what makes agent_step call the agent instead of offering the open sessions.
  Result task_hand_off() {
    if (in_.kept) {
      in_.kept.reset();
      logging::info(kTarget, "Ask Agent: not about an open session, starting a new one");
    }
    return agent_step();
  }

  Result agent_step() {
    if (in_.kept) {
      // Speech, the cancel shortcut and the processing state are wound up before the offer,
      // because the turn ends with it. The callbacks are tested first since an empty std::function
      // throws when called.
      if (in_.speech) (void)tts::finish_quick_ask_speech(*in_.speech);
      if (auto& env = actions::environment(); env.unregister_cancel_shortcut) env.unregister_cancel_shortcut(app_);
      if (in_.processing_finished) in_.processing_finished();
      agent_branch_steps().offer_sessions(app_, in_.question, *in_.kept, in_.binding_id, in_.hotkey);
      return {Result::Kind::Offered, {}};
    }
    // Has to come before the blocking call below; after it, the acknowledgement would arrive
    // together with the answer.
    speak_agent_acknowledgement(in_.speech, in_.question, app_);
    agent_cli::AgentTurnRequest request{.prompt = prompt_,
                                        .on_event = sink_,
                                        .continue_session = continue_session_,
                                        .agent = static_cast<live_agent::AgentCli>(in_.kind)};
    auto ran = runtime::await_blocking(runtime_.get(), [request] { return agent_cli::run_agent_turn(request); });
    // There are two layers of failure: the task itself may fail, or the agent may report an error.
    // Both become one Reply, so the checks below treat them alike.
    Reply reply = ran ? std::move(*ran) : Reply(std::unexpect, fmt::format("agent task failed: {}", ran.error()));
    if (reply) return answered({TurnAnswer::Kind::Answer, std::move(*reply)});
    // Tested before the general error, so that the user's own stop is not reported as a failure.
    if (reply.error() == agent_cli::kCancelled) return answered(stopped());
    if (is_agent_sign_in_error(reply.error())) return answered(signed_out(reply.error()));
    return answered({TurnAnswer::Kind::Error, fmt::format("Quick Ask via {}: {}", name_, reply.error())});
  }

  // The user gets a text about signing in as a normal answer, while the raw failure goes to the
  // log.
  TurnAnswer signed_out(const std::string& failure) {
    logging::warn(kTarget, "Quick Ask: {} is signed out ({})", name_, failure);
    return {TurnAnswer::Kind::Answer, agent_signed_out_answer(in_.kind), false};
  }

  static Result answered(TurnAnswer answer) { return {Result::Kind::Answered, std::move(answer)}; }

  Result chat_turn(const std::vector<std::string>& names, bool calendar_offered) {
    std::optional<core::TaskHandle<CalendarEvents>> calendar;
    // Started before the chat turn blocks, so the events are gathered while the model is still
    // deciding.
    if (calendar_offered) calendar.emplace(agent_branch_steps().fetch_calendar(app_));
    auto reply = chat(chat_turn_system_prompt(names, calendar_offered), prompt_);
    const bool to_calendar = reply && *reply == kHandOffCalendar;
    // The events serve no purpose unless the reply was CALENDAR. A failed chat turn counts as not
    // CALENDAR, so its fetch is aborted too.
    if (calendar && !to_calendar && !calendar->finished()) calendar->abort();

    if (!reply) {
      if (reply.error() == agent_cli::kCancelled) return answered(stopped());
      // Answered here because the agent step would need the same sign-in. Other failures fall
      // through to agent_step.
      if (is_agent_sign_in_error(reply.error())) {
        in_.kept.reset();
        return answered(signed_out(reply.error()));
      }
      logging::warn(kTarget, "Quick Ask: chat turn unavailable ({}); going straight to the agent", reply.error());
      return agent_step();
    }
    if (*reply == kHandOffTask) {
      logging::info(kTarget, "Quick Ask: the chat turn handed this to the agent");
      return task_hand_off();
    }
    // Unlike TASK, this leaves `kept` set, and agent_step then offers those sessions.
    if (*reply == kHandOffSession) {
      logging::info(kTarget, "Quick Ask: the chat turn says this belongs in an open session");
      return agent_step();
    }
    if (to_calendar) {
      // If the calendar answer fails later, agent_step calls the agent and does not offer sessions
      // for a calendar question.
      in_.kept.reset();
      return calendar_answer(calendar);
    }
    return answered({TurnAnswer::Kind::Answer, std::move(*reply)});
  }

  // The calendar chat turn, which leaves the agent's remembered session as it found it.
  Result calendar_answer(std::optional<core::TaskHandle<CalendarEvents>>& task) {
    // The model can reply CALENDAR without having been offered it. There is no task then, and the
    // made-up error leads to the agent.
    CalendarEvents events = task ? calendar_fetch_outcome(*task) : CalendarEvents(std::unexpect, kCalendarNotOffered);
    if (!events) {
      logging::warn(kTarget, "Quick Ask: could not read the calendar ({}); asking the agent", events.error());
      return agent_step();
    }
    logging::info(kTarget, "Quick Ask: answering from Orvalo's calendar ({} events)", events->size());
    const auto message = calendar_question_message(in_.question, format_calendar_context(*events));
    const auto remembered = agent_cli::current_agent_session();
    auto reply = chat(std::string(CALENDAR_SYSTEM_PROMPT), message);
    // Restored before the reply is examined, so the success, stop and fallback paths below find
    // the earlier session again.
    if (remembered) agent_cli::set_agent_session(remembered->agent, remembered->session_id);
    else agent_cli::clear_agent_session();
    // A hand-off word here would be delivered as the answer, so it becomes an error and the agent
    // takes the question.
    if (reply && is_hand_off_word(*reply)) reply = std::unexpected(std::string(kCalendarHandOff));
    if (!reply && reply.error() == agent_cli::kCancelled) return answered(stopped());
    if (!reply) {
      logging::warn(kTarget, "Quick Ask: the calendar answer failed ({}); asking the agent", reply.error());
      return agent_step();
    }
    // With no session to continue, the next run must start a new one, even though the conversation
    // may hold messages by then.
    if (!agent_cli::current_agent_session()) FRESH_AGENT_SESSION.store(true);
    return answered({TurnAnswer::Kind::Answer, std::move(*reply)});
  }

  shell::App& app_;
  const settings::AppSettings& settings_;
  // The steps change this copy, above all `kept`, whose presence decides what agent_step does.
  AgentBranchInput in_;
  std::string name_;
  std::shared_ptr<runtime::Runtime> runtime_;
  agent_cli::EventSink sink_;
  bool continue_session_ = false;
  std::string prompt_;
};

}  // namespace

std::string chat_turn_system_prompt(const std::vector<std::string>& session_names, bool calendar_offered) {
  std::string prompt(CHAT_TURN_VOICE_PROMPT);
  if (!session_names.empty())
    prompt += fmt::format(fmt::runtime(CHAT_TURN_SESSION_SUFFIX), fmt::join(session_names, ", "));
  if (calendar_offered) {
    // The session suffix begins with its own space and the calendar suffix does not, so the space
    // is added here.
    prompt += ' ';
    prompt += CHAT_TURN_CALENDAR_SUFFIX;
  }
  return prompt;
}

// With projects web, api, web and candidates 2, 0, 9, 1 the result is web, api: 0 repeats a name
// and 9 is out of range.
std::vector<std::string> kept_session_names(const LiveSessionMatch& kept) {
  std::vector<std::string> names;
  for (const auto i : kept.candidates) {
    if (i >= kept.sessions.size()) continue;
    const auto& project = kept.sessions[i].project;
    if (std::find(names.begin(), names.end(), project) == names.end()) names.push_back(project);
  }
  return names;
}

AgentBranchSteps default_agent_branch_steps() {
  AgentBranchSteps steps;
  steps.calendar_available = [](shell::App& app, const settings::AppSettings& settings) {
    return calendar_access_available(app, settings);
  };
  steps.fetch_calendar = [](shell::App& app) {
    // Held weakly so that the fetch does not keep the runtime alive. If it is gone when the job
    // comes, the job runs on a detached thread of its own.
    std::weak_ptr<runtime::Runtime> weak = app.state().try_get<runtime::Runtime>();
    return spawn_calendar_fetch(app, [weak](std::function<void()> job) {
      if (auto runtime = weak.lock()) runtime->spawn_blocking(std::move(job));
      else std::thread(std::move(job)).detach();
    });
  };
  steps.offer_sessions = [](shell::App& app, const std::string& question, const LiveSessionMatch& kept,
                            const std::string& binding_id, const std::string& hotkey) {
    offer_live_sessions(app, question, kept.sessions, kept.candidates, binding_id, hotkey);
  };
  return steps;
}

// Returns the shared object itself, so a scoped replacement takes effect at the next call of a
// step.
AgentBranchSteps& agent_branch_steps() {
  static AgentBranchSteps steps = default_agent_branch_steps();
  return steps;
}

AgentBranchResult run_agent_branch(shell::App& app, const settings::AppSettings& settings, AgentBranchInput input) {
  return Branch(app, settings, std::move(input)).run();
}

}  // namespace orvalo::quick_ask
