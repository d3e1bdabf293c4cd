// Letter-to-sound rules: the fallback of the on-device voice's pronunciation lexicon for words it
// does not know. A context-sensitive rule set in the NRL style (left context [match] right context
// = phonemes), written in the IPA symbols of the voice model's vocabulary, turns one English word
// into a phoneme string with a primary stress mark.
//
//   std::string ph = lts::letter_to_sound("knight");     // "nˈaɪt"
//
// The rule index is built once, on first use, from LTS_RULES (a malformed rule there stops the
// process: it is a programming error); afterwards letter_to_sound is a pure function, safe from
// any thread.
#pragma once

#include <array>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::lts {

// The rule table, grouped by the first letter of each rule's match; inside a group the first
// matching rule wins.
extern const std::array<std::string_view, 309> LTS_RULES;

// One parsed rule. Contexts hold their symbols as written: the left one is checked from its last
// symbol leftwards, the right one from its first rightwards.
struct Rule {
  std::string left;
  std::string match;
  std::string right;
  std::string phonemes;
};

// Letter (first character of a rule's match) -> its rules in table order.
using RuleIndex = std::map<char, std::vector<Rule>>;

// Parses one rule; fails with "rule has no [", "rule has no ]" or "rule has no =".
std::expected<Rule, std::string> parse_rule(std::string_view text);
// The index of `rules`, or the first parse failure.
std::expected<RuleIndex, std::string> build_index(std::span<const std::string_view> rules);
// LTS_INDEX: build_index(LTS_RULES), built once.
const RuleIndex& lts_index();

// The phonemes of `word` under `index`: " " when the word has no letter (nor apostrophe) or the
// rules give nothing; otherwise the rules' output with "ˈ" placed before its first stressable
// vowel (none when it has no vowel; kept as it is when it already has one).
std::string letter_to_sound(std::string_view word, const RuleIndex& index);
std::string letter_to_sound(std::string_view word);

// The word as the rules read it: Unicode lower case, accented Latin vowels, ç and ñ as their base
// letters, then only a-z and the apostrophe kept.
std::string normalise(std::string_view word);

}  // namespace orvalo::lts
