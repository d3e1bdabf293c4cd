// get_settings (two store files, sealed credentials, the full record rebuilt every call) against
// the floor of that work: reading the same two files and parsing them with nlohmann::json.
// 10,000 iterations each; the ratio is printed after the runs.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "accounts/active_account.h"
#include "platform/credential_store_fake.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"

#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
using namespace orvalo;

// The application's folder inside the temporary root. prepare sets it, the file benchmark builds
// its paths from it, and main removes its parent.
fs::path g_data;

// Points the store at a fresh folder before the first settings call, then fills and saves a record
// so that both benchmarks work on the same files.
void prepare() {
  char tmpl[] = "/tmp/orvalo-settings-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  g_data = root / "com.tesk.orvalo";
  settings_secrets::set_credential_store(std::make_shared<platform::FakeCredentialStore>());
  accounts::set_active_account(accounts::ActiveAccountContext{"bench", false});
  settings::AppSettings s = settings::get_settings();
  // 200 words and 50 dictionary entries give the record some bulk, so that parsing is a real part
  // of the cost.
  for (int i = 0; i < 200; ++i) s.custom_words.push_back("word" + std::to_string(i));
  for (int i = 0; i < 50; ++i)
    s.dictionary.push_back(settings::DictionaryEntry{"teh" + std::to_string(i), "the" + std::to_string(i), false});
  // Placeholder values fill the secret fields, so get_settings has credentials to deal with on
  // each call.
  s.gmail_access_token = "gmail-access-token-value";
  s.gmail_refresh_token = "gmail-refresh-token-value";
  s.post_process_api_keys["orvalo"] = "sk-bench";
  if (auto saved = settings::save_settings_store(s); !saved) std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
  (void)settings::get_settings();  // migrations and sweep done before timing
}

// Reads the whole file unchanged. A file that can't be opened gives an empty string, on which
// json::parse throws. Calling str on the moved stream lets the text be taken out without a copy.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

void BM_GetSettings(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(settings::get_settings());
}
BENCHMARK(BM_GetSettings)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_ReadAndParseFiles(benchmark::State& state) {
  // The account folder is named after the id set in prepare, "bench", and the two must stay equal.
  // Building the paths here keeps that work out of the loop.
  const fs::path shared = g_data / "settings_store.json", account = g_data / "accounts/bench/settings_store.json";
  for (auto _ : state) {
    // Both files are read again in each iteration, as the reference for a get_settings that keeps
    // nothing between calls.
    benchmark::DoNotOptimize(nlohmann::json::parse(slurp(shared)));
    benchmark::DoNotOptimize(nlohmann::json::parse(slurp(account)));
  }
}
BENCHMARK(BM_ReadAndParseFiles)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  prepare();
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("get_settings / read + nlohmann parse", "BM_GetSettings", "BM_ReadAndParseFiles");
  benchmark::Shutdown();
  std::error_code ec;
  // g_data is one level below the folder made by mkdtemp, so the parent is removed to leave
  // nothing behind.
  fs::remove_all(g_data.parent_path(), ec);
  return 0;
}
