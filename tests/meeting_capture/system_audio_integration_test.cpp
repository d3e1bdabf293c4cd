// System-audio frames from a real PulseAudio daemon: speech played into a null sink comes back as
// 480-sample system frames from the sink's monitor, and a tone played two seconds into the capture
// lands two seconds into the channel (a null sink's monitor delivers nothing at first).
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

// A private daemon whose default output is the null sink "spk", and the channel of a capture.
class SystemAudioPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    pulse.load_module("module-null-sink sink_name=spk sink_properties=device.description=Speakers");
    pulse.pactl({"set-default-sink", "spk"});
    audio = platform::make_pulse_audio_system();
  }
  // Starts the capture on the channel; the test keeps only the receiving end.
  std::unique_ptr<system_audio::SystemAudioCapture> start() {
    auto capture = system_audio::start_system_audio(*audio, tx, flags);
    tx.reset();
    return capture;
  }

  testing::TempEnv env;
  testing::PulseDaemon pulse;
  std::shared_ptr<platform::AudioSystem> audio;
  std::pair<core::Sender<audio::MeetingAudioFrame>, core::Receiver<audio::MeetingAudioFrame>> channel =
      core::make_channel<audio::MeetingAudioFrame>();
  core::Sender<audio::MeetingAudioFrame>& tx = channel.first;
  core::Receiver<audio::MeetingAudioFrame>& rx = channel.second;
  std::shared_ptr<audio::CaptureFlags> flags = std::make_shared<audio::CaptureFlags>();
};

TEST_F(SystemAudioPulse, PlayedSpeechArrivesAsSystemFrames) {
  auto capture = start();
  ASSERT_TRUE(capture);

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

TEST_F(SystemAudioPulse, WhatPlaysLandsOnTheChannelWhereItPlayedOnTheClock) {
  const auto before_start = std::chrono::steady_clock::now();
  auto capture = start();
  const auto after_start = std::chrono::steady_clock::now();
  ASSERT_TRUE(capture);

  // Half a second of a loud tone, played once two seconds have passed.
  std::vector<float> tone(8000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 16000));
  const auto clip_path = env.tmp_dir() / "tone.wav";
  testing::write_file(clip_path, wav_bytes_16k_mono(tone));
  while (std::chrono::steady_clock::now() - after_start < 2s) std::this_thread::sleep_for(10ms);
  const auto play_at = std::chrono::steady_clock::now();
  auto clip = testing::run_process({"/usr/bin/paplay", "--device=spk", clip_path.string()});
  const auto played_until = std::chrono::steady_clock::now();
  ASSERT_EQ(clip.exit_code, 0) << clip.err;
  capture->stop();

  std::vector<float> samples;
  for (;;) {
    auto r = rx.recv_for(200ms);
    if (r.status != core::RecvStatus::Value) break;
    samples.insert(samples.end(), r.value->samples.begin(), r.value->samples.end());
  }
  std::size_t first = 0;
  while (first < samples.size() && std::fabs(samples[first]) < 0.05f) ++first;
  ASSERT_LT(first, samples.size()) << "the tone did not reach the monitor";
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const auto onset_ms = static_cast<std::int64_t>(first / 16);
  // Where the tone started on the clock, from the capture's start (somewhere in the start call);
  // the channel may place it early by the lag it tolerates and late by the sound server's latency.
  EXPECT_GE(onset_ms, ms(play_at - after_start) - ms(system_audio::kMaxCaptureLag) - 50);
  EXPECT_LE(onset_ms, ms(played_until - before_start));
  // The channel lasts as long as the capture ran.
  EXPECT_GE(static_cast<std::int64_t>(samples.size() / 16), ms(played_until - after_start) - 200);
}

}  // namespace
}  // namespace orvalo::audio_toolkit
