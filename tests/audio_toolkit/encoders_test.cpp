/*
 * Compares the 16-bit mono WAV and FLAC encoders with values worked out by hand. The conversion of
 * a single sample is checked first. The WAV bytes are then read back at fixed offsets with two
 * small little-endian readers, and the FLAC stream is decoded and compared with that same
 * conversion. Empty input must still give a complete stream in both formats.
 */
#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audio_toolkit/audio/encoders.h"
#include "support/flac_decoder.h"

namespace orvalo::audio_toolkit {
namespace {

// Starts at the highest byte, so each shift makes room for the next lower one: 80 3e 00 00 gives
// 0x3e80, or 16000. The unsigned cast stops bytes from 0x80 up from sign-extending into the higher
// bits.
std::uint32_t u32_at(const std::string& b, std::size_t off) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[off + i]);
  return v;
}
std::int16_t i16_at(const std::string& b, std::size_t off) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(b[off]) | (static_cast<std::uint8_t>(b[off + 1]) << 8));
}

TEST(UploadEncoders, SampleConversionTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case { float in; std::int16_t flac; std::int16_t wav; };
  // Scaling is by 32767 with the fraction cut off: 0.5 gives 16383.5 and so 16383, 0.99999 gives
  // 32766.67 and so 32766. Input beyond -1 to 1 is clamped, which makes -32767 the lowest result
  // here. Only the NaN row differs between the two formats.
  const Case cases[] = {
      {0.5f, 16383, 16383},   {-0.5f, -16383, -16383}, {1.5f, 32767, 32767}, {-2.0f, -32767, -32767},
      {1.0f, 32767, 32767},   {-1.0f, -32767, -32767}, {0.99999f, 32766, 32766}, {0.0f, 0, 0},
      {nan, 0, -32767},       {std::numeric_limits<float>::infinity(), 32767, 32767},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flac_sample(c.in), c.flac) << c.in;
    EXPECT_EQ(wav_sample(c.in), c.wav) << c.in;
  }
}

TEST(UploadEncoders, WavHeaderIsByteExact) {
  const std::string empty = wav_bytes_16k_mono({});
  // The explicit lengths are needed because the literals contain NUL bytes, at which a plain
  // string constructor would stop. With no data the RIFF size is 0x24, the 36 header bytes that
  // follow that field.
  const std::string expected_header =
      std::string("RIFF") + std::string("\x24\x00\x00\x00", 4) + "WAVEfmt " + std::string("\x10\x00\x00\x00", 4) +
      std::string("\x01\x00\x01\x00", 4) + std::string("\x80\x3e\x00\x00", 4) + std::string("\x00\x7d\x00\x00", 4) +
      std::string("\x02\x00\x10\x00", 4) + "data" + std::string("\x00\x00\x00\x00", 4);
  EXPECT_EQ(empty, expected_header);

  std::vector<float> second(16000, 0.25f);
  const std::string wav = wav_bytes_16k_mono(second);
  // 44 header bytes and 16000 samples of 2 bytes make 32044; the RIFF size leaves out the first 8
  // bytes.
  EXPECT_EQ(wav.size(), 32044u);
  EXPECT_EQ(u32_at(wav, 4), 32036u);
  EXPECT_EQ(u32_at(wav, 40), 32000u);
  EXPECT_EQ(i16_at(wav, 44), 8191);

  const float samples[] = {0.5f, -0.5f, 1.5f, -2.0f};
  const std::string four = wav_bytes_16k_mono(samples);
  ASSERT_EQ(four.size(), 52u);
  EXPECT_EQ(i16_at(four, 44), 16383);
  EXPECT_EQ(i16_at(four, 46), -16383);
  EXPECT_EQ(i16_at(four, 48), 32767);
  EXPECT_EQ(i16_at(four, 50), -32767);
}

using testing::Decoded;
Decoded decode(const std::string& bytes) { return testing::decode_flac(bytes); }

TEST(UploadEncoders, FlacRoundTripsThroughTheReferenceDecoder) {
  std::vector<float> samples(10000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.8f * std::sin(static_cast<float>(i) * 0.05f);
  // The sine peaks at 0.8, so these three are the only samples that need clamping or NaN handling.
  samples[3] = 1.5f;
  samples[4] = -2.0f;
  samples[5] = std::numeric_limits<float>::quiet_NaN();
  auto flac = encode_flac_mono16(samples);
  ASSERT_TRUE(flac) << flac.error();
  EXPECT_EQ(flac->substr(0, 4), "fLaC");
  const Decoded d = decode(*flac);
  EXPECT_EQ(d.channels, 1u);
  EXPECT_EQ(d.bits, 16u);
  EXPECT_EQ(d.rate, 16000u);
  EXPECT_EQ(d.max_block, kFlacBlockSize);
  EXPECT_EQ(d.total, samples.size());
  ASSERT_EQ(d.samples.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(d.samples[i], flac_sample(samples[i])) << i;
  EXPECT_EQ(d.samples[3], 32767);
  EXPECT_EQ(d.samples[4], -32767);
  EXPECT_EQ(d.samples[5], 0);
}

TEST(UploadEncoders, FlacOfNoSamplesIsAValidEmptyStream) {
  auto flac = encode_flac_mono16({});
  ASSERT_TRUE(flac) << flac.error();
  const Decoded d = decode(*flac);
  EXPECT_EQ(d.rate, 16000u);
  EXPECT_TRUE(d.samples.empty());
}

TEST(UploadEncoders, ErrorTexts) {
  EXPECT_EQ(flac_config_error("bad"), "flac config: bad");
  EXPECT_EQ(flac_encode_error("bad"), "flac encode: bad");
  EXPECT_EQ(flac_write_error("bad"), "flac write: bad");
}

}  // namespace
}  // namespace orvalo::audio_toolkit
