// The Quick Ask speech stream end to end below the application: the real synthesis routing asks
// a fake speech worker on 127.0.0.1 for two chunks (two test tones), and the real playback plays
// them on a private PulseAudio's null sink, where the monitor hears the first tone, then the second.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "cache_folder.h"
#include "monitor_capture.h"
#include "overlay/overlay.h"
#include "platform/audio_pulse.h"
#include "settings/default_bindings.h"
#include "speech_worker_fixture.h"
#include "support/pulse_daemon.h"
#include "support/recording_fixtures.h"
#include "support/sample_sources.h"
#include "support/temp_env.h"
#include "tts/playback.h"
#include "tts/quick_ask_speech.h"
#include "tts/synthesis.h"

namespace orvalo::tts::test {
namespace {

class CloudSettings final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override {
    settings::AppSettings s;
    s.transcription_mode = settings::TranscriptionMode::Cloud;
    s.read_aloud_transcription_mode = settings::TranscriptionMode::Cloud;
    return s;
  }
  void write_settings(settings::AppSettings) override {}
};

std::string tone_wav(double hz) {
  const std::uint32_t rate = 24000;
  const auto bytes = testing::float_wav(testing::sine(hz, rate, rate, 0.3f), 1, rate);  // one second
  return {bytes.begin(), bytes.end()};
}

class QuickAskSpeechOnPulse : public SpeechWorkerTest {};

TEST_F(QuickAskSpeechOnPulse, TwoChunksAreHeardInOrder) {
  testing::TempEnv env;
  (void)use_test_cache_folder();
  overlay::ONBOARDING_ACTIVE = false;
  testing::PulseDaemon pulse;
  pulse.load_module("module-null-sink sink_name=spk rate=48000 channels=2 sink_properties=device.description=Speakers");
  pulse.pactl({"set-default-sink", "spk"});
  auto audio = platform::make_pulse_audio_system();
  MonitorCapture monitor(*audio);
  ASSERT_TRUE(monitor.ok()) << monitor.error();

  const auto low = speech_json(tone_wav(440.0));
  const auto high = speech_json(tone_wav(880.0));
  script({[low, high](const httplib::Request& req, httplib::Response& res) {
    (req.body.find("first") != std::string::npos ? low : high)(req, res);
  }});

  CloudSettings settings;
  SynthesisDeps synthesis{.client = deps_, .settings = &settings};
  PlaybackDeps playback;
  playback.audio = audio;
  playback.controls = PlaybackControls::fresh();
  playback.level_meter = false;

  std::mutex mutex;
  std::vector<std::thread> threads;
  QuickAskSpeechDeps d;
  d.spawn = [&](std::function<void()> body) {
    std::lock_guard lock(mutex);
    threads.emplace_back(std::move(body));
  };
  d.chunk = [](std::string_view text, bool) {
    const auto bar = text.find('|');
    return std::vector<std::string>{std::string(text.substr(0, bar)), std::string(text.substr(bar + 1))};
  };
  d.synthesize = [&](const std::string& text, bool continuation, const core::CancelToken&) {
    return synthesize(text, "beatrice_32", continuation, synthesis);
  };
  d.play = [&](std::vector<std::uint8_t> bytes) { return play_tts_audio(playback, std::move(bytes), std::nullopt); };
  auto speech = std::make_shared<QuickAskSpeech>(std::move(d), false);
  start_quick_ask_player(speech);
  quick_ask_reply_in_panel(*speech, "The first chunk.|The second chunk.");
  const auto spoken = finish_quick_ask_speech(*speech);
  {
    std::lock_guard lock(mutex);
    for (auto& t : threads) t.join();
  }
  ASSERT_TRUE(spoken) << spoken.error();

  const auto heard = monitor.drain();
  const auto [first, last] = MonitorCapture::sound_span(heard);
  const std::uint32_t rate = monitor.rate();
  ASSERT_GT(last - first, rate * 3 / 2) << "less than both tones was heard";
  const std::size_t n = 4096;
  const auto bin = testing::bin_width(rate, n);
  EXPECT_NEAR(testing::peak_frequency(heard, first + rate / 4, n, rate), 440.0, bin);
  EXPECT_NEAR(testing::peak_frequency(heard, last - rate / 4 - n, n, rate), 880.0, bin);
}

}  // namespace
}  // namespace orvalo::tts::test
