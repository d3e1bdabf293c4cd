// Time to first audio of a cloud reading: from the entry of read_aloud_session to the moment the
// first chunk's audio reaches the player, with the real cloud client (signed in) against a speech
// worker on 127.0.0.1 that answers at once, against the reference of one bare HTTP round trip of
// the same request to the same worker, and of the same request through the cloud client alone.
// Printed after the runs: session / round trip (the goal: about 1.2 or less), client / round trip
// (the same goal), session / client (what the session itself adds: text preparation, the speech
// turn, the fetch's hand-off to the pool and the wake-up when its answer is in, the next chunk's
// fetch started before playback; the goal 1.5 or less), and client / one exchange on a kept-alive
// connection (the client's own work: its handle, JSON and base64). The speech cache is off here,
// so every chunk is fetched.
//
// The sides take turns round by round (all four once, then again; the fastest round of each
// counts), so a busy moment on the machine falls on every side alike.
//
// Both sides start each run with nothing of theirs in flight: a reading fetches its second chunk
// ahead while the first plays and leaves that fetch running when it is stopped, so each reading
// here waits, outside its timed part, until that fetch has ended; otherwise the next reading's
// first request would share the worker and the cores with it, and the client's never does.
#include <benchmark/benchmark.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>

#include "cloud_auth/cloud_auth.h"
#include "network/reachability.h"
#include "read_aloud/session.h"
#include "runtime/runtime.h"
#include "settings/default_bindings.h"
#include "settings_secrets/crypto.h"
#include "tts/synthesis.h"

#include "ratio_reporter.h"
#include "support/scripted_http_server.h"
#include "silent_log.h"

namespace {

using namespace orvalo;
using Clock = std::chrono::steady_clock;

const std::string kText = "The quick brown fox jumps over the lazy dog. It keeps running for a while after that.";
// The reading's first chunk: what the client and bare sides ask for, so that every side sends the
// same request (checked before the reading's runs).
const std::string kFirstChunk = "The quick brown fox jumps over the lazy dog.";
const std::string kVoice = "beatrice_32";

class Settings final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override {
    auto s = settings::AppSettings::defaults();
    s.transcription_mode = settings::TranscriptionMode::Cloud;
    s.tts_voice = kVoice;
    return s;
  }
  void write_settings(settings::AppSettings) override {}
};

std::string token() {
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() + 3600;
  const std::string claims = nlohmann::json{{"sub", "bench"}, {"exp", exp}}.dump();
  std::string payload = settings_secrets::base64_encode(std::vector<std::uint8_t>(claims.begin(), claims.end()));
  for (auto& c : payload) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!payload.empty() && payload.back() == '=') payload.pop_back();
  return "eyJhbGciOiJIUzI1NiJ9." + payload + ".c2ln";
}

// The speech worker. It keeps every connection alive and answers a request as soon as it is read,
// head and body in one write, as a production server does; a server that polls its idle
// connections on a timer, or holds the body of an answer back until the head is acknowledged
// (Nagle), would add its own wait to every request that rides on a kept-alive connection.
struct Worker {
  testing::ScriptedHttpServer server;
  Worker() : server([](const testing::ScriptedRequest&, std::size_t) { return testing::ScriptedReply::answer(200, body()); }) {}
  static std::string body() {
    const std::string audio = "ID3 speech bytes of one short chunk";
    return nlohmann::json{{"audio", settings_secrets::base64_encode(std::vector<std::uint8_t>(audio.begin(), audio.end()))},
                          {"marks", nlohmann::json::array()}}
        .dump();
  }
  std::string url() const { return server.url(); }
};

Worker& worker() {
  static Worker w;
  return w;
}

struct Cloud {
  network::Reachability reach;
  core::RealSleeper sleeper;
  cloud_auth::CloudAuth auth{{.client = nullptr, .reachability = &reach, .clock = &core::Clock::system(), .sleeper = &sleeper}};
  Cloud() { auth.sessions().set(cloud_auth::AuthSession{token(), "bench-device"}); }
};

Cloud& cloud() {
  static Cloud c;
  return c;
}

// The session's tasks not yet ended (the fetches, the prefetch it leaves behind, a playback),
// counted from the moment each is handed to the pool.
class TasksInFlight {
 public:
  void started() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void ended() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  // True once none runs, false when one still does after `limit`.
  bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int count_ = 0;
};

void BM_SessionToFirstAudio(benchmark::State& state) {
  Settings settings;
  auto controls = tts::PlaybackControls::fresh();
  read_aloud::SessionDeps deps;
  deps.settings = &settings;
  deps.controls = controls;
  deps.needs_sign_in = [] { return false; };
  deps.frontmost = [] { return frontmost_app::FrontmostApp{}; };
  deps.hold_media = [] {};
  deps.release_media = [] {};
  // The session's fetch and playback tasks run on the blocking pool, as in the application.
  static runtime::Runtime pool;
  static TasksInFlight tasks;
  deps.spawn = [](std::function<void()> body) {
    tasks.started();
    pool.spawn_blocking([body = std::move(body)] {
      struct Ended {
        ~Ended() { tasks.ended(); }
      } ended;
      body();
    });
  };
  tts::SpeechClientDeps client;
  client.auth = &cloud().auth;
  client.base_url = worker().url();
  deps.synthesize = [client](const std::string& chunk, const std::string& voice, bool continuation,
                             const core::CancelToken& cancel) {
    auto c = client;
    c.cancel = cancel;
    return tts::cloud_speech(chunk, voice, continuation, c);
  };
  Clock::time_point first_audio;
  deps.play = [&](std::vector<std::uint8_t>, const std::optional<std::string>&,
                  const tts::SpeechTurn&) -> std::expected<void, std::string> {
    first_audio = Clock::now();
    controls.stop->value = true;  // one chunk is enough
    return {};
  };
  const auto chunks = read_aloud::prepare_reading(kText, /*quick_start=*/false).chunks;
  if (chunks.size() < 2 || chunks.front() != kFirstChunk) {
    state.SkipWithError("the reading's first chunk is not the request of the other sides");
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    auto done = read_aloud::read_aloud_session(deps, kText);
    if (!done) state.SkipWithError(done.error().c_str());
    if (!tasks.wait_idle(std::chrono::seconds(5))) state.SkipWithError("a task of the reading did not end");
    state.SetIterationTime(std::chrono::duration<double>(first_audio - start).count());
  }
}
BENCHMARK(BM_SessionToFirstAudio)->UseManualTime()->Iterations(200);

// The same request through the cloud client alone (authenticated routine, request slots, JSON and
// base64 decoding), to tell the client's share from the session's.
void BM_CloudClientRoundTrip(benchmark::State& state) {
  tts::SpeechClientDeps client;
  client.auth = &cloud().auth;
  client.base_url = worker().url();
  for (auto _ : state) {
    auto speech = tts::cloud_speech(kFirstChunk, kVoice, false, client);
    if (!speech) state.SkipWithError(speech.error().c_str());
  }
}
BENCHMARK(BM_CloudClientRoundTrip)->Iterations(200);

// One bare round trip of the same request: a new connection for each (the HTTP library's default),
// or, with `kept_alive`, one exchange on an open connection (the least any client can spend).
void bare_round_trips(benchmark::State& state, bool kept_alive) {
  httplib::Client client(worker().url());
  client.set_keep_alive(kept_alive);
  client.set_tcp_nodelay(true);  // head and body go out without waiting for an acknowledgement, as libcurl's do
  const std::string body = nlohmann::json{{"text", kFirstChunk}, {"voice", kVoice},
                                          {"continuation", false}}
                               .dump();
  for (auto _ : state) {
    auto res = client.Post("/speech", {{"Authorization", "Bearer x"}}, body, "application/json");
    if (!res || res->status != 200) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(res->body.size());
  }
}
void BM_BareRoundTrip(benchmark::State& state) { bare_round_trips(state, false); }
BENCHMARK(BM_BareRoundTrip)->Iterations(200);
void BM_BareKeptAliveExchange(benchmark::State& state) { bare_round_trips(state, true); }
BENCHMARK(BM_BareKeptAliveExchange)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  const auto silence = silence_logs();
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  auto ratio = [&](const char* label, const char* ours, const char* reference, const char* goal) {
    const auto a = reporter.seconds(ours), b = reporter.seconds(reference);
    if (a && b && *b > 0) std::printf("ratio %-45s %.2f (goal %s)\n", label, *a / *b, goal);
  };
  ratio("cloud reading to first audio / HTTP round trip", "BM_SessionToFirstAudio", "BM_BareRoundTrip", "<= 1.2");
  ratio("cloud client request / HTTP round trip", "BM_CloudClientRoundTrip", "BM_BareRoundTrip", "<= 1.2");
  ratio("cloud reading to first audio / client request", "BM_SessionToFirstAudio", "BM_CloudClientRoundTrip", "<= 1.5");
  // What the client's own work costs beside the least possible exchange (no goal: CPU, not waits).
  ratio("cloud client request / kept-alive exchange", "BM_CloudClientRoundTrip", "BM_BareKeptAliveExchange", "none");
  benchmark::Shutdown();
  return 0;
}
