/*
 * Holds the open conversation and its history row id in the shell's shared state and shuts the
 * session down on request. The functions that read or change them look the state up, give an empty
 * result or do nothing when it is not registered, and hold its mutex while they copy or change the
 * value, so readers work on copies. A conversation counts as open when its message list is not
 * empty, so closing it means clearing that list and forgetting the row id.
 */
#include "quick_ask/session.h"

#include "actions/action_environment.h"
#include "agent_cli/cancel.h"
#include "agent_cli/session.h"
#include "logging/log.h"
#include "overlay/overlay.h"
#include "quick_ask/follow_up.h"
#include "shell/app.h"
#include "shell/state.h"

namespace orvalo::quick_ask {
namespace {
constexpr std::string_view kTarget = "orvalo_app_lib::quick_ask";
constexpr std::string_view kCaller = "close_quick_ask_session";
}  // namespace

std::shared_ptr<QuickAskConversation> try_state_quick_ask_session(const shell::StateMap& state) {
  return state.try_get<QuickAskConversation>();
}

std::shared_ptr<QuickAskHistoryId> try_state_quick_ask_history_id(const shell::StateMap& state) {
  return state.try_get<QuickAskHistoryId>();
}

void trim_conversation(std::vector<QuickAskMessage>& messages) {
  // With 22 messages the first 2 are erased and 20 stay. The size check has to come first: with 5
  // messages, end() - 20 would lie before begin().
  if (messages.size() > kMaxConversationMessages)
    messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(kMaxConversationMessages));
}

void append_conversation_turn(const shell::StateMap& state, std::string question, std::string answer) {
  auto conversation = try_state_quick_ask_session(state);
  if (!conversation) return;
  std::lock_guard lock(conversation->mutex);
  // Both messages go in under one lock, so a reader never copies a question without its answer.
  conversation->value.push_back({"user", std::move(question)});
  conversation->value.push_back({"assistant", std::move(answer)});
  trim_conversation(conversation->value);
}

std::vector<QuickAskMessage> conversation_messages(const shell::StateMap& state) {
  auto conversation = try_state_quick_ask_session(state);
  if (!conversation) return {};
  std::lock_guard lock(conversation->mutex);
  return conversation->value;
}

std::optional<LastReply> last_assistant_reply(const shell::StateMap& state) {
  auto conversation = try_state_quick_ask_session(state);
  if (!conversation) return std::nullopt;
  std::lock_guard lock(conversation->mutex);
  LastReply last;
  last.has_messages = !conversation->value.empty();
  // Searched from the newest message back. A conversation that holds only user messages gives
  // has_messages true with no reply.
  for (auto it = conversation->value.rbegin(); it != conversation->value.rend(); ++it) {
    if (it->role == "assistant") {
      last.reply = it->content;
      break;
    }
  }
  return last;
}

std::optional<bool> conversation_has_messages(const shell::StateMap& state) {
  auto conversation = try_state_quick_ask_session(state);
  if (!conversation) return std::nullopt;
  std::lock_guard lock(conversation->mutex);
  return !conversation->value.empty();
}

std::optional<std::int64_t> current_history_id(const shell::StateMap& state) {
  auto id = try_state_quick_ask_history_id(state);
  if (!id) return std::nullopt;
  std::lock_guard lock(id->mutex);
  return id->value;
}

void set_history_id(const shell::StateMap& state, std::optional<std::int64_t> value) {
  auto id = try_state_quick_ask_history_id(state);
  if (!id) return;
  std::lock_guard lock(id->mutex);
  id->value = value;
}

void close_quick_ask_session(shell::App& app) {
  auto& env = actions::environment();
  auto& state = app.state();
  // Stays raised after the close; run_turn lowers it when the next turn starts.
  agent_cli::AGENT_CANCEL_REQUESTED.store(true);
  env.stop_speaking(app);
  if (overlay::READ_ALOUD_ACTIVE.load()) {
    env.stop_speaking(app);
    agent_cli::AGENT_CANCEL_REQUESTED.store(true);
    overlay::READ_ALOUD_ACTIVE.store(false);
    env.overlay_set_mode(app, false, "reading", 430);
    env.unregister_cancel_shortcut(app);
    env.overlay_hide(app, kCaller);
  }
  overlay::AGENT_PANEL_ACTIVE.store(false);
  env.overlay_set_mode(app, false, "agent", 560);
  env.overlay_hide(app, kCaller);
  if (auto conversation = try_state_quick_ask_session(state)) {
    {
      // The inner scope releases the conversation's mutex before the agent session and the pending
      // follow-up are cleared, so neither call runs with it held.
      std::lock_guard lock(conversation->mutex);
      if (!conversation->value.empty()) {
        logging::info(kTarget, "Quick Ask session closed ({} messages)", conversation->value.size());
        conversation->value.clear();
      }
    }
    agent_cli::clear_agent_session();
    set_pending_quick_ask(std::nullopt);
  }
  set_history_id(state, std::nullopt);
  env.set_tray(app, tray::TrayState::Idle);
}

bool quick_ask_conversation_open(const shell::StateMap& state) { return conversation_has_messages(state).value_or(false); }

}  // namespace orvalo::quick_ask
