/*
 * Tests how a speech output is opened on a chosen or default device, how mixer samples become
 * device samples, and how a sink plays into the result. A fake audio system stands in for the
 * hardware: it records the attempts to open a stream, can be told to refuse them, and keeps what
 * was written. No device clock runs, so audio advances when a test calls pull_output, and a pause
 * or seek takes effect during such a pull. The log is captured as well, because fallbacks and lost
 * devices are reported there and not to the caller.
 */
#include "tts/speech_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "logging/log.h"
#include "platform/audio_fake.h"
#include "support/sample_sources.h"

namespace orvalo::tts {
namespace {

using platform::FakeAudioSystem;
using platform::SampleFormat;
using platform::StreamConfig;
using namespace std::chrono_literals;

// The two outputs differ in format, channels and rate, so the configuration of the opened mixer
// tells which one was taken. The input is there to show that its name is not accepted for an
// output.
class SpeechOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio.add_device(FakeAudioSystem::input("mic", "Microphone", {SampleFormat::I16, 1, 16000}));
    audio.add_device(FakeAudioSystem::output("spk", "Speakers", {SampleFormat::F32, 2, 48000}));
    audio.add_device(FakeAudioSystem::output("usb", "USB Headset", {SampleFormat::I16, 1, 16000}));
    audio.set_default_output("spk");
  }

  FakeAudioSystem audio;
  logging::LogCapture log;
};

TEST_F(SpeechOutputTest, DefaultAndNoNameOpenTheSystemDefaultWithAFixedBuffer) {
  for (std::optional<std::string> name : {std::optional<std::string>{}, std::optional<std::string>{"Default"}}) {
    auto output = open_output_stream(audio, name);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->device_label, "Default");
    EXPECT_EQ(output->mixer->channels(), 2);
    EXPECT_EQ(output->mixer->sample_rate(), 48000u);
    // Still 1 on the second pass, because the output of the first pass was closed when it went out
    // of scope.
    EXPECT_EQ(audio.open_outputs("spk"), 1);
  }
  const auto attempts = audio.output_attempts();
  // One attempt per pass: the fixed buffer was accepted at once, so no other configuration was
  // tried.
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].id, "spk");
  EXPECT_EQ(attempts[0].buffer, std::optional<std::uint32_t>(4096));
  EXPECT_TRUE(log.contains("read_aloud: output stream Default, buffer Fixed(4096)"));
}

TEST_F(SpeechOutputTest, AChosenNameMustMatchExactly) {
  auto exact = open_output_stream(audio, std::string("USB Headset"));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->device_label, "USB Headset");
  EXPECT_EQ(audio.output_attempts().back().id, "usb");
  // This has to come before the loop below, whose fallbacks write "not found" to the same log.
  EXPECT_FALSE(log.contains("not found"));

  // A difference in case, an unknown name and the name of an input device: all three count as not
  // found and lead to the default output.
  for (std::string name : {"usb headset", "Headphones", "Microphone"}) {
    auto fallback = open_output_stream(audio, name);
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(fallback->device_label, "Default") << name;
    EXPECT_EQ(audio.output_attempts().back().id, "spk") << name;
    EXPECT_TRUE(log.contains("read_aloud: output device " + name + " not found — falling back to system default"));
  }
}

// Each failure is set up alone and the earlier ones are undone first, since the listing and the
// default device are needed again by later steps.
TEST_F(SpeechOutputTest, TheFourErrorTexts) {
  // A name is passed here because the device list is needed to look it up.
  audio.fail_listing("the list is gone");
  auto listing = open_output_stream(audio, std::string("USB Headset"));
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(), "Failed to enumerate output devices: the list is gone");
  audio.fail_listing(std::nullopt);

  audio.set_default_output(std::nullopt);
  auto no_default = open_output_stream(audio, std::nullopt);
  ASSERT_FALSE(no_default);
  EXPECT_EQ(no_default.error(), "Failed to open default output device: no default output device");
  audio.set_default_output("spk");

  auto broken = FakeAudioSystem::output("odd", "Odd Card", {SampleFormat::F32, 2, 48000});
  // The device is still listed and its name matches, so opening gets past the lookup and fails on
  // the absent configuration, without falling back to the default device.
  broken.default_output.reset();
  audio.add_device(broken);
  auto named = open_output_stream(audio, std::string("Odd Card"));
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), "Failed to open output device: the device has no default output configuration");

  // Refuses whatever is asked, so the attempts after the fixed buffer fail too and the error
  // reaches the caller.
  audio.refuse_output([](const std::string&, const StreamConfig&, platform::BufferFrames) {
    return std::optional<std::string>("device busy");
  });
  auto refused = open_output_stream(audio, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to open audio stream: device busy");
}

TEST_F(SpeechOutputTest, ConfigurationsAreTriedInOrderAfterTheFixedBuffer) {
  auto wide = FakeAudioSystem::output("wide", "Wide", {SampleFormat::I24, 2, 48000});
  // Both entries are ranges from 8000 to 96000 Hz. The attempts below show the order within a
  // range: the highest rate first, then 44100.
  wide.output_configs = {{SampleFormat::I24, 2, 8000, 96000}, {SampleFormat::I16, 2, 8000, 96000}};
  audio.add_device(wide);
  audio.refuse_output([](const std::string&, const StreamConfig& c, platform::BufferFrames) -> std::optional<std::string> {
    // The buffer is ignored here, so the choice rests on rate and format alone; 96000 Hz is turned
    // down to force a second attempt.
    if (c.sample_rate == 44100 && c.format == SampleFormat::I16) return std::nullopt;
    return "not this one";
  });
  auto output = open_output_stream(audio, std::string("Wide"));
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->mixer->sample_rate(), 44100u);
  const auto attempts = audio.output_attempts();
  // The 24-bit ones are refused before they reach the layer.
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].config.sample_rate, 96000u);
  EXPECT_EQ(attempts[0].config.format, SampleFormat::I16);
  EXPECT_EQ(attempts[0].buffer, std::nullopt);
  EXPECT_EQ(attempts[1].config.sample_rate, 44100u);
  // The label still names the chosen device: another configuration was used, not another device.
  EXPECT_TRUE(log.contains("read_aloud: output stream Wide, buffer Default"));
}

TEST_F(SpeechOutputTest, TheFixedBufferRefusedFallsBackToTheDefaultBuffer) {
  audio.refuse_output([](const std::string&, const StreamConfig&, platform::BufferFrames b) -> std::optional<std::string> {
    // b holds a value when a fixed size is asked for and is empty for the device's own buffer
    // size.
    if (b) return "no fixed buffers";
    return std::nullopt;
  });
  auto output = open_output_stream(audio, std::nullopt);
  ASSERT_TRUE(output) << output.error();
  const auto attempts = audio.output_attempts();
  ASSERT_EQ(attempts.size(), 2u);
  // The rate is the same as in the device's own configuration, so giving up the fixed buffer costs
  // nothing else.
  EXPECT_EQ(attempts[1].config.sample_rate, 48000u);
  EXPECT_EQ(attempts[1].buffer, std::nullopt);
}

TEST_F(SpeechOutputTest, NothingAttachedWritesTheIdleValueAndALostDeviceIsOnlyLogged) {
  audio.add_device(FakeAudioSystem::output("u16", "Old Card", {SampleFormat::U16, 2, 22050}));
  auto output = open_output_stream(audio, std::string("Old Card"));
  ASSERT_TRUE(output) << output.error();
  // One stream is pulled for 300 frames of 2 channels, which gives the 600 samples below.
  ASSERT_EQ(audio.pull_output("u16", 300), 1);
  const auto samples = audio.output_samples<std::uint16_t>("u16");
  ASSERT_EQ(samples.size(), 600u);
  // The idle value of an unsigned format is one below the converted 0.0, which would be 32768, so
  // this also shows that no mixer sample was converted.
  for (auto s : samples) ASSERT_EQ(s, 32767);

  audio.lose_device("u16");
  EXPECT_TRUE(log.contains("read_aloud: output stream error on Old Card: The device was disconnected"));
  EXPECT_EQ(audio.pull_output("u16", 300), 0) << "nothing more is pulled";
}

// One row per device format: the written value of each mixer sample, and the idle value.
struct Row {
  SampleFormat format;
  std::vector<double> expected;  // for the inputs below, as doubles (exact for these values)
  double idle;
};

// T must be the sample type that belongs to format, as the block carries a bare pointer and a
// sample count. The result is widened to double so that one comparison serves all formats.
template <typename T>
std::vector<double> written(SampleFormat format, const std::vector<float>& in) {
  std::vector<T> out(in.size());
  platform::OutputBlock block{format, 1, out.data(), out.size()};
  EXPECT_TRUE(write_samples(in, block));
  return {out.begin(), out.end()};
}

// The idle value of a format, read back from a block of a single sample; T has to match format
// here too.
template <typename T>
double idle_of(SampleFormat format) {
  T v{};
  platform::OutputBlock block{format, 1, &v, 1};
  EXPECT_TRUE(write_idle(block));
  return static_cast<double>(v);
}

TEST(SpeechOutputConversion, EveryFormatRow) {
  const std::vector<float> in{0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, 0.0041f, -0.0041f};
  // 2^31 − 1 is exact as a double, but 2^63 − 1 rounds to 2^63, and so does the largest 64-bit
  // sample when it is widened.
  const double i32max = 2147483647.0, i64max = 9223372036854775807.0;
  // 0.0041 × 128 = 0.52 and × 32768 = 134.3: truncated toward zero.
  EXPECT_EQ(written<std::int8_t>(SampleFormat::I8, in), (std::vector<double>{0, 64, -64, 127, -128, 127, 0, 0}));
  EXPECT_EQ(written<std::int16_t>(SampleFormat::I16, in),
            (std::vector<double>{0, 16384, -16384, 32767, -32768, 32767, 134, -134}));
  EXPECT_EQ(written<std::int32_t>(SampleFormat::I32, in),
            (std::vector<double>{0, 1073741824, -1073741824, i32max, -2147483648.0, i32max,
                                 std::trunc(static_cast<double>(0.0041f) * 2147483648.0),
                                 -std::trunc(static_cast<double>(0.0041f) * 2147483648.0)}));
  const auto i64 = written<std::int64_t>(SampleFormat::I64, in);
  EXPECT_EQ(i64[1], 4611686018427387904.0);
  EXPECT_EQ(i64[3], i64max);
  EXPECT_EQ(i64[4], -9223372036854775808.0);
  // Unsigned formats are the signed result moved up by half the range: 0.5 gives 64 + 128 = 192
  // and −1.0 gives −128 + 128 = 0.
  EXPECT_EQ(written<std::uint8_t>(SampleFormat::U8, in), (std::vector<double>{128, 192, 64, 255, 0, 255, 128, 128}));
  EXPECT_EQ(written<std::uint16_t>(SampleFormat::U16, in),
            (std::vector<double>{32768, 49152, 16384, 65535, 0, 65535, 32768 + 134, 32768 - 134}));
  const auto u32 = written<std::uint32_t>(SampleFormat::U32, in);
  EXPECT_EQ(u32[0], 2147483648.0);
  EXPECT_EQ(u32[3], 4294967295.0);
  EXPECT_EQ(u32[4], 0.0);
  const auto u64 = written<std::uint64_t>(SampleFormat::U64, in);
  EXPECT_EQ(u64[0], 9223372036854775808.0);
  EXPECT_EQ(u64[4], 0.0);
  // Floating-point formats are passed on without a limit: 2.0 stays 2.0.
  EXPECT_EQ(written<float>(SampleFormat::F32, in), std::vector<double>(in.begin(), in.end()));
  EXPECT_EQ(written<double>(SampleFormat::F64, in), std::vector<double>(in.begin(), in.end()));

  EXPECT_EQ(idle_of<std::int8_t>(SampleFormat::I8), 0);
  EXPECT_EQ(idle_of<std::int16_t>(SampleFormat::I16), 0);
  EXPECT_EQ(idle_of<std::int32_t>(SampleFormat::I32), 0);
  EXPECT_EQ(idle_of<std::int64_t>(SampleFormat::I64), 0);
  // Signed formats idle at 0, unsigned ones at the middle rounded down: 255 / 2 = 127, where a
  // converted 0.0 gives 128.
  EXPECT_EQ(idle_of<std::uint8_t>(SampleFormat::U8), 127);
  EXPECT_EQ(idle_of<std::uint16_t>(SampleFormat::U16), 32767);
  EXPECT_EQ(idle_of<std::uint32_t>(SampleFormat::U32), 2147483647.0);
  EXPECT_EQ(idle_of<std::uint64_t>(SampleFormat::U64), 9223372036854775807.0);
  EXPECT_EQ(idle_of<float>(SampleFormat::F32), 0);
  EXPECT_EQ(idle_of<double>(SampleFormat::F64), 0);

  // Room for two packed samples of 3 bytes. The format is refused by both functions through their
  // return value, which is why opening a stream skips such configurations.
  std::uint8_t raw[6]{};
  platform::OutputBlock i24{SampleFormat::I24, 1, raw, 2};
  EXPECT_FALSE(write_samples(in, i24));
  EXPECT_FALSE(write_idle(i24));
}

TEST_F(SpeechOutputTest, ASinkPlaysItsSourceConvertedToTheDevice) {
  auto output = open_output_stream(audio, std::nullopt);  // F32, 2 channels, 48 kHz
  ASSERT_TRUE(output) << output.error();
  SpeechSink sink(output->mixer);
  const auto tone = testing::sine(440.0, 24000, 24000);
  // The source is mono at 24 kHz and the device stereo at 48 kHz, so the mixer has to double both
  // the rate and the channels.
  sink.append(std::make_unique<testing::VectorSource>(tone, 1, 24000));
  EXPECT_FALSE(sink.empty());
  // One second needs about 12 pulls of 4096 frames (49152); the limit of 30 ends the loop if the
  // sink never becomes empty.
  for (int i = 0; i < 30 && !sink.empty(); ++i) audio.pull_output("spk", 4096);
  EXPECT_TRUE(sink.empty()) << "played to its end";
  const auto out = audio.output_samples<float>("spk");
  std::vector<float> left;
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
    ASSERT_EQ(out[i], out[i + 1]) << "mono goes to both channels";
    left.push_back(out[i]);
  }
  // The last pull runs past the end of the tone, so the zeros after it are cut off before the
  // length is measured.
  std::size_t last = left.size();
  while (last > 0 && left[last - 1] == 0.0f) --last;
  // 24000 frames at 24 kHz become 48000 at 48 kHz; the margin of 200 allows for the edges of the
  // conversion.
  EXPECT_NEAR(static_cast<double>(last), 48000.0, 200.0);
  EXPECT_NEAR(testing::peak_frequency(left, 4000, 8192, 48000), 440.0, testing::bin_width(48000, 8192));
}

TEST_F(SpeechOutputTest, PauseSeekAndStopTakeEffectOnTheAudioThread) {
  auto output = open_output_stream(audio, std::nullopt);
  ASSERT_TRUE(output) << output.error();
  SpeechSink sink(output->mixer);
  std::vector<float> ramp(48000 * 2);
  // Both channels of frame i / 2 hold its number divided by 48000, so an output value tells which
  // source frame it came from.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i / 2) / 48000.0f;
  sink.append(std::make_unique<testing::VectorSource>(ramp, 2, 48000));
  audio.pull_output("spk", 480);
  sink.pause();
  audio.pull_output("spk", 480);
  auto out = audio.output_samples<float>("spk");
  // The pause is taken at the next 5 ms control period (240 frames) and silences what follows.
  EXPECT_EQ(out[2 * 479], ramp[2 * 479]);
  // The second pull starts at frame 480 and the pause is in force by frame 720 at the latest; the
  // index is doubled because the samples are interleaved.
  EXPECT_EQ(out[2 * (480 + 240)], 0.0f);
  EXPECT_EQ(out.back(), 0.0f);
  sink.play();

  auto answer = sink.try_seek(platform::SourceTime(0.5));
  // No pull has run since the request, so the answer can't be there yet; waiting for it without a
  // pull would block for good.
  EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout) << "answered from the audio thread";
  audio.pull_output("spk", 480);
  ASSERT_EQ(answer.wait_for(0ms), std::future_status::ready);
  EXPECT_TRUE(answer.get());
  out = audio.output_samples<float>("spk");
  // Two pulls of 480 frames came before, so output frame 960 is the first of the third one, and
  // 0.5 s at 48 kHz is source frame 24000.
  EXPECT_EQ(out[2 * 960], ramp[2 * 24000]) << "the seek lands before the first frame of the period";

  sink.stop();
  // Empty at once, without waiting for a pull.
  EXPECT_TRUE(sink.empty());
  // With nothing left to play the future is answered without the audio thread, so get() returns
  // although no pull follows the request.
  EXPECT_TRUE(sink.try_seek(platform::SourceTime(0.1)).get()) << "nothing to seek";
  audio.pull_output("spk", 480);
  audio.pull_output("spk", 480);
  out = audio.output_samples<float>("spk");
  EXPECT_EQ(out.back(), 0.0f) << "a stopped sink has left: idle value";
}

TEST_F(SpeechOutputTest, ASeekTheSourceRefusesIsAnswered) {
  auto output = open_output_stream(audio, std::nullopt);
  ASSERT_TRUE(output) << output.error();
  SpeechSink sink(output->mixer);
  // The last argument makes the source refuse to seek.
  sink.append(std::make_unique<testing::VectorSource>(std::vector<float>(48000, 0.1f), 1, 48000, false));
  auto answer = sink.try_seek(platform::SourceTime(0.5));
  // The pull has to come before get(), as the refusal too is delivered from the audio thread. The
  // source's own error text is passed on unchanged.
  audio.pull_output("spk", 480);
  auto result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "this source cannot seek");
}

}  // namespace
}  // namespace orvalo::tts
