// The correction detection on a 10,000-word field into which a 50-word paste was made and edited
// (two words changed), against the reference of a plain scan of the same field comparing each
// window of 50 words with the paste word by word; the ratio is printed after the runs.
#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "correction_tracker/correction_tracker.h"

#include "ratio_reporter.h"

namespace {

namespace ct = orvalo::correction_tracker;

struct Fixture {
  std::string paste;
  std::string field;
  std::vector<std::string> paste_words;
  std::vector<std::string> field_words;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    const std::vector<std::string> vocabulary = {"the",   "meeting", "moved", "to",      "Thursday", "because", "Anna",
                                                 "asked", "for",     "more",  "time,",   "and",      "we",      "agreed",
                                                 "cafe",  "report",  "draft", "budget.", "review",   "project"};
    std::mt19937 rng(44);
    Fixture out;
    for (int i = 0; i < 50; ++i) out.paste_words.push_back(vocabulary[rng() % vocabulary.size()]);
    out.paste_words[10] = "cafe";
    out.paste_words[30] = "resturant";
    for (int i = 0; i < 10000; ++i) out.field_words.push_back(vocabulary[rng() % vocabulary.size()]);
    // The paste sits at word 6,000, with two words corrected by the user.
    for (int i = 0; i < 50; ++i) out.field_words[6000 + i] = out.paste_words[i];
    out.field_words[6010] = "caf\u00e9";
    out.field_words[6030] = "restaurant";
    for (const auto& w : out.paste_words) out.paste += (out.paste.empty() ? "" : " ") + w;
    for (const auto& w : out.field_words) out.field += (out.field.empty() ? "" : " ") + w;
    return out;
  }();
  return f;
}

void BM_DetectCorrections(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto found = ct::find_corrections(f.paste, f.field);
    if (found.size() != 2) state.SkipWithError("expected two corrections");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DetectCorrections)->Unit(benchmark::kMillisecond);

// The reference: split both texts at spaces and count equal words of every 50-word window.
void BM_PlainWordEqualityScan(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    std::vector<std::string> paste, field;
    std::istringstream ps(f.paste), fs(f.field);
    for (std::string w; ps >> w;) paste.push_back(w);
    for (std::string w; fs >> w;) field.push_back(w);
    std::size_t best = 0, best_at = 0;
    for (std::size_t at = 0; at + paste.size() <= field.size(); ++at) {
      std::size_t equal = 0;
      for (std::size_t j = 0; j < paste.size(); ++j) equal += paste[j] == field[at + j];
      if (equal > best) {
        best = equal;
        best_at = at;
      }
    }
    if (best_at != 6000) state.SkipWithError("scan did not find the paste");
    benchmark::DoNotOptimize(best_at);
  }
}
BENCHMARK(BM_PlainWordEqualityScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("detect_corrections / plain word-equality scan (10,000-word field, 50-word paste)",
                       "BM_DetectCorrections", "BM_PlainWordEqualityScan");
  benchmark::Shutdown();
  return 0;
}
