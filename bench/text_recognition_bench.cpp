// Text recognition of one screenshot (the vocabulary table fixture, 640 x 230 pixels) through our
// layer (gemma::recognize_text: the shared engine, the load-following thread setting, the lines
// as fractions), against the reference of a bare Tesseract engine of the same settings on the same
// bytes (decode, recognise, read the text lines). A third run shows the bare engine with its fixed
// thread counts, which on a busy computer spin while they wait. Printed after the runs: ours /
// reference, and fixed threads / reference.
#include <benchmark/benchmark.h>

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gemma/text_recognition.h"

#include "ratio_reporter.h"

namespace {

const std::vector<std::uint8_t>& table_png() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(std::string(ORVALO_BENCH_FIXTURES_DIR) + "/vocab_import/spoken_written_table.png", std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

std::size_t bare_lines(tesseract::TessBaseAPI& api, const std::vector<std::uint8_t>& png) {
  Pix* pix = pixReadMem(png.data(), png.size());
  api.SetImage(pix);
  api.SetSourceResolution(96);
  api.Recognize(nullptr);
  std::size_t n = 0;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      int l, t, r, b;
      if (text && it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) ++n;
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  it.reset();
  api.Clear();
  pixDestroy(&pix);
  return n;
}

void bare(benchmark::State& state, bool follow_load) {
  omp_set_dynamic(follow_load ? 1 : 0);
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng") != 0) {
    state.SkipWithError("no English data for Tesseract");
    return;
  }
  api.SetVariable("debug_file", "/dev/null");
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  for (auto _ : state) benchmark::DoNotOptimize(bare_lines(api, table_png()));
  omp_set_dynamic(0);
}

void BM_RecognizeText(benchmark::State& state) {
  if (!orvalo::gemma::text_recognition_supported()) {
    state.SkipWithError("no English data for Tesseract");
    return;
  }
  for (auto _ : state) {
    auto lines = orvalo::gemma::recognize_text(table_png());
    if (!lines || lines->size() != 8) state.SkipWithError("unexpected recognition result");
    benchmark::DoNotOptimize(lines);
  }
}
void BM_BareTesseract(benchmark::State& state) { bare(state, true); }
void BM_BareTesseractFixedThreads(benchmark::State& state) { bare(state, false); }

BENCHMARK(BM_RecognizeText)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareTesseract)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareTesseractFixedThreads)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("recognize_text / bare Tesseract", "BM_RecognizeText", "BM_BareTesseract");
  reporter.print_ratio("bare Tesseract with fixed threads / with load-following threads", "BM_BareTesseractFixedThreads",
                       "BM_BareTesseract");
  benchmark::Shutdown();
  return 0;
}
