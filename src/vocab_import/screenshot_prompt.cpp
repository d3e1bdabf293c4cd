/*
 * Holds the instructions and the reply schema for the model, and parses the schema into a JSON
 * value on demand. The prompt and the schema name the same three lists and the same "from" and
 * "to" fields, so a change to one needs the matching change in the other.
 */
#include "vocab_import/screenshot_prompt.h"

#include <nlohmann/json.hpp>

namespace orvalo::vocab_import {

// The text is sent as it stands, line breaks included. Its " | " is the separator that
// join_recognised_text puts between cells, so the two must change together. The rule that the
// spoken form is "from" even in the right-hand column is backed up in code by
// turn_reversed_table_pairs, which turns such pairs when the model has followed the column order
// instead.
const std::string_view kVocabScreenshotPrompt = R"~(You read a screenshot of the custom dictionary from a dictation or voice app and list what the user added to it.

With the screenshot you get the text a character recogniser read from it, one screen row per line, columns separated by " | ". The recogniser gets letters right more often than you do, so copy each entry's spelling from that text. It does make three kinds of mistake, and the screenshot is how you catch them:
- look-alike characters: I and l, O and 0, rn and m
- missing or wrong accents
- a long entry broken across two lines, or spaces lost between letters
Only change the recogniser's text to fix one of those, checking the screenshot. Never correct spelling otherwise: these are names and jargon, spelled that way on purpose. Keep capital letters, accents, apostrophes, hyphens, dots and spaces exactly.

Sort each entry into one of three lists:
- words: a word, name or term the user added on its own.
- replacements: an entry that changes one thing into another, such as "A → B", an Original / Replacement table, or a Spoken form / Written form table. "from" is what is heard or typed first: the original, the spoken form, the left side of an arrow. "to" is what should be written: the replacement, the written form, the right side. In a Spoken form / Written form table the spoken form is "from" even when it is in the right-hand column. In a Spoken / Written table, also put each written form in words.
- snippets: a short trigger phrase and the longer text it expands into. Copy the full text, joining lines it was wrapped across. Leave out decorative quote marks around the trigger.

Leave out everything that belongs to the app rather than the user's list: navigation, page titles, headings, tabs, buttons, search boxes, placeholder text, column headers, instructions, counts, dates, "Added 2d ago", "Used 12 times", "Show more", delete marks like × on a tag. Leave out anything cut off at the edge of the screenshot. If there are no entries, return empty lists.)~";

// The three lists are required, so a screenshot without entries is answered with empty lists, not
// with missing keys.
const std::string_view kVocabReplySchema = R"~({"properties":{"replacements":{"items":{"properties":{"from":{"type":"string"},"to":{"type":"string"}},"required":["from","to"],"type":"object"},"type":"array"},"snippets":{"items":{"properties":{"expansion":{"type":"string"},"trigger":{"type":"string"}},"required":["trigger","expansion"],"type":"object"},"type":"array"},"words":{"items":{"type":"string"},"type":"array"}},"required":["words","replacements","snippets"],"type":"object"})~";

// Parsed once, on the first call; C++ makes that first initialisation safe between threads. The
// reference stays good until the program ends, so callers may keep a pointer to it.
const nlohmann::json& vocab_reply_schema() {
  static const nlohmann::json schema = nlohmann::json::parse(kVocabReplySchema);
  return schema;
}

}  // namespace orvalo::vocab_import
