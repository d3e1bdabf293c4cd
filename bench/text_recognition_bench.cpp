// Text recognition of one screenshot (the vocabulary table fixture, 640 x 230 pixels) through our
// layer (gemma::recognize_text: the shared engine, the load-following thread setting, the lines
// as fractions), against the reference of a bare Tesseract engine of the same settings on the same
// bytes (decode, recognise, read the text lines). A third run shows the bare engine with its fixed
// thread counts, which on a busy computer spin while they wait. Printed after the runs: ours /
// reference, and fixed threads / reference. Last, a decompression bomb (a PNG of a few hundred KB that
// declares 20000 x 20000 pixels) is refused from its header: its time and the process's peak
// resident memory are printed (goals: under a second, under 200 MB).
#include <benchmark/benchmark.h>

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gemma/text_recognition.h"

#include "ratio_reporter.h"
#include "support/build_paths.h"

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
// An 8-bit grey PNG of width x height zero pixels: each row is a filter byte and `width` zeros,
// deflated as one stream, so the file stays small however large the picture.
std::vector<std::uint8_t> zero_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&out](const char* type, const std::vector<std::uint8_t>& data) {
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    const std::size_t from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + from, static_cast<uInt>(out.size() - from));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(crc >> s));
  };
  std::vector<std::uint8_t> header;
  for (std::uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<std::uint8_t>(v >> s));
  header.insert(header.end(), {8, 0, 0, 0, 0});
  chunk("IHDR", header);
  z_stream z{};
  deflateInit(&z, 9);
  const std::vector<std::uint8_t> row(width + 1, 0);
  std::vector<std::uint8_t> idat, buffer(1 << 16);
  for (std::uint32_t y = 0; y <= height; ++y) {
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, y < height ? Z_NO_FLUSH : Z_FINISH);
      idat.insert(idat.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", idat);
  chunk("IEND", {});
  return out;
}

long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

void bomb_refusal() {
  const auto bomb = zero_png(20000, 20000);
  const long before = peak_rss_mb();
  const auto start = std::chrono::steady_clock::now();
  auto lines = orvalo::gemma::recognize_text(bomb);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("decompression bomb (%zu bytes declaring 20000 x 20000): %s in %.3f s; peak RSS %ld MB (%ld MB before)\n",
              bomb.size(), lines ? "ACCEPTED" : lines.error().c_str(), seconds, peak_rss_mb(), before);
}

void BM_BareTesseract(benchmark::State& state) { bare(state, true); }
void BM_BareTesseractFixedThreads(benchmark::State& state) { bare(state, false); }

BENCHMARK(BM_RecognizeText)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareTesseract)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareTesseractFixedThreads)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("recognize_text / bare Tesseract", "BM_RecognizeText", "BM_BareTesseract");
  reporter.print_ratio("bare Tesseract with fixed threads / with load-following threads", "BM_BareTesseractFixedThreads",
                       "BM_BareTesseract");
  if (orvalo::gemma::text_recognition_supported()) bomb_refusal();
  benchmark::Shutdown();
  return 0;
}
