// Meeting capture workers (microphone and system audio) on the in-process fake audio layer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio_toolkit/audio/meeting_recorder.h"
#include "audio_toolkit/system_audio/system_audio.h"
#include "core/channel.h"
#include "logging/log.h"
#include "platform/audio_fake.h"
#include "support/fake_clock.h"

namespace orvalo::audio_toolkit {
namespace {

using namespace std::chrono_literals;
using audio::CaptureFlags;
using audio::MeetingAudioFrame;
using audio::MeetingRecorder;
using platform::FakeAudioSystem;
using platform::SampleFormat;
using platform::StreamConfig;
using platform::StreamConfigRange;

// Collects frames until the channel has been quiet for a moment (or closed).
std::vector<MeetingAudioFrame> drain(core::Receiver<MeetingAudioFrame>& rx, std::chrono::milliseconds quiet = 1000ms) {
  std::vector<MeetingAudioFrame> out;
  for (;;) {
    auto r = rx.recv_for(quiet);
    // A timeout and a closed channel both end the collection, so the result does not say which it
    // was. The quiet time starts afresh after each frame.
    if (r.status != core::RecvStatus::Value) return out;
    out.push_back(std::move(*r.value));
  }
}

// Every frame until the channel closes (each sender gone), or nullopt when `limit` passes first.
std::optional<std::vector<MeetingAudioFrame>> drain_until_closed(core::Receiver<MeetingAudioFrame>& rx,
                                                                 std::chrono::milliseconds limit = 30000ms) {
  std::vector<MeetingAudioFrame> out;
  // The deadline is fixed once for the whole collection, so frames that keep arriving cannot
  // extend it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // On a timeout the frames gathered so far are discarded with the nullopt.
    if (left <= 0ms) return std::nullopt;
    auto r = rx.recv_for(left);
    if (r.status == core::RecvStatus::Closed) return out;
    if (r.status == core::RecvStatus::Value) out.push_back(std::move(*r.value));
  }
}

// The fallback becomes the device's default input configuration, the one expected when no listed
// range covers 16 kHz.
platform::AudioDeviceInfo mic_with(std::vector<StreamConfigRange> ranges, StreamConfig fallback) {
  platform::AudioDeviceInfo d;
  d.id = "mic";
  d.name = "Desk Mic";
  d.input_configs = std::move(ranges);
  d.default_input = fallback;
  return d;
}

TEST(MeetingMicrophone, ConfigurationChoice) {
  struct Case {
    std::vector<StreamConfigRange> ranges;
    StreamConfig fallback;
    StreamConfig expected;
  };
  // The first case prefers F32 to I16 although both ranges cover 16 kHz and F32 is stereo; the
  // second prefers I16 to I32. In the third the formats are equal and the stereo range listed
  // first is taken. In the fourth the range begins at 44100 Hz, so the device default is used at
  // its own rate.
  const Case cases[] = {
      {{{SampleFormat::I16, 1, 8000, 48000}, {SampleFormat::F32, 2, 16000, 16000}},
       {SampleFormat::I16, 1, 48000},
       {SampleFormat::F32, 2, 16000}},
      {{{SampleFormat::I32, 1, 16000, 16000}, {SampleFormat::I16, 1, 16000, 16000}},
       {SampleFormat::I32, 1, 48000},
       {SampleFormat::I16, 1, 16000}},
      {{{SampleFormat::I16, 2, 16000, 16000}, {SampleFormat::I16, 1, 16000, 16000}},
       {SampleFormat::I16, 1, 48000},
       {SampleFormat::I16, 2, 16000}},
      {{{SampleFormat::F32, 2, 44100, 48000}}, {SampleFormat::F32, 2, 48000}, {SampleFormat::F32, 2, 48000}},
  };
  for (const auto& c : cases) {
    FakeAudioSystem audio;
    audio.add_device(mic_with(c.ranges, c.fallback));
    auto chosen = audio::choose_meeting_config(audio, "mic");
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->format, c.expected.format);
    EXPECT_EQ(chosen->channels, c.expected.channels);
    EXPECT_EQ(chosen->sample_rate, c.expected.sample_rate);
  }
}

TEST(MeetingMicrophone, StartFailuresCarryTheirTexts) {
  auto [tx, rx] = core::make_channel<MeetingAudioFrame>();
  auto flags = std::make_shared<CaptureFlags>();
  {
    FakeAudioSystem audio;  // no device at all
    // With no device named, the default input is asked for, and there is none.
    auto r = MeetingRecorder::start({&audio, std::nullopt, tx, flags});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to start microphone capture: No input device found");
  }
  {
    FakeAudioSystem audio;
    // I24 is offered at the wanted rate and is also the default, so no supported format is left to
    // choose.
    audio.add_device(mic_with({{SampleFormat::I24, 1, 16000, 16000}}, {SampleFormat::I24, 1, 16000}));
    auto r = MeetingRecorder::start({&audio, std::string("mic"), tx, flags});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to start microphone capture: Failed to build input stream: Unsupported sample format: I24");
  }
  {
    FakeAudioSystem audio;
    // Without any ranges the default configuration is taken, so the unsupported format comes in by
    // the fallback.
    audio.add_device(mic_with({}, {SampleFormat::F64, 1, 48000}));
    auto r = MeetingRecorder::start({&audio, std::string("mic"), tx, flags});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to start microphone capture: Failed to build input stream: Unsupported sample format: F64");
  }
  {
    FakeAudioSystem audio;
    audio.add_device(FakeAudioSystem::input("mic", "Mic", {SampleFormat::F32, 1, 16000}));
    // The stream can be built here and fails when started, which gives a different inner text
    // after the same prefix.
    audio.fail_play("device busy");
    auto r = MeetingRecorder::start({&audio, std::string("mic"), tx, flags});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to start microphone capture: Failed to start input stream: device busy");
  }
}

TEST(MeetingMicrophone, FramesPauseAndTheLastPartialFrame) {
  FakeAudioSystem audio;
  audio.add_device(FakeAudioSystem::input("mic", "Mic", {SampleFormat::F32, 1, 16000}));
  audio.set_default_input("mic");
  auto [tx, rx] = core::make_channel<MeetingAudioFrame>();
  auto flags = std::make_shared<CaptureFlags>();
  logging::LogCapture logs;
  auto mic = MeetingRecorder::start({&audio, std::nullopt, tx, flags});
  ASSERT_TRUE(mic) << mic.error();
  // Drops the test's own sender, so the channel can close once the recorder has finished; the last
  // check depends on it.
  tx.reset();
  EXPECT_TRUE(logs.contains("MeetingRecorder: Mic at 16000 Hz, 1 ch, F32"));

  // 960 samples are two full frames of 480, that is 30 ms each at 16 kHz, with nothing left over.
  std::vector<float> block(960, 0.2f);
  audio.push("mic", block);
  auto frames = drain(rx);
  ASSERT_EQ(frames.size(), 2u);
  for (const auto& f : frames) {
    EXPECT_EQ(f.samples.size(), 480u);
    EXPECT_FALSE(f.is_system);
  }

  flags->paused = true;
  audio.push("mic", block);
  // Waiting out the quiet time before resuming lets the pushed block be handled while the flag is
  // still set.
  EXPECT_TRUE(drain(rx).empty());
  flags->paused = false;
  audio.push("mic", std::vector<float>(580, 0.2f));  // one frame and 100 samples left over
  frames = drain(rx);
  // Paused audio is discarded, not queued: had the 960 samples been kept, 960 + 580 would have
  // given three full frames here.
  ASSERT_EQ(frames.size(), 1u);

  // Stopping sends the 100 leftover samples as a full frame, padded with 380 zeros, so index 99 is
  // the last captured sample.
  mic->stop();
  frames = drain(rx);
  ASSERT_EQ(frames.size(), 1u);
  const auto& last = frames[0].samples;
  ASSERT_EQ(last.size(), 480u);
  EXPECT_NE(last[99], 0.0f);
  for (std::size_t i = 100; i < 480; ++i) ASSERT_EQ(last[i], 0.0f) << i;
  EXPECT_TRUE(logs.contains("MeetingRecorder: stopped"));
  EXPECT_EQ(rx.recv_for(10ms).status, core::RecvStatus::Closed);
}

TEST(MeetingMicrophone, ImmediateStopSendsNothingAndNativeRatesAreResampled) {
  FakeAudioSystem audio;
  audio.add_device(FakeAudioSystem::input("mic", "Mic", {SampleFormat::I16, 2, 48000}));
  auto [tx, rx] = core::make_channel<MeetingAudioFrame>();
  auto flags = std::make_shared<CaptureFlags>();
  {
    auto mic = MeetingRecorder::start({&audio, std::string("mic"), tx, flags});
    ASSERT_TRUE(mic);
    // With no audio captured there is no partial frame to pad, so the stop must not send a frame
    // of zeros.
    mic->stop();
    // The test still holds its sender for the second recorder, so this ends by the short quiet
    // time and not by the channel closing.
    EXPECT_TRUE(drain(rx, 50ms).empty());
  }
  auto mic = MeetingRecorder::start({&audio, std::string("mic"), tx, flags});
  ASSERT_TRUE(mic);
  tx.reset();  // the recorder's sender is the last: the channel closes once it has sent everything
  ASSERT_EQ(audio.stream_config("mic")->sample_rate, 48000u);
  std::vector<float> stereo(2 * 48000);  // one second of 48 kHz stereo
  // The index is halved so that both channels of a stereo pair get the same value, and the signal
  // stays a plain sine when the channels are combined.
  for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = 0.3f * std::sin(static_cast<float>(i / 2) * 0.05f);
  audio.push("mic", stereo);
  mic->stop();
  // Waits for the close instead of a quiet moment, so a slow conversion cannot cut the count
  // short.
  const auto frames = drain_until_closed(rx);
  ASSERT_TRUE(frames) << "the recorder never closed its channel";
  std::size_t total = 0;
  for (const auto& f : *frames) {
    EXPECT_EQ(f.samples.size(), 480u);
    total += f.samples.size();
  }
  // One second is 16000 samples after conversion. The limits allow from 14560 to 17984, which
  // leaves room for the converter's latency and for the zeros that complete the last frame.
  EXPECT_GE(total, 16000u - 3 * 480u);  // the converter holds back a little latency
  EXPECT_LE(total, 16000u + 2 * 480u + 1024u);
}

TEST(MeetingMicrophone, HighPassRemovesDirectCurrent) {
  audio::HighPassFilter filter(16000);
  float y = 1.0f;
  // A constant input has no frequency but zero, so after one second of it the output must have
  // decayed to almost nothing.
  for (int i = 0; i < 16000; ++i) y = filter.process(1.0f);
  EXPECT_LT(std::fabs(y), 1e-3f);
  // A new filter is used because the first one still carries the state left by the constant input.
  audio::HighPassFilter tone_filter(16000);
  float peak = 0.0f;
  for (int i = 0; i < 16000; ++i) {
    const float v = tone_filter.process(std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(i) / 16000.0f));
    // The first samples are skipped so that the filter's settling does not count towards the peak.
    // At 1000 Hz a cycle is 16 samples, so the sine's maximum falls on a sample.
    if (i > 1000) peak = std::max(peak, std::fabs(v));
  }
  EXPECT_GT(peak, 0.95f);  // speech frequencies pass
}

TEST(SystemAudioTapBuffer, NeverOverwritesUnreadSamples) {
  system_audio::TapBuffer buf(8);
  const float a[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(buf.write(a), 6u);
  // A write that does not fit is cut short: it stores the first samples and returns how many it
  // took.
  EXPECT_EQ(buf.write(a), 2u);  // only two more fit
  float out[5];
  // Leaves 6, 1, 2 unread and five places free, which is just what the next write can store.
  EXPECT_EQ(buf.read(out), 5u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[4], 5);
  EXPECT_EQ(buf.write(a), 5u);  // wraps round
  float rest[16];
  // Stops the test on a short read, since the rest of the array is uninitialised.
  ASSERT_EQ(buf.read(rest), 8u);
  const float expected[] = {6, 1, 2, 1, 2, 3, 4, 5};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rest[i], expected[i]) << i;
  EXPECT_EQ(buf.read(rest), 0u);
}

// The tests' captures are local variables, so they are gone before the audio system, flags, log
// and clock they were given.
class SystemAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    // The output already runs at 16 kHz mono F32, so samples need no conversion and the tests can
    // compare them exactly.
    audio_.add_device(FakeAudioSystem::output("spk", "Speakers", {SampleFormat::F32, 1, 16000}));
    audio_.set_default_output("spk");
  }
  FakeAudioSystem audio_;
  std::shared_ptr<CaptureFlags> flags_ = std::make_shared<CaptureFlags>();
  logging::LogCapture logs_;
  testing::FakeClock clock_;  // stands still unless a test moves it
};

TEST_F(SystemAudio, StopDrainsEverySampleBeforeTheTeardown) {
  auto [tx, rx] = core::make_channel<MeetingAudioFrame>();
  auto capture = system_audio::start_system_audio(audio_, tx, flags_, {}, clock_);
  ASSERT_TRUE(capture);
  tx.reset();
  std::vector<float> samples(4800);
  // A repeating ramp from 0 to 0.99, so that a lost or shifted sample would change the values
  // compared below.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 100) / 100.0f;
  audio_.push_system_output(samples);
  audio_.push_system_output(std::vector<float>(100, 0.5f));
  // Stopped straight after the pushes, so samples may still be unread in the buffer; the stop has
  // to deliver them before it closes the stream.
  capture->stop();
  const auto frames = drain(rx);
  ASSERT_EQ(frames.size(), 11u);  // ten full frames and the padded last one
  for (const auto& f : frames) EXPECT_TRUE(f.is_system);
  EXPECT_EQ(frames[0].samples[57], samples[57]);  // 16 kHz passes straight through
  // The 4800 samples fill ten frames, so the extra 100 are at indexes 0 to 99 of the eleventh and
  // zeros follow.
  EXPECT_EQ(frames[10].samples[99], 0.5f);
  EXPECT_EQ(frames[10].samples[100], 0.0f);
  EXPECT_EQ(audio_.open_inputs(FakeAudioSystem::kSystemOutputId), 0);
  EXPECT_TRUE(logs_.contains("System audio capture: 16000 Hz, 1 ch"));
  EXPECT_TRUE(logs_.contains("System audio capture: capture stopped"));
  EXPECT_FALSE(logs_.contains("ring buffer overflow"));
}

TEST_F(SystemAudio, OverflowIsReportedOnceAndPauseDrainsWithoutSending) {
  auto [tx, rx] = core::make_channel<MeetingAudioFrame>();
  auto capture = system_audio::start_system_audio(audio_, tx, flags_, {}, clock_);
  ASSERT_TRUE(capture);
  flags_->paused = true;
  audio_.push_system_output(std::vector<float>(16000, 0.1f));
  // Gives the capture real time to empty its buffer while paused; the fake clock plays no part in
  // this wait.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(drain(rx, 100ms).empty());
  EXPECT_FALSE(logs_.contains("ring buffer overflow"));
  flags_->paused = false;

  // More than the buffer holds in one write: the excess is dropped and reported once.
  audio_.push_system_output(std::vector<float>(system_audio::kTapBufferSamples + 5000, 0.1f));
  // A second overflow, so that the count below shows two oversized writes giving one warning.
  audio_.push_system_output(std::vector<float>(system_audio::kTapBufferSamples + 5000, 0.1f));
  capture->stop();
  const auto warnings = logs_.messages(logging::Level::Warn);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                       "System audio capture: ring buffer overflow, samples dropped (consumer too slow)"),
            1);
  EXPECT_FALSE(drain(rx).empty());
}

// The samples of `frames`, in order.
std::vector<float> samples_of(const std::vector<MeetingAudioFrame>& frames) {
  std::vector<float> out;
  // The zeros that pad a last partial frame are included, so the result can be longer than what
  // was played.
  for (const auto& f : frames) out.insert(out.end(), f.samples.begin(), f.samples.end());
  return out;
}

// A monitor that delivers nothing for a second (an output starting up or suspended): the second
// is filled with silence, less the block still in flight, before what plays next, and a stop
// fills what the clock still owes; a capture that keeps pace gets nothing added.
TEST_F(SystemAudio, AGapBehindTheClockIsFilledWithSilenceBeforeWhatPlaysNext) {
  {
    auto [tx, rx] = core::make_channel<MeetingAudioFrame>();
    auto capture = system_audio::start_system_audio(audio_, tx, flags_, {}, clock_);
    ASSERT_TRUE(capture);
    tx.reset();
    clock_.advance(1s);
    std::vector<MeetingAudioFrame> frames;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The silence has to arrive before the next push, or the order checked below would not be
    // settled. The loop is bounded in real time because the fake clock stands still.
    while (frames.size() < 32 && std::chrono::steady_clock::now() < deadline) {
      auto r = rx.recv_for(100ms);
      if (r.status == core::RecvStatus::Value) frames.push_back(std::move(*r.value));
    }
    ASSERT_EQ(frames.size(), 32u);  // 15,680 samples: 32 frames and 320 samples held for the next
    std::vector<float> played(4800);
    // The values start at 0.25, so played samples cannot be mistaken for the filled-in silence.
    for (std::size_t i = 0; i < played.size(); ++i) played[i] = 0.25f + static_cast<float>(i % 50) / 100.0f;
    ASSERT_EQ(audio_.push_system_output(played), 1);
    clock_.advance(700ms);  // 1.7 s against 1.28 s delivered: 0.4 s more is owed at the stop
    capture->stop();
    for (auto& f : drain(rx)) frames.push_back(std::move(f));
    const auto got = samples_of(frames);
    // The block in flight is 320 samples, or 20 ms at 16 kHz.
    const std::size_t gap = 16000 - 320;
    ASSERT_GE(got.size(), gap + played.size());
    for (std::size_t i = 0; i < gap; ++i) ASSERT_EQ(got[i], 0.0f) << i;
    for (std::size_t i = 0; i < played.size(); ++i) ASSERT_EQ(got[gap + i], played[i]) << i;
    // 1.7 s less 20 ms in flight, then the last frame completed with zeros.
    EXPECT_EQ(got.size(), (27200 - 320 + 479) / 480 * 480);
  }
  {
    testing::FakeClock clock;
    auto [tx, rx] = core::make_channel<MeetingAudioFrame>();
    auto capture = system_audio::start_system_audio(audio_, tx, flags_, {}, clock);
    ASSERT_TRUE(capture);
    tx.reset();
    std::vector<float> played;
    for (int block = 0; block < 40; ++block) {
      // The clock moves before the block is pushed, so the capture may see itself 50 ms behind,
      // and that lag must not be filled with silence.
      clock.advance(50ms);  // at most 50 ms behind before the block arrives
      std::vector<float> samples(800);
      // Each block has its own level, from 0.1 to 0.49, so blocks out of order or silence between
      // them would show.
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f + static_cast<float>(block) / 100.0f;
      audio_.push_system_output(samples);
      played.insert(played.end(), samples.begin(), samples.end());
    }
    capture->stop();
    const auto got = samples_of(drain(rx));
    // 40 blocks of 800 are 32000 samples, rounded up to 67 frames or 32160; a larger total would
    // mean that silence was added.
    ASSERT_EQ(got.size(), (played.size() + 479) / 480 * 480);
    for (std::size_t i = 0; i < played.size(); ++i) ASSERT_EQ(got[i], played[i]) << i;
  }
}

TEST_F(SystemAudio, FailingTapDestructionStillTearsEverythingDown) {
  auto [tx, rx] = core::make_channel<MeetingAudioFrame>();
  int destroy_calls = 0;
  auto capture = system_audio::start_system_audio(audio_, tx, flags_, [&] {
    ++destroy_calls;
    // The stream is already gone when the tap is destroyed.
    EXPECT_EQ(audio_.open_inputs(FakeAudioSystem::kSystemOutputId), 0);
    // A value other than zero reports failure; the capture must log it and still finish its
    // teardown.
    return -50;
  });
  ASSERT_TRUE(capture);
  capture->stop();
  // Destroying the capture after an explicit stop must not tear down again, so the callback has to
  // have run just once.
  capture.reset();
  EXPECT_EQ(destroy_calls, 1);
  EXPECT_TRUE(logs_.contains("CoreAudio: failed to destroy process tap (-50)"));
  EXPECT_TRUE(logs_.contains("System audio capture: capture stopped"));
}

TEST_F(SystemAudio, NativeRateIsResampledAndMissingOutputMeansMicOnly) {
  FakeAudioSystem stereo;
  stereo.add_device(FakeAudioSystem::output("hdmi", "HDMI", {SampleFormat::F32, 2, 48000}));
  stereo.set_default_output("hdmi");
  auto [tx, rx] = core::make_channel<MeetingAudioFrame>();
  auto capture = system_audio::start_system_audio(stereo, tx, flags_);
  ASSERT_TRUE(capture);
  // One second of interleaved stereo at 48 kHz, which should come out as about 16000 mono samples.
  stereo.push_system_output(std::vector<float>(2 * 48000, 0.25f));
  capture->stop();
  // The test still holds tx, so the channel stays open and the drain ends when it falls quiet.
  const auto frames = drain(rx);
  EXPECT_GE(frames.size() * 480, 16000u - 3 * 480u);
  for (const auto& f : frames) EXPECT_EQ(f.samples.size(), 480u);
  EXPECT_TRUE(logs_.contains("System audio capture: running at 48000 Hz"));

  FakeAudioSystem silent;  // no output device
  // A missing output gives a null capture and a warning text instead of an error, so callers have
  // to check the pointer before using it.
  EXPECT_EQ(system_audio::start_system_audio(silent, tx, flags_), nullptr);
  EXPECT_TRUE(logs_.contains("System audio unavailable, recording mic only: "));
}

}  // namespace
}  // namespace orvalo::audio_toolkit
