#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "audio_toolkit/text/regex.h"
#include "audio_toolkit/text/text.h"
#include "audio_toolkit/text/unicode.h"
#include "logging/log.h"

namespace orvalo::audio_toolkit::text {
namespace {

struct CustomWordsCase {
  std::string text;
  std::vector<std::string> words;
  std::string expected;
};

TEST(CustomWords, ExamplesTable) {
  const std::vector<CustomWordsCase> cases = {
      {"I asked chat gpt about it.", {"ChatGPT"}, "I asked ChatGPT about it."},
      {"Chat, GPT said", {"ChatGPT"}, "ChatGPT said"},
      {"kubernetis", {"Kubernetes"}, "Kubernetes"},
      {"KUBERNETIS", {"Kubernetes"}, "KUBERNETES"},
      {"deploy to kubernetis now", {"Kubernetes"}, "deploy to Kubernetes now"},
      {"I phone", {"iPhone"}, "IPHONE"},
      {"Iphone", {"iPhone"}, "IPhone"},
      {"(kubernetis)", {"Kubernetes"}, "(Kubernetes)"},
      {"a\n\nb", {"zzzzzz"}, "a b"},
      {"   ", {"Word"}, ""},
      // Equal scores (0.055 each): the earlier custom word wins.
      {"kubernetis", {"Kubernetas", "Kubernetes"}, "Kubernetas"},
      {"kubernetis", {"Kubernetes", "Kubernetas"}, "Kubernetes"},
      // Keys made only of spaces are ignored.
      {"hello", {"   "}, "hello"},
      // Non-Latin: Cyrillic words, Unicode upper-casing of the replacement.
      {"превет", {"Привет"}, "Привет"},
      {"ПРЕВЕТ мир", {"Привет"}, "ПРИВЕТ мир"},
      {"Превет", {"привет"}, "Привет"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_custom_words(c.text, c.words, kDefaultWordCorrectionThreshold), c.expected) << c.text;
  }
}

TEST(CustomWords, ScoringUsesByteLengthLimitAndThreshold) {
  // 'cat' (3 bytes) vs a 6-byte key: length difference 3 > max(6/4, 2), skipped even with a huge threshold.
  EXPECT_EQ(apply_custom_words("cat", std::vector<std::string>{"catsxy"}, 10.0), "cat");
  // vs a 5-byte key: scored; distance 2 over 5 = 0.4 (codes c300 vs c320 differ) -> replaced below 0.5 only.
  EXPECT_EQ(apply_custom_words("cat", std::vector<std::string>{"catsx"}, 0.5), "catsx");
  EXPECT_EQ(apply_custom_words("cat", std::vector<std::string>{"catsx"}, 0.4), "cat");
  // A span cleaning to more than 50 bytes is never replaced.
  std::string long_word(51, 'a');
  EXPECT_EQ(apply_custom_words(long_word, std::vector<std::string>{long_word}, 10.0), long_word);
  std::string fifty(50, 'a');
  EXPECT_EQ(apply_custom_words(fifty, std::vector<std::string>{"Z" + std::string(49, 'a')}, 0.14),
            "Z" + std::string(49, 'a'));
}

// The matching spelled out plainly (every span, every candidate, full edit distances): the fast
// path must choose exactly what this chooses.
std::string plain_custom_words(std::string_view text, const std::vector<std::string>& custom_words, double threshold) {
  auto core = [](std::string_view w) -> std::pair<std::size_t, std::size_t> {
    auto p = decode(w);
    std::size_t a = 0, b = p.size();
    while (a < b && !is_alphanumeric(p[a].value)) ++a;
    if (a == b) return {w.size(), 0};
    while (b > a && !is_alphanumeric(p[b - 1].value)) --b;
    return {p[a].offset, p[b - 1].offset + p[b - 1].length};
  };
  auto shaped = [](std::string_view first, const std::string& custom) {
    auto p = decode(first);
    if (p.empty()) return custom;
    if (std::all_of(p.begin(), p.end(), [](const CodePoint& c) { return is_uppercase(c.value); })) return to_upper(custom);
    if (!is_uppercase(p.front().value)) return custom;
    auto c = decode(custom);
    if (c.empty()) return custom;
    std::string head = to_upper(std::string_view(custom).substr(0, c.front().length));
    auto h = decode(head);
    std::string out = h.empty() ? head : head.substr(0, h.front().length);
    return out + custom.substr(c.front().length);
  };
  auto words = split_whitespace(text);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < words.size();) {
    bool replaced = false;
    for (std::size_t span = 3; span >= 1 && !replaced; --span) {
      if (i + span > words.size()) continue;
      std::string joined;
      for (std::size_t k = 0; k < span; ++k) {
        auto [a, b] = core(words[i + k]);
        if (a < b) joined += words[i + k].substr(a, b - a);
      }
      std::string g = to_lower(joined);
      if (g.empty() || g.size() > 50) continue;
      const std::string* best = nullptr;
      double best_score = threshold;
      for (const auto& word : custom_words) {
        std::string key = to_lower(word);
        std::erase(key, ' ');
        if (key.empty()) continue;
        std::size_t longest = std::max(g.size(), key.size());
        std::size_t difference = g.size() > key.size() ? g.size() - key.size() : key.size() - g.size();
        if (difference > std::max<std::size_t>(longest / 4, 2)) continue;
        double score = static_cast<double>(levenshtein(g, key)) / static_cast<double>(longest);
        if (phonetic_code(g) == phonetic_code(key)) score *= 0.55;
        if (score < best_score) {
          best_score = score;
          best = &word;
        }
      }
      if (!best) continue;
      std::string w(words[i].substr(0, core(words[i]).first));
      w += shaped(words[i], *best);
      w += words[i + span - 1].substr(core(words[i + span - 1]).second);
      out.push_back(std::move(w));
      i += span;
      replaced = true;
    }
    if (!replaced) out.emplace_back(words[i++]);
  }
  std::string joined;
  for (std::size_t k = 0; k < out.size(); ++k) joined += (k ? " " : "") + out[k];
  return joined;
}

TEST(CustomWords, SameChoicesAsThePlainSearchOnRandomText) {
  const std::vector<std::string> pieces = {
      "kubernetis", "Kubernetes", "cooper", "netties", "chat", "gpt", "chad", "GPT.", "post", "gres", "postgress,",
      "Orvalo", "orvallo!", "or", "valo", "ANNA", "anna's", "(Ana)", "the", "a", "I", "to", "and", "sequel",
      "ΟΔΟΣ", "οδός", "Straße", "STRASSE", "naïve", "İstanbul", "\xff\xfe", "...", "—", "x", "Zoë", "zoe"};
  const std::vector<std::string> custom = {"Kubernetes", "ChatGPT", "Orvalo", "PostgreSQL", "Anna", "Straße",
                                           "Odos Street", "Zoë", "Istanbul"};
  std::mt19937 rng(42);
  for (double threshold : {0.14, 0.3, 0.6, 1.0, 2.5}) {
    for (int n = 0; n < 1500; ++n) {
      std::string t;
      const int count = 1 + static_cast<int>(rng() % 9);
      for (int k = 0; k < count; ++k) t += (k ? " " : "") + pieces[rng() % pieces.size()];
      ASSERT_EQ(apply_custom_words(t, custom, threshold), plain_custom_words(t, custom, threshold))
          << "threshold " << threshold << ": " << t;
    }
  }
}

// The sound code spelled out plainly: every class collected first, runs collapsed, then the first
// three that are not vowels written.
std::string plain_phonetic_code(std::string_view lower_word) {
  auto points = decode(lower_word);
  if (points.empty()) return {};
  auto sound = [](char32_t c) -> char {
    switch (c) {
      case 'b': case 'f': case 'p': case 'v': return '1';
      case 'c': case 'g': case 'j': case 'k': case 'q': case 's': case 'x': case 'z': return '2';
      case 'd': case 't': return '3';
      case 'l': return '4';
      case 'm': case 'n': return '5';
      case 'r': return '6';
      case 'h': case 'w': return 0;
      default: return '0';
    }
  };
  std::string out(lower_word.substr(0, points.front().length));
  std::string codes;
  for (std::size_t i = 1; i < points.size(); ++i) {
    char code = sound(points[i].value);
    if (code == 0 || (!codes.empty() && codes.back() == code)) continue;
    codes.push_back(code);
  }
  std::size_t wanted = 3;
  for (char code : codes) {
    if (code == '0' || wanted == 0) continue;
    out.push_back(code);
    --wanted;
  }
  out.append(wanted, '0');
  return out;
}

TEST(CustomWords, PhoneticCodeSameAsThePlainCodeOnRandomWords) {
  const std::vector<std::string> letters = {"a", "e", "o", "h", "w", "b", "p", "c", "k", "s", "d", "t", "l", "m",
                                            "n", "r", "y", "1", "-", "ö", "ß", "σ", "\xff", "\xe2\x82"};
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    std::string w;
    const int length = static_cast<int>(rng() % 12);
    for (int k = 0; k < length; ++k) w += letters[rng() % letters.size()];
    ASSERT_EQ(phonetic_code(w), plain_phonetic_code(w)) << w;
  }
}

TEST(CustomWords, PhoneticCodeAndDistance) {
  EXPECT_EQ(phonetic_code("pfister"), "p123");
  EXPECT_EQ(phonetic_code("kubernetes"), "k165");
  EXPECT_EQ(phonetic_code("kubernetis"), "k165");
  EXPECT_EQ(phonetic_code("a"), "a000");
  EXPECT_EQ(phonetic_code("ashcraft"), "a261");  // h is dropped first, so s and c collapse into one 2
  EXPECT_EQ(phonetic_code(""), "");
  EXPECT_EQ(levenshtein("kubernetis", "kubernetes"), 1u);
  EXPECT_EQ(levenshtein("превет", "привет"), 1u);  // counted in characters, not bytes
  EXPECT_EQ(levenshtein("", "abc"), 3u);
}

struct FilterCase {
  std::string text;
  std::string language;
  std::string expected;
};

TEST(OutputFilter, ExamplesTable) {
  const std::vector<FilterCase> cases = {
      // Whole-output hallucinations.
      {"Thank you for watching.", "en", ""},
      {"  THE END  ", "", ""},
      {"...", "auto", ""},
      {"Thank you for watching everyone.", "en", "Thank you for watching everyone."},
      {"ご視聴ありがとうございました。", "ja", ""},
      {"감사합니다.", "ko", ""},
      // Backchannel-only outputs.
      {"嗯。", "zh", ""},
      {"啊 啊!", "", ""},
      {"嗯好", "zh", "嗯好"},
      // Fillers and the English-likeness table.
      {"Es geht um zwei Uhr", "de", "Es geht um zwei Uhr"},
      {"Es geht um zwei Uhr", "", "Es geht um zwei Uhr"},
      {"Es geht um zwei Uhr", "en", "Es geht zwei Uhr"},
      {"Um, I think that we should go", "de", "I think that we should go"},
      {"Um, I think that we should go", "", "I think that we should go"},
      {"uh so, hmm. yes", "", "so, yes"},
      {"um ok", "de", "um ok"},       // too short, real word in German: kept
      {"um ok", "fr", "ok"},          // too short, other language: removed
      {"um ok", "auto", "ok"},        // too short, no language: removed
      {"ja ha ha", "es", "ja ha ha"},
      // Filler boundaries are Unicode word boundaries: no boundary between Cyrillic and 'um'.
      {"даum нет", "ru", "даum нет"},
      {"Да um нет", "ru", "Да нет"},
      // Stutters.
      {"I I I think", "", "I think"},
      {"I I think", "", "I I think"},
      {"the the the end", "", "the the the end"},
      {"я я я думаю", "ru", "я думаю"},
      {"so I I I I think we we we", "", "so I think we"},  // four in a run; a run at the end
      {"I I I i I", "", "I"},                             // case-blind
      {"I I I we I I", "", "I we I I"},                   // what follows a run starts anew
      {"ok I I ok", "", "ok I I ok"},
      // Spacing.
      {"Hello.World", "", "Hello. World"},
      {"U.S.A", "", "U. S. A"},
      {"costs$5", "", "costs $5"},
      {"costs€5 and £3", "", "costs €5 and £3"},
      {"Привет.Мир", "ru", "Привет.Мир"},   // [A-Z] is ASCII only
      {"стоит$5", "ru", "стоит$5"},         // [a-z] is ASCII only
      {"a   b\n\n  c  d  ", "", "a b\n\nc d"},
      {"你好\u3000\u3000世界", "zh", "你好 世界"},
      // Trailing outros.
      {"Great talk today. Thanks for watching!", "en", "Great talk today."},
      {"we were watching it thanks for watching", "en", "we were watching it thanks for watching"},
      {"we were watching it Thanks for watching", "en", "we were watching it"},
      {"Sous-titrage ST 501", "fr", ""},
      {"Like and subscribe", "en", "Like and subscribe"},
      {"That was fun.\nlike and subscribe", "en", "That was fun."},
      {"Bye! (Thanks for watching)", "en", "Bye!"},
      {"Bye, thanks for watching", "en", "Bye, thanks for watching"},
      {"Отличное видео. Спасибо за просмотр!", "ru", "Отличное видео."},
      {"Продолжение следует", "ru", "Продолжение следует"},
      {"Конец. Продолжение следует. Подпишитесь на канал", "ru", "Конец."},
      // Brand names.
      {"open a i and chat g p t", "en", "OpenAI and ChatGPT"},
      {"I used Chat-GPT and open-ai", "en", "I used ChatGPT and OpenAI"},
      {"я спросил chat gpt", "ru", "я спросил ChatGPT"},
      {"эchat gpt", "ru", "эchat gpt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_transcription_output(c.text, c.language), c.expected) << "'" << c.text << "' [" << c.language << "]";
  }
}

// One search for a set of fillers removes what one search per filler, in the list's order, did:
// random lines of fillers in any case, with and without a comma or full stop, next to words,
// other punctuation, apostrophes, digits, non-ASCII letters and broken UTF-8, for random sets.
TEST(OutputFilter, FillersInOneSearchAsInOneSearchEach) {
  std::vector<Regex> each;
  std::vector<std::string> words;
  for (std::size_t k = 0; k < filler_word_count(); ++k) {
    words.emplace_back(filler_word(k));
    each.push_back(Regex::constant("(?i)\\b" + escape(words.back()) + "\\b[,.]?"));
  }
  ASSERT_EQ(words.size(), 15u);
  const std::vector<std::string> others = {"so", "I", "umbrella", "Uh", "UMM", "hmmm", "ha!", "ah's", "u", "h",
                                           "m", "é", "über", "uh2", "2uh", ",", ".", "..", "-", "'", "\xff",
                                           "Ähm", "mmmh", "eh?", "(hm)", "ahh", "\n"};
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    const FillerSet set = static_cast<FillerSet>(rng()) & ((FillerSet{1} << words.size()) - 1);
    std::string line;
    const int count = 1 + static_cast<int>(rng() % 10);
    for (int k = 0; k < count; ++k) {
      std::string piece = rng() % 2 ? words[rng() % words.size()] : others[rng() % others.size()];
      if (rng() % 3 == 0) piece = to_upper(piece);
      if (rng() % 4 == 0) piece += rng() % 2 ? "," : ".";
      const int gap = static_cast<int>(rng() % 4);
      line += gap == 0 ? "" : gap == 1 ? " " : gap == 2 ? "  " : ",";
      line += piece;
    }
    std::string expected = line;
    for (std::size_t k = 0; k < words.size(); ++k)
      if (set & (FillerSet{1} << k)) expected = each[k].replace_all(expected, "");
    ASSERT_EQ(remove_fillers(line, set), expected) << "set " << set << ": '" << line << "'";
  }
}

// The ASCII shortcuts of the character properties answer as ICU does.
TEST(OutputFilter, AsciiCharacterPropertiesAsIcuHasThem) {
  for (char32_t c = 0; c < 0x80; ++c) {
    const auto u = static_cast<UChar32>(c);
    EXPECT_EQ(is_alphabetic(c), static_cast<bool>(u_isUAlphabetic(u))) << static_cast<int>(c);
    EXPECT_EQ(is_uppercase(c), static_cast<bool>(u_isUUppercase(u))) << static_cast<int>(c);
    EXPECT_EQ(is_lowercase(c), static_cast<bool>(u_isULowercase(u))) << static_cast<int>(c);
    EXPECT_EQ(is_whitespace(c), static_cast<bool>(u_isUWhiteSpace(u))) << static_cast<int>(c);
    EXPECT_EQ(is_alphanumeric(c), u_isUAlphabetic(u) || u_charType(u) == U_DECIMAL_DIGIT_NUMBER) << static_cast<int>(c);
  }
  // Words end exactly where ICU sees white space, for every ASCII character and some others.
  std::vector<char32_t> chars;
  for (char32_t c = 1; c < 0x80; ++c) chars.push_back(c);
  for (char32_t c : {0x85, 0xA0, 0x1680, 0x2000, 0x200B, 0x2028, 0x3000, 0xFEFF}) chars.push_back(c);
  for (char32_t c : chars) {
    std::string text = "a";
    append_utf8(text, c);
    text += "b";
    const bool space = u_isUWhiteSpace(static_cast<UChar32>(c));
    const auto words = split_whitespace(text);
    ASSERT_EQ(words.size(), space ? 2u : 1u) << static_cast<int>(c);
    EXPECT_EQ(words.front(), space ? std::string_view("a") : std::string_view(text)) << static_cast<int>(c);
  }
}

TEST(OutputFilter, EnglishLikeness) {
  EXPECT_EQ(classify_english("Um, I think that we should go"), EnglishLikeness::English);
  EXPECT_EQ(classify_english("Es geht um zwei Uhr"), EnglishLikeness::NotEnglish);
  EXPECT_EQ(classify_english("one two three"), EnglishLikeness::TooShort);
  // Only one distinct function word: not English.
  EXPECT_EQ(classify_english("the the apple pear plum"), EnglishLikeness::NotEnglish);
  // Two distinct but below 12 %: 2 of 17 words.
  EXPECT_EQ(classify_english("the and a b c d e f g h i j k l m n o"), EnglishLikeness::NotEnglish);
  EXPECT_EQ(classify_english("don't you know mañana"), EnglishLikeness::English);
  // Words are looked up lower-cased, ASCII or not, and end at any character that is not a letter,
  // a digit or an apostrophe.
  EXPECT_EQ(classify_english("THE Cat AND The DOG"), EnglishLikeness::English);
  // The Kelvin sign lowers to an ASCII k: "KNOW" written with it is still "know".
  EXPECT_EQ(classify_english("\u212ANOW apple pear the"), EnglishLikeness::English);
  EXPECT_EQ(classify_english("THÉ ÁND Thé Ánd"), EnglishLikeness::NotEnglish);
  EXPECT_EQ(classify_english("the\u2014AND\u2014You\u2014WERE"), EnglishLikeness::English);
  EXPECT_EQ(classify_english("the1 and2 you3 were4"), EnglishLikeness::NotEnglish);
}

TEST(OutputFilter, LogsRemovalsWithoutTextAboveTrace) {
  logging::LogCapture capture;
  EXPECT_EQ(filter_transcription_output("Great talk today. Thanks for watching!", "en"), "Great talk today.");
  EXPECT_EQ(filter_transcription_output("Thanks for watching.", "en"), "");
  bool outro_logged = false;
  for (const auto& record : capture.records()) {
    if (record.message == "Filtered trailing video outro (21 bytes)") outro_logged = true;
    if (record.level != logging::Level::Trace) {
      EXPECT_EQ(record.message.find("Thanks"), std::string::npos) << record.message;
    }
  }
  EXPECT_TRUE(outro_logged);
  EXPECT_TRUE(capture.contains("Filtered hallucination phrase: 'Thanks for watching.'"));
}

TEST(Dictionary, ExamplesTable) {
  struct Case {
    std::string text;
    std::vector<DictionaryReplacement> entries;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Gonna GONNA gonnagonna", {{"gonna", "going to"}}, "going to going to gonnagonna"},
      {"hi", {{"hi", "$0!"}}, "hi!"},
      // Replacements are literal apart from $0 and $$.
      {"that is five bucks", {{"five bucks", "$5"}}, "that is $5"},
      {"pay", {{"pay", "$$1 ${1} $name"}}, "$1 ${1} $name"},
      // Entries apply in order, each to the result before it; empty `from` is skipped.
      {"a b", {{"", "x"}, {"a", "b"}, {"b", "c"}}, "c c"},
      // Pattern characters in `from` are literal.
      {"a.b and axb", {{"a.b", "X"}}, "X and axb"},
      {"1.5 and 105", {{"1.5", "one and a half"}}, "one and a half and 105"},
      // Non-Latin: Unicode case folding and word boundaries.
      {"ЖПТ и жптшка", {{"жпт", "GPT"}}, "GPT и жптшка"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_dictionary_entries(c.text, std::span<const DictionaryReplacement>(c.entries)), c.expected) << c.text;
  }
}

TEST(Dictionary, EachListIsAppliedWithItsOwnPatterns) {
  // Lists that follow one another, some of the same length, each see only their own entries.
  const std::vector<DictionaryReplacement> first = {{"foo", "bar"}};
  const std::vector<DictionaryReplacement> second = {{"baz", "qux"}};
  const std::vector<DictionaryReplacement> both = {{"foo", "bar"}, {"baz", "qux"}};
  const std::vector<DictionaryReplacement> broken = {{"", "x"}, {"baz", "$0$0"}};
  EXPECT_EQ(apply_dictionary_entries("foo baz", first), "bar baz");
  EXPECT_EQ(apply_dictionary_entries("foo baz", second), "foo qux");
  EXPECT_EQ(apply_dictionary_entries("Foo baz", both), "bar qux");
  EXPECT_EQ(apply_dictionary_entries("foo baz", broken), "foo bazbaz");
  EXPECT_EQ(apply_dictionary_entries("foo baz", first), "bar baz");
  EXPECT_EQ(apply_dictionary_entries("foo baz", {}), "foo baz");
}

TEST(Dictionary, AcceptsRecordsWithFromAndTo) {
  struct Entry {
    std::string from;
    std::string to;
    bool auto_learned = false;
  };
  std::vector<Entry> entries = {{"whispr", "Wispr", true}};
  EXPECT_EQ(apply_dictionary_entries("I use Whispr", entries), "I use Wispr");
}

}  // namespace
}  // namespace orvalo::audio_toolkit::text
