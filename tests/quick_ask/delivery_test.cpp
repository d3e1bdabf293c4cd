// The reply options an answer offers: its last block of option lines, else Yes and No after a
// yes-or-no question, else nothing; and the conversation trimmed to its last 20 messages.
#include "quick_ask/delivery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalo::quick_ask {
namespace {

using Options = std::vector<ReplyOption>;

// Feeds whole answers to reply_options() and compares the options offered, in order. same() builds
// the expected list for options read from lines, where both fields hold the same text.
Options same(std::vector<std::string> labels) {
  Options out;
  for (auto& l : labels) out.emplace_back(l, l);
  return out;
}

TEST(ReplyOptions, Cases) {
  const Options yes_no{{"Yes", "Yes"}, {"No", "No"}};
  // One character over the limit of 60, so a line with this text is not offered.
  const std::string long61(61, 'x');
  const std::string long60 = std::string(58, 'y') + "\u00e9\u00e9";  // 60 characters, 62 bytes
  struct Case {
    const char* name;
    std::string answer;
    Options expected;
  };
  // The limit of six counts the lines that are kept: with the 61-character line dropped, b1 to b6
  // are offered and b7 is left out. Closing punctuation is removed, so "Tea." becomes "Tea". One
  // option line alone is no choice: "- One thing" falls through to Yes and No because of "Should
  // I", while "- Small" under "100. Big" yields nothing.
  const std::vector<Case> cases = {
      {"bullets after the question end with a period", "Which do you want?\n- Tea\n- Coffee\n- Water.", {}},
      {"numbered lines under an introduction, then the question",
       "Here are two:\n1. Tea.\n2) Coffee,\nWhich one would suit you?", same({"Tea", "Coffee"})},
      {"a single bullet and should I", "- One thing\nShould I go ahead?", yes_no},
      {"tea or coffee", "Would you like tea or coffee?", {}},
      {"an open offer", "Done. Is there anything else I can help with?", {}},
      {"seven lines offer the first six",
       "Pick:\n- a1\n- a2\n- a3\n- a4\n- a5\n- a6\n- a7\nWhich?", same({"a1", "a2", "a3", "a4", "a5", "a6"})},
      {"a line of 61 characters is dropped and the next takes its place",
       "Pick:\n- b1\n- " + long61 + "\n- b2\n- b3\n- b4\n- b5\n- b6\n- b7\nWhich?",
       same({"b1", "b2", "b3", "b4", "b5", "b6"})},
      {"60 characters count, not bytes", "Pick:\n* " + long60 + "\n* short\nWhich?", same({long60, "short"})},
      {"en dash, bullet and letter markers with CRLF", "Choose:\r\n\u2013 Red;\r\n\u2022 Green\r\nb) Blue\r\nWhich colour?",
       same({"Red", "Green", "Blue"})},
      {"a marker without text ends the block", "x\n- Up\n-  .\n- Down\n- Left\nWhich way?", same({"Down", "Left"})},
      {"three digits are no marker", "Pick:\n100. Big\n- Small\nWhich?", {}},
      {"no question mark", "Here:\n- Tea\n- Coffee", {}},
      {"a yes-or-no phrase anywhere", "I found it. Ready to send it?", yes_no},
      {"starts with a phrase", "Okay?", yes_no},
      {"nothing to choose", "What is your name?", {}},
  };
  // The case name is printed on failure, as all the cases share this one check.
  for (const auto& c : cases) EXPECT_EQ(reply_options(c.answer), c.expected) << c.name;
}

}  // namespace
}  // namespace orvalo::quick_ask
