// The Ask composer's attachments: extract_meeting_attachment on a generated 200-page text PDF
// (about 70,000 characters, within the attachment limit) against poppler-cpp's bare page-text
// loop over the same file, and read_meeting_pdf on a 25 MiB PDF against one raw read of the file
// plus OpenSSL's base64 encoding of its bytes. The ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "commands/meetings/attachment_commands.h"
#include "ratio_reporter.h"
#include "silent_log.h"
#include "support/pdf_writer.h"

namespace {

namespace fs = std::filesystem;
namespace meetings = orvalo::commands::meetings;

fs::path bench_file(const std::string& name) {
  return fs::temp_directory_path() / ("orvalo-bench-" + std::to_string(::getpid()) + "-" + name);
}

const fs::path& text_pdf_file() {
  static const fs::path path = [] {
    std::vector<std::vector<std::string>> pages;
    for (int p = 1; p <= 200; ++p) {
      std::vector<std::string> lines = {"QUARTERLY MEETING NOTES"};
      // Five lines a page keep the 200 pages' text within the 80,000 characters an attachment may hold.
      for (int l = 0; l < 5; ++l)
        lines.push_back("Line " + std::to_string(l) + " of page " + std::to_string(p) +
                        " records a decision and who owns it");
      pages.push_back(std::move(lines));
    }
    const fs::path file = bench_file("text.pdf");
    std::ofstream(file, std::ios::binary) << orvalo::testing::text_pdf(pages);
    return file;
  }();
  return path;
}

// 25 MiB: a PDF header, then random bytes (what a scanned PDF's image streams look like).
const fs::path& large_pdf_file() {
  static const fs::path path = [] {
    std::string bytes = "%PDF-1.7\n";
    std::mt19937_64 random(7);
    bytes.reserve(meetings::kMaxAttachmentBytes);
    while (bytes.size() + 8 <= meetings::kMaxAttachmentBytes) {
      const std::uint64_t v = random();
      bytes.append(reinterpret_cast<const char*>(&v), 8);
    }
    bytes.resize(meetings::kMaxAttachmentBytes, '\n');
    const fs::path file = bench_file("large.pdf");
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }();
  return path;
}

void BM_ExtractMeetingAttachment(benchmark::State& state) {
  for (auto _ : state) {
    auto text = meetings::extract_meeting_attachment(text_pdf_file().string(), {});
    if (!text) state.SkipWithError(text.error().c_str());
    benchmark::DoNotOptimize(text);
  }
}

void ignore_poppler_error(const std::string&, void*) {}

// Reference: load the document and append every page's text, nothing else.
void BM_PopplerPageLoop(benchmark::State& state) {
  poppler::set_debug_error_function(&ignore_poppler_error, nullptr);
  for (auto _ : state) {
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(text_pdf_file().string()));
    if (!doc) {
      state.SkipWithError("poppler could not load the PDF");
      break;
    }
    std::string out;
    for (int i = 0; i < doc->pages(); ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      const auto utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
      out.append(utf8.begin(), utf8.end());
      out.push_back('\n');
    }
    benchmark::DoNotOptimize(out);
  }
}

void BM_ReadMeetingPdf(benchmark::State& state) {
  for (auto _ : state) {
    auto encoded = meetings::read_meeting_pdf(large_pdf_file().string());
    if (!encoded) state.SkipWithError(encoded.error().c_str());
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * meetings::kMaxAttachmentBytes));
}

// Reference: one read of the whole file into a buffer of its size, then EVP_EncodeBlock.
void BM_RawReadAndOpensslBase64(benchmark::State& state) {
  for (auto _ : state) {
    const auto size = fs::file_size(large_pdf_file());
    std::string bytes(size, '\0');
    std::FILE* f = std::fopen(large_pdf_file().c_str(), "rb");
    if (f == nullptr || std::fread(bytes.data(), 1, size, f) != size) state.SkipWithError("read failed");
    if (f != nullptr) std::fclose(f);
    std::string encoded((size + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(size));
    encoded.resize(static_cast<std::size_t>(n));
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * meetings::kMaxAttachmentBytes));
}

BENCHMARK(BM_ExtractMeetingAttachment)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PopplerPageLoop)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadMeetingPdf)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RawReadAndOpensslBase64)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  const auto silence = silence_logs();
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("extract_meeting_attachment 200-page PDF / poppler page-text loop", "BM_ExtractMeetingAttachment",
                       "BM_PopplerPageLoop");
  reporter.print_ratio("read_meeting_pdf 25 MiB / raw read + OpenSSL base64", "BM_ReadMeetingPdf",
                       "BM_RawReadAndOpensslBase64");
  std::error_code ec;
  fs::remove(text_pdf_file(), ec);
  fs::remove(large_pdf_file(), ec);
  benchmark::Shutdown();
  return 0;
}
