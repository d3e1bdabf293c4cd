// What a Quick Ask turn reaches beyond its own order of steps, as replaceable functions: the
// pending follow-up and the conversation, the resume of earlier conversations, the closing test,
// the answerers (the cloud assistant, the custom command, the target's own window), the agent
// search and the coordinator's ProcessingFinished, AutoStart and cancel. turn_steps() starts with
// the application's own members; tests replace single members through ScopedTurnSteps.
//
// Threading: members are called from the turn's task; replace them only while no turn runs.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/scoped_replacement.h"
#include "settings/app_settings.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::quick_ask {

// One reply option offered after an answer: {label, value}.
using ReplyOption = std::pair<std::string, std::string>;

// What an answering step produced.
struct TurnAnswer {
  enum class Kind { Answer, Error, Stopped };
  Kind kind = Kind::Stopped;
  std::string text;      // the answer, or the error text
  bool remember = true;  // false for an answer that is not kept (a sign-in hint)
};

// How the pending follow-up of the previous turn left this one.
struct PendingOutcome {
  bool ended = false;                   // the follow-up itself ended the turn (a session picked)
  std::optional<std::int64_t> resume;   // an earlier conversation was picked: resume it
  bool declined_offer = false;          // the question came back from a declined open-session offer
};

struct TurnSteps {
  // Takes the pending follow-up out and applies it; may replace `question`.
  std::function<PendingOutcome(shell::App&, std::string& question, const std::string& binding_id,
                               const std::string& hotkey)>
      apply_pending;
  // Offers reply options to the next turn (an empty list clears the pending follow-up).
  std::function<void(std::vector<ReplyOption>)> set_pending_options;
  std::function<bool(std::string_view question)> is_resume_request;
  // Offers the stored conversations; it sends ProcessingFinished and AutoStart itself.
  std::function<void(shell::App&, const std::string& question, const std::string& binding_id,
                     const std::string& hotkey)>
      offer_earlier_conversations;
  // Resumes a stored conversation; it sends ProcessingFinished and AutoStart itself.
  std::function<void(shell::App&, std::int64_t id, const std::string& binding_id, const std::string& hotkey)>
      resume_conversation;
  // True when `question` closes the open conversation.
  std::function<bool(shell::App&, std::string_view question)> is_closing_phrase;
  // Appends {user, question} and {assistant, answer} to the conversation (kept to the last 20).
  std::function<void(shell::App&, const std::string& question, const std::string& answer)> append_turn;
  // The application's own assistant through the cloud.
  std::function<TurnAnswer(shell::App&, const std::string& question)> cloud_assistant;
  // Runs the custom command with the question: its output or its failure text.
  std::function<std::expected<std::string, std::string>(const std::string& command, const std::string& question)>
      run_custom_command;
  // Opens the target's agent (or the custom command) in its own window with the question.
  std::function<std::expected<void, std::string>(const settings::AppSettings& settings, const std::string& question)>
      open_own_window;
  // Whether the coding-agent command `name` ("claude", "codex", ...) is installed.
  std::function<bool(std::string_view name)> agent_installed;
  // The coordinator: a new recording of the binding at once; and the cancel of its work.
  std::function<void(shell::App&, const std::string& binding_id, const std::string& hotkey)> auto_start;
  std::function<void(shell::App&)> notify_cancel;
};

// The process-wide steps.
TurnSteps& turn_steps();
TurnSteps default_turn_steps();

class ScopedTurnSteps : public core::ScopedReplacement<TurnSteps> {
 public:
  explicit ScopedTurnSteps(TurnSteps replacement) : ScopedReplacement(turn_steps(), std::move(replacement)) {}
};

}  // namespace orvalo::quick_ask
