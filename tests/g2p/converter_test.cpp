// The grapheme-to-phoneme converter on a small fixture lexicon, and once on the installed one.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "g2p/converter.h"
#include "g2p/lexicon.h"
#include "lts/lts.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::g2p {
namespace {

constexpr std::string_view kFixture = R"(MNCL
("dont" v (((d ow n t) 1)))
("dollars" nil (((d aa) 1) ((l er z) 0)))
("five" nil (((f ay v) 1)))
("forty" nil (((f ao r) 1) ((t iy) 0)))
("two" nil (((t uw) 1)))
("one" nil (((w ah n) 1)))
("thousand" nil (((th aw) 1) ((z ax n d) 0)))
("read" v (((r iy d) 1)))
("read" nil (((r eh d) 1)))
("live" j (((l ay v) 1)))
("live" v (((l ih v) 1)))
("judge" nil (((jh ah jh) 1)))
("Caltech" n (((k ae l) 1) ((t eh k) 2)))
)";

// Builds the lexicon on the first call and hands the same object to later callers. If the lambda
// throws, the static stays uninitialised and the next call tries again.
std::shared_ptr<const Lexicon> fixture() {
  static const std::shared_ptr<const Lexicon> lexicon = [] {
    const auto path = testing::make_temp_folder("g2p-fixture") / "lexicon.out";
    testing::write_file(path, std::string(kFixture));
    auto loaded = shared_lexicon(path);
    // The folder goes before the result is checked, so a failed load leaves nothing behind either.
    // The loaded lexicon has to work without its file from here on.
    std::filesystem::remove_all(path.parent_path());
    if (!loaded) throw std::runtime_error(loaded.error());
    return *loaded;
  }();
  return lexicon;
}

// Puts nothing between the texts, so the result can be compared with the input once its spaces are
// taken out.
std::string joined_texts(const std::vector<Token>& tokens) {
  std::string out;
  for (const auto& t : tokens) out += t.text;
  return out;
}

// A stress mark stands directly before the vowel, not before the syllable: (d ow n t) with stress
// 1 gives "dˈoʊnt". Stress 2 gives the low mark, as in the second syllable of "Caltech", and
// stress 0 gives none.
TEST(Lexicon, EntriesAreWrittenInTheModelsAlphabetWithStressMarks) {
  auto lexicon = fixture();
  EXPECT_EQ(lexicon->entries(), 13u);
  EXPECT_EQ(lexicon->words(), 11u);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dont", "dˈoʊnt"}, {"dollars", "dˈɑlɚz"}, {"thousand", "θˈaʊzənd"}, {"judge", "ʤˈʌʤ"},
      // homographs: the untagged entry wins over an earlier tagged one, else the first is kept
      {"read", "ɹˈɛd"}, {"live", "lˈaɪv"},
      {"Caltech", "kˈæltˌɛk"},
  };
  for (const auto& [word, phonemes] : cases) {
    const auto found = lexicon->find(word);
    ASSERT_TRUE(found) << word;
    EXPECT_EQ(*found, phonemes) << word;
  }
  // The lexicon looks a word up as it is spelled. Matching "don't" to the entry "dont" is
  // therefore the converter's work.
  EXPECT_FALSE(lexicon->find("don't"));
}

TEST(Lexicon, APhoneTheAlphabetCannotWriteOrABrokenEntryIsALoadError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MNCL\n(\"ok\" nil (((ow) 1)))\n(\"bad\" nil (((b q d) 1)))\n",
       "lexicon line 3: phone \"q\" has no symbol in the voice's alphabet"},
      {"(\"ok\" nil (((ow) 1))\n", "lexicon line 1: the entry is not closed"},
      {"(\"ok\" nil (((ow) 7)))\n", "lexicon line 1: syllable stress \"7\" is not 0, 1 or 2"},
      {"ok nil (((ow) 1)))\n", "lexicon line 1: an entry starts with (\""},
      {"(\"ok\" (((ow) 1)))\n", "lexicon line 1: the word has no part of speech"},
      {"(\"ok\" nil ((ow 1)))\n", "lexicon line 1: a syllable starts with (("},
  };
  for (const auto& [text, error] : cases) {
    auto lexicon = Lexicon::parse(text);
    ASSERT_FALSE(lexicon.has_value()) << text;
    EXPECT_EQ(lexicon.error(), error);
  }
  auto missing = Lexicon::load("/nonexistent/cmudict.out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot read the lexicon /nonexistent/cmudict.out: No such file or directory");
}

TEST(Converter, KnownWordsApostrophesDigitsAndTheFallback) {
  // Declared before the converter because the fallback lambda holds a reference to it.
  std::vector<std::string> asked;
  Converter converter(fixture(), [&](std::string_view word) {
    asked.emplace_back(word);
    return lts::letter_to_sound(word);
  });
  // Both the ASCII apostrophe and the typographic one must lead to "dont", while each token keeps
  // the spelling of the input. The comma after "zork" is a token of its own, but the one in
  // "1,000" belongs to the number. "42" stays one token whose phonemes are those of "forty" and
  // "two" with a space between.
  auto tokens = converter.convert("Don't read 42 zork, 1,000 don’t");
  ASSERT_TRUE(tokens) << tokens.error().debug();
  const std::vector<Token> want = {
      {"Don't", "dˈoʊnt"},
      {"read", "ɹˈɛd"},
      {"42", "fˈɔɹti tˈu"},
      {"zork", lts::letter_to_sound("zork")},
      {",", ","},
      {"1,000", "wˈʌn θˈaʊzənd"},
      {"don’t", "dˈoʊnt"},
  };
  EXPECT_EQ(*tokens, want);
  EXPECT_EQ(asked, std::vector<std::string>{"zork"});  // only the unknown word reaches the fallback
}

// No character other than white space may be lost, added or changed when text is cut into tokens,
// whatever mix of quotes, hyphens, digits and letters it holds.
TEST(Converter, TokenTextsJoinToTheWordsWithoutWhiteSpace) {
  Converter converter(fixture(), [](std::string_view w) { return lts::letter_to_sound(w); });
  for (std::string_view text : {"(five dollars),", "“five” - two!", "forty-two", "dollars'", "1,0000 x1,000y"}) {
    auto tokens = converter.convert(text);
    ASSERT_TRUE(tokens) << text;
    std::string bare;
    // Going byte by byte works for the typographic quotes as well, since no byte of a multi-byte
    // UTF-8 character equals a space.
    for (char c : text)
      if (c != ' ') bare += c;
    EXPECT_EQ(joined_texts(*tokens), bare) << text;
  }
  auto tokens = converter.convert("(five dollars),");
  ASSERT_TRUE(tokens);
  // A mark the voice does speak carries itself as its phonemes, unlike the apostrophe and the
  // hyphen further down.
  const std::vector<Token> want = {{"(", "("}, {"five", "fˈaɪv"}, {"dollars", "dˈɑlɚz"}, {")", ")"}, {",", ","}};
  EXPECT_EQ(*tokens, want);
  // Marks the voice does not speak have no phonemes; a trailing apostrophe is a mark of its own.
  auto marks = converter.convert("dollars' -");
  ASSERT_TRUE(marks);
  ASSERT_EQ(marks->size(), 3u);
  EXPECT_EQ((*marks)[1], (Token{"'", std::nullopt}));
  EXPECT_EQ((*marks)[2], (Token{"-", std::nullopt}));
  // A comma not followed by exactly three digits ends the number.
  auto run = converter.convert("1,0000");
  ASSERT_TRUE(run);
  // Four digits follow the comma, so the text splits into "1", "," and "0000" and is not read as
  // one number.
  ASSERT_EQ(run->size(), 3u);
  EXPECT_EQ((*run)[0].text, "1");
  EXPECT_EQ((*run)[2].text, "0000");
}

TEST(Converter, ANumberTooLargeIsReadDigitByDigitAndBadUtf8IsAnError) {
  Converter converter(fixture(), [](std::string_view) { return std::string(" "); });
  // Twenty digits, about 1.2e19, which is more than a signed 64-bit integer can hold (about
  // 9.2e18).
  auto big = converter.convert("12121212121212121212");
  ASSERT_TRUE(big);
  ASSERT_EQ(big->size(), 1u);
  // "one two one two ...": the fixture knows "one" and "two".
  std::string want;
  // Ten pairs make the twenty digits. The space goes before every pair but the first, so the
  // expected text has none at either end.
  for (int i = 0; i < 10; ++i) want += std::string(i ? " " : "") + "wˈʌn tˈu";
  EXPECT_EQ((*big)[0].phonemes, want);
  // The fallback answering nothing leaves the word without phonemes.
  auto unknown = converter.convert("qqq");
  ASSERT_TRUE(unknown);
  // The fallback returns a single space, not an empty string, so an answer of white space alone
  // must also count as no phonemes.
  EXPECT_EQ((*unknown)[0], (Token{"qqq", std::nullopt}));
  // The offset counts bytes from zero: "ok " fills 0 to 2, and the first invalid byte is at 3.
  auto bad = converter.convert("ok \xff\xfe");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().debug(), "InvalidUtf8 { offset: 3 }");
  // A real U+FFFD is text like any other.
  EXPECT_TRUE(converter.convert("\xEF\xBF\xBD").has_value());
}

TEST(Lexicon, ThousandsOfWordsAreEachFoundWithTheirOwnPhonemes) {
  // Short entries, far more of them than the first table has room for: it grows as they come.
  const char* const names[] = {"b", "d", "f", "k", "l", "m", "n", "p", "s", "t"};
  // These phones are written as themselves. The two arrays must stay in step, as both are indexed
  // by the same digit.
  const char* const symbols[] = {"b", "d", "f", "k", "l", "m", "n", "p", "s", "t"};
  std::string text = "MNCL\n";
  std::vector<std::pair<std::string, std::string>> expected;
  for (int i = 0; i < 6000; ++i) {
    std::string word, phones, phonemes = "\u02C8\u0251";  // the stressed "aa" first
    // Spells i with its lowest digit first, a for 0 to j for 9. For 12 the word is "cb", the
    // phones are " f d" and the phonemes end in "fd". The test on word.empty() gives 0 one pass,
    // so it becomes "a". Each number gets its own word, hence as many words as entries.
    for (int n = i; n > 0 || word.empty(); n /= 10) {
      word += static_cast<char>('a' + n % 10);
      phones += std::string(" ") + names[n % 10];
      phonemes += symbols[n % 10];
    }
    text += "(\"" + word + "\" nil (((aa" + phones + ") 1)))\n";
    expected.emplace_back(word, phonemes);
  }
  auto lexicon = Lexicon::parse(text);
  ASSERT_TRUE(lexicon) << lexicon.error();
  EXPECT_EQ(lexicon->entries(), 6000u);
  EXPECT_EQ(lexicon->words(), 6000u);
  for (const auto& [word, phonemes] : expected) {
    const auto found = lexicon->find(word);
    ASSERT_TRUE(found) << word;
    ASSERT_EQ(*found, phonemes) << word;
  }
  // A word for a number above 0 ends in its leading digit, which is not 0, so no run of several
  // a's was entered.
  EXPECT_FALSE(lexicon->find("aaaaaaa"));
  EXPECT_FALSE(lexicon->find(""));
  EXPECT_FALSE(Lexicon::parse("MNCL\n")->find("a")) << "an empty lexicon finds nothing";
}

TEST(Lexicon, ALargeFileNamesTheFirstFaultyLineWhereverItIs) {
  // About 4 MB: read in several runs of lines at once, each counting its own lines.
  std::vector<std::string> lines{"MNCL"};
  // Entry i is stored at lines[i + 1] because the header takes index 0.
  for (int i = 0; i < 100'000; ++i) lines.push_back(fmt::format("(\"w{}\" nil (((w ah n) 1) ((t uw) 0)))", i));
  // Captures the lines by reference, so each call includes the faults put in since the last one.
  auto text_of = [&] {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  };
  auto whole = Lexicon::parse(text_of());
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->entries(), 100'000u);
  for (const std::string word : {"w0", "w31337", "w50000", "w99999"}) {
    ASSERT_TRUE(whole->find(word)) << word;
    // The syllables run together with no separator, and the unstressed second one adds no mark.
    EXPECT_EQ(*whole->find(word), "w\u02C8\u028Cntu") << word;
  }
  lines[90'001] = "(\"bad\" nil (((q) 1)))";
  auto late = Lexicon::parse(text_of());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "lexicon line 90002: phone \"q\" has no symbol in the voice's alphabet");
  // The later fault stays in place, so the text now has two. The one with the lower line number
  // must be reported, whichever run of lines meets its fault first.
  lines[1'234] = "(\"bad\" nil (((ow) 9)))";
  auto early = Lexicon::parse(text_of());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "lexicon line 1235: syllable stress \"9\" is not 0, 1 or 2");
}

TEST(Lexicon, LooserSpacingReadsAsTheUsualForm) {
  auto usual = Lexicon::parse("(\"caltech\" n (((k ae l) 1) ((t eh k) 2)))\n(\"ok\" nil (((ow) 2) ((k ey) 1)))\n");
  // Varies the blanks around brackets, drops the one between two syllables, and adds a carriage
  // return and trailing blanks at line ends. None of it may change the phonemes.
  auto loose = Lexicon::parse("( \"caltech\"  n ( ( (k  ae l ) 1) ((t eh k) 2 ) ) )\r\n(\"ok\" nil (((ow) 2)((k ey) 1)))  \n");
  ASSERT_TRUE(usual) << usual.error();
  ASSERT_TRUE(loose) << loose.error();
  for (const char* word : {"caltech", "ok"}) {
    ASSERT_TRUE(usual->find(word)) << word;
    ASSERT_TRUE(loose->find(word)) << word;
    EXPECT_EQ(*loose->find(word), *usual->find(word)) << word;
  }
  EXPECT_EQ(*usual->find("ok"), "\u02CCo\u028Ak\u02C8e\u026A");
}

TEST(Lexicon, ItsPathIsASetting) {
  testing::TempEnv env;
  env.set("ORVALO_LEXICON_FILE", "/somewhere/else.out");
  EXPECT_EQ(lexicon_path(), "/somewhere/else.out");
  // The second call must see the change, so the path cannot be remembered from the first. Without
  // the variable the default applies, and just its end is compared because the front depends on
  // where the tree lies.
  env.set("ORVALO_LEXICON_FILE", std::nullopt);
  EXPECT_TRUE(lexicon_path().string().ends_with("/resources/lexicon/cmudict-0.4.out")) << lexicon_path();
}

TEST(Converter, TheInstalledLexiconLoadsOnceAndReadsCommonWords) {
  const auto path = testing::cmu_lexicon_path();
  // A missing lexicon fails this test; it does not skip it.
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " (scripts/setup installs it)";
  auto first = shared_lexicon(path);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->entries(), 105'901u);  // 105,902 lines: the "MNCL" header and the entries
  {
    // Every word of the file is found, and the words counted are the distinct ones.
    std::ifstream in(path);
    std::string line;
    std::set<std::string> words;
    while (std::getline(in, line)) {
      if (!line.starts_with("(\"")) continue;
      // The word starts at index 2, after the bracket and the quote. For "read" the closing quote
      // is at 6, so 6 - 2 gives the length 4.
      const std::string word = line.substr(2, line.find('"', 2) - 2);
      words.insert(word);
      ASSERT_TRUE((*first)->find(word)) << word;
    }
    // The set folds homographs into one, which is how words() has to count them.
    EXPECT_EQ((*first)->words(), words.size());
  }
  auto again = shared_lexicon(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get());  // read once
  Converter converter(*first, [](std::string_view w) { return lts::letter_to_sound(w); });
  auto tokens = converter.convert("Don't read the 42 aardvarks, 1,000 times.");
  ASSERT_TRUE(tokens);
  // The nine tokens are five words, two numbers, the comma after "aardvarks" and the final full
  // stop.
  ASSERT_EQ(tokens->size(), 9u);
  EXPECT_EQ((*tokens)[0], (Token{"Don't", "dˈoʊnt"}));
  EXPECT_EQ((*tokens)[1], (Token{"read", "ɹˈɛd"}));
  EXPECT_EQ((*tokens)[2], (Token{"the", "ðə"}));
  EXPECT_EQ((*tokens)[3], (Token{"42", "fˈɔɹti tˈu"}));
  EXPECT_EQ((*tokens)[6], (Token{"1,000", "wˈʌn θˈaʊzənd"}));
  EXPECT_EQ((*tokens)[8], (Token{".", "."}));
}

}  // namespace
}  // namespace orvalo::g2p
