// Peak memory of reading a file handed over as a history export that is not one: a 2 GB file of
// zeros (over the size bound: refused by its size before a byte is read), a 100 MB one (under the
// bound: refused by its first block), and, as the reference of what reading costs, a 100 MB text
// file read whole. The files are sparse or written once in the temporary folder. Printed, not
// asserted: each read's answer and the peak resident-set growth it caused (goal for the files of
// zeros: at most 64 MB, and the answer a code the page words: "file_too_large", "not_text").
//
//   build/bench/history_import_file_bench
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "process_memory.h"
#include "link_text/file_text.h"
#include "support/temp_env.h"

namespace {

using Clock = std::chrono::steady_clock;

using orvalo::bench::reset_peak;
using orvalo::bench::status_kib;

void measure(const char* what, const std::filesystem::path& path) {
  reset_peak();
  const double before = static_cast<double>(status_kib("VmRSS")) / 1024.0;
  const auto start = Clock::now();
  auto answer = orvalo::link_text::extract_file_text(path, nullptr);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const double peak = static_cast<double>(status_kib("VmHWM")) / 1024.0;
  const std::string said = answer ? "text of " + std::to_string(answer->size()) + " bytes" : answer.error();
  std::printf("  %-34s %-24s %8.1f ms   peak %7.1f MB above idle\n", what, said.c_str(), ms, peak - before);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  orvalo::testing::TempEnv env;
  const fs::path folder = env.root() / "imports";
  fs::create_directories(folder);
  const fs::path huge = folder / "zeros-2GB.txt";
  std::ofstream(huge).close();
  fs::resize_file(huge, 2ull << 30);
  const fs::path medium = folder / "zeros-100MB.txt";
  std::ofstream(medium).close();
  fs::resize_file(medium, 100ull << 20);
  const fs::path text = folder / "text-100MB.txt";
  {
    std::ofstream out(text);
    const std::string line = "a line of an export that is only text, read whole as the reference\n";
    for (std::uint64_t n = 0; n < (100ull << 20); n += line.size()) out << line;
  }
  std::printf("history import of files that are not exports (bound %llu MB)\n",
              static_cast<unsigned long long>(orvalo::link_text::kMaxFileTextBytes >> 20));
  measure("2 GB of zeros (goal <= 64 MB)", huge);
  measure("100 MB of zeros (goal <= 64 MB)", medium);
  measure("reference: 100 MB of text", text);
  return 0;
}
