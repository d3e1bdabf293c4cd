// The transcript text chain (custom words, output filter, dictionary, casual style) on 10,000
// transcripts, against the reference of the same regular-expression passes run as bare PCRE2
// global substitutions; the ratio (of the fastest of five runs each) is printed after the runs.
#include <benchmark/benchmark.h>

// Must come before pcre2.h: the header uses it to map generic names such as pcre2_compile to their
// 8-bit forms, which match the bytes of std::string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audio_toolkit/text/regex.h"
#include "audio_toolkit/text/text.h"
#include "audio_toolkit/text/unicode.h"
#include "managers/transcription/text_style.h"

#include "ratio_reporter.h"

namespace {

namespace text = orvalo::audio_toolkit::text;
namespace tx = orvalo::managers::transcription;

const std::vector<std::string>& transcripts() {
  // Built on the first call and then shared, so the benchmarks and dictation_of read the same
  // texts.
  static const std::vector<std::string> all = [] {
    const std::vector<std::string> pieces = {
        "Um, I think we should deploy to kubernetis tomorrow.", "I asked chat gpt about the open a i release.",
        "So uh the meeting is at 3pm and it costs$5 per person.", "Hello.World this is a test of the system.",
        "We were going to ship it but hmm, the tests failed.", "I I I really want to go there now.",
        "Great talk today. Thanks for watching!", "Gonna send the report to Anna after lunch.",
        "Es geht um zwei Uhr, dann fahren wir nach Hause.", "Давай встретимся завтра утром в офисе.",
        "The quarterly numbers look good, and the margin is up.", "Can you remind me to call the dentist?"};
    // The standard fixes the sequence mt19937 gives for a seed, and the plain `%` below avoids
    // library-dependent distributions, so every run measures the same transcripts.
    std::mt19937 rng(17);
    std::vector<std::string> out;
    out.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
      std::string t;
      int sentences = 1 + static_cast<int>(rng() % 4);
      for (int s = 0; s < sentences; ++s) {
        if (s) t += ' ';
        t += pieces[rng() % pieces.size()];
      }
      out.push_back(std::move(t));
    }
    return out;
  }();
  return all;
}

const std::vector<std::string> kCustomWords = {"Kubernetes", "ChatGPT", "Orvalo", "PostgreSQL", "Anna"};
const std::vector<text::DictionaryReplacement> kDictionary = {{"gonna", "going to"}, {"3pm", "3 PM"}, {"asap", "ASAP"}};

void BM_FilterChain(benchmark::State& state) {
  const auto& all = transcripts();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& t : all) {
      std::string out = text::apply_custom_words(t, kCustomWords, text::kDefaultWordCorrectionThreshold);
      out = text::filter_transcription_output(out, "en");
      out = text::apply_dictionary_entries(out, std::span<const text::DictionaryReplacement>(kDictionary));
      out = tx::apply_text_style(out, tx::TextStyle::Casual);
      bytes += out.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_FilterChain)->Unit(benchmark::kMillisecond);

// One dictation of `words` words (the transcripts above, joined), through the same steps.
std::string dictation_of(std::size_t words) {
  std::string out;
  std::size_t count = 0;
  for (const auto& t : transcripts()) {
    for (auto w : text::split_whitespace(t)) {
      // Checked before appending, so the result holds exactly `words` words, or fewer if the
      // transcripts run out. The post-increment below skips the space before the first word: for
      // two words, "a" goes in at count 0 and " b" at count 1.
      if (count == words) return out;
      if (count++) out += ' ';
      out.append(w);
    }
  }
  return out;
}

// As the transcription manager chains them: each step's input buffer kept for a later step.
void BM_DictationTextSteps(benchmark::State& state) {
  const std::string dictation = dictation_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out = text::apply_custom_words(dictation, kCustomWords, text::kDefaultWordCorrectionThreshold);
    text::replace_text(out, text::filter_transcription_output(out, "en"));
    text::replace_text(out, text::apply_dictionary_entries(out, std::span<const text::DictionaryReplacement>(kDictionary)));
    text::replace_text(out, tx::apply_text_style(out, tx::TextStyle::Casual));
    benchmark::DoNotOptimize(out);
  }
}
// Each Arg becomes part of the run's name, as in BM_DictationTextSteps/200, and main looks the
// times up by those names.
BENCHMARK(BM_DictationTextSteps)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

struct RawPass {
  pcre2_code* code;
  std::string replacement;
};

// The order matters, because each pass reads the text left by the one before. "Hello.World" first
// becomes "Hello. World", and the last pass then drops the full stop before the space, giving
// "Hello World". A point inside "3.5" stays, since no whitespace or end follows it.
std::vector<RawPass> raw_passes() {
  std::vector<std::pair<std::string, std::string>> specs = {{"([.!?])([A-Z])", "$1 $2"}, {"([a-z])([$€£])(\\d)", "$1 $2$3"}};
  // The word boundaries keep "um" from matching inside "summer", and the optional mark goes with
  // the filler: "Um, I" becomes " I".
  for (const char* f : {"uh", "um", "uhm", "umm", "uhh", "uhhh", "ah", "eh", "hmm", "hm", "mmm", "mm", "mh", "ha", "ehh"})
    specs.push_back({std::string("(?i)\\b") + f + "\\b[,.]?", ""});
  // Has to follow the filler passes: removing "uh" from "So uh the" leaves two spaces, which
  // become one here. Newlines are excluded from the class, so line breaks survive.
  specs.push_back({"[^\\S\\n]{2,}", " "});
  specs.push_back({"(?i)\\bchat[ -]+g[ .-]*p[ .-]*t\\b", "ChatGPT"});
  specs.push_back({"(?i)\\bopen[ -]+a[ .-]*i\\b", "OpenAI"});
  // Entries are pasted in unescaped, so `from` must hold no regex metacharacters and `to` no `$`.
  for (const auto& d : kDictionary) specs.push_back({"(?i)\\b" + std::string(d.from) + "\\b", std::string(d.to)});
  specs.push_back({"\\.(\\s|$)", "$1"});
  std::vector<RawPass> out;
  for (auto& [pattern, replacement] : specs) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UTF makes "€" one character in the class above instead of three bytes. PCRE2_UCP
    // extends \b, \s and \d to Unicode, so Cyrillic letters count as word characters.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    out.push_back({code, replacement});
  }
  return out;
}

// Runs one pass over the whole subject. The first try has 64 spare bytes for growth; a second
// follows only if the result did not fit.
std::string substitute(const RawPass& pass, const std::string& subject, pcre2_match_data* data) {
  std::string out(subject.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // In and out: the buffer's capacity going in, the result's length coming out, so it is set
    // again for each attempt.
    PCRE2_SIZE length = out.size();
    int rc = pcre2_substitute(pass.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                              PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, data, nullptr,
                              reinterpret_cast<PCRE2_SPTR>(pass.replacement.data()), pass.replacement.size(),
                              reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    // With PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, `length` now holds the size needed, including the
    // terminating zero, so the second attempt has room.
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.assign(length, '\0');
      continue;
    }
    // Zero means nothing matched and `out` holds a plain copy, so only negative codes fall back to
    // the unchanged subject.
    if (rc < 0) return subject;
    out.resize(length);
    return out;
  }
  return subject;
}

void BM_RawPcre2Passes(benchmark::State& state) {
  const auto& all = transcripts();
  // Static, so patterns are compiled once, outside the timed loop, and reused when the benchmark
  // runs again.
  static const auto passes = raw_passes();
  // Sixteen pairs are ample: the largest pattern has three groups, needing four with the whole
  // match. One block serves every pass in turn.
  pcre2_match_data* data = pcre2_match_data_create(16, nullptr);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& t : all) {
      std::string out = t;
      for (const auto& pass : passes) out = substitute(pass, out, data);
      bytes += out.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  pcre2_match_data_free(data);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_RawPcre2Passes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 5);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("filter chain / raw PCRE2 passes (10,000 transcripts; goal <= 4)", "BM_FilterChain", "BM_RawPcre2Passes");
  if (auto t = reporter.seconds("BM_DictationTextSteps/200"))
    std::printf("text steps of a 200-word dictation: %.3f ms (goal < 2 ms)\n", *t * 1e3);
  // Ten times the words should take about ten times as long. A limit of 11 leaves a tenth for
  // noise, while quadratic work would come out near 100.
  reporter.print_ratio("text steps, 20,000 / 2,000 words (goal <= 11)", "BM_DictationTextSteps/20000",
                       "BM_DictationTextSteps/2000");
  benchmark::Shutdown();
  return 0;
}
