// A streaming reader of PCM WAV files (meeting.wav and the channel files): the header's format and
// then the samples of the data chunk, read through an 8 KiB buffer, so a long recording is never
// held in memory as a whole.
//
//   auto wav = ORVALO_TRY(MeetingWavReader::open(dir / "meeting.wav"));
//   if (wav.channels() != 1 || wav.bits_per_sample() != 16) ...;
//   std::array<std::int16_t, 4096> block;
//   while (auto n = ORVALO_TRY(wav.read(block))) use(std::span(block).first(n));
//
// A data chunk that claims more bytes than the file holds ends where the file ends. One reader
// belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace orvalo::managers::meeting {

class MeetingWavReader {
 public:
  // Opens `path` and reads its RIFF/WAVE header up to the start of the data chunk. Errors name the
  // file: "<path>: No such file or directory", "<path>: not a RIFF/WAVE file", "<path>: not PCM",
  // "<path>: no format chunk", "<path>: no data chunk".
  static std::expected<MeetingWavReader, std::string> open(const std::filesystem::path& path);

  std::uint16_t channels() const { return channels_; }
  std::uint16_t bits_per_sample() const { return bits_; }
  std::uint32_t sample_rate() const { return rate_; }
  // Samples (of all channels) the data chunk declares, as far as the file holds them.
  std::uint64_t sample_count() const { return total_; }

  // Reads up to out.size() 16-bit samples; 0 at the end of the data. Only for 16-bit files
  // ("<path>: not 16-bit samples" otherwise); a read failure is "<path>: <system error>".
  std::expected<std::size_t, std::string> read(std::span<std::int16_t> out);

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  MeetingWavReader() = default;

  std::string name_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::unique_ptr<char[]> buffer_;
  std::uint16_t channels_ = 0;
  std::uint16_t bits_ = 0;
  std::uint32_t rate_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t read_ = 0;
};

}  // namespace orvalo::managers::meeting
