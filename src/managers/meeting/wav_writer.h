// The meeting WAV format and its one writer. Every WAV file of a meeting (mic.wav and system.wav
// while recording, meeting.wav after the stop or an import, channel files rewritten by a reprocess)
// is a canonical 44-byte RIFF/WAVE header, 16 kHz, one channel, signed 16-bit little-endian
// samples. The two size fields hold 0 until the writer first writes them; flush() makes them true
// for the data so far, so a file cut short by a crash is readable up to the last flush from its
// header alone, and to its last whole sample by read_meeting_wav, which does not trust a size field
// that falls short of the file (mend_meeting_wav writes the true sizes back).
//
//   auto w = ORVALO_TRY(MeetingWavWriter::create(dir / "mic.wav"));   // 0600, header with sizes 0
//   for (float s : chunk) ORVALO_TRY_VOID(w.write_sample(to_file_sample(s)));
//   ORVALO_TRY_VOID(w.flush());                                        // while recording
//   ORVALO_TRY_VOID(w.finalize());                                     // at the stop
//
// A writer belongs to one thread at a time and has no lock of its own. Destroying a writer that
// was not finalised writes the sizes once more, ignoring errors, then closes the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace orvalo::managers::meeting {

inline constexpr std::uint32_t kMeetingWavSampleRate = 16000;
inline constexpr std::size_t kMeetingWavHeaderBytes = 44;
// The buffer of the meeting WAV readers and of the upload's encoder output.
inline constexpr std::size_t kMeetingWavBufferBytes = 8 * 1024;
// What a writer holds before it writes to its file: about one second of audio, so a recording
// killed between flushes loses at most that much, and a second of audio costs one write call.
inline constexpr std::size_t kMeetingWavWriteBufferBytes = 32 * 1024;
// The most sample bytes a file holds: its RIFF size (36 + data) must fit 32 bits.
inline constexpr std::uint32_t kMeetingWavMaxDataBytes = std::numeric_limits<std::uint32_t>::max() - 36;

// Float sample to file sample: clamp to [-1, 1], times 32767, truncated toward zero.
std::int16_t to_file_sample(float sample);
// File sample to float: divided by 32767.
float from_file_sample(std::int16_t sample);

// The 44-byte header for `data_bytes` bytes of samples.
std::array<std::uint8_t, kMeetingWavHeaderBytes> meeting_wav_header(std::uint32_t data_bytes);

// Tests: `fault` is asked before each appending write of every writer (the header, the buffer);
// an error it answers is that write's failure, nothing written. nullptr: none.
void set_wav_write_fault_for_tests(std::function<std::optional<std::error_code>()> fault);

class MeetingWavWriter {
 public:
  // Creates `path` or truncates it, readable and writable by the owner only (0600, also when the
  // file existed), and writes the header with both sizes 0. Returns the I/O error.
  static std::expected<MeetingWavWriter, std::error_code> create(const std::filesystem::path& path);

  MeetingWavWriter(MeetingWavWriter&& other) noexcept;
  MeetingWavWriter& operator=(MeetingWavWriter&& other) noexcept;
  MeetingWavWriter(const MeetingWavWriter&) = delete;
  MeetingWavWriter& operator=(const MeetingWavWriter&) = delete;
  ~MeetingWavWriter();

  // Appends one sample through the buffer. Fails with the I/O error, or with "file too large" when
  // the data would no longer fit the header's 32-bit sizes (the sample is not written).
  std::expected<void, std::error_code> write_sample(std::int16_t sample) {
    // Called once per sample: the common case (an open writer with room in its buffer) is here.
    if (buffered_ + 2 <= kMeetingWavWriteBufferBytes && fd_ >= 0 && !finalized_ && data_bytes_ <= kMeetingWavMaxDataBytes - 2) {
      const auto u = static_cast<std::uint16_t>(sample);
      buffer_[buffered_] = static_cast<std::uint8_t>(u);
      buffer_[buffered_ + 1] = static_cast<std::uint8_t>(u >> 8);
      buffered_ += 2;
      data_bytes_ += 2;
      return {};
    }
    return write_sample_through(sample);
  }
  // write_sample for each sample in turn; stops at the first failure.
  std::expected<void, std::error_code> write_samples(std::span<const std::int16_t> samples);
  // Writes the buffer and true sizes for the data so far; writing then goes on at the end.
  std::expected<void, std::error_code> flush();
  // Marks the writer finalised, writes the buffer and the sizes. Nothing may be written after.
  std::expected<void, std::error_code> finalize();
  // Writes the buffer and waits until the file's data is on the disk (fdatasync).
  std::expected<void, std::error_code> sync();

  // Sample bytes counted so far (buffered ones included).
  std::uint32_t data_bytes() const { return data_bytes_; }

 private:
  explicit MeetingWavWriter(int fd);
  // write_sample when the buffer is full or the writer cannot take the sample.
  std::expected<void, std::error_code> write_sample_through(std::int16_t sample);
  std::expected<void, std::error_code> write_buffer();
  std::expected<void, std::error_code> write_sizes();
  void close_quietly();

  int fd_ = -1;
  // kMeetingWavWriteBufferBytes bytes, on the heap so that moving a writer moves a pointer; null
  // only in a moved-from writer, whose fd_ is -1.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffered_ = 0;      // bytes of buffer_ not yet in the file
  std::uint32_t data_bytes_ = 0;  // sample bytes counted (in the file plus buffered)
  bool finalized_ = false;
};

// A meeting WAV file's samples as floats (each file sample divided by 32767). A file with a
// readable RIFF/WAVE header gives the samples of its data chunk: what the chunk declares when other
// chunks follow it, else every whole sample up to the end of the file, so a channel file whose size
// fields fell behind its data (or were never written) before a crash loses nothing. A chunk cut
// short gives what is there; a format other than 16-bit gives none. A file without such a header
// gives every 16-bit sample after its first 44 bytes. Returns the read error's text when the file
// cannot be read.
std::expected<std::vector<float>, std::string> read_meeting_wav(const std::filesystem::path& path);

// Makes the size fields of a meeting WAV file (canonical 44-byte header, 16-bit) true for the
// whole samples it holds, as read_meeting_wav reads them, drops a trailing odd byte, and syncs the
// file when anything changed. Returns the number of sample bytes, or the error's text; a file
// without the canonical header is left as it is (its declared size is returned, 0 when none).
std::expected<std::uint32_t, std::string> mend_meeting_wav(const std::filesystem::path& path);

// Waits until the entries of `folder` (files made, renamed or removed in it) are on the disk.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

}  // namespace orvalo::managers::meeting
