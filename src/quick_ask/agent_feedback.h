// Feedback while a coding agent works on a Quick Ask question, and the small judgements the turn
// makes on its answers: the spoken acknowledgement with its panel hints, the chat turn run off the
// runtime's threads, signed-out failures and the sentence spoken for them, whether an answer's
// closing question is only an open offer, and the reply option items for the panel.
//
//   quick_ask::speak_agent_acknowledgement(speech.get(), question, app);
//   auto reply = quick_ask::run_agent_task(runtime, chat_turn, {system, message, true});
//   if (!reply && quick_ask::is_agent_sign_in_error(reply.error())) say(agent_signed_out_answer(0));
//
// All pure except speak_agent_acknowledgement (panel, store) and run_agent_task (blocking pool).
// Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvalo::runtime {
class Runtime;
}
namespace orvalo::shell {
class App;
}
namespace orvalo::tts {
class QuickAskSpeech;
}

namespace orvalo::quick_ask {

// The four acknowledgement sentences, chosen by the question's byte sum modulo 4.
inline constexpr std::string_view kAcknowledgements[] = {
    "On it. Give me a moment to work through this.",
    "Sure, I'm working on that now.",
    "Okay, let me take care of that.",
    "Got it. This will take a little while.",
};

// Where the disk hint looks: the Full Disk Access test and the stored dismissal (the value of
// "agent_disk_prompt_dismissed" in "settings_store.json", or an error when it cannot be read).
struct DiskHintProbe {
  std::function<bool()> has_full_disk_access;  // default: accessibility_diagnostic's
  std::function<std::expected<nlohmann::json, std::string>()> dismissed;  // default: the store
};

// The index of the acknowledgement for `question` (0 for an empty one).
std::size_t acknowledgement_index(std::string_view question);
// Pushes the acknowledgement into `speech` (when given), sends the "working" phase and, unless Full
// Disk Access is granted or the hint was dismissed (the stored value is exactly true), {"type": "disk"}.
void speak_agent_acknowledgement(tts::QuickAskSpeech* speech, std::string_view question, shell::App& app,
                                 const DiskHintProbe& probe = {});

// "Claude Code", "Codex", "Gemini CLI", "OpenCode", "Hermes", "OpenClaw", "Grok", and "Muse Code"
// for 7 and above.
std::string_view agent_kind_display_name(std::uint8_t kind);

// One chat turn request and the function that answers it (the coding-agent runner's chat turn).
struct ChatTurnRequest {
  std::string system_prompt;
  std::string message;
  bool continue_session = false;
};
using ChatTurn = std::function<std::expected<std::string, std::string>(const ChatTurnRequest&)>;
// Runs `chat_turn` on the blocking pool and waits: its reply or error text; a task that itself
// failed gives "agent task failed: {}".
std::expected<std::string, std::string> run_agent_task(runtime::Runtime* runtime, const ChatTurn& chat_turn,
                                                       ChatTurnRequest request);

// True when the error text (ASCII lower-cased) names a signed-out agent.
bool is_agent_sign_in_error(std::string_view error);
// "{name} is signed out, so I couldn't answer that. {hint}, then ask me again."
std::string agent_signed_out_answer(std::uint8_t kind);
// True when the answer's last sentence asks nothing, or only offers more help.
bool answer_ends_with_open_offer(std::string_view answer);
// One {"label", "value", "i18n"} per pair; i18n "yes"/"no" for exactly "Yes"/"No", else null.
nlohmann::json option_items(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace orvalo::quick_ask
