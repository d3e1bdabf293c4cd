/*
 * Pins the polish prompt texts byte for byte and checks how a prompt is put together from a fixed
 * base, an optional destination block and an optional context block. The size and hash checks
 * guard the fixed texts, so a change to their wording has to come with new numbers here. The
 * builder tests then compare assembled prompts with those same texts. The rest covers the split of
 * the context rules, the cutting of a focused field's text into context, and the email layout, a
 * plain text function run against a table of inputs and results.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "logging/panic.h"
#include "prompts/email_layout.h"
#include "prompts/polish_prompt.h"

namespace orvalo::prompts {
namespace {

// Returns the digest as lowercase hex, two characters per byte, so a SHA-256 value has 64
// characters and can be compared with the literals in the table below.
std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The high half of the byte goes first: 0x3e gives 3 and then 14, written as "3e".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// Byte offset, not a character count, at which the base prompt is cut into its main part and its
// closing reminder. It has to move together with the main part's row in the table.
constexpr std::size_t kMainBytes = 5578;
constexpr std::string_view kClosing =
    "Output ONLY the text to insert — never echo or repeat the surrounding context, never explain your decision.";

TEST(PolishPrompt, FixedTextsAreExact) {
  const std::string_view base = polish_system_prompt();
  // Stops the test here on a wrong size, since substr throws when its start lies past the end of
  // the text.
  ASSERT_EQ(base.size(), kMainBytes + 520);
  struct Row {
    std::string name;
    std::string_view text;
    std::size_t bytes;
    std::string sha256;
  };
  // The two halves of the base prompt are hashed apart, so a failure tells which half changed.
  const std::vector<Row> rows = {
      {"base main", base.substr(0, kMainBytes), 5578, "3e9c6c9dce1a18974d1f33b87f6e05a29840379fc56a6ccb08653acb434098cb"},
      {"base reminder", base.substr(kMainBytes), 520, "baba1e0c06e3436edb8d8d1f63c779ecb0ee36cc3a62e4d72ef9e986d389c3f3"},
      {"email", *destination_block("email"), 1993, "1404afbabb491894b39a5bf47af34ba5cd3eb310e21c7ee3c21f9930b4d192fb"},
      {"notes", *destination_block("notes"), 157, "29e0445135a3e2fcc48faea707f294a8db9777c3dedfec9dd1e8e7fad2fde463"},
      {"chat", *destination_block("chat"), 236, "39803792bfc13e350336f7874a08bfd789f8fbff047640e365fd5d11f753bba9"},
      {"code", *destination_block("code"), 231, "8f0b1da537c7992a50c474c9b72ce67226ae16896cf035ede49a53cc1404eed2"},
      {"terminal", *destination_block("terminal"), 175, "32f37a3347dc92448115caaa4b0b01cb613714c4592ea2d1775984bd974ca0d3"},
      {"context rules", surrounding_context_rules(), 1537,
       "58092651380e31ecd6e959223720d9684c903830f149bd8912a833371350ec6d"},
  };
  // The size check adds something the hash can't: it shows how many bytes were gained or lost.
  for (const auto& row : rows) {
    EXPECT_EQ(row.text.size(), row.bytes) << row.name;
    EXPECT_EQ(sha256_hex(row.text), row.sha256) << row.name;
  }
  // The reminder carries its own leading blank line, so the two halves join without a separator.
  EXPECT_TRUE(base.substr(kMainBytes).starts_with("\n\nREMOVE these exact words"));
  EXPECT_TRUE(base.ends_with("\"X no Y\" becomes \"Y\", not \"X or Y\"."));
  // Compares addresses, not contents: a second call has to hand out the same storage.
  EXPECT_EQ(polish_system_prompt().data(), base.data()) << "built once and shared";
}

TEST(PolishPrompt, DestinationBlocksByExactName) {
  const std::string base(polish_system_prompt());
  // The lookup name and the heading differ for some blocks, such as "notes", whose heading reads
  // "notes / document".
  const std::vector<std::pair<std::string, std::string>> headings = {
      {"email", "## Destination: email"},
      {"notes", "## Destination: notes / document"},
      {"chat", "## Destination: chat / messaging app"},
      {"code", "## Destination: code editor"},
      {"terminal", "## Destination: terminal"},
  };
  for (const auto& [name, heading] : headings) {
    std::string prompt = build_polish_prompt(name, {});
    ASSERT_TRUE(prompt.starts_with(base + "\n\n" + heading + "\n")) << name;
    // Equality over the whole prompt also shows that an empty context adds nothing after the
    // destination block.
    EXPECT_EQ(prompt, base + "\n\n" + std::string(*destination_block(name))) << name;
  }
  EXPECT_EQ(build_polish_prompt(std::nullopt, {}), base);
  // Names match exactly: another case, a shortened name, an empty name or a trailing space gives
  // no block and leaves the base prompt alone.
  for (std::string other : {"Email", "EMAIL", "mail", "", "email "}) {
    EXPECT_EQ(build_polish_prompt(other, {}), base) << "'" << other << "'";
    EXPECT_FALSE(destination_block(other)) << other;
  }
}

TEST(PolishPrompt, SelectionOnlyGivesOneContextLine) {
  const std::string prompt = build_polish_prompt(std::nullopt, {.selected = "old words"});
  const std::string base(polish_system_prompt());
  // The stored rules speak of "the context above", but here the context lines follow the rules, so
  // the builder has to turn the word into "below".
  ASSERT_TRUE(prompt.starts_with(base + "\n\n## Surrounding Context\n\nContext-aware spelling — the context below shows"));
  EXPECT_EQ(prompt.find("the context above"), std::string::npos);
  // The first newline ends the context line itself; the next two make the gap before the closing
  // sentence.
  EXPECT_NE(prompt.find("\n\nSelected text (being replaced): \"old words\"\n\n\nOutput ONLY the text to insert"),
            std::string::npos);
  // An empty part leaves out its label as well, instead of showing a pair of empty quotes.
  EXPECT_EQ(prompt.find("Text before cursor:"), std::string::npos);
  EXPECT_EQ(prompt.find("Text after cursor:"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with(kClosing));
  // The rules part is there up to its last sentence, with no boundary in it.
  EXPECT_NE(prompt.find("Output ONLY the words actually spoken, shaped by rules 1 and 2.\n\nSelected text"),
            std::string::npos);
}

TEST(PolishPrompt, ContextLinesInOrderAndAsGiven) {
  // The before text holds quotes and a line break to show that context goes into the prompt
  // unescaped.
  const PolishContext context{.before = "He said \"hi\"\nthen, left", .after = "and then", .selected = "x"};
  const std::string prompt = build_polish_prompt("chat", context);
  const std::string lines = "Text before cursor: \"He said \"hi\"\nthen, left\"\n"
                            "Text after cursor: \"and then\"\n"
                            "Selected text (being replaced): \"x\"\n"
                            "\n\nOutput ONLY the text to insert";
  // One search for the joined lines checks their order and that nothing stands between them.
  EXPECT_NE(prompt.find(lines), std::string::npos);
  // The destination block comes before the context block.
  std::size_t chat = prompt.find("## Destination: chat / messaging app");
  std::size_t context_header = prompt.find("## Surrounding Context");
  // Both positions must be real before they are compared: npos is the largest value, so a missing
  // context header would otherwise pass as coming later.
  ASSERT_NE(chat, std::string::npos);
  ASSERT_NE(context_header, std::string::npos);
  EXPECT_LT(chat, context_header);
  EXPECT_NE(prompt.find("as written.\n\n## Surrounding Context\n"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with(kClosing));
  // Only the before text present.
  const std::string before_only = build_polish_prompt(std::nullopt, {.before = "Dear team, "});
  // The trailing space of the field text is kept inside the quotes.
  EXPECT_NE(before_only.find("\n\nText before cursor: \"Dear team, \"\n\n\nOutput ONLY"), std::string::npos);
  EXPECT_EQ(before_only.find("Selected text"), std::string::npos);
}

TEST(PolishPrompt, ContextRulesSplitAtTheBoundary) {
  const ContextRules rules = split_context_rules(surrounding_context_rules());
  EXPECT_TRUE(rules.rules.starts_with("\nContext-aware spelling — the context above"));
  EXPECT_TRUE(rules.rules.ends_with("shaped by rules 1 and 2."));
  // The boundary words belong to neither half, so "Output ONLY" is put back in front before
  // comparing with the full closing sentence.
  EXPECT_TRUE(std::string("Output ONLY").append(rules.closing) == kClosing);
  // The first boundary wins: the rules end at "a", and the second boundary stays in the closing
  // text as ordinary words.
  const ContextRules first = split_context_rules("a\n\nOutput ONLY b\n\nOutput ONLY c");
  EXPECT_EQ(first.rules, "a");
  EXPECT_EQ(first.closing, " b\n\nOutput ONLY c");
  // The words "Output ONLY" are present here but have no blank line before them, so they don't
  // count as the boundary.
  try {
    split_context_rules("rules without their boundary. Output ONLY this.");
    FAIL() << "a missing boundary must panic";
  } catch (const logging::Panic& panic) {
    EXPECT_STREQ(panic.what(), "context rules must end with the insertion output boundary");
  }
}

TEST(PolishPrompt, ContextFromTheFocusedField) {
  // "é" is two bytes: a cut through it moves to the next boundary before the caret and back after it.
  const std::string long_before = "é" + std::string(487, 'a') + " Dear team, ";  // 501 bytes
  const std::string long_after = std::string(499, 'b') + "é and more";
  const PolishContext context = polish_context_from_field(
      {.before_cursor = long_before, .after_cursor = long_after, .selected_text = std::string(600, 's')});
  // The cut to 500 bytes would fall at byte 1, inside the two-byte "é", so it moves on to byte 2
  // and 499 bytes remain.
  EXPECT_EQ(context.before, long_before.substr(2));
  // Here the 500th byte is the first half of "é", so the cut steps back to 499.
  EXPECT_EQ(context.after, std::string(499, 'b'));
  // The selection is not shortened, even at 600 bytes.
  EXPECT_EQ(context.selected, std::string(600, 's'));
  // A tail that does not read like a sentence is left out; the other parts stay.
  const PolishContext fragment =
      polish_context_from_field({.before_cursor = "userna", .after_cursor = "me", .selected_text = ""});
  EXPECT_EQ(fragment.before, "");
  EXPECT_EQ(fragment.after, "me");
  const PolishContext words =
      polish_context_from_field({.before_cursor = "one two three four five", .after_cursor = "", .selected_text = ""});
  // Five words are enough to be kept without punctuation, unlike the single fragment above.
  EXPECT_EQ(words.before, "one two three four five");
}

TEST(EmailLayout, LaysOutGreetingBodyAndSignOff) {
  // Together with " John" these 35 letters make 40 characters between "Hey" and the comma, which
  // is still laid out as a greeting. The row after it has two more and comes back unchanged.
  const std::string forty(40 - std::string(" John").size(), 'x');
  // A recognised greeting gets its comma and a blank line, and the body starts with a capital,
  // which can lengthen the text: "ßo" becomes "SSo". A sign-off loses the punctuation after the
  // name, so "Sarah." ends as "Sarah". A one-letter name is not taken as a sign-off.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hey John, thanks for the update. Best, Sarah", "Hey John,\n\nThanks for the update.\n\nBest,\nSarah"},
      {"Hey John i wanted to check in", "Hey John,\n\nI wanted to check in"},
      // A body word is not taken as a further name.
      {"Hey John I wanted to check in", "Hey John,\n\nI wanted to check in"},
      {"Hey Will can you send it", "Hey Will,\n\nCan you send it"},
      {"Hello Anna Maria Jones please call", "Hello Anna Maria Jones,\n\nPlease call"},
      {"Hi team we're ready", "Hi team,\n\nWe're ready"},
      {"Hi there it’s done", "Hi there,\n\nIt’s done"},
      {"Good morning everyone hope you slept well", "Good morning everyone,\n\nHope you slept well"},
      {"Hey O’Brien, got it", "Hey O’Brien,\n\nGot it"},
      {"Hi Ana, ßo", "Hi Ana,\n\nSSo"},
      {"Hi Ana, спасибо", "Hi Ana,\n\nСпасибо"},
      {"  Hey John, thanks.  ", "Hey John,\n\nThanks."},
      {"Hey John" + forty + ", ok", "Hey John" + forty + ",\n\nOk"},
      {"Hey John x" + forty + ", ok", "Hey John x" + forty + ", ok"},  // the comma 41 characters on
      {"Hi, I'm Noor", "Hi,\n\nI'm Noor"},
      // Sign-offs.
      {"See you soon. Thanks so much, Sarah.", "See you soon.\n\nThanks so much,\nSarah"},
      {"Ok. Cheers! Tom!", "Ok.\n\nCheers,\nTom"},
      {"Noted. Best regards Sarah", "Noted.\n\nBest regards,\nSarah"},
      {"Great work today thanks sarah", "Great work today thanks sarah"},
      {"Thanks Sarah for the notes", "Thanks Sarah for the notes"},
      {"Noted. Best, S", "Noted. Best, S"},
      // Text with a line break is never touched, nor is plain text.
      {"Hey John,\nthanks. Best, Sarah", "Hey John,\nthanks. Best, Sarah"},
      {"Hey John, ok\r\nBest, Sarah", "Hey John, ok\r\nBest, Sarah"},
      {"just some text", "just some text"},
      {"hey john, lower case", "hey john, lower case"},
      {"Heyя John, ok", "Heyя John, ok"},  // no word boundary inside a word of another script
      {"Привет, Hi Ana, ok", "Привет, Hi Ana, ok"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(format_email_layout(input), expected) << input;
}

}  // namespace
}  // namespace orvalo::prompts
