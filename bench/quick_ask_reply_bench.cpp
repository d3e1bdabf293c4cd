// Time to first audio of a typed Quick Ask reply: from quick_ask_reply's start of the turn to the
// moment the output stream pulls its first frame of the answer's speech, with the Quick Ask proxy
// a fake that answers after P ms and the synthesiser a fake that answers after L ms, against the
// reference of the two fakes called one after the other (P + L, nothing else). Printed after the
// runs: reply to first audio / (P + L); near 1 means the turn itself (the command's task, the
// panel messages, the cloud turn's request and its decoding, the speech chunking, the voice's
// preparation, the decoding of the chunk and the playback start) adds little.
//
// The turn is the real one on the headless shell (tests/quick_ask/turn_rig.h: the overlay's
// windows, the conversation states, a real history database); the cloud assistant is the real
// cloud turn with its request sent to the fake proxy; playback is the real speech playback on an
// in-process audio system whose output stream is pulled in real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/audio_fake.h"
#include "quick_ask/cloud_turn.h"
#include "quick_ask/reply.h"
#include "quick_ask/turn_rig.h"
#include "support/recording_fixtures.h"
#include "tts/playback.h"

#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

using namespace orvalo;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kAnswer = "It is sunny and warm today, with a light wind from the west. Should I check tomorrow too?";

std::vector<std::uint8_t> tone_wav(const fs::path& dir) {
  const auto path = dir / "tone.wav";
  constexpr std::uint32_t rate = 24000;
  orvalo::testing::write_pcm_wav(path, rate, 1, rate / 2, [&](std::uint64_t f, unsigned) {
    return 0.3f * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(f) / rate);
  });
  const std::string bytes = orvalo::testing::read_file(path);
  return {bytes.begin(), bytes.end()};
}

// The fake proxy: after `p` ms, the answer.
std::expected<core::http::Response, cloud_auth::CloudError> fake_proxy(std::chrono::milliseconds p) {
  std::this_thread::sleep_for(p);
  core::http::Response response;
  response.status = 200;
  response.body = nlohmann::json{{"type", "answer"}, {"answer", kAnswer}}.dump();
  return response;
}

// The fake synthesiser: after `l` ms, the chunk's audio.
tts::SpeechAudio fake_synthesis(std::chrono::milliseconds l, const std::vector<std::uint8_t>& wav) {
  std::this_thread::sleep_for(l);
  tts::SpeechAudio audio;
  audio.audio = wav;
  return audio;
}

void BM_ReplyToFirstAudio(benchmark::State& state) {
  const std::chrono::milliseconds p(state.range(0)), l(state.range(1));
  quick_ask::testing::TurnRig rig;
  rig.change_settings([](settings::AppSettings& s) { s.tts_provider = settings::TtsProvider::Speechify; });
  const auto wav = tone_wav(rig.env.root());
  // The real cloud turn, its request answered by the fake proxy.
  quick_ask::turn_steps().cloud_assistant = quick_ask::default_turn_steps().cloud_assistant;
  core::ScopedReplacement<quick_ask::CloudTurnSeams> proxy(quick_ask::cloud_turn_seams(), [&] {
    quick_ask::CloudTurnSeams seams;
    seams.send = [p](const cloud_auth::RequestBuilder&) { return fake_proxy(p); };
    return seams;
  }());

  // Each iteration plays on an audio system of its own, so that its first pull is the one waited for.
  std::shared_ptr<platform::FakeAudioSystem> audio;
  auto& voice = quick_ask::voice_seams();
  voice.synthesize = [&](const std::string&, const std::string&, bool) -> std::expected<tts::SpeechAudio, std::string> {
    return fake_synthesis(l, wav);
  };
  voice.play = [&](std::vector<std::uint8_t> bytes, const std::optional<std::string>& device,
                   const tts::SpeechTurn& turn) -> std::expected<void, std::string> {
    tts::PlaybackDeps deps;
    deps.audio = audio;
    deps.controls = tts::PlaybackControls::fresh();
    deps.controls.stop = rig.stop;
    deps.level_meter = false;
    return tts::play_tts_audio(deps, std::move(bytes), device, &turn);
  };
  // The command's task and the voice's tasks (chunk syntheses, the player) run on threads of
  // their own, joined after each iteration; the overlay's fade-outs do not wait.
  std::vector<std::thread> tasks;
  std::mutex tasks_mutex;
  const auto spawn = [&](std::function<void()> task) {
    std::lock_guard lock(tasks_mutex);
    tasks.emplace_back(std::move(task));
  };
  quick_ask::quick_ask_task_spawner() = spawn;
  voice.spawn = spawn;
  rig.overlay_sleeper.interrupt();
  const auto join_tasks = [&] {
    for (;;) {
      std::vector<std::thread> all;
      {
        std::lock_guard lock(tasks_mutex);
        all.swap(tasks);
      }
      if (all.empty()) return;
      for (auto& t : all) t.join();
    }
  };

  for (auto _ : state) {
    audio = std::make_shared<platform::FakeAudioSystem>();
    audio->add_device(platform::FakeAudioSystem::output("spk", "Speakers", {platform::SampleFormat::F32, 2, 48000}));
    audio->set_default_output("spk");
    audio->set_output_clock(platform::FakeAudioSystem::OutputClock::RealTime);

    const auto start = Clock::now();
    if (!quick_ask::start_quick_ask_reply(*rig.app, "what's the weather?")) state.SkipWithError("the reply was refused");
    const bool heard = audio->wait_for_output_bytes("spk", 1, std::chrono::seconds(10));
    const auto first_audio = Clock::now();
    if (!heard) state.SkipWithError("no audio was pulled");
    // The user's stop ends the speech; the turn ends before the next one starts.
    rig.stop_speech();
    join_tasks();
    rig.join_threads();
    rig.stop->value = false;
    state.SetIterationTime(std::chrono::duration<double>(first_audio - start).count());
  }
  quick_ask::quick_ask_task_spawner() = nullptr;
}
BENCHMARK(BM_ReplyToFirstAudio)->Args({50, 30})->Args({20, 10})->UseManualTime()->Iterations(20);

// The two fakes alone, one after the other.
void BM_FakesAlone(benchmark::State& state) {
  const std::chrono::milliseconds p(state.range(0)), l(state.range(1));
  const std::vector<std::uint8_t> wav(64, 0);
  for (auto _ : state) {
    auto response = fake_proxy(p);
    benchmark::DoNotOptimize(response->body.size());
    auto speech = fake_synthesis(l, wav);
    benchmark::DoNotOptimize(speech.audio.size());
  }
}
BENCHMARK(BM_FakesAlone)->Args({50, 30})->Args({20, 10})->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  const auto silence = silence_logs();
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("reply to first audio / P + L (P 50 ms, L 30 ms)", "BM_ReplyToFirstAudio/50/30/iterations:20/manual_time",
                       "BM_FakesAlone/50/30/iterations:20");
  reporter.print_ratio("reply to first audio / P + L (P 20 ms, L 10 ms)", "BM_ReplyToFirstAudio/20/10/iterations:20/manual_time",
                       "BM_FakesAlone/20/10/iterations:20");
  benchmark::Shutdown();
  return 0;
}
