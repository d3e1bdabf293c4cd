#include "managers/meeting/wav_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;

std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(offset + i));
  return v;
}

struct Sizes {
  std::size_t file;
  std::uint32_t riff;
  std::uint32_t data;
};
Sizes sizes_of(const fs::path& path) {
  const std::string bytes = testing::read_file(path);
  return {bytes.size(), u32_at(bytes, 4), u32_at(bytes, 40)};
}

// Distinct sample values so that misplaced or lost samples show.
std::int16_t sample_at(std::size_t i) { return static_cast<std::int16_t>((i * 7919) % 65536 - 32768); }

class MeetingWav : public ::testing::Test {
 protected:
  fs::path path(const char* name) { return env_.root() / name; }
  testing::TempEnv env_;
};

TEST_F(MeetingWav, EmptyWriterLeavesHeaderOnly) {
  {
    auto w = MeetingWavWriter::create(path("a.wav"));
    ASSERT_TRUE(w) << w.error().message();
    auto s = sizes_of(path("a.wav"));
    EXPECT_EQ(s.file, 44u);
    EXPECT_EQ(s.riff, 0u);  // sizes are 0 until first written
    EXPECT_EQ(s.data, 0u);
  }
  auto s = sizes_of(path("a.wav"));
  EXPECT_EQ(s.file, 44u);
  EXPECT_EQ(s.riff, 36u);
  EXPECT_EQ(s.data, 0u);
  const std::string bytes = testing::read_file(path("a.wav"));
  const auto h = meeting_wav_header(0);
  EXPECT_EQ(bytes, std::string(h.begin(), h.end()));
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(bytes, 24), 16000u);
  EXPECT_EQ(u32_at(bytes, 28), 32000u);
  EXPECT_EQ(bytes.substr(36, 4), "data");
}

TEST_F(MeetingWav, OneSecondFinalised) {
  auto w = MeetingWavWriter::create(path("b.wav"));
  ASSERT_TRUE(w);
  for (std::size_t i = 0; i < 16000; ++i) ASSERT_TRUE(w->write_sample(sample_at(i)));
  ASSERT_TRUE(w->finalize());
  auto s = sizes_of(path("b.wav"));
  EXPECT_EQ(s.file, 32044u);
  EXPECT_EQ(s.riff, 32036u);
  EXPECT_EQ(s.data, 32000u);
  EXPECT_FALSE(w->write_sample(1));  // nothing after finalize
  auto samples = read_meeting_wav(path("b.wav"));
  ASSERT_TRUE(samples);
  ASSERT_EQ(samples->size(), 16000u);
  for (std::size_t i = 0; i < 16000; i += 997) EXPECT_EQ((*samples)[i], from_file_sample(sample_at(i))) << i;
}

TEST_F(MeetingWav, FlushKeepsWritingAtTheEndAndCopyReadsFlushedSamples) {
  auto w = MeetingWavWriter::create(path("c.wav"));
  ASSERT_TRUE(w);
  for (std::size_t i = 0; i < 5000; ++i) ASSERT_TRUE(w->write_sample(sample_at(i)));
  ASSERT_TRUE(w->flush());
  fs::copy_file(path("c.wav"), path("copy.wav"));  // what a crash right now would leave
  for (std::size_t i = 5000; i < 9000; ++i) ASSERT_TRUE(w->write_sample(sample_at(i)));

  auto copy = read_meeting_wav(path("copy.wav"));
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->size(), 5000u);
  EXPECT_EQ(copy->back(), from_file_sample(sample_at(4999)));
  EXPECT_EQ(sizes_of(path("copy.wav")).data, 10000u);

  ASSERT_TRUE(w->finalize());
  auto s = sizes_of(path("c.wav"));
  EXPECT_EQ(s.file, 44u + 18000u);
  EXPECT_EQ(s.riff, 36u + 18000u);
  EXPECT_EQ(s.data, 18000u);
  auto all = read_meeting_wav(path("c.wav"));
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 9000u);
  for (std::size_t i = 0; i < 9000; ++i) ASSERT_EQ((*all)[i], from_file_sample(sample_at(i))) << i;
}

TEST_F(MeetingWav, UnfinalisedWriterWritesSizesWhenClosed) {
  {
    auto w = MeetingWavWriter::create(path("d.wav"));
    ASSERT_TRUE(w);
    for (std::size_t i = 0; i < 4097; ++i) ASSERT_TRUE(w->write_sample(sample_at(i)));  // past one buffer
  }
  auto s = sizes_of(path("d.wav"));
  EXPECT_EQ(s.file, 44u + 8194u);
  EXPECT_EQ(s.data, 8194u);
  EXPECT_EQ(s.riff, 36u + 8194u);
}

TEST_F(MeetingWav, CreateReplacesAnExistingFileAndIsPrivate) {
  testing::write_file(path("e.wav"), std::string(100000, 'x'));
  fs::permissions(path("e.wav"), fs::perms::all);
  {
    auto w = MeetingWavWriter::create(path("e.wav"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write_sample(5));
    ASSERT_TRUE(w->finalize());
  }
  EXPECT_EQ(fs::file_size(path("e.wav")), 46u);
  EXPECT_EQ(fs::status(path("e.wav")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  {
    auto w = MeetingWavWriter::create(path("f.wav"));
    ASSERT_TRUE(w);
  }
  EXPECT_EQ(fs::status(path("f.wav")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(MeetingWavWriter::create(path("missing") / "x.wav"));
}

TEST_F(MeetingWav, ReaderForms) {
  // Sizes never written: a reader that trusts the header sees nothing.
  std::string zero;
  {
    auto h = meeting_wav_header(0);
    zero.assign(h.begin(), h.end());
    zero[4] = zero[5] = zero[6] = zero[7] = 0;
    zero += std::string("\x01\x00\x02\x00", 4);
  }
  testing::write_file(path("zero.wav"), zero);
  auto z = read_meeting_wav(path("zero.wav"));
  ASSERT_TRUE(z);
  EXPECT_TRUE(z->empty());

  // No RIFF header: the 16-bit samples after the first 44 bytes; an odd last byte is ignored.
  testing::write_file(path("raw.wav"), std::string(44, 'z') + std::string("\xff\x7f\x01\x80\x05", 5));
  auto r = read_meeting_wav(path("raw.wav"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0], 1.0f);
  EXPECT_EQ((*r)[1], -32767.0f / 32767.0f);
  testing::write_file(path("short.wav"), std::string(44, 'z'));
  EXPECT_TRUE(read_meeting_wav(path("short.wav"))->empty());
  EXPECT_FALSE(read_meeting_wav(path("absent.wav")));
}

TEST(MeetingWavSamples, FloatConversion) {
  struct Case {
    float in;
    std::int16_t out;
  };
  for (auto c : std::vector<Case>{{0.0f, 0}, {1.0f, 32767}, {-1.0f, -32767}, {2.0f, 32767}, {-3.0f, -32767},
                                  {0.5f, 16383}, {-0.5f, -16383}, {1e-5f, 0}})
    EXPECT_EQ(to_file_sample(c.in), c.out) << c.in;
  EXPECT_FLOAT_EQ(from_file_sample(32767), 1.0f);
}

}  // namespace
}  // namespace orvalo::managers::meeting
