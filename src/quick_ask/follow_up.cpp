/*
 * Holds one pending follow-up for the whole process and interprets the spoken reply to it.
 * Setting, taking and peeking share a slot behind one mutex. The two text functions keep no state:
 * they normalise the reply, then compare it with fixed word lists, from the strictest test to the
 * loosest. choose_option returns a position in the label list it was given, so callers must keep
 * their choices in the same order as the labels.
 */
#include "quick_ask/follow_up.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "audio_toolkit/text/unicode.h"
#include "core/guarded.h"
#include "core/unicode.h"
#include "live_agent/spoken_names.h"
#include "quick_ask/agent_feedback.h"

namespace orvalo::quick_ask {
namespace {

core::Guarded<std::optional<PendingQuickAsk>>& pending_slot() {
  static core::Guarded<std::optional<PendingQuickAsk>> slot;
  return slot;
}

constexpr std::array<std::string_view, 44> kClosingPhrases = {
    "no", "nope", "nah", "no thanks", "no thank you", "i'm good", "i'm fine", "i'm all set", "all set", "all good",
    "that's all", "that's it", "that's everything", "that'll be all", "that will be all", "that is all",
    "nothing else", "nothing", "nothing more", "we're done", "i'm done", "done", "bye", "goodbye", "see you",
    "see ya", "later", "thanks", "thank you", "thanks a lot", "cheers", "i don't need anything",
    "i don't need anything else", "i don't need anything more", "i don't need any more help", "no more questions",
    "that's enough", "that's what i needed", "we're good", "we're all set", "we're finished", "i'm finished",
    "you can stop", "you can close"};

// The trailing space makes a prefix match a whole word: "nothing" does not lose its "no". The
// leading space in the suffixes below does the same at the end.
constexpr std::array<std::string_view, 5> kClosingPrefixes = {"no ", "nope ", "nah ", "okay ", "ok "};
constexpr std::array<std::string_view, 6> kClosingSuffixes = {" thanks", " thank you", " for now",
                                                              " orvalo", " that's all", " that's it"};
// One-word replies that may instead answer the last reply's question.
constexpr std::array<std::string_view, 6> kAnswerWords = {"no", "nah", "nope", "done", "later", "nothing"};

// Words that say nothing about which option is meant. "one" is here and among the ordinals, so it
// counts as a number only when the reply has no other key word.
constexpr std::array<std::string_view, 19> kFillerWords = {"the", "option", "one", "number", "choice", "please", "let's",
                                                           "do", "go", "with", "take", "pick", "i'll", "i", "want",
                                                           "choose", "that", "this", "it"};

// Maps a spoken or written number to a zero-based index; the last option is resolved against the
// number of labels at hand.
struct Ordinal {
  std::string_view word;
  int index;  // -1: the last option
};
constexpr std::array<Ordinal, 19> kOrdinals = {{{"first", 0},  {"1", 0},  {"one", 0},   {"second", 1}, {"2", 1},
                                                {"two", 1},    {"third", 2}, {"3", 2},  {"three", 2},  {"fourth", 3},
                                                {"4", 3},      {"four", 3},  {"fifth", 4}, {"5", 4},   {"five", 4},
                                                {"sixth", 5},  {"6", 5},  {"six", 5},   {"last", -1}}};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The search goes on behind the inserted text, so a replacement that contains the searched text
// cannot loop forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  // Empty text gives no words. After the last word, start lies one past the end, which ends the
  // loop; two spaces in a row give an empty word between them.
  while (start <= text.size() && !text.empty()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

void set_pending_quick_ask(std::optional<PendingQuickAsk> pending) {
  auto& slot = pending_slot();
  std::lock_guard lock(slot.mutex);
  slot.value = std::move(pending);
}

std::optional<PendingQuickAsk> take_pending_quick_ask() {
  auto& slot = pending_slot();
  std::lock_guard lock(slot.mutex);
  // Reading and clearing happen under one lock, so two callers cannot both get the same follow-up.
  return std::exchange(slot.value, std::nullopt);
}

std::optional<PendingQuickAsk> peek_pending_quick_ask() {
  auto& slot = pending_slot();
  std::lock_guard lock(slot.mutex);
  return slot.value;
}

bool is_closing_phrase(std::string_view reply, const std::optional<std::string>& last_reply) {
  std::string text = live_agent::normalize_for_match(reply);
  // Brings spelled-out and apostrophe-less forms to the spelling of the lists, so "i do not need
  // anything" becomes "i don't need anything".
  replace_all(text, "i am", "i'm");
  replace_all(text, "im ", "i'm ");
  replace_all(text, "do not", "don't");
  replace_all(text, "dont", "don't");
  if (text.empty()) return false;
  // More than six spaces means at least eight words when single spaces separate them, which is
  // taken as a new question rather than a goodbye.
  if (std::count(text.begin(), text.end(), ' ') > 6) return false;

  // Each prefix and suffix is tried once, in list order. "okay no thanks" loses "okay " and then "
  // thanks", which leaves "no".
  std::string_view stripped = text;
  for (auto prefix : kClosingPrefixes)
    if (stripped.starts_with(prefix)) stripped.remove_prefix(prefix.size());
  for (auto suffix : kClosingSuffixes)
    if (stripped.ends_with(suffix)) stripped.remove_suffix(suffix.size());
  stripped = core::unicode_trim(stripped);

  // The full text is tested as well because stripping can break a listed phrase: "no more
  // questions" becomes "more questions", which is not listed.
  const bool matches = stripped.empty() || listed(kClosingPhrases, stripped) || listed(kClosingPhrases, text);
  if (!matches) return false;
  // Looks at the full text, so "no thanks" closes at once and only a bare answer word depends on
  // the last reply. Without a last reply the word closes.
  if (listed(kAnswerWords, text) && last_reply) return answer_ends_with_open_offer(*last_reply);
  return true;
}

std::optional<std::size_t> choose_option(std::string_view reply, const std::vector<std::string>& labels) {
  if (labels.empty()) return std::nullopt;
  const std::string normalized = live_agent::normalize_for_match(reply);
  if (normalized.empty()) return std::nullopt;

  std::vector<std::string> label_texts;
  label_texts.reserve(labels.size());
  for (const auto& label : labels) label_texts.push_back(live_agent::normalize_for_match(label));
  // An exact label match comes first, so a label that itself contains a number or filler words can
  // be picked by saying it. Of equal labels the first wins.
  for (std::size_t i = 0; i < label_texts.size(); ++i)
    if (label_texts[i] == normalized) return i;

  const auto words = split_words(normalized);
  std::vector<std::string> keys;
  for (const auto& word : words)
    if (!listed(kFillerWords, word)) keys.push_back(word);

  // Ordinals count only in short replies: "first show me the logs" has four key words and is not
  // read as option one.
  if (keys.size() <= 2) {
    // With filler words alone all words are scanned, so "option one" still gives index 0.
    const auto& scanned = keys.empty() ? words : keys;
    // Scans from the end, and a number beyond the list is passed over. "the second one" has the
    // key "second" and gives index 1; "the fourth" with three labels gives no index here.
    for (auto it = scanned.rbegin(); it != scanned.rend(); ++it) {
      auto ordinal = std::find_if(kOrdinals.begin(), kOrdinals.end(), [&](const Ordinal& o) { return o.word == *it; });
      if (ordinal == kOrdinals.end()) continue;
      const std::size_t index = ordinal->index < 0 ? labels.size() - 1 : static_cast<std::size_t>(ordinal->index);
      if (index < labels.size()) return index;
    }
  }

  // Matching by label words needs a reply of at most six words with at least one key word.
  if (words.size() >= 7 || keys.empty()) return std::nullopt;
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < label_texts.size(); ++i) {
    const auto label_words = split_words(label_texts[i]);
    // Every key must be a whole word of the label and longer than two characters, so one unknown
    // word rules the label out.
    const bool qualifies = std::all_of(keys.begin(), keys.end(), [&](const std::string& key) {
      return audio_toolkit::text::char_count(key) > 2 &&
             std::find(label_words.begin(), label_words.end(), key) != label_words.end();
    });
    if (!qualifies) continue;
    // A second matching label makes the reply ambiguous: "the tea one" picks nothing between
    // "green tea" and "black tea".
    if (chosen) return std::nullopt;
    chosen = i;
  }
  return chosen;
}

std::vector<std::string> option_labels(const std::vector<QuickAskOption>& options) {
  std::vector<std::string> labels;
  for (const auto& option : options) labels.push_back(option.label);
  return labels;
}

std::vector<std::string> option_labels(const std::vector<EarlierConversation>& conversations) {
  std::vector<std::string> labels;
  for (const auto& conversation : conversations) labels.push_back(conversation.text);
  return labels;
}

}  // namespace orvalo::quick_ask
