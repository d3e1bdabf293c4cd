// Readable text from pages and PDFs: html_to_text on generated 1 MiB and 40 MiB pages against
// one PCRE2 JIT pass of the "any tag" pattern over the same bytes, and extract_file_text on a
// generated 200-page PDF against the pdftotext tool on the same file (when it is installed).
// The ratios are printed after the runs.
#include <benchmark/benchmark.h>

// pcre2.h needs the code unit width defined before it is included. 8 maps the generic names such
// as pcre2_compile to the functions that work on bytes, which is what std::string holds.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "link_text/file_text.h"
#include "link_text/html.h"
#include "ratio_reporter.h"
#include "support/pdf_writer.h"

namespace {

namespace fs = std::filesystem;
namespace lt = orvalo::link_text;

// A news-like page of about `bytes` bytes: a head with scripts, then paragraphs with links,
// entities and inline markup inside an article, navigation and a footer.
std::string generated_page(std::size_t bytes) {
  std::string page =
      "<!doctype html><html><head><meta property=\"og:title\" content=\"Generated page\"><title>x</title>"
      "<script>var a = 1;</script><style>p { color: red; }</style></head><body><nav><a href=/>Home</a></nav>"
      "<article class=\"story\">";
  const std::string paragraph =
      "<p>The <b>council</b> met on Tuesday &amp; agreed the <a href=\"/budget\">budget</a> for next year&#8217;s "
      "works, with <i>three</i> new bridges.<br>Residents were invited to comment &mdash; online or in person.</p>\n"
      "<!-- ad slot --><div class=\"x\"><span>Related:</span> <a href=\"/more\">more stories</a></div>\n";
  while (page.size() + paragraph.size() + 64 < bytes) page += paragraph;
  // The closing markup is 52 bytes. The loop above stops while more than 64 bytes are still free,
  // so for both sizes used here the finished page stays just under `bytes`.
  page += "</article><footer>Footer text</footer></body></html>";
  return page;
}

// Both pages are built on the first call, whichever size is asked for, and live until exit, so
// callers may keep the reference. Any value other than 1 gives the 40 MiB page. The benchmarks
// call this before their loops, which keeps the building out of the measured time.
const std::string& page(std::size_t mib) {
  static const std::string one = generated_page(1u << 20);
  static const std::string forty = generated_page(40u << 20);
  return mib == 1 ? one : forty;
}

const auto kAddress = *orvalo::network::parse_url("https://news.example.org/2024/council-budget.html");

void BM_HtmlToText(benchmark::State& state) {
  const std::string& html = page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto text = lt::html_to_text(html, kAddress);
    if (!text) state.SkipWithError("html_to_text failed");
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

// Reference: one JIT-compiled global pass of "<[^>]+>" over the page, replacing each tag.
void BM_AnyTagPass(benchmark::State& state) {
  const std::string& html = page(static_cast<std::size_t>(state.range(0)));
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("<[^>]+>"), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  // pcre2_match picks up the JIT code by itself once this has succeeded, so the loop below needs
  // no separate call.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  for (auto _ : state) {
    std::string out;
    // A match is at least three bytes and becomes one space, so the output can't outgrow the page
    // and this one reservation is enough.
    out.reserve(html.size());
    PCRE2_SIZE at = 0;
    // The generated page is pure ASCII, so the UTF check can be left out; with it, each call would
    // validate the text again before matching. No match gives a negative result, which ends the
    // loop.
    while (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(html.data()), html.size(), at, PCRE2_NO_UTF_CHECK, data,
                       nullptr) > 0) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
      // Copies the text between the previous tag and this one, then a space for the tag. For
      // "<p>The <b>" the first match is 0 to 3 and adds only a space; the second is 7 to 10 and
      // adds "The " and a space. A match is never empty, so `at` moves forward each time.
      out.append(html, at, ov[0] - at).push_back(' ');
      at = ov[1];
    }
    out.append(html, at);
    benchmark::DoNotOptimize(out);
  }
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

// Written once, on the first call, and shared by both PDF benchmarks; main removes it. The process
// id in the name keeps runs going at the same time apart.
const fs::path& pdf_file() {
  static const fs::path path = [] {
    std::vector<std::vector<std::string>> pages;
    for (int p = 1; p <= 200; ++p) {
      std::vector<std::string> lines = {"ANNUAL REVIEW"};
      for (int l = 0; l < 40; ++l) {
        lines.push_back("Line " + std::to_string(l) + " of page " + std::to_string(p) +
                        " carries the text of a wrapped paragraph that goes on");
      }
      lines.push_back("Page " + std::to_string(p) + " of 200");
      pages.push_back(std::move(lines));
    }
    const fs::path file = fs::temp_directory_path() / ("orvalo-bench-" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(file, std::ios::binary) << orvalo::testing::text_pdf(pages);
    return file;
  }();
  return path;
}

void BM_ExtractFileText(benchmark::State& state) {
  for (auto _ : state) {
    auto text = lt::extract_file_text(pdf_file(), nullptr);
    if (!text) state.SkipWithError(text.error().c_str());
    benchmark::DoNotOptimize(text);
  }
}

void BM_Pdftotext(benchmark::State& state) {
  if (!fs::exists("/usr/bin/pdftotext")) {
    state.SkipWithError("pdftotext is not installed (poppler-utils)");
    return;
  }
  // Building the command here also makes sure the PDF exists before the loop starts. Each
  // iteration then launches a shell and a fresh pdftotext process, with the text discarded.
  const std::string command = "/usr/bin/pdftotext -q '" + pdf_file().string() + "' /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("pdftotext failed");
  }
}

BENCHMARK(BM_HtmlToText)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnyTagPass)->Arg(1)->Unit(benchmark::kMillisecond);
// A fixed iteration count becomes part of the benchmark's name, hence "/40/iterations:3" in main;
// change both together.
BENCHMARK(BM_HtmlToText)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AnyTagPass)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExtractFileText)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("html_to_text 1 MiB / any-tag JIT pass", "BM_HtmlToText/1", "BM_AnyTagPass/1");
  reporter.print_ratio("html_to_text 40 MiB / any-tag JIT pass", "BM_HtmlToText/40/iterations:3",
                       "BM_AnyTagPass/40/iterations:3");
  reporter.print_ratio("extract_file_text 200-page PDF / pdftotext", "BM_ExtractFileText", "BM_Pdftotext");
  // The error code overload keeps a failed removal from throwing.
  std::error_code ec;
  fs::remove(pdf_file(), ec);
  benchmark::Shutdown();
  return 0;
}
