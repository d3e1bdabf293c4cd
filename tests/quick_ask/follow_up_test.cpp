// The follow-up of a Quick Ask turn: the closing-phrase test, the choice parser and the one
// pending follow-up that the next turn takes.
#include "quick_ask/follow_up.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvalo::quick_ask {
namespace {

TEST(QuickAskClosingPhrase, TheEdgeCases) {
  struct Case {
    const char* reply;
    std::optional<std::string> last_reply;
    bool closes;
  };
  const Case cases[] = {
      // A lone "no" answers the last reply's question, ends an open offer, and ends without a reply.
      {"no", "Want me to send it?", false},
      {"no", "Anything else?", true},
      {"no", "I booked it. Do you need anything else?", true},
      {"no", std::nullopt, true},
      {"Nope.", "Should I open the doc?", false},
      {"done", "Here are your three meetings.", true},
      {"later", "Shall I remind you?", false},
      {"nothing", "Shall I read it?", false},
      // Several words are closing phrases whatever the last reply asked.
      {"no thanks", "Want me to send it?", true},
      {"Okay thanks, that's all", std::nullopt, true},
      {"thanks for now", std::nullopt, true},
      {"no thanks orvalo", std::nullopt, true},
      {"no thanks for now orvalo", std::nullopt, false},  // " for now" is looked for before " orvalo"
      {"I am done", std::nullopt, true},
      {"im good", std::nullopt, true},
      {"I do not need anything else", std::nullopt, true},
      {"I dont need any more help", std::nullopt, true},
      {"him thanks", std::nullopt, false},  // "hi'm thanks"
      {"ok", std::nullopt, false},          // "ok" without its space is no prefix
      {"okay", std::nullopt, false},
      {"no no", std::nullopt, true},        // "no " stripped leaves "no"
      {"Bye!", std::nullopt, true},
      {"you can close", std::nullopt, true},
      {"that's all thank you", std::nullopt, true},
      // Seven words may close; eight never do.
      {"okay no more questions for now thanks", std::nullopt, true},
      {"i don't need anything else thank you", std::nullopt, true},
      {"no i don't need anything else thank you", std::nullopt, false},
      {"okay i don't need anything more thanks", std::nullopt, true},
      {"okay i don't need anything more thanks orvalo", std::nullopt, false},
      {"", std::nullopt, false},
      {"  ?! ", std::nullopt, false},
      {"what is the weather in Oslo", std::nullopt, false},
      {"thanks what about tomorrow", std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_closing_phrase(c.reply, c.last_reply), c.closes)
        << '"' << c.reply << "\" after " << c.last_reply.value_or("(no reply)");
}

TEST(QuickAskChooseOption, TheEdgeCases) {
  const std::vector<std::string> sessions = {"Claude Code · app", "Codex · site"};
  const std::vector<std::string> three = {"Yes", "No", "Maybe later"};
  struct Case {
    const char* reply;
    const std::vector<std::string>* labels;
    std::optional<std::size_t> chosen;
  };
  const std::vector<std::string> none;
  const std::vector<std::string> seven = {"a", "b", "c", "d", "e", "f", "g"};
  const Case cases[] = {
      {"the second one", &sessions, 1},
      {"codex", &sessions, 1},
      {"Codex, site!", &sessions, 1},        // the whole label
      {"claude code app", &sessions, 0},     // the whole label, normalised
      {"option one", &sessions, 0},          // no key words: the scan over all words finds "one"
      {"the first", &sessions, 0},
      {"number 2", &sessions, 1},
      {"last", &sessions, 1},
      {"the last one", &three, 2},
      {"last", &seven, 6},                   // "last" is the last label whatever its text
      {"the sixth", &seven, 5},
      {"the seventh", &seven, std::nullopt}, // not an ordinal, not a word of a label
      {"the third", &sessions, std::nullopt},  // past the end, and no word matches
      {"second third", &three, 2},           // the scan goes from the last key word
      {"second fifth", &three, 1},           // past the end, so the next word to the left
      {"claude codex", &sessions, std::nullopt},  // words of two labels
      {"code", &sessions, 0},
      {"app", &sessions, 0},
      {"site", &sessions, 1},
      {"no", &three, 1},                     // the whole label
      {"maybe", &three, 2},
      {"go with maybe later please", &three, 2},
      {"i want the code one", &sessions, 0},
      {"i want the code one for real now", &sessions, std::nullopt},  // seven words
      {"ok", &three, std::nullopt},          // key words of two letters fail every label
      {"the", &three, std::nullopt},         // only fillers and no ordinal
      {"", &sessions, std::nullopt},
      {" ... ", &sessions, std::nullopt},
      {"second", &none, std::nullopt},
      {"pick three of them now", &three, std::nullopt},  // three or more key words: no ordinal scan
  };
  for (const auto& c : cases) EXPECT_EQ(choose_option(c.reply, *c.labels), c.chosen) << '"' << c.reply << '"';
}

TEST(QuickAskChooseOption, TheFirstOfTwoEqualLabelsWins) {
  EXPECT_EQ(choose_option("Yes!", {"No", "yes", "YES"}), 1u);
}

TEST(QuickAskOptionLabels, LabelsOfOptionsAndTextsOfConversations) {
  EXPECT_EQ(option_labels(std::vector<QuickAskOption>{{"Yes", "y"}, {"Not now", "n"}}),
            (std::vector<std::string>{"Yes", "Not now"}));
  EXPECT_EQ(option_labels(std::vector<EarlierConversation>{{"what's the weather", 4}, {"", 9}}),
            (std::vector<std::string>{"what's the weather", ""}));
}

TEST(QuickAskPending, ALaterOfferReplacesTheFirstAndTakingLeavesNone) {
  set_pending_quick_ask(PendingQuickAsk{Options{{{"Yes", "yes"}}}});
  const PendingQuickAsk conversations{EarlierConversations{{{"first question", 3}}}};
  set_pending_quick_ask(conversations);
  EXPECT_EQ(peek_pending_quick_ask(), conversations);
  EXPECT_EQ(take_pending_quick_ask(), conversations);
  EXPECT_EQ(take_pending_quick_ask(), std::nullopt) << "a follow-up applies to one turn";
  set_pending_quick_ask(PendingQuickAsk{LiveSessionOffer{"ask it", {}}});
  set_pending_quick_ask(std::nullopt);
  EXPECT_EQ(peek_pending_quick_ask(), std::nullopt);
}

}  // namespace
}  // namespace orvalo::quick_ask
