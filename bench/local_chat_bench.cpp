// The local chat request: chat_completion's round trip to the fake llama-server (started for real
// through LocalLlmServer::start in a temporary resource folder) against a raw libcurl POST of the
// same body with the same key to the same server. The ratio (ours / raw) is printed after the runs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "local_llm/chat.h"
#include "local_llm/server.h"
#include "ratio_reporter.h"
#include "support/build_paths.h"

namespace {
namespace fs = std::filesystem;
using namespace orvalo::local_llm;

// Both benchmarks talk to this one server. main fills it before the first run and resets it after
// the last, so inside a benchmark it is never null.
std::unique_ptr<LocalLlmServer> g_server;

// Both sides take their request from here, so a change to the messages or limits reaches
// chat_completion and the raw POST alike and the ratio stays comparable.
ChatParams bench_params() {
  return {.messages = {ChatMessage::system("You clean up dictated text."),
                       ChatMessage::user("so um the meeting is moved to thursday at three")},
          .timeout = std::chrono::seconds(10),
          .temperature = 0.2f,
          .max_tokens = 256};
}

void BM_ChatCompletion(benchmark::State& state) {
  // The handle and the parameters are made before the loop, which leaves only the round trip
  // itself in the measured time.
  const auto handle = g_server->handle();
  const auto params = bench_params();
  for (auto _ : state) {
    auto reply = chat_completion(handle, params);
    if (!reply) {
      state.SkipWithError(reply.error().detailed().c_str());
      break;
    }
    benchmark::DoNotOptimize(reply->size());
  }
}
// Wall-clock time is what counts here: the answer is made in another process, and the CPU time of
// this thread would leave out the wait for it.
BENCHMARK(BM_ChatCompletion)->UseRealTime()->Unit(benchmark::kMicrosecond);

// libcurl hands over the answer in pieces of size * n bytes. Returning any other number than that
// makes it abort the transfer with a write error.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_RawCurlPost(benchmark::State& state) {
  const std::string body = chat_request_body(bench_params(), nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string(g_server->port()) + "/v1/chat/completions";
  // curl_slist_append copies the string, so the temporary header text may die at the end of this
  // statement.
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + g_server->api_key()).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  CURL* h = curl_easy_init();
  std::string answer;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only the pointer to the body, so `body` has to outlive every transfer on this
  // handle.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  for (auto _ : state) {
    // collect only appends. Without the clear, answers would pile up and the empty check below
    // would pass on the text of an earlier round.
    answer.clear();
    if (curl_easy_perform(h) != CURLE_OK || answer.empty()) {
      state.SkipWithError("raw POST failed");
      break;
    }
    benchmark::DoNotOptimize(answer.size());
  }
  curl_easy_cleanup(h);
  // The handle refers to this list without copying it, so the list is freed only once the handle
  // is gone.
  curl_slist_free_all(headers);
}
BENCHMARK(BM_RawCurlPost)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp writes the final name over the X characters, which is why this is a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/orvalo-chat-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const fs::path runtime = root / "resources" / "llama";
  fs::create_directories(runtime);
  fs::copy_file(ORVALO_BENCH_FAKE_LLAMA_SERVER, runtime / "llama-server");
  const fs::path model = root / "model.gguf";
  std::FILE* f = std::fopen(model.c_str(), "w");
  std::fputs("stand-in", f);
  std::fclose(f);
  ::unsetenv("ORVALO_FAKE_LLAMA_SCENARIO");  // the fake's default: ready at once, echoing answers
  auto started = LocalLlmServer::start(runtime, model, std::nullopt);
  if (!started) {
    std::fprintf(stderr, "could not start the fake server: %s\n", started.error().detailed().c_str());
    return 1;
  }
  g_server = std::move(*started);

  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("chat_completion / raw libcurl POST", "BM_ChatCompletion", "BM_RawCurlPost");
  // Destroyed by hand while its folder still exists; left to static destruction, the server object
  // would outlive the files it was started from.
  g_server.reset();
  fs::remove_all(root);
  return 0;
}
