// The pieces of the speaker-separation upload on their own: the stored speaker label, meeting.wav
// to upload.flac (decoded again with libFLAC), the upload body's chunks and the upload's time-out.
#include "managers/meeting/speaker_upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "meeting/flac_decode.h"
#include "managers/meeting/wav_reader.h"
#include "managers/meeting/wav_writer.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;

// A sine of amplitude 12'000 plus a step of 0 to 18, which stays within 16 bits. The value depends
// on i alone, so a shorter ramp equals the start of a longer one.
std::vector<std::int16_t> ramp(std::size_t n) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(12000.0 * std::sin(static_cast<double>(i) * 0.013) + (i % 7) * 3);
  return v;
}

// An ASSERT here returns from this helper and marks the test failed, but the calling test carries
// on.
void write_meeting_wav(const fs::path& path, const std::vector<std::int16_t>& samples) {
  auto w = MeetingWavWriter::create(path);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write_samples(samples));
  ASSERT_TRUE(w->finalize());
}

// WAV numbers are little-endian: 16000 is 0x3E80 and is written as 80 3E.
void put_u16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& s, std::uint32_t v) {
  put_u16(s, static_cast<std::uint16_t>(v & 0xffff));
  put_u16(s, static_cast<std::uint16_t>(v >> 16));
}

// A PCM WAV with any channel count and sample width, `frames` frames of zeros.
void write_wav(const fs::path& path, std::uint16_t channels, std::uint16_t bits, std::uint32_t frames) {
  // 100 stereo frames of 16 bits give 100 * 2 * 2 = 400 bytes; 100 mono frames of 24 bits give
  // 300.
  const std::uint32_t data = frames * channels * (bits / 8);
  std::string s = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
  // the data header make 36, plus the samples.
  put_u32(s, 36 + data);
  s += "WAVEfmt ";
  // The fmt chunk is 16 bytes long, and the 1 that follows marks plain PCM.
  put_u32(s, 16);
  put_u16(s, 1);
  put_u16(s, channels);
  put_u32(s, 16000);
  put_u32(s, 16000 * channels * (bits / 8));
  put_u16(s, static_cast<std::uint16_t>(channels * (bits / 8)));
  put_u16(s, bits);
  s += "data";
  put_u32(s, data);
  s.append(data, '\0');
  std::ofstream(path, std::ios::binary) << s;
}

// The whole label must match, with a lower-case prefix and ASCII digits; leading zeros are kept as
// they are. Whatever does not fit becomes plain "them" instead of an error, including "you".
TEST(UploadedSpeakerLabel, OnlyThemAndUpToThreeDigitsIsKept) {
  const std::pair<const char*, const char*> cases[] = {
      {"them:1", "them:1"},   {"them:999", "them:999"}, {"them:042", "them:042"}, {"them:1000", "them"},
      {"them:a", "them"},     {"them:", "them"},        {"Them:1", "them"},       {"you", "them"},
      {"them", "them"},       {"them:1 ", "them"},      {"them:\xd9\xa1", "them"},  // an Arabic-Indic digit
      {"", "them"},
  };
  for (const auto& [given, stored] : cases) EXPECT_EQ(uploaded_speaker_label(given), stored) << given;
}

// The members are initialised in the order they are declared, so env_ must stay before dir_, and
// dir_ before the two paths. Neither file exists until a test writes it.
class UploadFlacTest : public ::testing::Test {
 protected:
  testing::TempEnv env_;
  fs::path dir_ = env_.tmp_dir();
  fs::path wav_ = dir_ / "meeting.wav";
  fs::path flac_ = dir_ / "upload.flac";
};

TEST_F(UploadFlacTest, TenThousandSamplesGiveFramesOf4096_4096And1808) {
  const auto samples = ramp(10'000);
  write_meeting_wav(wav_, samples);
  auto size = encode_upload_flac(wav_, flac_);
  ASSERT_TRUE(size) << size.error();
  // The returned size has to be that of the finished file, since an upload declares its length
  // before sending.
  EXPECT_EQ(*size, fs::file_size(flac_));
  std::ifstream in(flac_, std::ios::binary);
  char magic[4];
  in.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "fLaC");

  const testing::DecodedFlac d = testing::decode_flac_file(flac_);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.channels, 1u);
  EXPECT_EQ(d.bits, 16u);
  EXPECT_EQ(d.rate, 16000u);
  EXPECT_EQ(d.min_block, 4096u);  // a fixed-block stream: frames are numbered 0, 1, 2
  EXPECT_EQ(d.max_block, 4096u);
  EXPECT_EQ(d.total_samples, 10'000u);
  // Each pair is a frame's first sample and its length: 10'000 = 4096 + 4096 + 1808. The short
  // last frame does not lower min_block above.
  EXPECT_EQ(d.frames, (std::vector<std::pair<std::uint64_t, unsigned>>{{0, 4096}, {4096, 4096}, {8192, 1808}}));
  EXPECT_EQ(d.samples, samples);  // the WAV's values unchanged
  EXPECT_EQ((fs::status(flac_).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(UploadFlacTest, ExactBlocksAnEmptyRecordingAndAnEarlierFileReplaced) {
  // If the old content were not cut off, its tail would remain behind the much smaller new stream.
  std::ofstream(flac_) << std::string(100'000, 'x');  // an earlier, larger upload.flac
  // 8192 is exactly two blocks, so no empty third frame may follow.
  write_meeting_wav(wav_, ramp(8192));
  ASSERT_TRUE(encode_upload_flac(wav_, flac_));
  auto d = testing::decode_flac_file(flac_);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.frames, (std::vector<std::pair<std::uint64_t, unsigned>>{{0, 4096}, {4096, 4096}}));

  // A recording without samples is not an error: it gives a valid stream with no frames.
  write_meeting_wav(wav_, {});
  auto size = encode_upload_flac(wav_, flac_);
  ASSERT_TRUE(size) << size.error();
  d = testing::decode_flac_file(flac_);
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(d.frames.empty());
  EXPECT_LT(*size, 100u);  // the header alone
}

TEST_F(UploadFlacTest, RefusedRecordingsMakeNoFile) {
  // The right width with two channels, then one channel with the wrong width, so each condition is
  // refused by itself.
  write_wav(wav_, 2, 16, 100);
  EXPECT_EQ(encode_upload_flac(wav_, flac_).error(), "meeting.wav is not 16-bit mono");
  write_wav(wav_, 1, 24, 100);
  EXPECT_EQ(encode_upload_flac(wav_, flac_).error(), "meeting.wav is not 16-bit mono");
  // The recording is checked before the output is created, so a refusal leaves no partial
  // upload.flac behind.
  EXPECT_FALSE(fs::exists(flac_));

  std::ofstream(wav_, std::ios::trunc) << "not a wav file at all, just text";
  auto bad = encode_upload_flac(wav_, flac_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), wav_.string() + ": not a RIFF/WAVE file");
  auto missing = encode_upload_flac(dir_ / "none.wav", flac_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir_ / "none.wav").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(flac_));

  // upload.flac cannot be created: the file's error.
  write_meeting_wav(wav_, ramp(100));
  auto unwritable = encode_upload_flac(wav_, dir_ / "no-such-dir" / "upload.flac");
  ASSERT_FALSE(unwritable);
  EXPECT_NE(unwritable.error().find("No such file or directory"), std::string::npos) << unwritable.error();
}

TEST(MeetingWavReaderTest, ADataChunkLongerThanTheFileEndsWithTheFile) {
  testing::TempEnv env;
  const fs::path path = env.tmp_dir() / "cut.wav";
  write_meeting_wav(path, ramp(1000));
  // 44 bytes of header, 600 samples and half of another. The header still promises 2000 bytes of
  // data, but 1201 remain, and 1201 / 2 rounds down to 600 samples.
  fs::resize_file(path, 44 + 2 * 600 + 1);  // cut short, with a trailing odd byte
  auto r = MeetingWavReader::open(path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->sample_count(), 600u);
  std::vector<std::int16_t> out(4096);
  auto n = r->read(out);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 600u);
  out.resize(600);
  auto want = ramp(1000);
  want.resize(600);
  EXPECT_EQ(out, want);
  // The end of the data is a successful read of 0 samples, not an error.
  EXPECT_EQ(*r->read(out), 0u);
}

TEST(UploadBodyChunks, FullReadsGiveChunksOf262144ThenTheRest) {
  testing::TempEnv env;
  const fs::path path = env.tmp_dir() / "upload.flac";
  std::string content(262'145, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
  std::ofstream(path, std::ios::binary) << content;

  auto next = upload_body_chunks(::open(path.c_str(), O_RDONLY));
  // A call has three outcomes: a chunk with bytes, an empty chunk at the end of the file, or an
  // error.
  auto first = next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 262'144u);
  auto second = next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size(), 1u);
  EXPECT_EQ(*first + *second, content);
  auto end = next();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->empty());
  EXPECT_TRUE(next()->empty());  // stays ended

  // A 0-byte file ends at once; a read error (a folder) fails the body.
  std::ofstream(env.tmp_dir() / "empty.flac").close();
  EXPECT_TRUE(upload_body_chunks(::open((env.tmp_dir() / "empty.flac").c_str(), O_RDONLY))()->empty());
  // Opening a folder read-only succeeds and reading from it fails, so the error shows up at the
  // first chunk and not at the open.
  auto folder = upload_body_chunks(::open(env.tmp_dir().c_str(), O_RDONLY | O_DIRECTORY));
  auto failed = folder();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("Is a directory"), std::string::npos) << failed.error();
}

// Whole division: 99'999 bytes still count as one full 50'000 and give 121 s, while 99'614'720
// hold 1'992 of them and give 2'112 s.
TEST(UploadTimeout, TwoMinutesPlusASecondPerFull50000Bytes) {
  const std::pair<std::uint64_t, long> cases[] = {
      {0, 120}, {49'999, 120}, {50'000, 121}, {99'999, 121}, {99'614'720, 2'112},
  };
  for (const auto& [bytes, seconds] : cases) EXPECT_EQ(upload_timeout(bytes).count(), seconds) << bytes;
}

}  // namespace
}  // namespace orvalo::managers::meeting
