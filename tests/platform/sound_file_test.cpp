// Reading feedback and custom sounds: the WAV header is outside input and is checked against the
// file before any buffer is sized.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/audio_fake.h"
#include "platform/sound_file.h"
#include "support/temp_env.h"

namespace orvalo::platform {
namespace {

using testing::TempEnv;
using testing::write_file;

// RIFF numbers are little-endian, so the low byte goes first: 16 becomes the bytes 10 00 00 00 in
// hex.
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}

// The defaults describe a valid mono file with 200 bytes of sound data. Each test overrides just
// the fields it wants to distort, so a refusal can be traced to those fields.
struct Wav {
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  // Counted per channel: 480 frames in stereo write 960 samples, which is 1,920 bytes.
  std::uint32_t frames = 100;          // 16-bit samples actually written
  // Signed and wider than the 32-bit field it fills, so that -1 stays distinct from 0xFFFFFFFF,
  // which is itself a size the tests claim.
  std::int64_t claimed_data = -1;      // the data chunk's size field; -1: the real size
  bool with_format = true;
};

// Builds everything after the RIFF size first, because that size has to cover it. For the defaults
// it is 4 + 24 + 8 + 200 = 236: the WAVE tag, the format chunk, the data chunk's header and the
// samples.
std::string wav_bytes(const Wav& w) {
  const std::uint32_t data = w.frames * w.channels * 2;
  std::string body = "WAVE";
  if (w.with_format) {
    body += "fmt ";
    put32(body, 16);
    put16(body, 1);  // PCM
    put16(body, w.channels);
    put32(body, w.rate);
    put32(body, w.rate * w.channels * 2);
    put16(body, static_cast<std::uint16_t>(w.channels * 2));
    put16(body, 16);
  }
  body += "data";
  // Only the size field follows the claim; the number of samples written below does not change,
  // which is how header and file come to disagree.
  put32(body, w.claimed_data < 0 ? data : static_cast<std::uint32_t>(w.claimed_data));
  // A ramp in steps of 37 that wraps at 16 bits. As 37 is odd, no value repeats within 65,536
  // samples, so a decoded sample can be tied to its position.
  for (std::uint32_t i = 0; i < data / 2; ++i) put16(body, static_cast<std::uint16_t>(i * 37));
  std::string out = "RIFF";
  put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

TEST(SoundFile, HeadersAreCheckedAgainstTheFile) {
  struct Case {
    const char* what;
    Wav wav;
    std::string error;  // empty: accepted
  };
  // The claim of 201 against 200 real bytes pins the boundary: one byte too many is already
  // refused, while the plain file, which claims exactly 200, is accepted.
  const Case cases[] = {
      {"a plain file", {}, ""},
      {"stereo at 48 kHz", {.channels = 2, .rate = 48000, .frames = 480}, ""},
      {"data size claiming 4 GiB", {.claimed_data = 0xFFFFFFFFll},
       "the WAV header claims 4294967295 bytes of sound data but the file holds 200"},
      {"data size one byte past the end", {.claimed_data = 201},
       "the WAV header claims 201 bytes of sound data but the file holds 200"},
      {"no channels", {.channels = 0}, "the WAV file has an unsupported channel count (0)"},
      {"4,000 channels", {.channels = 4000, .frames = 1}, "the WAV file has an unsupported channel count (4000)"},
      {"zero sample rate", {.rate = 0}, "the WAV file has an unsupported sample rate (0)"},
      {"data before format", {.with_format = false}, "the WAV file has sound data before its format"},
  };
  TempEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = env.root() / "sound.wav";
    write_file(path, wav_bytes(c.wav));
    auto checked = check_wav_header(path);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.error);
      // Reading must refuse the file with the same text as the header check, wrapped in an
      // AudioError of kind FileFailed.
      auto read = read_sound_file(path);
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, AudioError::Kind::FileFailed);
      EXPECT_EQ(read.error().message, c.error);
    }
  }
}

TEST(SoundFile, ChunkRunningPastTheEndIsRefused) {
  TempEnv env;
  std::string bytes = "RIFF";
  put32(bytes, 100);
  bytes += "WAVELIST";
  // The size limit applies to chunks other than the format and data ones too. Three bytes, "abc",
  // follow this chunk's header, and that remainder is what the claim is measured against.
  put32(bytes, 0x7FFFFFFF);
  bytes += "abc";
  write_file(env.root() / "list.wav", bytes);
  auto checked = check_wav_header(env.root() / "list.wav");
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "the WAV chunk \"LIST\" claims 2147483647 bytes but the file holds 3");
}

TEST(SoundFile, AGoodFileDecodesToItsSamples) {
  TempEnv env;
  write_file(env.root() / "ok.wav", wav_bytes({.channels = 2, .rate = 22050, .frames = 5000}));
  auto sound = read_sound_file(env.root() / "ok.wav");
  ASSERT_TRUE(sound.has_value()) << sound.error().message;
  EXPECT_EQ(sound->channels, 2);
  EXPECT_EQ(sound->sample_rate, 22050);
  // 5,000 frames of two interleaved channels give 10,000 samples.
  ASSERT_EQ(sound->samples.size(), 10'000u);
  // Sample 1 is the right channel of the first frame. It was written as 1 * 37, and decoding
  // divides 16-bit values by 32768.
  EXPECT_FLOAT_EQ(sound->samples[1], 37.0f / 32768.0f);
}

TEST(SoundFile, PlayingABogusCustomSoundFailsWithTheReason) {
  TempEnv env;
  const auto path = env.root() / "custom_start.wav";
  write_file(path, wav_bytes({.claimed_data = 0xFFFFFFF0ll}));
  FakeAudioSystem audio;
  // A usable default output is present, so the failure below comes from the file and not from a
  // lack of devices.
  audio.add_device(FakeAudioSystem::output("spk", "Speakers", {SampleFormat::F32, 2, 48000}));
  audio.set_default_output("spk");
  auto played = audio.play_file("", path, 1.0f);
  ASSERT_FALSE(played.has_value());
  EXPECT_EQ(played.error().message, "the WAV header claims 4294967280 bytes of sound data but the file holds 200");
  EXPECT_TRUE(audio.played().empty());
}

}  // namespace
}  // namespace orvalo::platform
