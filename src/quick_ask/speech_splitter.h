// The agent runner's SpeechSplitter over the speakable-text segmenter: answer text goes in as it
// arrives and comes out in speech segments (whole sentences, an early clause first).
//
//   quick_ask::SegmenterSplitter splitter;
//   splitter.append(delta);
//   for (auto& segment : splitter.take_speakable(false)) speak(segment);
//
// One writer at a time (the owner keeps it behind its lock).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent_cli/agent_progress.h"
#include "speech_text/speech_text.h"

namespace orvalo::quick_ask {

class SegmenterSplitter final : public agent_cli::SpeechSplitter {
 public:
  void append(std::string_view text) override;
  // Without `final` only whole sentences; with it the final flush, the rest included.
  std::vector<std::string> take_speakable(bool final) override;
  // Everything appended so far.
  const std::string& full_text() const { return segmenter_.full_text; }

 private:
  speech_text::SpeechSegmenter segmenter_;
};

}  // namespace orvalo::quick_ask
