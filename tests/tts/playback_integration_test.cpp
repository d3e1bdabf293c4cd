// Speech playback on a real sound server: a 24 kHz MP3 played at 150 % on a private PulseAudio's
// null sink is heard on the sink's monitor at its pitch and two thirds of its length, and the
// level meter sends "mic-level" about 60 times a second meanwhile.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "monitor_capture.h"
#include "platform/audio_pulse.h"
#include "support/pulse_daemon.h"
#include "support/recording_emitter.h"
#include "support/recording_fixtures.h"
#include "support/sample_sources.h"
#include "support/temp_env.h"
#include "tts/playback.h"

namespace orvalo::tts {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> tone_mp3(const std::filesystem::path& dir, std::uint32_t rate, double seconds) {
  const auto wav = dir / "tone.wav";
  const auto mp3 = dir / "tone.mp3";
  testing::write_pcm_wav(wav, rate, 1, static_cast<std::uint64_t>(rate * seconds),
                         [&](std::uint64_t f, unsigned) { return 0.3f * std::sin(2.0 * M_PI * 440.0 * f / rate); });
  std::string error;
  EXPECT_TRUE(testing::run_ffmpeg({"-i", wav.string(), "-c:a", "libmp3lame", "-b:a", "64k", mp3.string()}, &error))
      << error;
  std::ifstream in(mp3, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PlaybackOnPulse, AnMp3AtOneAndAHalfIsHeardAtItsPitchWithTheMeterSendingThroughout) {
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  pulse.load_module("module-null-sink sink_name=spk rate=48000 channels=2 sink_properties=device.description=Speakers");
  pulse.pactl({"set-default-sink", "spk"});
  auto audio = platform::make_pulse_audio_system();

  test::MonitorCapture monitor(*audio);
  ASSERT_TRUE(monitor.ok()) << monitor.error();
  const std::uint32_t capture_rate = monitor.rate();

  auto emitter = std::make_shared<testing::RecordingEmitter>();
  PlaybackDeps deps;
  deps.audio = audio;
  deps.emitter = emitter;
  deps.controls = PlaybackControls::fresh();
  deps.controls.rate->value = 150;
  const double seconds = 3.0;
  const auto started = std::chrono::steady_clock::now();
  auto played = play_tts_audio(deps, tone_mp3(env.root(), 24000, seconds), std::nullopt);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(played) << played.error();

  const auto heard = monitor.drain();
  const auto [first, last] = test::MonitorCapture::sound_span(heard);
  ASSERT_GT(last, first);
  EXPECT_NEAR(static_cast<double>(last - first) / capture_rate, seconds / 1.5, 0.15);
  const std::size_t n = 8192;
  ASSERT_GT(last - first, n + capture_rate / 4);
  EXPECT_NEAR(testing::peak_frequency(heard, first + capture_rate / 4, n, capture_rate), 440.0,
              testing::bin_width(capture_rate, n));

  // The meter: 16 levels per event, at most one per 16 ms, and events all through the playback
  // (how many arrive depends on how busy the machine is, so only a floor far below the ~60 a
  // second of playback is checked).
  const auto levels = emitter->named("mic-level");
  ASSERT_FALSE(levels.empty());
  for (const auto& e : levels) ASSERT_EQ(e.payload.size(), 16u);
  const double per_second = static_cast<double>(levels.size()) / wall;
  EXPECT_LE(per_second, 1000.0 / 16.0 + 1.0);
  EXPECT_GE(levels.size(), 10u) << levels.size() << " in " << wall << " s";
  EXPECT_EQ(emitter->count("tts-audio-started"), 1u);
}

}  // namespace
}  // namespace orvalo::tts
