// The rule-based clean-up of a dictation (post_process_text) on texts of 200, 2,000 and 20,000
// words, against the reference of the same number of bare PCRE2 JIT scans (pcre2_jit_match over
// every match of each of the chain's eight whole-text patterns) on the same text. Printed after the
// runs: ours / reference per size, and the 20,000-word time against ten times the 2,000-word time
// (1.00 is linear scaling). Each step on its own runs too, on 2,000 and 20,000 words, to show
// where the time goes.
#include <benchmark/benchmark.h>

// pcre2.h needs this set before it is included: 8 makes the unsuffixed names below mean the 8-bit
// library, whose code units are the bytes of a std::string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "audio_toolkit/post_process/post_process.h"

#include "ratio_reporter.h"

namespace {

namespace pp = orvalo::audio_toolkit::post_process;

// A dictation of `count` words made of typical sentences: numbers, dates, clock times, ranges,
// addresses and plain prose.
std::string dictation(std::size_t count) {
  static const std::vector<std::string> sentences = {
      "let's meet on the twenty first of march at three thirty pm in the big room",
      "the budget went from five million dollars to two and a half million last year",
      "send the report to example dot com slash reports before the fifth of May",
      "we expect five to ten percent growth and around 3 30 people at the event",
      "I think the design is fine but the copy needs another pass from the team",
      "nineteen eighty four was a good year and twenty twenty four is even better",
      "please call me back at 9 45 tomorrow or send a note to the channel",
      "it costs 25 dollars per seat and 5k for the whole company per year",
      "Давай встретимся завтра утром в офисе и обсудим план на неделю",
      "the meeting moved by 2 hours so the demo starts at 4 pm instead",
  };
  // The fixed seed, and taking the remainder of the raw output instead of using a distribution,
  // give the same text on every run. Each call starts the generator afresh, so the 200-word text
  // is also the beginning of the longer ones.
  std::mt19937 rng(27);
  std::string out;
  std::size_t words = 0;
  while (words < count) {
    const std::string& s = sentences[rng() % sentences.size()];
    std::size_t start = 0;
    // Copies word by word so that the total is exactly `count`, which may cut the last sentence
    // short. Words are split at single spaces; a double space in a sentence would count as an
    // empty word.
    while (start < s.size() && words < count) {
      std::size_t end = s.find(' ', start);
      if (end == std::string::npos) end = s.size();
      if (!out.empty()) out += ' ';
      out.append(s, start, end - start);
      ++words;
      start = end + 1;
    }
    // The full stop joins the word before it, and the next word brings its own space. The text
    // never ends with one, since by then `count` is reached.
    if (words < count) out += '.';
  }
  return out;
}

const std::string& text_of(std::size_t words) {
  // All three texts are built on the first call, which the benchmarks make before their timed
  // loop. Any size other than 200 or 2,000 gets the large text, so a new Arg needs its own text
  // here.
  static const std::string small = dictation(200), medium = dictation(2000), large = dictation(20000);
  return words == 200 ? small : words == 2000 ? medium : large;
}

void BM_PostProcess(benchmark::State& state) {
  const std::string& text = text_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out = pp::post_process_text(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
// Each Arg becomes part of the benchmark's name ("BM_PostProcess/200"), and main looks the times
// up by that name; after a change here only, the ratio would no longer be printed.
BENCHMARK(BM_PostProcess)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

std::vector<pcre2_code*> raw_patterns() {
  // These run on the dictation as spoken, with no number words converted first: "25 dollars", "5k"
  // and "at 9 45" match, while "five to ten" does not, as the range pattern wants digits.
  const std::vector<std::string> patterns = {
      R"((?i)\b(twenty|thirty|forty|fifty|sixty|seventy|eighty|ninety)[- ](first|second|third|fourth|fifth|sixth|seventh|eighth|ninth)\b)",
      R"((?i)\b(\d+(?:\.\d+)?)\s*([kmb])\b)",
      R"((?i)\b(\d+(?:\.\d+)?)\s+(thousand|million|billion)\b)",
      R"((?i)\b(\d[\d,]*(?:\.\d{1,2})?)\s+dollars?\b)",
      R"((?i)\b(1[0-2]|[1-9])(?:[\s.]?([0-5]\d))?\s*([ap])\.?\s?m\b(\.)?)",
      R"((?i)\b(at|around|by|until|till|before|after)\s+(1[0-2]|[1-9])\s+([0-5]\d)\b)",
      R"((?i)(?:(\w+)\s+)?(\$?\d[\d,]*(?:\.\d+)?%?)\s+to\s+(\$?\d[\d,]*(?:\.\d+)?%?))",
      R"((?ix)(?:https?\s+(?:colon|:)\s+(?:slash|/)\s*(?:slash|/)\s+)?(?:www\s+)?[a-z0-9][-a-z0-9]*(?:\s+(?:dot|\.)\s+[a-z0-9][-a-z0-9]*)+(?:\s+(?:slash|/)\s+[a-z0-9._~!$&'()*+,;=:@%\-]*)*)",
  };
  std::vector<pcre2_code*> out;
  for (const auto& p : patterns) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // With UTF and UCP, \b and \w follow Unicode, so the letters of the Russian sentence count as
    // word characters.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    // pcre2_jit_match runs only JIT-compiled code; without this step it returns an error, which
    // the scan loop would take for "no more matches".
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    out.push_back(code);
  }
  return out;
}

void BM_RawJitScans(benchmark::State& state) {
  const std::string& text = text_of(static_cast<std::size_t>(state.range(0)));
  // The library calls this function repeatedly, for each size and round; the static keeps pattern
  // compilation to one time, outside the timed loop.
  static const auto patterns = raw_patterns();
  // Room for the whole match and 15 groups; the patterns have at most four. With too little room a
  // successful match returns 0, which would end the scan early.
  pcre2_match_data* data = pcre2_match_data_create(16, nullptr);
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  for (auto _ : state) {
    std::size_t matches = 0;
    for (pcre2_code* code : patterns) {
      PCRE2_SIZE position = 0;
      while (position <= text.size() &&
             pcre2_jit_match(code, subject, text.size(), position, 0, data, nullptr) > 0) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        ++matches;
        // Resumes at the end of the match, or one byte further after an empty one, which would
        // otherwise be found again forever.
        position = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
      }
    }
    benchmark::DoNotOptimize(matches);
  }
  pcre2_match_data_free(data);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RawJitScans)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// Every step gets the raw dictation, not another step's output, so these times need not add up to
// that of the full chain.
template <std::string (*F)(std::string_view)>
void BM_Step(benchmark::State& state) {
  const std::string& text = text_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out = F(text);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Step<pp::compound_ordinals>)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Step<pp::date_ordinals>)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Step<pp::convert_spoken_numbers>)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Step<pp::clock_times_am_pm>)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Step<pp::clock_times_after_preposition>)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Step<pp::numeric_ranges>)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Step<pp::spoken_web_addresses>)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 5);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("post_process_text / raw JIT scans (200 words)", "BM_PostProcess/200", "BM_RawJitScans/200");
  reporter.print_ratio("post_process_text / raw JIT scans (20,000 words)", "BM_PostProcess/20000",
                       "BM_RawJitScans/20000");
  const auto medium = reporter.seconds("BM_PostProcess/2000");
  const auto large = reporter.seconds("BM_PostProcess/20000");
  // Either time is absent when a command-line filter left its benchmark out. As an example, 400 µs
  // for 2,000 words and 4,400 µs for 20,000 print 1.10, that is 10% above linear.
  if (medium && large && *medium > 0) {
    std::printf("ratio %-45s %.2f\n", "20,000 words / (10 x 2,000 words)", *large / (10 * *medium));
  }
  benchmark::Shutdown();
  return 0;
}
