// System-audio frames from a real PulseAudio daemon: speech played into a null sink comes back as
// 480-sample system frames from the sink's monitor.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_toolkit/audio/encoders.h"
#include "audio_toolkit/system_audio/system_audio.h"
#include "platform/audio_pulse.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::audio_toolkit {
namespace {

using namespace std::chrono_literals;

TEST(SystemAudioPulse, PlayedSpeechArrivesAsSystemFrames) {
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  pulse.load_module("module-null-sink sink_name=spk sink_properties=device.description=Speakers");
  pulse.pactl({"set-default-sink", "spk"});
  auto audio = platform::make_pulse_audio_system();

  auto [tx, rx] = core::make_channel<audio::MeetingAudioFrame>();
  auto flags = std::make_shared<audio::CaptureFlags>();
  auto capture = system_audio::start_system_audio(*audio, tx, flags);
  ASSERT_TRUE(capture);
  tx.reset();

  // Play the first three seconds of the speech sample into the sink.
  auto speech = testing::read_audio(testing::jfk_wav_path());
  speech.samples.resize(3 * 16000);
  const auto clip_path = env.tmp_dir() / "clip.wav";
  testing::write_file(clip_path, wav_bytes_16k_mono(speech.samples));
  auto clip = testing::run_process({"/usr/bin/paplay", "--device=spk", clip_path.string()});
  ASSERT_EQ(clip.exit_code, 0) << clip.err;
  std::this_thread::sleep_for(300ms);
  capture->stop();

  std::size_t frames = 0;
  double energy = 0.0;
  for (;;) {
    auto r = rx.recv_for(200ms);
    if (r.status != core::RecvStatus::Value) break;
    ASSERT_TRUE(r.value->is_system);
    ASSERT_EQ(r.value->samples.size(), 480u);
    ++frames;
    for (float s : r.value->samples) energy += static_cast<double>(s) * s;
  }
  EXPECT_GE(frames, 80u);  // at least 2.4 s of 30 ms frames
  EXPECT_GT(energy, 1.0) << "the speech did not reach the monitor";
}

}  // namespace
}  // namespace orvalo::audio_toolkit
