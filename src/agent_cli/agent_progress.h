// The agent panel's event sink for a Quick Ask request: answer text is collected and cut into
// pieces ready to be spoken, which go to Quick Ask's reply speaker as soon as each is complete;
// status lines go to the agent panel at once.
//
//   auto answer = std::make_shared<agent_cli::SharedAgentAnswer>();
//   answer->value.splitter = make_splitter();                 // Quick Ask's speech splitter
//   agent_cli::AgentProgressSink sink{answer, show_panel, speak};
//   run_agent_turn({.prompt = q, .on_event = [&](const auto& e) { agent_cli::report_agent_progress(sink, e); }});
//
// Panel messages (JSON objects, sent through `show_panel`, which adds their "seq"):
//   {"phase":"speaking","type":"phase"}          before every batch of pieces
//   {"kind":"tool","text":"Running npm test","type":"status"}
// Threading: the sink runs on the thread that reads the agent's output; the answer state is
// shared with Quick Ask and guarded by its mutex, which is released before anything is sent.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent_cli/streams.h"
#include "core/guarded.h"

namespace orvalo::agent_cli {

// The speech splitter's pending text and its own bookkeeping (Quick Ask's speakable-text state).
class SpeechSplitter {
 public:
  virtual ~SpeechSplitter() = default;
  // Appends answer text to the pending text.
  virtual void append(std::string_view text) = 0;
  // Removes from the pending text the pieces ready to be spoken and returns them fit for speech
  // (empty when none is ready); without `final` an unfinished piece stays pending.
  virtual std::vector<std::string> take_speakable(bool final) = 0;
};

struct AgentAnswer {
  std::string text;                          // the whole answer received so far
  std::unique_ptr<SpeechSplitter> splitter;  // none: nothing is cut for speech
};
struct SharedAgentAnswer : core::Guarded<AgentAnswer> {};

struct AgentProgressSink {
  std::shared_ptr<SharedAgentAnswer> answer;
  std::function<void(const nlohmann::json&)> show_panel;  // the agent-panel message sender
  std::function<void(const std::string&)> speak;           // the reply speaker; empty when nothing is spoken
};

// Takes one event of the agent turn (see above). Never fails.
void report_agent_progress(const AgentProgressSink& sink, const AgentStreamEvent& event);

}  // namespace orvalo::agent_cli
