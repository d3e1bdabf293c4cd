// The speech chain on a real sound server: a private PulseAudio with a null sink, recorded from
// the sink's monitor.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "audio_toolkit/audio/time_stretch.h"
#include "logging/log.h"
#include "platform/audio_decoder.h"
#include "platform/audio_pulse.h"
#include "monitor_capture.h"
#include "support/pulse_daemon.h"
#include "support/sample_sources.h"
#include "support/temp_env.h"
#include "tts/speech_limiter.h"
#include "tts/speech_output.h"

namespace orvalo::tts {
namespace {

using namespace std::chrono_literals;

// The condition is tested once more after the deadline, so a change during the last 10 ms sleep
// still counts.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class SpeechOnPulse : public ::testing::Test {
 protected:
  // The null sink is made the default before the audio system is created, since the tone test
  // opens the default device and expects its sound there.
  void SetUp() override {
    pulse_ = std::make_unique<testing::PulseDaemon>();
    pulse_->load_module(
        "module-null-sink sink_name=spk rate=48000 channels=2 sink_properties=device.description=Speakers");
    pulse_->pactl({"set-default-sink", "spk"});
    audio_ = platform::make_pulse_audio_system();
  }
  // The client goes before its server, so that it never closes against a daemon that has already
  // gone.
  void TearDown() override {
    audio_.reset();
    pulse_.reset();
  }

  // Declared first and so destroyed last: the environment outlives the daemon and the audio
  // system.
  testing::TempEnv env_;
  std::unique_ptr<testing::PulseDaemon> pulse_;
  std::shared_ptr<platform::AudioSystem> audio_;
};

TEST_F(SpeechOnPulse, AToneThroughDecoderStretchLimiterAndSinkKeepsItsPitchAtTwoThirdsTheLength) {
  logging::LogCapture log;
  // The capture starts before the stream opens, so the beginning of the tone is recorded and its
  // length can be measured.
  test::MonitorCapture monitor(*audio_);
  ASSERT_TRUE(monitor.ok()) << monitor.error();
  const std::uint32_t capture_rate = monitor.rate();

  auto output = open_output_stream(*audio_, std::nullopt);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->device_label, "Default");
  EXPECT_TRUE(log.contains("read_aloud: output stream Default, buffer Fixed(4096)"));

  const std::uint32_t rate = 24000;
  const double seconds = 3.0;
  auto decoder = platform::AudioDecoder::open(
      testing::float_wav(testing::sine(440.0, rate, static_cast<std::size_t>(rate * seconds), 0.25f), 1, rate));
  ASSERT_TRUE(decoder) << decoder.error();
  // The speed is a percentage: at 150 the 3 s of speech last 3 / 1.5 = 2 s.
  auto speed = std::make_shared<std::atomic<std::uint32_t>>(150);
  auto position = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto stretch = std::make_unique<audio_toolkit::audio::TimeStretch>(std::move(*decoder), speed, position);
  auto limiter = std::make_unique<SpeechLimiter>(std::move(stretch), 9.5f, 1, rate);
  SpeechSink sink(output->mixer);
  sink.append(std::move(limiter));
  ASSERT_TRUE(wait_until([&] { return sink.empty(); }, 20s)) << "played to its end";
  // The position counts milliseconds of the source, not of the playback, hence 3000 after about 2
  // s of sound.
  EXPECT_EQ(position->load(), 3000u);
  // Let the device buffer and the server's latency drain into the monitor.
  const auto heard = monitor.drain();
  const auto [first, last] = test::MonitorCapture::sound_span(heard);
  ASSERT_GT(last, first);
  const double heard_seconds = static_cast<double>(last - first) / capture_rate;
  EXPECT_NEAR(heard_seconds, seconds / 1.5, 0.1);
  double energy = 0.0;
  for (std::size_t i = first; i < last; ++i) energy += static_cast<double>(heard[i]) * heard[i];
  // The peak of 0.25 × 2.985 = 0.746 stays under the limiter's ceiling of 0.891. Without the gain
  // the tone would have 0.177 RMS, which the bound of 0.2 rejects.
  EXPECT_GT(std::sqrt(energy / (last - first)), 0.2) << "0.25 raised by 9.5 dB is about 0.53 RMS";
  const std::size_t n = 8192;
  ASSERT_GT(last - first, n + capture_rate / 4);
  // A quarter of a second is skipped to keep the onset out of the analysed window; the tolerance
  // is one frequency bin of that window.
  EXPECT_NEAR(testing::peak_frequency(heard, first + capture_rate / 4, n, capture_rate), 440.0,
              testing::bin_width(capture_rate, n));
}

TEST_F(SpeechOnPulse, ALostSinkIsOnlyLogged) {
  const int module = pulse_->load_module("module-null-sink sink_name=usb sink_properties=device.description=Headset");
  logging::LogCapture log;
  auto output = open_output_stream(*audio_, std::string("Headset"));
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->device_label, "Headset");
  pulse_->pactl({"unload-module", std::to_string(module)});
  // The loss is reported some time after the module goes, so the log is polled. The text ends at
  // the colon because the reason itself is not compared.
  EXPECT_TRUE(wait_until([&] { return log.contains("read_aloud: output stream error on Headset: "); }, 10s));
}

}  // namespace
}  // namespace orvalo::tts
