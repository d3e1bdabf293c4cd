// The one follow-up a Quick Ask turn may leave for the next turn (an offer of open agent sessions,
// reply options, or earlier conversations), the closing-phrase test and the parser that maps a
// spoken reply such as "the second one" to one of the offered choices.
//
//   set_pending_quick_ask(PendingQuickAsk{Options{{{"Yes", "yes"}, {"No", "no"}}}});
//   auto pending = take_pending_quick_ask();               // first thing of the next turn
//   if (auto i = choose_option(reply, option_labels(options))) ...
//   if (is_closing_phrase(reply, last_reply)) close ...
//
// The pending value has its own mutex, held only to replace or take it; the rest is pure. Safe
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "live_agent/types.h"

namespace orvalo::quick_ask {

struct QuickAskOption {
  std::string label;
  std::string value;
  bool operator==(const QuickAskOption&) const = default;
};

// A stored conversation offered to go back to: its first question (empty when none is stored) and
// its `transcription_history` row id.
struct EarlierConversation {
  std::string text;
  std::int64_t id = 0;
  bool operator==(const EarlierConversation&) const = default;
};

struct LiveSessionOffer {
  std::string question;                          // the question that was asked
  std::vector<live_agent::LiveSession> sessions;  // in offer order
  bool operator==(const LiveSessionOffer&) const = default;
};
struct Options {
  std::vector<QuickAskOption> options;
  bool operator==(const Options&) const = default;
};
struct EarlierConversations {
  std::vector<EarlierConversation> conversations;
  bool operator==(const EarlierConversations&) const = default;
};

struct PendingQuickAsk {
  std::variant<LiveSessionOffer, Options, EarlierConversations> offer;
  bool operator==(const PendingQuickAsk&) const = default;
};

// Replaces the pending follow-up (none clears it), dropping what was pending.
void set_pending_quick_ask(std::optional<PendingQuickAsk> pending);
// Takes the pending follow-up out, leaving none.
std::optional<PendingQuickAsk> take_pending_quick_ask();
// A copy of the pending follow-up (tests and diagnostics).
std::optional<PendingQuickAsk> peek_pending_quick_ask();

// True when `reply` ends the conversation. A lone "no", "nah", "nope", "done", "later" or
// "nothing" after `last_reply` ends it only when that reply left nothing open but an offer of
// more help (a "no" that answers a question goes on as a question).
bool is_closing_phrase(std::string_view reply, const std::optional<std::string>& last_reply);

// The index of the label the reply picks (by its whole text, an ordinal or its words), or none.
std::optional<std::size_t> choose_option(std::string_view reply, const std::vector<std::string>& labels);

// The label of each option, or the text of each earlier conversation, in order.
std::vector<std::string> option_labels(const std::vector<QuickAskOption>& options);
std::vector<std::string> option_labels(const std::vector<EarlierConversation>& conversations);

}  // namespace orvalo::quick_ask
