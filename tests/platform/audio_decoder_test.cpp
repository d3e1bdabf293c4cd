#include "platform/audio_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "support/recording_fixtures.h"
#include "support/sample_sources.h"
#include "support/temp_env.h"

namespace orvalo::platform {
namespace {

using testing::drain;
using testing::float_wav;

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An MP3 of a 440 Hz tone, made by libavcodec's MP3 encoder (through the ffmpeg tool).
std::vector<std::uint8_t> tone_mp3(const std::filesystem::path& dir, std::uint32_t rate, unsigned channels,
                                   double seconds) {
  const auto wav = dir / "tone.wav";
  const auto mp3 = dir / "tone.mp3";
  testing::write_pcm_wav(wav, rate, channels, static_cast<std::uint64_t>(rate * seconds),
                         [&](std::uint64_t f, unsigned) { return 0.5f * std::sin(2.0 * M_PI * 440.0 * f / rate); });
  std::string error;
  EXPECT_TRUE(testing::run_ffmpeg({"-i", wav.string(), "-c:a", "libmp3lame", "-b:a", "64k", mp3.string()}, &error))
      << error;
  return read_bytes(mp3);
}

TEST(AudioDecoder, AFloatWavDecodesToItsSamplesRateAndChannels) {
  std::vector<float> samples(48000 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 200) / 200.0f - 0.5f;
  auto decoder = AudioDecoder::open(float_wav(samples, 2, 48000));
  ASSERT_TRUE(decoder) << decoder.error();
  EXPECT_EQ((*decoder)->channels(), 2);
  EXPECT_EQ((*decoder)->sample_rate(), 48000u);
  EXPECT_EQ(drain(**decoder), samples);
  // A seek lands on the frame of the time asked for.
  ASSERT_TRUE((*decoder)->try_seek(SourceTime(0.25)));
  const auto rest = drain(**decoder);
  EXPECT_EQ(rest, std::vector<float>(samples.begin() + 12000 * 2, samples.end()));
}

TEST(AudioDecoder, AnMp3DecodesAtItsRateAndChannelsAndSeeksWithinAFrame) {
  testing::TempEnv env;
  const auto bytes = tone_mp3(env.root(), 24000, 1, 2.0);
  ASSERT_FALSE(bytes.empty());
  auto decoder = AudioDecoder::open(bytes);
  ASSERT_TRUE(decoder) << decoder.error();
  EXPECT_EQ((*decoder)->channels(), 1);
  EXPECT_EQ((*decoder)->sample_rate(), 24000u);
  const auto all = drain(**decoder);
  EXPECT_NEAR(static_cast<double>(all.size()), 48000.0, 2 * 1152.0);
  EXPECT_NEAR(testing::peak_frequency(all, 6000, 4096, 24000), 440.0, testing::bin_width(24000, 4096));

  ASSERT_TRUE((*decoder)->try_seek(SourceTime(1.0)));
  const auto rest = drain(**decoder);
  EXPECT_NEAR(static_cast<double>(rest.size()), static_cast<double>(all.size()) - 24000.0, 1152.0);

  auto stereo = AudioDecoder::open(tone_mp3(env.root(), 44100, 2, 0.5));
  ASSERT_TRUE(stereo) << stereo.error();
  EXPECT_EQ((*stereo)->channels(), 2);
  EXPECT_EQ((*stereo)->sample_rate(), 44100u);
}

TEST(AudioDecoder, GarbageAndOtherFormatsFailToOpen) {
  std::vector<std::uint8_t> garbage(5000);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>((i * 7919) ^ (i >> 3));
  auto bad = AudioDecoder::open(garbage);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
  EXPECT_FALSE(AudioDecoder::open({}));

  testing::TempEnv env;
  const auto wav = env.root() / "t.wav";
  const auto flac = env.root() / "t.flac";
  testing::write_pcm_wav(wav, 16000, 1, 16000, [](std::uint64_t f, unsigned) { return (f % 50) / 100.0f; });
  ASSERT_TRUE(testing::run_ffmpeg({"-i", wav.string(), flac.string()}));
  EXPECT_FALSE(AudioDecoder::open(read_bytes(flac))) << "only MP3 and WAV are read";
  EXPECT_TRUE(AudioDecoder::open(read_bytes(wav)));
}

}  // namespace
}  // namespace orvalo::platform
