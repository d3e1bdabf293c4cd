#include "tts/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/siphash.h"

namespace orvalo::tts {
namespace {

// Set once and never freed, so a reader needs no lock.
std::atomic<const std::filesystem::path*> g_cache_dir{nullptr};

// An open descriptor, closed when the owner goes.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole file behind `fd` (a std::string or a byte vector); nullopt when it cannot be read.
// A regular file is read up to the size it had when the read began, in one call when the system
// gives it all at once.
template <typename Bytes>
std::optional<Bytes> read_whole(int fd) {
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  const std::size_t expected = sized ? static_cast<std::size_t>(st.st_size) : 0;
  Bytes out;
  out.resize(sized ? expected : 4096);
  std::size_t size = 0;
  while (true) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(out.data()) + size, out.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
    if (sized && size == expected) break;
    if (size == out.size()) out.resize(size * 2);
  }
  out.resize(size);
  return out;
}

// Creates or replaces `path` with `bytes`; false on any failure.
bool write_whole(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, core::kPrivateFileMode);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

}  // namespace

bool set_tts_cache_dir(std::filesystem::path folder) {
  auto* fresh = new std::filesystem::path(std::move(folder));
  const std::filesystem::path* none = nullptr;
  if (g_cache_dir.compare_exchange_strong(none, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

std::optional<std::filesystem::path> tts_cache_dir() {
  const auto* dir = g_cache_dir.load(std::memory_order_acquire);
  if (!dir) return std::nullopt;
  return *dir;
}

std::string cache_key(std::string_view voice_key, std::string_view text) {
  std::string stream;
  stream.reserve(voice_key.size() + text.size() + 2);
  stream.append(voice_key).push_back('\xff');
  stream.append(text).push_back('\xff');
  return fmt::format("{:016x}-{}", core::siphash13(stream), text.size());
}

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> cache_paths(std::string_view key) {
  const auto* dir = g_cache_dir.load(std::memory_order_acquire);
  if (!dir) return std::nullopt;
  const std::string name(key);
  return std::pair{*dir / (name + ".mp3"), *dir / (name + ".json")};
}

namespace {

// "<folder>/<key><extension>" built in `out`, which a caller reuses for both files.
const char* entry_path(const std::filesystem::path& dir, std::string_view key, std::string_view extension,
                       std::string& out) {
  out.assign(dir.native()).append("/").append(key).append(extension);
  return out.c_str();
}

}  // namespace

std::optional<SpeechAudio> cache_read(std::string_view key) {
  const auto* dir = g_cache_dir.load(std::memory_order_acquire);
  if (!dir) return std::nullopt;
  std::string path;
  path.reserve(dir->native().size() + key.size() + 8);
  const Fd audio_fd(::open(entry_path(*dir, key, ".mp3", path), O_RDONLY | O_CLOEXEC));
  if (audio_fd.fd < 0) return std::nullopt;
  auto audio = read_whole<std::vector<std::uint8_t>>(audio_fd.fd);
  if (!audio || audio->empty()) return std::nullopt;
  const Fd marks_fd(::open(entry_path(*dir, key, ".json", path), O_RDONLY | O_CLOEXEC));
  if (marks_fd.fd < 0) return std::nullopt;
  // Marks are small: read into a buffer on the stack, and only a larger file through the heap.
  std::array<char, 16 * 1024> small;
  std::size_t got = 0;
  bool whole = false;
  while (got < small.size()) {
    const ssize_t n = ::read(marks_fd.fd, small.data() + got, small.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) {
      whole = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  nlohmann::json marks;
  if (whole) {
    marks = nlohmann::json::parse(small.data(), small.data() + got, nullptr, /*allow_exceptions=*/false);
  } else {
    auto rest = read_whole<std::string>(marks_fd.fd);
    if (!rest) return std::nullopt;
    rest->insert(0, small.data(), got);
    marks = nlohmann::json::parse(*rest, nullptr, /*allow_exceptions=*/false);
  }
  if (marks.is_discarded()) return std::nullopt;
  // Marks the entry as used: the modification time of the audio file alone, to now.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(audio_fd.fd, times);
  return SpeechAudio{std::move(*audio), std::move(marks)};
}

void cache_write(std::string_view key, std::span<const std::uint8_t> audio, const nlohmann::json& marks) {
  const auto paths = cache_paths(key);
  if (!paths) return;
  std::string marks_text;
  marks_text.reserve(128);
  try {
    marks_text = marks.dump();
  } catch (const nlohmann::json::exception&) {
    return;
  }
  if (!write_whole(paths->second, marks_text)) return;
  (void)write_whole(paths->first,
                    std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()));
}

}  // namespace orvalo::tts
