// The on-device notes step of a meeting with a 144,000-byte transcript (twelve 12,000-byte chunks
// and the reconcile pass: thirteen chat requests) against the fake llama-server answering at
// once, measured against the same thirteen request bodies sent raw with libcurl to the same
// server. Ours includes reading and chunking the transcript, building each request, merging the
// replies and writing the row. The bodies for the reference are the ones the notes step sent in a
// first run, recorded by the fake; the timed runs use a server started without recording.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gemma/runtime.h"
#include "local_llm/pack.h"
#include "managers/history/database.h"
#include "managers/meeting/on_device_notes.h"
#include "ratio_reporter.h"
#include "silent_log.h"
#include "support/fake_llama.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
namespace meeting = orvalo::managers::meeting;
using nlohmann::json;

constexpr std::size_t kTranscriptBytes = 144'000;
constexpr std::size_t kLineBytes = 120;  // "[You] " + text + "\n"
// Every chunk's reply: two sections, two decisions (so the reconcile pass runs); the reconcile
// pass gets the same text, which names no number and so changes nothing.
constexpr const char* kReply = "## Notes\n- Talked about the launch\n## Key decisions\n- Ship in May\n- Ship in June\n"
                               "## Action items\n- Send the deck";

fs::path g_db;
std::vector<std::string> g_bodies;  // the thirteen request bodies as the notes step sent them

meeting::OnDeviceNotesContext notes_context() {
  return {.transcription = nullptr,
          .recap = meeting::RecapBridge{.available = [] { return 0; }, .process = {}, .release = {}}};
}

void BM_OnDeviceNotesStep(benchmark::State& state) {
  const auto context = notes_context();
  for (auto _ : state) {
    auto done = meeting::write_on_device_notes(context, g_db, "m");
    if (!done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_OnDeviceNotesStep)->UseRealTime()->Unit(benchmark::kMillisecond);

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_ThirteenRawChatRequests(benchmark::State& state) {
  orvalo::local_llm::ServerHandle handle;
  {
    auto slot = orvalo::gemma::RUNTIME.lock();
    if (!slot->has_value()) {
      state.SkipWithError("no model server loaded");
      return;
    }
    handle = orvalo::gemma::server_handle(**slot);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(handle.port) + "/v1/chat/completions";
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + handle.api_key).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");  // as the application's client: no 100-continue wait
  CURL* h = curl_easy_init();
  std::string answer;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  for (auto _ : state) {
    for (const auto& body : g_bodies) {
      answer.clear();
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      long status = 0;
      if (curl_easy_perform(h) != CURLE_OK || (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status), status != 200)) {
        state.SkipWithError("raw POST failed");
        break;
      }
      benchmark::DoNotOptimize(answer.size());
    }
  }
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
}
BENCHMARK(BM_ThirteenRawChatRequests)->UseRealTime()->Unit(benchmark::kMillisecond);

bool prepare(orvalo::testing::TempEnv& env, orvalo::testing::FakeLlamaRuntime& fake) {
  env.set("ORVALO_RESOURCE_DIR", fake.resource_dir().string());
  orvalo::gemma::RuntimeHooks hooks;
  hooks.memory_check = [] { return std::optional<std::string>(); };  // the gate is not what is measured
  orvalo::gemma::set_runtime_hooks(hooks);
  const auto pack = orvalo::local_llm::model_path();
  if (!pack) return false;
  fs::create_directories(pack->parent_path());
  std::ofstream(*pack) << "stand-in model";

  const fs::path folder = env.root() / "account";
  fs::create_directories(folder);
  if (!orvalo::managers::history::open_history_database(folder)) return false;
  g_db = orvalo::managers::history::database_path(folder);
  auto db = orvalo::managers::history::open_connection(g_db);
  if (!db || !db->execute("INSERT INTO meetings (id, title, started_at) VALUES ('m', 'Launch', 0)")) return false;
  const std::string text(kLineBytes - std::string_view("[You] \n").size(), 'w');
  for (std::size_t i = 0; i < kTranscriptBytes / kLineBytes; ++i)
    if (!db->execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('m', 'you', ?1, ?1, ?2)",
                     static_cast<std::int64_t>(i * 1000), text))
      return false;

  // One recorded run gives the reference's bodies; then a server that does not record.
  fake.set_scenario({{"answers", json::array({{{"content", kReply}}})}});
  if (auto done = meeting::write_on_device_notes(notes_context(), g_db, "m"); !done) {
    std::fprintf(stderr, "the notes step failed: %s\n", done.error().c_str());
    return false;
  }
  for (const auto& r : fake.requests()) g_bodies.push_back(r["body"].get<std::string>());
  if (g_bodies.size() != 13) {
    std::fprintf(stderr, "expected 13 chat requests, the notes step sent %zu\n", g_bodies.size());
    return false;
  }
  orvalo::gemma::unload();
  const fs::path scenario = env.root() / "quiet-scenario.json";
  std::ofstream(scenario) << json{{"answers", json::array({{{"content", kReply}}})}}.dump();
  env.set("ORVALO_FAKE_LLAMA_SCENARIO", scenario.string());
  return static_cast<bool>(orvalo::gemma::load());
}

}  // namespace

int main(int argc, char** argv) {
  const auto silence = silence_logs();
  int status = 0;
  {
    orvalo::testing::TempEnv env;
    orvalo::testing::FakeLlamaRuntime fake(env.root() / "app");
    if (!prepare(env, fake)) {
      std::fprintf(stderr, "could not prepare the notes benchmark\n");
      status = 1;
    } else {
      const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
      RatioReporter reporter;
      reporter.run_alternating(rounds);
      reporter.print_ratio("notes step (144,000 bytes) / 13 raw chat POSTs", "BM_OnDeviceNotesStep",
                           "BM_ThirteenRawChatRequests");
    }
    orvalo::gemma::unload();
    orvalo::gemma::set_runtime_hooks({});
  }
  return status;
}
