#include "agent_cli/agent_progress.h"

#include <nlohmann/json.hpp>

namespace orvalo::agent_cli {

void report_agent_progress(const AgentProgressSink& sink, const AgentStreamEvent& event) {
  if (const auto* status = std::get_if<StatusLine>(&event)) {
    if (sink.show_panel) sink.show_panel(nlohmann::json{{"type", "status"}, {"kind", status->kind}, {"text", status->text}});
    return;
  }
  const auto& delta = std::get<TextDelta>(event);
  std::vector<std::string> pieces;
  if (sink.answer) {
    std::lock_guard lock(sink.answer->mutex);
    auto& answer = sink.answer->value;
    answer.text += delta.text;
    if (answer.splitter) {
      answer.splitter->append(delta.text);
      pieces = answer.splitter->take_speakable(false);
    }
  }
  if (pieces.empty()) return;
  if (sink.show_panel) sink.show_panel(nlohmann::json{{"type", "phase"}, {"phase", "speaking"}});
  if (!sink.speak) return;  // without a reply speaker the pieces are dropped
  for (const auto& piece : pieces) sink.speak(piece);
}

}  // namespace orvalo::agent_cli
