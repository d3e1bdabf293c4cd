/*
 * Takes a Quick Ask question from the pending follow-up to the delivered answer, one turn at a
 * time. The entry points wait at a shared gate, and those that start a turn go through run_locked
 * into run_turn. That tries its early exits in a fixed order: a pending follow-up, a resume
 * request, a closing phrase, open agent sessions, the agent's own window and a blocked assistant.
 * A question that passes them is answered by a custom command, a coding agent or the application's
 * assistant and handed to deliver_answer. TurnEnd goes along so that the coordinator can be
 * released early, before a follow-up recording begins.
 */
#include "quick_ask/turn.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/action_environment.h"
#include "agent_cli/cancel.h"
#include "agent_cli/session.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "overlay/overlay.h"
#include "quick_ask/agent_branch.h"
#include "quick_ask/agent_feedback.h"
#include "quick_ask/agent_panel.h"
#include "quick_ask/delivery.h"
#include "quick_ask/open_sessions.h"
#include "quick_ask/session.h"
#include "quick_ask/speech_splitter.h"
#include "quick_ask/turn_steps.h"
#include "quick_ask/voice.h"
#include "shell/app.h"
#include "tts/playback_state.h"
#include "tts/quick_ask_speech.h"

namespace orvalo::quick_ask {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::quick_ask";
using settings::QuickAskTarget;
namespace text = audio_toolkit::text;

// Held for the whole of a turn: turns run one after another.
std::mutex& turn_gate() {
  static std::mutex gate;
  return gate;
}
// Counts the callers blocked at the gate; the one that holds it is no longer included.
std::atomic<std::size_t> TURNS_WAITING{0};

// Takes the gate, counted as waiting until it has it.
std::unique_lock<std::mutex> enter_turn() {
  TURNS_WAITING.fetch_add(1);
  std::unique_lock lock(turn_gate());
  TURNS_WAITING.fetch_sub(1);
  return lock;
}

// The coding-agent kind of a target (0 = Claude Code ... 7 = Muse Code), none for the others.
std::optional<std::uint8_t> agent_kind(QuickAskTarget target) {
  // Relies on the agents following ClaudeCode in the enum without a gap, in the order of
  // kAgentCommands. The target two places after ClaudeCode gives 2, which is "gemini".
  const auto index = static_cast<int>(target) - static_cast<int>(QuickAskTarget::ClaudeCode);
  if (index < 0 || target == QuickAskTarget::Custom) return std::nullopt;
  return static_cast<std::uint8_t>(index);
}

// Indexed by the value agent_kind returns, so the order here must stay in step with the enum.
constexpr std::string_view kAgentCommands[] = {"claude", "codex", "gemini", "opencode", "hermes", "openclaw", "grok", "muse"};

// A blank command counts as not set; the Custom target then falls through to the application's own
// assistant.
bool custom_command_set(const settings::AppSettings& s) {
  return s.quick_ask_target == QuickAskTarget::Custom && !core::unicode_trim(s.quick_ask_command).empty();
}

// The name a custom command goes by in the overlay: its first word.
std::string command_name(std::string_view command) {
  // "mytool --fast" is shown as "mytool".
  auto words = text::split_whitespace(command);
  return words.empty() ? std::string("custom command") : std::string(words.front());
}

// Sends ProcessingFinished once, whichever step ends the turn.
class TurnEnd {
 public:
  explicit TurnEnd(managers::coordinator::ProcessingGuard guard)
      : guard_(std::make_unique<managers::coordinator::ProcessingGuard>(std::move(guard))) {}
  // Resetting destroys the guard. A second call finds the pointer empty and does nothing, so
  // run_locked can call this after any exit of the turn.
  void processing_finished() { guard_.reset(); }

 private:
  std::unique_ptr<managers::coordinator::ProcessingGuard> guard_;
};

// Forgets the messages, the row id and the agent session, but unlike close_quick_ask_session it
// neither stops speech nor raises the cancel flag. Each mutex is released before the next is
// taken.
void end_conversation(shell::App& app) {
  if (auto conversation = app.state().try_get<QuickAskConversation>()) {
    std::lock_guard lock(conversation->mutex);
    conversation->value.clear();
  }
  if (auto id = app.state().try_get<QuickAskHistoryId>()) {
    std::lock_guard lock(id->mutex);
    id->value.reset();
  }
  agent_cli::clear_agent_session();
}

void close_by_phrase(shell::App& app, const settings::AppSettings& s) {
  auto& env = actions::environment();
  logging::info(kTarget, "Quick Ask: session closed by the user");
  if (s.tts_provider != settings::TtsProvider::None) {
    speak_quick_ask_line(app, kClosingLine);  // shows the "speaking" state first
  } else {
    logging::debug(kTarget, "TTS provider is None, skipping speech");
  }
  end_conversation(app);
  env.set_tray(app, tray::TrayState::Idle);
  env.overlay_hide(app, "quick_ask_closed");
}

// The answering steps: the custom command, the coding agent, or the application's own assistant.
// None when the coding agent's branch offered the question to the open sessions (the turn ends).
std::optional<TurnAnswer> answer_question(shell::App& app, const settings::AppSettings& s, AgentBranchInput input) {
  auto& steps = turn_steps();
  const std::string question = input.question;  // the branch takes the input
  if (custom_command_set(s)) {
    logging::info(kTarget, "Quick Ask via custom command");
    speak_agent_acknowledgement(input.speech, question, app);
    auto output = steps.run_custom_command(std::string(core::unicode_trim(s.quick_ask_command)), question);
    if (!output) return TurnAnswer{TurnAnswer::Kind::Error, fmt::format("Quick Ask via custom command: {}", output.error())};
    return TurnAnswer{TurnAnswer::Kind::Answer, std::move(*output)};
  }
  if (const auto kind = agent_kind(s.quick_ask_target)) {
    input.kind = *kind;
    auto branch = run_agent_branch(app, s, std::move(input));
    if (branch.kind == AgentBranchResult::Kind::Offered) return std::nullopt;
    if (branch.kind == AgentBranchResult::Kind::Answered) return std::move(branch.answer);
  }
  // Reached for the application's assistant as target, for a blank custom command, and when the
  // agent branch came back neither offered nor answered. That last case is why availability is
  // checked again here although run_turn has already looked.
  if (!quick_ask_assistant_available(app)) return TurnAnswer{TurnAnswer::Kind::Error, std::string(kOnDeviceAssistantError)};
  return steps.cloud_assistant(app, question);
}

void run_turn(shell::App& app, TurnEnd& end, std::string question, const std::string& binding_id,
              const std::string& hotkey) {
  auto& env = actions::environment();
  auto& steps = turn_steps();
  logging::info(kTarget, "Quick Ask question: {}", text_len_for_log(question));
  logging::trace(kTarget, "Quick Ask question text: {}", question);
  QUICK_ASK_RUNNING.store(true);
  // Lowered together with StopSpeaking at the start, so a stop meant for an earlier turn does not
  // end this one; close_quick_ask_session leaves this flag raised.
  agent_cli::AGENT_CANCEL_REQUESTED.store(false);
  if (auto stop = app.state().try_get<tts::StopSpeaking>()) stop->value.store(false);

  // The offer and the resume tell the coordinator themselves, before their follow-up recording;
  // the turn's own ProcessingFinished goes first so that it cannot land after that recording.
  const auto pending = steps.apply_pending(app, question, binding_id, hotkey);
  if (pending.resume) {
    end.processing_finished();
    steps.resume_conversation(app, *pending.resume, binding_id, hotkey);
    return;
  }
  // The follow-up step has dealt with the words itself; run_locked releases the coordinator.
  if (pending.ended) return;
  if (steps.is_resume_request(question)) {
    end.processing_finished();
    steps.offer_earlier_conversations(app, question, binding_id, hotkey);
    return;
  }
  auto s = env.settings();
  // A closing phrase counts only while a conversation is open; otherwise the same words are
  // handled as an ordinary question.
  if (quick_ask_conversation_open(app.state()) && steps.is_closing_phrase(app, question)) {
    close_by_phrase(app, s);
    return;
  }

  // Open agent sessions the question is about: offered (the turn ends), or kept for Claude Code's
  // chat turn. A question taken back from a declined offer is not offered again.
  std::optional<LiveSessionMatch> live_match;
  if (!pending.declined_offer) {
    // The detector may be unset and may find nothing; the session list is then asked for with
    // process id 0.
    const auto front = env.detect_frontmost_app ? env.detect_frontmost_app() : std::nullopt;
    if (auto match = match_live_sessions(question, open_live_sessions(front ? front->pid : 0))) {
      s = env.settings();
      const auto target_kind = agent_kind(s.quick_ask_target);
      const bool claude = target_kind && *target_kind == 0;
      // The match is kept only when Claude Code is the target, is installed and does not open its
      // own window. With Codex as the target, for example, the sessions are offered and the turn
      // ends.
      if (!claude || s.quick_ask_open_agent_window || !steps.agent_installed(kAgentCommands[0])) {
        end.processing_finished();
        offer_live_sessions(app, question, match->sessions, match->candidates, binding_id, hotkey);
        return;
      }
      live_match = std::move(match);
    }
  }

  const auto kind = agent_kind(s.quick_ask_target);
  if (s.quick_ask_open_agent_window && (kind || custom_command_set(s))) {
    const auto name = kind ? std::string(agent_kind_display_name(*kind)) : command_name(s.quick_ask_command);
    // Success ends the turn here, with no panel and no spoken answer. A failure is only logged,
    // and the question goes on to be answered in the panel.
    if (auto opened = steps.open_own_window(s, question)) {
      logging::info(kTarget, "Quick Ask opened {} in its own window with the words", name);
      overlay::report_overlay_error(app, "overlay.sentToAgent", {{"agent", name}}, 1800);
      env.set_tray(app, tray::TrayState::Idle);
      end.processing_finished();
      return;
    } else {
      logging::warn(kTarget, "Quick Ask: opening the agent's window failed ({}); answering quietly instead",
                    opened.error());
    }
  }

  s = env.settings();
  const auto answer_kind = agent_kind(s.quick_ask_target);
  // An agent that is not installed does not count, so the question would fall to the application's
  // assistant and that one must be available. Testing this before the panel opens means a blocked
  // turn shows just the error.
  const bool agent_answers =
      (answer_kind && steps.agent_installed(kAgentCommands[*answer_kind])) || custom_command_set(s);
  if (!agent_answers && !quick_ask_assistant_available(app)) {
    logging::info(kTarget, "Quick Ask: Orvalo's assistant blocked in On-Device Mode");
    overlay::report_overlay_error(app, "overlay.orvaloAssistantOnDevice", nullptr, 4000);
    env.set_tray(app, tray::TrayState::Idle);
    end.processing_finished();
    return;
  }

  // Raised before the cancel shortcut is registered, because close_quick_ask_session unregisters
  // the shortcut only when it finds this flag set.
  overlay::READ_ALOUD_ACTIVE.store(true);
  show_agent_panel(app);
  env.register_cancel_shortcut(app);
  env.overlay_show_state(app, "thinking");
  emit_agent_panel(app, {{"type", "question"}, {"text", question}});
  emit_agent_openable(app);
  emit_agent_panel(app, {{"type", "phase"}, {"phase", "thinking"}});
  // Stays null when no speech provider is chosen, so code that uses it has to test the pointer
  // first.
  std::shared_ptr<tts::QuickAskSpeech> speech;
  if (s.tts_provider != settings::TtsProvider::None)
    speech = prepare_quick_ask_voice(app, {s.tts_voice, s.selected_output_device});

  // Declared here and not in the answering step because the agent branch and the delivery both
  // receive a pointer to it.
  SegmenterSplitter splitter;
  auto answer = answer_question(app, s,
                                {.question = question,
                                 .kept = std::move(live_match),
                                 .speech = speech.get(),
                                 .splitter = &splitter,
                                 .binding_id = binding_id,
                                 .hotkey = hotkey,
                                 .processing_finished = [&end] { end.processing_finished(); }});
  if (!answer) return;  // offered to the open sessions
  Delivery delivery{question, std::move(*answer), speech, &splitter, binding_id, hotkey};
  // A stopped turn delivers nothing: the voice is finished if there is one, the tray goes idle,
  // and run_locked releases the coordinator.
  if (delivery.answer.kind == TurnAnswer::Kind::Stopped) {
    logging::info(kTarget, "Quick Ask: stopped by the user");
    if (speech) (void)tts::finish_quick_ask_speech(*speech);
    env.set_tray(app, tray::TrayState::Idle);
    return;
  }
  deliver_answer(app, delivery, [&end] { end.processing_finished(); });
}

void run_locked(shell::App& app, managers::coordinator::ProcessingGuard guard, std::string question,
                const std::string& binding_id, const std::string& hotkey) {
  // Lives outside the try block, so the coordinator is still released after an exception has ended
  // the turn.
  TurnEnd end(std::move(guard));
  try {
    run_turn(app, end, std::move(question), binding_id, hotkey);
  } catch (const std::exception& e) {
    logging::error(kTarget, "Quick Ask turn failed: {}", e.what());
    actions::environment().set_tray(app, tray::TrayState::Idle);
  }
  // The voice was released with the turn's locals; the flag goes before the coordinator hears it.
  QUICK_ASK_RUNNING.store(false);
  end.processing_finished();
}

}  // namespace

void run_quick_ask(shell::App& app, managers::coordinator::ProcessingGuard guard, std::string question, std::string binding_id,
                   std::string hotkey) {
  const auto lock = enter_turn();
  run_locked(app, std::move(guard), std::move(question), binding_id, hotkey);
}

void run_quick_ask_after_running_turn(shell::App& app, const std::function<std::string()>& prepare, std::string question,
                                      std::string binding_id) {
  const auto lock = enter_turn();
  // Called only once the gate is held, so the hotkey is determined after the previous turn has
  // ended. The guard is created here as well, since the caller passes none.
  const auto hotkey = prepare();
  run_locked(app, managers::coordinator::ProcessingGuard(app), std::move(question), binding_id, hotkey);
}

void after_running_turn(const std::function<void()>& job) {
  const auto lock = enter_turn();
  // Runs with the gate held. The mutex is not recursive, so the job must not start a turn or wait
  // for one on this thread.
  job();
}

std::size_t turns_waiting() { return TURNS_WAITING.load(); }

}  // namespace orvalo::quick_ask
