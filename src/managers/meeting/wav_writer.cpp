#include "managers/meeting/wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace orvalo::managers::meeting {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::mutex g_fault_mutex;
std::function<std::optional<std::error_code>()> g_write_fault;

std::optional<std::error_code> injected_fault() {
  std::lock_guard lock(g_fault_mutex);
  return g_write_fault ? g_write_fault() : std::nullopt;
}

// Writes all of `bytes` at the current position (or at `offset` when given).
std::expected<void, std::error_code> write_all(int fd, const std::uint8_t* bytes, std::size_t n,
                                               std::optional<off_t> offset = std::nullopt) {
  if (!offset)
    if (auto fault = injected_fault()) return std::unexpected(*fault);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = offset ? ::pwrite(fd, bytes + done, n - done, *offset + static_cast<off_t>(done))
                             : ::write(fd, bytes + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    done += static_cast<std::size_t>(w);
  }
  return {};
}

}  // namespace

void set_wav_write_fault_for_tests(std::function<std::optional<std::error_code>()> fault) {
  std::lock_guard lock(g_fault_mutex);
  g_write_fault = std::move(fault);
}

namespace {

// The largest data size whose RIFF size (36 + data) still fits 32 bits.
constexpr std::uint32_t kMaxDataBytes = kMeetingWavMaxDataBytes;

}  // namespace

std::int16_t to_file_sample(float sample) {
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(std::trunc(scaled), -32768.0f, 32767.0f));
}

float from_file_sample(std::int16_t sample) { return static_cast<float>(sample) / 32767.0f; }

std::array<std::uint8_t, kMeetingWavHeaderBytes> meeting_wav_header(std::uint32_t data_bytes) {
  std::array<std::uint8_t, kMeetingWavHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put_u32(h.data() + 4, 36 + data_bytes);
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);
  put_u16(h.data() + 22, 1);
  put_u32(h.data() + 24, kMeetingWavSampleRate);
  put_u32(h.data() + 28, kMeetingWavSampleRate * 2);
  put_u16(h.data() + 32, 2);
  put_u16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, data_bytes);
  return h;
}

std::expected<MeetingWavWriter, std::error_code> MeetingWavWriter::create(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  MeetingWavWriter w(fd);
  // An existing file keeps its mode through O_CREAT; meeting audio is private either way.
  if (::fchmod(fd, 0600) != 0) return std::unexpected(last_error());
  auto header = meeting_wav_header(0);
  put_u32(header.data() + 4, 0);  // both sizes stay 0 until they are first written
  if (auto ok = write_all(fd, header.data(), header.size()); !ok) return std::unexpected(ok.error());
  return w;
}

MeetingWavWriter::MeetingWavWriter(int fd)
    : fd_(fd), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kMeetingWavWriteBufferBytes)) {}

MeetingWavWriter::MeetingWavWriter(MeetingWavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      buffered_(std::exchange(other.buffered_, 0)),
      data_bytes_(other.data_bytes_),
      finalized_(other.finalized_) {}

MeetingWavWriter& MeetingWavWriter::operator=(MeetingWavWriter&& other) noexcept {
  if (this != &other) {
    close_quietly();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    buffered_ = std::exchange(other.buffered_, 0);
    data_bytes_ = other.data_bytes_;
    finalized_ = other.finalized_;
  }
  return *this;
}

MeetingWavWriter::~MeetingWavWriter() { close_quietly(); }

void MeetingWavWriter::close_quietly() {
  if (fd_ < 0) return;
  if (!finalized_) (void)write_sizes();
  (void)write_buffer();
  ::close(fd_);
  fd_ = -1;
}

std::expected<void, std::error_code> MeetingWavWriter::write_sample_through(std::int16_t sample) {
  if (fd_ < 0 || finalized_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (data_bytes_ > kMaxDataBytes - 2) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  if (buffered_ + 2 > kMeetingWavWriteBufferBytes) {
    if (auto ok = write_buffer(); !ok) return ok;
  }
  const auto u = static_cast<std::uint16_t>(sample);
  buffer_[buffered_++] = static_cast<std::uint8_t>(u);
  buffer_[buffered_++] = static_cast<std::uint8_t>(u >> 8);
  data_bytes_ += 2;
  return {};
}

std::expected<void, std::error_code> MeetingWavWriter::write_samples(std::span<const std::int16_t> samples) {
  std::size_t at = 0;
  while (at < samples.size()) {
    // As many as the buffer has room for and the size bound lets in go in at once; a full buffer,
    // the bound and a writer that takes nothing go through write_sample, one sample at a time.
    const std::size_t room = (kMeetingWavWriteBufferBytes - buffered_) / 2;
    const std::size_t fits = (kMaxDataBytes - data_bytes_) / 2;
    const std::size_t n = std::min({samples.size() - at, room, fits});
    if (n == 0 || fd_ < 0 || finalized_) {
      if (auto ok = write_sample_through(samples[at]); !ok) return ok;
      ++at;
      continue;
    }
    std::uint8_t* out = buffer_.get() + buffered_;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, samples.data() + at, n * 2);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const auto u = static_cast<std::uint16_t>(samples[at + i]);
        out[2 * i] = static_cast<std::uint8_t>(u);
        out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
      }
    }
    buffered_ += n * 2;
    data_bytes_ += static_cast<std::uint32_t>(n * 2);
    at += n;
  }
  return {};
}

std::expected<void, std::error_code> MeetingWavWriter::write_buffer() {
  if (buffered_ == 0) return {};
  auto ok = write_all(fd_, buffer_.get(), buffered_);
  if (ok) buffered_ = 0;
  return ok;
}

// The buffer first, then both size fields in place; the file position stays at the end of the
// data (positional writes), so writing goes on where it was.
std::expected<void, std::error_code> MeetingWavWriter::write_sizes() {
  if (auto ok = write_buffer(); !ok) return ok;
  std::uint8_t field[4];
  put_u32(field, 36 + data_bytes_);
  if (auto ok = write_all(fd_, field, 4, 4); !ok) return ok;
  put_u32(field, data_bytes_);
  return write_all(fd_, field, 4, 40);
}

std::expected<void, std::error_code> MeetingWavWriter::flush() {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  return write_sizes();
}

std::expected<void, std::error_code> MeetingWavWriter::finalize() {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  finalized_ = true;
  if (auto ok = write_sizes(); !ok) return ok;
  return write_buffer();
}

std::expected<void, std::error_code> MeetingWavWriter::sync() {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (auto ok = write_buffer(); !ok) return ok;
  if (::fdatasync(fd_) != 0) return std::unexpected(last_error());
  return {};
}

namespace {

// Whether `size` bytes at `p` start another chunk that ends inside the file: four printable ASCII
// characters and a size that fits in what is left.
bool chunk_follows(const std::uint8_t* p, std::size_t size) {
  if (size < 8) return false;
  for (int i = 0; i < 4; ++i) {
    if (p[i] < 0x20 || p[i] > 0x7e) return false;
  }
  return static_cast<std::uint64_t>(get_u32(p + 4)) <= size - 8;
}

// The end of the data chunk whose body starts at `body` and declares `declared` bytes, in a file
// of `file_size` bytes whose RIFF size field says `riff` and whose bytes after the declared end
// start at `after` (null when none are there). A writer's data chunk is the file's last: when its
// size fields fell behind (the periodic refresh had not caught up, or never ran), the samples go
// on to the end of the file. Another chunk after the data counts only when the RIFF size covers
// more than the data chunk, as a stale header of ours never does.
std::size_t data_end(std::size_t body, std::uint32_t declared, std::uint32_t riff, std::size_t file_size,
                     const std::uint8_t* after) {
  const std::size_t declared_end = body + static_cast<std::size_t>(declared);
  if (declared_end >= file_size) return file_size;
  const bool riff_covers_more = static_cast<std::size_t>(riff) + 8 > declared_end;
  if (riff_covers_more && after && chunk_follows(after, file_size - declared_end)) return declared_end;
  return file_size;
}

}  // namespace

std::expected<std::vector<float>, std::string> read_meeting_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(path.string() + ": read failed");

  auto samples_of = [&](std::size_t begin, std::size_t end) {
    std::vector<float> out;
    end = begin + (end - begin) / 2 * 2;
    out.reserve((end - begin) / 2);
    for (std::size_t i = begin; i < end; i += 2)
      out.push_back(from_file_sample(static_cast<std::int16_t>(get_u16(bytes.data() + i))));
    return out;
  };

  // A RIFF/WAVE file: walk its chunks to the format and the data.
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WAVE", 4) == 0) {
    std::optional<std::uint16_t> bits;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
      const std::uint32_t size = get_u32(bytes.data() + pos + 4);
      const std::size_t body = pos + 8;
      if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0) {
        if (size < 16 || body + 16 > bytes.size()) break;
        bits = get_u16(bytes.data() + body + 14);
      } else if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
        if (!bits) break;
        if (*bits != 16) return std::vector<float>{};
        const std::size_t declared_end = body + static_cast<std::size_t>(size);
        const std::uint8_t* after = declared_end < bytes.size() ? bytes.data() + declared_end : nullptr;
        return samples_of(body, data_end(body, size, get_u32(bytes.data() + 4), bytes.size(), after));
      }
      pos = body + static_cast<std::size_t>(size) + (size & 1);
    }
  }
  // Not a readable WAV header: the samples after the canonical header.
  if (bytes.size() <= kMeetingWavHeaderBytes) return std::vector<float>{};
  return samples_of(kMeetingWavHeaderBytes, bytes.size());
}

std::expected<std::uint32_t, std::string> mend_meeting_wav(const fs::path& path) {
  auto fail = [&](const char* what) { return std::unexpected(path.string() + ": " + what + ": " + std::strerror(errno)); };
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail("stat");
  std::array<std::uint8_t, kMeetingWavHeaderBytes> header{};
  const ssize_t got = ::pread(fd, header.data(), header.size(), 0);
  if (got < 0) return fail("read");
  const auto file_size = static_cast<std::size_t>(st.st_size);
  const bool canonical = static_cast<std::size_t>(got) == header.size() && std::memcmp(header.data(), "RIFF", 4) == 0 &&
                         std::memcmp(header.data() + 8, "WAVEfmt ", 8) == 0 && get_u32(header.data() + 16) == 16 &&
                         get_u16(header.data() + 34) == 16 && std::memcmp(header.data() + 36, "data", 4) == 0;
  const std::uint32_t declared = got >= 44 ? get_u32(header.data() + 40) : 0;
  if (!canonical) return declared;

  const std::size_t declared_end = kMeetingWavHeaderBytes + static_cast<std::size_t>(declared);
  std::array<std::uint8_t, 8> after{};
  bool have_after = false;
  if (declared_end + after.size() <= file_size) {
    if (::pread(fd, after.data(), after.size(), static_cast<off_t>(declared_end)) != static_cast<ssize_t>(after.size()))
      return fail("read");
    have_after = true;
  }
  // A following chunk is checked on its first 8 bytes: its size must fit in the file.
  const std::size_t end = data_end(kMeetingWavHeaderBytes, declared, get_u32(header.data() + 4), file_size,
                                   have_after ? after.data() : nullptr);
  const std::size_t whole = std::min<std::size_t>((end - kMeetingWavHeaderBytes) / 2 * 2, kMaxDataBytes & ~1u);
  const auto bytes = static_cast<std::uint32_t>(whole);
  const bool trailing_chunk = end < file_size;
  // The RIFF size covers every chunk after it: with a chunk after the data, the file as it is.
  const std::size_t final_size = trailing_chunk ? file_size : kMeetingWavHeaderBytes + whole;
  const auto riff = static_cast<std::uint32_t>(std::min<std::size_t>(final_size - 8, std::numeric_limits<std::uint32_t>::max()));
  // Only an odd last byte is cut off (a file past the 32-bit sizes keeps its tail as it is).
  const bool odd_byte = file_size == final_size + 1;
  if (bytes == declared && get_u32(header.data() + 4) == riff && !odd_byte) return bytes;

  std::uint8_t field[4];
  put_u32(field, riff);
  if (auto ok = write_all(fd, field, 4, 4); !ok) return fail("write");
  put_u32(field, bytes);
  if (auto ok = write_all(fd, field, 4, 40); !ok) return fail("write");
  if (odd_byte && ::ftruncate(fd, static_cast<off_t>(final_size)) != 0) return fail("truncate");
  if (::fdatasync(fd) != 0) return fail("sync");
  return bytes;
}

std::expected<void, std::string> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(folder.string() + ": " + std::strerror(errno));
  const int synced = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(folder.string() + ": sync: " + std::strerror(saved));
  return {};
}

}  // namespace orvalo::managers::meeting
