#include "managers/meeting/wav_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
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

// A header with `riff` and `data` as its sizes, then `samples`, then `tail` bytes.
std::string wav_bytes(std::uint32_t riff, std::uint32_t data, std::size_t samples, const std::string& tail = {}) {
  const auto h = meeting_wav_header(data);
  std::string bytes(h.begin(), h.end());
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(riff >> (8 * i));
  for (std::size_t i = 0; i < samples; ++i) {
    const auto u = static_cast<std::uint16_t>(sample_at(i));
    bytes += static_cast<char>(u & 0xff);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes + tail;
}

// What a crash leaves: size fields behind the data (or never written) are not trusted; what the
// file holds is read to its last whole sample, and mending writes those sizes back.
TEST_F(MeetingWav, DataPastTheSizeFieldsIsReadAndMended) {
  const std::string list_chunk = std::string("LIST\x04\x00\x00\x00", 8) + "INFO";
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t samples;      // what the reader gives
    std::size_t mended_size;  // the file's size after mending
  };
  const std::vector<Case> cases = {
      {"never written", wav_bytes(0, 0, 3000), 3000, 44 + 6000},
      {"behind the data", wav_bytes(36 + 2000, 2000, 3000), 3000, 44 + 6000},
      {"behind, odd last byte", wav_bytes(36 + 2000, 2000, 3000, "\x07"), 3000, 44 + 6000},
      {"ahead of a cut file", wav_bytes(36 + 90000, 90000, 3000), 3000, 44 + 6000},
      {"true", wav_bytes(36 + 6000, 6000, 3000), 3000, 44 + 6000},
      {"header only", wav_bytes(0, 0, 0), 0, 44},
      {"a chunk after the data", wav_bytes(36 + 6000 + 12, 6000, 3000, list_chunk), 3000, 44 + 6000 + 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = path("case.wav");
    testing::write_file(file, c.bytes);
    auto read = read_meeting_wav(file);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), c.samples);
    for (std::size_t i = 0; i < c.samples; ++i) ASSERT_EQ((*read)[i], from_file_sample(sample_at(i))) << i;

    auto mended = mend_meeting_wav(file);
    ASSERT_TRUE(mended) << mended.error();
    EXPECT_EQ(*mended, c.samples * 2);
    auto s = sizes_of(file);
    EXPECT_EQ(s.file, c.mended_size);
    EXPECT_EQ(s.data, c.samples * 2);
    EXPECT_EQ(s.riff, 36 + c.mended_size - 44);
    EXPECT_EQ(read_meeting_wav(file)->size(), c.samples);  // the mended file reads the same
  }
  // Audio after a stale header that happens to look like a chunk is still audio: the RIFF size
  // of a stale header never covers more than its data chunk.
  testing::write_file(path("lookalike.wav"), wav_bytes(36 + 2000, 2000, 1000, list_chunk));
  EXPECT_EQ(read_meeting_wav(path("lookalike.wav"))->size(), 1006u);
  EXPECT_EQ(mend_meeting_wav(path("lookalike.wav")).value_or(0), 2012u);

  // Not the canonical header: left as it is.
  testing::write_file(path("raw.wav"), std::string(50, 'z'));
  auto raw = mend_meeting_wav(path("raw.wav"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(testing::read_file(path("raw.wav")), std::string(50, 'z'));
  EXPECT_FALSE(mend_meeting_wav(path("absent.wav")));
}

// A writer abandoned after some refreshes (its process killed, no close): the header alone
// covers the audio up to the last refresh, and the recovery read everything that reached the file.
TEST_F(MeetingWav, AKilledWriterLeavesTheRefreshedAudioInTheHeaderAndTheRestOnDisk) {
  const fs::path file = path("killed.wav");
  constexpr std::size_t kRefreshes = 3, kPerRefresh = 5000;
  constexpr std::size_t kAfter = kMeetingWavWriteBufferBytes / 2 + 900;  // more than the buffer holds, not twice
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto w = MeetingWavWriter::create(file);
    if (!w) ::_exit(2);
    std::size_t i = 0;
    for (std::size_t r = 0; r < kRefreshes; ++r) {
      for (std::size_t k = 0; k < kPerRefresh; ++k, ++i) (void)w->write_sample(sample_at(i));
      if (!w->flush()) ::_exit(3);
    }
    for (std::size_t k = 0; k < kAfter; ++k, ++i) (void)w->write_sample(sample_at(i));
    ::kill(::getpid(), SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  const auto s = sizes_of(file);
  EXPECT_EQ(s.data, kRefreshes * kPerRefresh * 2);  // the header alone: up to the last refresh
  const std::size_t on_disk = (s.file - 44) / 2;
  // The buffer holds at most kMeetingWavWriteBufferBytes / 2 samples: the rest of those written after the refresh is there.
  EXPECT_GE(on_disk, kRefreshes * kPerRefresh + kAfter - kMeetingWavWriteBufferBytes / 2);
  auto all = read_meeting_wav(file);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), on_disk);
  for (std::size_t i = 0; i < on_disk; ++i) ASSERT_EQ((*all)[i], from_file_sample(sample_at(i))) << i;
}

// Every sample lands in its place, byte for byte, whether it went in with room in the buffer, as
// the one that filled it, or after a flush at an awkward point (just before, at and after a full
// buffer, twice in a row); after finalize nothing more is taken and the file stays as it was.
TEST_F(MeetingWav, SamplesAreWrittenInPlaceAcrossBufferEdgesAndFlushes) {
  constexpr std::size_t kPerBuffer = kMeetingWavWriteBufferBytes / 2;
  const std::vector<std::size_t> flush_after = {1, kPerBuffer - 1, kPerBuffer, kPerBuffer, kPerBuffer + 1,
                                                3 * kPerBuffer, 3 * kPerBuffer + 7};
  const std::size_t total = 4 * kPerBuffer + 3;
  auto w = MeetingWavWriter::create(path("edges.wav"));
  ASSERT_TRUE(w);
  std::size_t next_flush = 0;
  for (std::size_t i = 0; i < total; ++i) {
    ASSERT_TRUE(w->write_sample(sample_at(i))) << i;
    while (next_flush < flush_after.size() && flush_after[next_flush] == i + 1) {
      ASSERT_TRUE(w->flush());
      EXPECT_EQ(sizes_of(path("edges.wav")).data, 2 * (i + 1));
      ++next_flush;
    }
  }
  EXPECT_EQ(w->data_bytes(), 2 * total);
  ASSERT_TRUE(w->finalize());
  const auto header = meeting_wav_header(static_cast<std::uint32_t>(2 * total));
  std::string expected(header.begin(), header.end());
  for (std::size_t i = 0; i < total; ++i) {
    const auto u = static_cast<std::uint16_t>(sample_at(i));
    expected += static_cast<char>(u & 0xff);
    expected += static_cast<char>(u >> 8);
  }
  EXPECT_EQ(testing::read_file(path("edges.wav")), expected);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(w->write_sample(5));
  EXPECT_EQ(w->data_bytes(), 2 * total);
  w = std::unexpected(std::error_code());  // closing writes nothing more either
  EXPECT_EQ(testing::read_file(path("edges.wav")), expected);
}

// Many samples at once write the same file as one at a time: spans of awkward lengths (empty, one,
// just under, at and over what the buffer holds), and a failed buffer write that stops both at the
// same sample.
TEST_F(MeetingWav, ManySamplesAtOnceWriteWhatOneAtATimeWrites) {
  constexpr std::size_t kPerBuffer = kMeetingWavWriteBufferBytes / 2;
  const std::vector<std::size_t> spans = {0, 1, kPerBuffer - 2, 1, kPerBuffer, 0, kPerBuffer + 1, 3 * kPerBuffer + 5, 7};
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i < 8 * kPerBuffer; ++i) samples.push_back(sample_at(i));
  for (const int fail_at_write : {0, 3}) {  // 0: no failure; else that appending write fails once
    SCOPED_TRACE(fail_at_write);
    std::string files[2];
    std::uint32_t stopped_at[2] = {0, 0};
    for (int bulk = 0; bulk < 2; ++bulk) {
      int writes = 0;
      set_wav_write_fault_for_tests([&]() -> std::optional<std::error_code> {
        if (++writes == fail_at_write) return std::make_error_code(std::errc::no_space_on_device);
        return std::nullopt;
      });
      const fs::path file = path(bulk ? "bulk.wav" : "single.wav");
      {
        auto w = MeetingWavWriter::create(file);
        ASSERT_TRUE(w);
        std::size_t at = 0;
        bool failed = false;
        for (std::size_t n : spans) {
          const std::span<const std::int16_t> span(samples.data() + at, n);
          at += n;
          if (bulk) {
            failed = !w->write_samples(span);
          } else {
            for (std::int16_t s : span) {
              if (!w->write_sample(s)) {
                failed = true;
                break;
              }
            }
          }
          if (failed) break;
        }
        EXPECT_EQ(failed, fail_at_write != 0);
        stopped_at[bulk] = w->data_bytes();
        set_wav_write_fault_for_tests(nullptr);
        ASSERT_TRUE(w->finalize());
        EXPECT_FALSE(w->write_samples(std::span<const std::int16_t>(samples.data(), 3)));
        EXPECT_EQ(w->data_bytes(), stopped_at[bulk]);
      }
      files[bulk] = testing::read_file(file);
    }
    EXPECT_EQ(stopped_at[1], stopped_at[0]);
    EXPECT_EQ(files[1].size(), files[0].size());
    EXPECT_TRUE(files[1] == files[0]);
    if (fail_at_write == 0) EXPECT_EQ(files[0].size(), 44 + 2 * (6 * kPerBuffer + 13));  // every span
  }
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
