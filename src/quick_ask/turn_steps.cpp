#include "quick_ask/turn_steps.h"

#include "agent_cli/search_path.h"
#include "logging/log.h"
#include "managers/coordinator/coordinator.h"
#include "quick_ask/session.h"
#include "shell/app.h"

namespace orvalo::quick_ask {
namespace {
constexpr std::string_view kTarget = "orvalo_app_lib::quick_ask";
}

TurnSteps default_turn_steps() {
  TurnSteps steps;
  steps.apply_pending = [](shell::App&, std::string&, const std::string&, const std::string&) { return PendingOutcome{}; };
  steps.set_pending_options = [](std::vector<ReplyOption>) {};
  steps.is_resume_request = [](std::string_view) { return false; };
  steps.offer_earlier_conversations = [](shell::App&, const std::string&, const std::string&, const std::string&) {};
  steps.resume_conversation = [](shell::App&, std::int64_t id, const std::string&, const std::string&) {
    logging::info(kTarget, "Quick Ask: could not load conversation {}: {}", id, "resuming is not available on this build");
  };
  steps.is_closing_phrase = [](shell::App&, std::string_view) { return false; };
  steps.append_turn = [](shell::App&, const std::string&, const std::string&) {};
  steps.cloud_assistant = [](shell::App&, const std::string&) {
    return TurnAnswer{TurnAnswer::Kind::Error, "Orvalo's assistant is not available on this build"};
  };
  steps.run_custom_command = [](const std::string&, const std::string&) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("custom commands are not available on this build"));
  };
  steps.open_own_window = [](const settings::AppSettings&, const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("agent windows are not available on this build"));
  };
  steps.agent_installed = [](std::string_view name) {
    return agent_cli::find_binary_in_dirs(agent_cli::agent_search_dirs(), name).has_value();
  };
  steps.auto_start = [](shell::App& app, const std::string& binding_id, const std::string& hotkey) {
    if (auto coordinator = managers::coordinator::try_state_transcription_coordinator(app))
      coordinator->auto_start(binding_id, hotkey);
  };
  steps.notify_cancel = [](shell::App& app) {
    if (auto coordinator = managers::coordinator::try_state_transcription_coordinator(app)) coordinator->notify_cancel();
  };
  return steps;
}

TurnSteps& turn_steps() {
  static TurnSteps steps = default_turn_steps();
  return steps;
}

}  // namespace orvalo::quick_ask
