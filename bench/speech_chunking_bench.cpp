// Speech chunking of a 1 MB text (chunk_text_for_speech, cloud and quick start, and the cleaning in
// front of it) against the reference of one pass over the same text that classifies every
// character as White_Space or not, the least any chunker must do. Printed after the runs: ours /
// reference; the chunker is expected within 5 times the reference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "audio_toolkit/text/unicode.h"
#include "narration/chunking.h"

#include "ratio_reporter.h"

namespace {

namespace text = orvalo::audio_toolkit::text;

// About 1 MB of prose: sentences of several lengths, some with clause marks, numbers and accented
// letters, with a paragraph break now and then.
const std::string& megabyte() {
  static const std::string value = [] {
    static const std::vector<std::string> sentences = {
        "The committee met on Tuesday to review the budget for the coming year.",
        "Prices rose by 3.5 percent, which was more than anyone had expected; the markets reacted at once.",
        "Why?",
        "She said the café near the station would open again in the spring — if the repairs were finished.",
        "Nobody knew what to do next, so they waited, and waited, and then went home.",
        "A long sentence follows here that keeps going with clause after clause, listing the rooms of the house, "
        "the colours of the walls, the books on the shelves and the names of everyone who had ever lived there.",
        "Done!",
    };
    std::mt19937 rng(18102);
    std::string out;
    while (out.size() < 1'000'000) {
      out += sentences[rng() % sentences.size()];
      out += rng() % 12 == 0 ? "\n\n" : " ";
    }
    return out;
  }();
  return value;
}

void BM_ChunkCloud(benchmark::State& state) {
  const auto& t = megabyte();
  for (auto _ : state) {
    auto chunks = orvalo::narration::chunk_text_for_speech(t, false);
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_ChunkCloud)->Unit(benchmark::kMillisecond);

void BM_ChunkQuickStart(benchmark::State& state) {
  const auto& t = megabyte();
  for (auto _ : state) {
    auto chunks = orvalo::narration::chunk_text_for_speech(t, true);
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_ChunkQuickStart)->Unit(benchmark::kMillisecond);

void BM_CleanText(benchmark::State& state) {
  const auto& t = megabyte();
  for (auto _ : state) {
    auto cleaned = orvalo::narration::clean_text_for_reading(t);
    benchmark::DoNotOptimize(cleaned);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_CleanText)->Unit(benchmark::kMillisecond);

// The reference: every character classified once (ASCII by its byte, the rest decoded and looked
// up in the White_Space property), counting the white space.
void BM_ClassifyWhitespace(benchmark::State& state) {
  const auto& t = megabyte();
  for (auto _ : state) {
    std::size_t spaces = 0;
    for (std::size_t i = 0; i < t.size();) {
      const auto b = static_cast<unsigned char>(t[i]);
      if (b < 0x80) {
        spaces += text::is_whitespace(b) ? 1 : 0;
        ++i;
      } else {
        const auto p = text::decode_at(t, i);
        spaces += text::is_whitespace(p.value) ? 1 : 0;
        i += p.length;
      }
    }
    benchmark::DoNotOptimize(spaces);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_ClassifyWhitespace)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 5);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  std::printf("\n");
  reporter.print_ratio("chunk 1 MB (cloud) / white-space pass", "BM_ChunkCloud", "BM_ClassifyWhitespace");
  reporter.print_ratio("chunk 1 MB (quick start) / white-space pass", "BM_ChunkQuickStart", "BM_ClassifyWhitespace");
  reporter.print_ratio("clean 1 MB / white-space pass", "BM_CleanText", "BM_ClassifyWhitespace");
  benchmark::Shutdown();
  return 0;
}
