#include "quick_ask/resume.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "actions/action_environment.h"
#include "agent_cli/session.h"
#include "audio_toolkit/text/unicode.h"
#include "live_agent/live_agent.h"
#include "live_agent/spoken_names.h"
#include "logging/log.h"
#include "managers/coordinator/coordinator.h"
#include "managers/history/manager.h"
#include "quick_ask/agent_panel.h"
#include "quick_ask/session.h"
#include "quick_ask/voice.h"
#include "shell/app.h"
#include "shell/state.h"

namespace orvalo::quick_ask {
namespace {

using nlohmann::json;
namespace text = audio_toolkit::text;

constexpr std::string_view kTarget = "orvalo_app_lib::quick_ask";

constexpr std::array<std::string_view, 10> kVerbs = {"go back to", "back to",  "continue",   "resume",     "reopen",
                                                     "open",       "pick up",  "return to",  "bring back", "bring up"};
constexpr std::array<std::string_view, 5> kNouns = {"conversation", "chat", "session", "discussion", "thread"};
constexpr std::array<std::string_view, 7> kQualifiers = {"last", "previous", "earlier", "recent", "old", "other", "yesterday"};

template <std::size_t N>
bool holds_any(std::string_view text, const std::array<std::string_view, N>& needles) {
  for (auto needle : needles)
    if (text.find(needle) != std::string_view::npos) return true;
  return false;
}

std::string cut(std::string_view text, std::size_t limit) {
  if (text::char_count(text) <= limit) return std::string(text);
  return text::first_chars(text, limit) + "…";
}

// The end of an offer or a resume: the page and the tray idle, the coordinator released and the
// follow-up recording started.
void finish_with_follow_up(shell::App& app, const std::string& binding_id, const std::string& hotkey) {
  app.emit("read-aloud-finished", nullptr);
  emit_agent_panel(app, {{"type", "phase"}, {"phase", "done"}});
  actions::environment().set_tray(app, tray::TrayState::Idle);
  if (auto coordinator = managers::coordinator::try_state_transcription_coordinator(app)) {
    coordinator->notify_processing_finished();
    coordinator->auto_start(binding_id, hotkey);
  }
}

void release_coordinator(shell::App& app) {
  if (auto coordinator = managers::coordinator::try_state_transcription_coordinator(app))
    coordinator->notify_processing_finished();
}

struct StoredRow {
  std::optional<std::string> agent_response;
  std::optional<std::string> agent_session;
};

std::expected<StoredRow, core::sqlite::Error> load_row(const managers::history::HistoryManager& history,
                                                       std::int64_t id) {
  auto db = history.connect();
  if (!db) return std::unexpected(db.error());
  auto stmt = db->prepare("SELECT agent_response, agent_session FROM transcription_history WHERE id = ?1 AND is_agent = 1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(id); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(core::sqlite::Error{core::sqlite::kNoRows, "no such conversation"});
  auto response = stmt->get<std::optional<std::string>>(0);
  if (!response) return std::unexpected(response.error());
  auto session = stmt->get<std::optional<std::string>>(1);
  if (!session) return std::unexpected(session.error());
  return StoredRow{std::move(*response), std::move(*session)};
}

void restore_agent_session(const std::optional<std::string>& tag) {
  if (tag) {
    const auto colon = tag->find(':');
    if (colon != std::string::npos) {
      const std::string_view name(tag->data(), colon);
      for (std::uint8_t k = 0; k < 8; ++k) {
        const auto kind = static_cast<live_agent::AgentCli>(k);
        if (name == live_agent::agent_info(kind).program) {
          agent_cli::set_agent_session(kind, std::string_view(*tag).substr(colon + 1));
          return;
        }
      }
    }
  }
  agent_cli::clear_agent_session();
}

}  // namespace

core::Guarded<std::optional<std::string>>& pending_agent_transcript() {
  static core::Guarded<std::optional<std::string>> slot;
  return slot;
}

bool is_resume_request(std::string_view question) {
  const std::string normalized = live_agent::normalize_for_match(question);
  if (std::count(normalized.begin(), normalized.end(), ' ') > 11) return false;
  if (!holds_any(normalized, kVerbs) || !holds_any(normalized, kNouns)) return false;
  return holds_any(normalized, kQualifiers) || normalized.find("my ") != std::string::npos ||
         normalized.find("our ") != std::string::npos;
}

std::expected<std::vector<EarlierConversation>, core::sqlite::Error> list_earlier_conversations(
    const std::filesystem::path& db_path, std::optional<std::int64_t> current_id) {
  auto db = core::sqlite::Database::open(db_path);
  if (!db) return std::unexpected(db.error());
  auto stmt = db->prepare(
      "SELECT id, timestamp, transcription_text, agent_response FROM transcription_history WHERE is_agent = 1 "
      "ORDER BY timestamp DESC LIMIT ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(static_cast<std::int64_t>(kEarlierConversationRows)); !bound)
    return std::unexpected(bound.error());
  std::vector<EarlierConversation> list;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto id = stmt->get<std::int64_t>(0);
    if (!id) return std::unexpected(id.error());
    auto question = stmt->get<std::optional<std::string>>(2);
    if (!question) return std::unexpected(question.error());
    if (current_id && *id == *current_id) continue;
    list.push_back({question->value_or(""), *id});
  }
  return list;
}

std::vector<StoredTurn> parse_stored_turns(const std::optional<std::string>& agent_response) {
  std::vector<StoredTurn> turns;
  if (!agent_response) return turns;
  const json parsed = json::parse(*agent_response, nullptr, false);
  if (!parsed.is_array()) return turns;
  auto string_of = [](const json& element, const char* key) {
    if (!element.is_object()) return std::string();
    auto it = element.find(key);
    return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const auto& element : parsed) turns.push_back({string_of(element, "question"), string_of(element, "answer")});
  return turns;
}

std::string resume_transcript(const std::vector<StoredTurn>& turns) {
  std::string transcript;
  const std::size_t first = turns.size() > kTranscriptTurns ? turns.size() - kTranscriptTurns : 0;
  for (std::size_t i = first; i < turns.size(); ++i) {
    if (!transcript.empty()) transcript += "\n";
    transcript += fmt::format("User: {}\nYou: {}", cut(turns[i].question, kTranscriptQuestionChars),
                              cut(turns[i].answer, kTranscriptAnswerChars));
  }
  return transcript;
}

void offer_earlier_conversations(shell::App& app, const std::string& question, const std::string& binding_id,
                                 const std::string& hotkey) {
  std::vector<EarlierConversation> earlier;
  if (auto history = app.state().try_get<managers::history::HistoryManager>()) {
    auto listed = list_earlier_conversations(history->db_path(), current_history_id(app.state()));
    if (listed) earlier = std::move(*listed);
    else logging::warn(kTarget, "Quick Ask: could not list earlier conversations: {}", listed.error().message);
  }
  show_agent_panel(app);
  emit_agent_panel(app, {{"type", "question"}, {"text", question}});
  if (!earlier.empty()) {
    logging::info(kTarget, "Quick Ask: offering {} earlier conversations to go back to", earlier.size());
    json items = json::array();
    for (const auto& conversation : earlier)
      items.push_back({{"label", text::first_chars(conversation.text, kOfferLabelChars)},
                       {"value", conversation.text},
                       {"id", conversation.id}});
    emit_agent_panel(app, {{"type", "options"}, {"options", {{"kind", "resume"}, {"items", std::move(items)}}}});
    set_pending_quick_ask(PendingQuickAsk{EarlierConversations{std::move(earlier)}});
    speak_quick_ask_line(app, kWhichOneLine);
  } else {
    logging::info(kTarget, "Quick Ask: asked for an earlier conversation — none in history");
    speak_quick_ask_line(app, kNoEarlierLine);
  }
  finish_with_follow_up(app, binding_id, hotkey);
}

void resume_conversation(shell::App& app, std::int64_t id, const std::string& binding_id, const std::string& hotkey) {
  auto history = app.state().try_get<managers::history::HistoryManager>();
  if (!history) {
    release_coordinator(app);
    return;
  }
  auto row = load_row(*history, id);
  if (!row) {
    logging::error(kTarget, "Quick Ask: could not load conversation {}: {}", id, row.error().message);
    release_coordinator(app);
    return;
  }
  const auto turns = parse_stored_turns(row->agent_response);
  logging::info(kTarget, "Quick Ask: resuming conversation {} ({} turns, agent session {})", id, turns.size(),
                row->agent_session.value_or("none"));

  if (auto conversation = try_state_quick_ask_session(app.state())) {
    std::lock_guard lock(conversation->mutex);
    conversation->value.clear();
    for (const auto& turn : turns) {
      conversation->value.push_back({"user", turn.question});
      conversation->value.push_back({"assistant", turn.answer});
    }
    trim_conversation(conversation->value);
  }
  set_history_id(app.state(), id);
  restore_agent_session(row->agent_session);
  {
    auto& transcript = pending_agent_transcript();
    std::lock_guard lock(transcript.mutex);
    transcript.value = turns.empty() ? std::nullopt : std::optional<std::string>(resume_transcript(turns));
  }
  FRESH_AGENT_SESSION.store(!turns.empty());
  set_pending_quick_ask(std::nullopt);

  show_agent_panel(app);
  emit_agent_panel(app, {{"type", "question"}, {"text", turns.empty() ? std::string() : turns.front().question}});
  if (!turns.empty()) emit_agent_panel(app, {{"type", "text"}, {"text", turns.back().answer}});
  emit_agent_openable(app);

  speak_quick_ask_line(app, kBackToItLine);
  finish_with_follow_up(app, binding_id, hotkey);
}

}  // namespace orvalo::quick_ask
