#include "quick_ask/session.h"

#include "actions/action_environment.h"
#include "agent_cli/cancel.h"
#include "agent_cli/session.h"
#include "logging/log.h"
#include "overlay/overlay.h"
#include "shell/app.h"

namespace orvalo::quick_ask {
namespace {
constexpr std::string_view kTarget = "orvalo_app_lib::quick_ask";
}

void close_quick_ask_session(shell::App& app) {
  auto& env = actions::environment();
  auto& state = app.state();
  if (overlay::READ_ALOUD_ACTIVE.load()) {
    env.stop_speaking(app);
    overlay::READ_ALOUD_ACTIVE.store(false);
    env.overlay_set_mode(app, false, "reading", 430);
    env.unregister_cancel_shortcut(app);
    env.overlay_hide(app, "close_quick_ask_session");
  }
  agent_cli::AGENT_CANCEL_REQUESTED.store(true);
  agent_cli::clear_agent_session();
  overlay::AGENT_PANEL_ACTIVE.store(false);
  env.overlay_set_mode(app, false, "agent", 560);
  env.overlay_hide(app, "close_quick_ask_session");
  if (auto conversation = state.try_get<quick_ask::QuickAskConversation>()) {
    std::lock_guard lock(conversation->mutex);
    logging::info(kTarget, "Quick Ask session closed ({} messages)", conversation->value.size());
    conversation->value.clear();
  }
  if (auto question = state.try_get<quick_ask::QuickAskState>()) {
    std::lock_guard lock(question->mutex);
    question->value.reset();
  }
  if (auto id = state.try_get<quick_ask::QuickAskHistoryId>()) {
    std::lock_guard lock(id->mutex);
    id->value.reset();
  }
  env.set_tray(app, tray::TrayState::Idle);
}

bool quick_ask_conversation_open(const shell::StateMap& state) {
  auto conversation = state.try_get<quick_ask::QuickAskConversation>();
  if (!conversation) return false;
  std::lock_guard lock(conversation->mutex);
  return !conversation->value.empty();
}

}  // namespace orvalo::quick_ask
