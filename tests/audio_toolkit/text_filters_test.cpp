#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_toolkit/text/text.h"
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

TEST(OutputFilter, EnglishLikeness) {
  EXPECT_EQ(classify_english("Um, I think that we should go"), EnglishLikeness::English);
  EXPECT_EQ(classify_english("Es geht um zwei Uhr"), EnglishLikeness::NotEnglish);
  EXPECT_EQ(classify_english("one two three"), EnglishLikeness::TooShort);
  // Only one distinct function word: not English.
  EXPECT_EQ(classify_english("the the apple pear plum"), EnglishLikeness::NotEnglish);
  // Two distinct but below 12 %: 2 of 17 words.
  EXPECT_EQ(classify_english("the and a b c d e f g h i j k l m n o"), EnglishLikeness::NotEnglish);
  EXPECT_EQ(classify_english("don't you know mañana"), EnglishLikeness::English);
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
