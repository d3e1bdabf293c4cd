#include "managers/meeting/wav_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "managers/meeting/wav_writer.h"

namespace orvalo::managers::meeting {
namespace {

std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

std::expected<MeetingWavReader, std::string> MeetingWavReader::open(const std::filesystem::path& path) {
  MeetingWavReader r;
  r.name_ = path.string();
  auto fail = [&](std::string_view why) { return std::unexpected(r.name_ + ": " + std::string(why)); };
  r.file_.reset(std::fopen(path.c_str(), "rbe"));
  if (!r.file_) return fail(std::strerror(errno));
  r.buffer_ = std::make_unique<char[]>(kMeetingWavBufferBytes);
  std::setvbuf(r.file_.get(), r.buffer_.get(), _IOFBF, kMeetingWavBufferBytes);
  struct stat st {};
  if (::fstat(::fileno(r.file_.get()), &st) != 0) return fail(std::strerror(errno));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);

  unsigned char head[12];
  if (std::fread(head, 1, sizeof head, r.file_.get()) != sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    return fail("not a RIFF/WAVE file");
  }
  std::uint64_t pos = 12;
  bool have_format = false;
  while (true) {
    unsigned char chunk[8];
    if (std::fread(chunk, 1, sizeof chunk, r.file_.get()) != sizeof chunk) {
      return fail(have_format ? "no data chunk" : "no format chunk");
    }
    pos += 8;
    const std::uint32_t size = u32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (size < 16 || std::fread(fmt, 1, sizeof fmt, r.file_.get()) != sizeof fmt) return fail("no format chunk");
      const std::uint16_t format = u16(fmt);
      if (format != 1 && format != 0xFFFE) return fail("not PCM");
      r.channels_ = u16(fmt + 2);
      r.rate_ = u32(fmt + 4);
      r.bits_ = u16(fmt + 14);
      if (r.channels_ == 0 || r.bits_ == 0) return fail("no format chunk");
      have_format = true;
      const std::uint64_t rest = static_cast<std::uint64_t>(size) - 16 + (size & 1);
      if (rest > 0 && std::fseek(r.file_.get(), static_cast<long>(rest), SEEK_CUR) != 0) return fail(std::strerror(errno));
      pos += 16 + rest;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return fail("no format chunk");
      const std::uint64_t available = file_size > pos ? file_size - pos : 0;
      const std::uint64_t bytes = std::min<std::uint64_t>(size, available);
      const std::uint64_t frame = static_cast<std::uint64_t>((r.bits_ + 7) / 8);
      r.total_ = bytes / frame;
      return r;
    } else {
      const std::uint64_t skip = static_cast<std::uint64_t>(size) + (size & 1);
      if (std::fseek(r.file_.get(), static_cast<long>(skip), SEEK_CUR) != 0) return fail(std::strerror(errno));
      pos += skip;
    }
  }
}

std::expected<std::size_t, std::string> MeetingWavReader::read(std::span<std::int16_t> out) {
  if (bits_ != 16) return std::unexpected(name_ + ": not 16-bit samples");
  const std::uint64_t left = total_ - read_;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
  if (want == 0) return 0;
  unsigned char bytes[kMeetingWavBufferBytes];
  std::size_t done = 0;
  while (done < want) {
    const std::size_t n = std::min(want - done, sizeof bytes / 2);
    const std::size_t got = std::fread(bytes, 2, n, file_.get());
    for (std::size_t i = 0; i < got; ++i) out[done + i] = static_cast<std::int16_t>(u16(bytes + 2 * i));
    done += got;
    if (got < n) {
      if (std::ferror(file_.get())) return std::unexpected(name_ + ": " + std::strerror(errno));
      total_ = read_ + done;  // the file ended early
      break;
    }
  }
  read_ += done;
  return done;
}

}  // namespace orvalo::managers::meeting
