// The end of a Quick Ask turn that has an answer or an error: the answer is shown, spoken,
// appended to the conversation and saved to history, reply options are offered when it ends with a
// real question, and the follow-up recording starts; an error shows "overlay.error" for 1.5 s; an
// answer that arrives after the user's stop is dropped.
//
//   auto options = quick_ask::reply_options("Which one?\n1. Tea\n2. Coffee\nWhich one?");
//   quick_ask::deliver_answer(app, delivery, finish);
//
// reply_options is pure; deliver_answer blocks for the speech and the error's 1.5 s.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quick_ask/turn_steps.h"

namespace orvalo::shell {
class App;
}
namespace orvalo::tts {
class QuickAskSpeech;
}

namespace orvalo::quick_ask {

class SegmenterSplitter;

// The 19 phrases whose presence in a final question offers Yes and No.
inline constexpr std::string_view kYesNoPhrases[] = {
    "should i", "shall i", "do you want", "would you like", "want me to", "can i",  "could i",
    "may i",    "is that", "is it",       "are you",        "did you",    "does that", "do you",
    "would you", "ready",  "okay",        "ok",             " or ",
};
inline constexpr std::size_t kMaxReplyOptions = 6;
inline constexpr std::size_t kMaxReplyOptionChars = 60;
inline constexpr std::size_t kMaxConversationKept = 20;

// The reply options an answer offers: two to six of its option lines, else Yes and No, else none.
std::vector<ReplyOption> reply_options(std::string_view answer);

struct Delivery {
  std::string question;
  TurnAnswer answer;
  std::shared_ptr<tts::QuickAskSpeech> speech;  // none without a speech provider
  SegmenterSplitter* splitter = nullptr;        // the turn's, fed with answer text as it arrived
  std::string binding_id;
  std::string hotkey;
};

// Delivers `delivery`; `processing_finished` sends ProcessingFinished (once, before AutoStart).
void deliver_answer(shell::App& app, Delivery& delivery, const std::function<void()>& processing_finished);

}  // namespace orvalo::quick_ask
