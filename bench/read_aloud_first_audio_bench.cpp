// Time to first audio of a cloud reading: from the entry of read_aloud_session to the moment the
// first chunk's audio reaches the player, with the real cloud client (signed in) against a speech
// worker on 127.0.0.1 that answers at once, against the reference of one bare HTTP round trip of
// the same request to the same worker, and of the same request through the cloud client alone.
// Printed after the runs: session / round trip (the goal: about 1.2 or less), client / round trip,
// and session / client (what the session itself adds: text preparation, the speech turn, a task
// hand-off). The speech cache is off here, so every chunk is fetched.
#include <benchmark/benchmark.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cloud_auth/cloud_auth.h"
#include "network/reachability.h"
#include "read_aloud/session.h"
#include "settings/default_bindings.h"
#include "settings_secrets/crypto.h"
#include "tts/synthesis.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

using namespace orvalo;
using Clock = std::chrono::steady_clock;

const std::string kText = "The quick brown fox jumps over the lazy dog. It keeps running for a while after that.";

class Settings final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override {
    auto s = settings::AppSettings::defaults();
    s.transcription_mode = settings::TranscriptionMode::Cloud;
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

struct Worker {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  Worker() {
    const std::string audio = "ID3 speech bytes of one short chunk";
    const std::string body = nlohmann::json{{"audio", settings_secrets::base64_encode(std::vector<std::uint8_t>(audio.begin(), audio.end()))},
                                            {"marks", nlohmann::json::array()}}
                                 .dump();
    server.Post("/speech", [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
    // The worker writes an answer's head and body apart; like any production server it sends
    // them without waiting for the client's acknowledgement of the head (no Nagle delay), which
    // a kept-alive connection would otherwise pay at every answer.
    server.set_tcp_nodelay(true);
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Worker() {
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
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
  for (auto _ : state) {
    const auto start = Clock::now();
    auto done = read_aloud::read_aloud_session(deps, kText);
    if (!done) state.SkipWithError(done.error().c_str());
    state.SetIterationTime(std::chrono::duration<double>(first_audio - start).count());
  }
}
BENCHMARK(BM_SessionToFirstAudio)->UseManualTime()->Repetitions(3)->Iterations(200);

// The same request through the cloud client alone (authenticated routine, request slots, JSON and
// base64 decoding), to tell the client's share from the session's.
void BM_CloudClientRoundTrip(benchmark::State& state) {
  tts::SpeechClientDeps client;
  client.auth = &cloud().auth;
  client.base_url = worker().url();
  for (auto _ : state) {
    auto speech = tts::cloud_speech("The quick brown fox jumps over the lazy dog.", "beatrice_32", false, client);
    if (!speech) state.SkipWithError(speech.error().c_str());
  }
}
BENCHMARK(BM_CloudClientRoundTrip)->Repetitions(3)->Iterations(200);

void BM_BareRoundTrip(benchmark::State& state) {
  httplib::Client client(worker().url());
  const std::string body = nlohmann::json{{"text", "The quick brown fox jumps over the lazy dog."}, {"voice", "beatrice_32"},
                                          {"continuation", false}}
                               .dump();
  for (auto _ : state) {
    auto res = client.Post("/speech", {{"Authorization", "Bearer x"}}, body, "application/json");
    if (!res || res->status != 200) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(res->body.size());
  }
}
BENCHMARK(BM_BareRoundTrip)->Repetitions(3)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  const auto silence = silence_logs();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* label, const char* ours, const char* reference, const char* goal) {
    const auto a = reporter.seconds(ours), b = reporter.seconds(reference);
    if (a && b && *b > 0) std::printf("ratio %-45s %.2f (goal %s)\n", label, *a / *b, goal);
  };
  ratio("cloud reading to first audio / HTTP round trip", "BM_SessionToFirstAudio", "BM_BareRoundTrip", "<= 1.2");
  ratio("cloud client request / HTTP round trip", "BM_CloudClientRoundTrip", "BM_BareRoundTrip", "<= 1.2");
  ratio("cloud reading to first audio / client request", "BM_SessionToFirstAudio", "BM_CloudClientRoundTrip", "about 1");
  benchmark::Shutdown();
  return 0;
}
