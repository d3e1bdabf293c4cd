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
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/json/cursor.h"
#include "core/strings.h"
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

// The marks in their usual shape, read straight into the value the JSON parser would give: an
// array of objects whose members are strings without escapes or whole numbers from 0 to 2^64 - 1
// (unsigned, as the parser keeps them), with the parser's white space. Nothing for any other
// text, which the parser then reads with its own answer. A member named twice keeps the last
// value, as the parser does.
class UsualMarksReader : core::json::Cursor {
 public:
  explicit UsualMarksReader(std::string_view text) : Cursor(text) {}

  std::optional<nlohmann::json> read() {
    nlohmann::json marks = nlohmann::json::array();
    if (!take('[')) return std::nullopt;
    if (!take(']')) {
      do {
        if (!take('{')) return std::nullopt;
        nlohmann::json& mark = marks.emplace_back(nlohmann::json::object());
        if (!take('}')) {
          do {
            std::string_view name;
            if (!read_string(name) || !take(':')) return std::nullopt;
            nlohmann::json& value = mark[std::string(name)];
            if (peek('"')) {
              std::string_view text;
              if (!read_string(text)) return std::nullopt;
              value = std::string(text);
            } else {
              std::uint64_t number = 0;
              if (!read_unsigned(number)) return std::nullopt;
              value = number;
            }
          } while (take(','));
          if (!take('}')) return std::nullopt;
        }
      } while (take(','));
      if (!take(']')) return std::nullopt;
    }
    if (!at_end()) return std::nullopt;
    return marks;
  }

 private:
  // A string of valid UTF-8 with no escape and no control byte.
  bool read_string(std::string_view& out) {
    if (!take('"')) return false;
    const char* start = p_;
    while (p_ != end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c == '\\') return false;
      ++p_;
    }
    if (p_ == end_) return false;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return core::is_valid_utf8(out);
  }
  // Digits without a leading zero (0 alone excepted). A fraction or an exponent after them is
  // then where the caller meets neither a comma nor a closing brace, and declines the text.
  bool read_unsigned(std::uint64_t& out) {
    const char* start = p_;
    const auto [end, ec] = std::from_chars(p_, end_, out);
    if (ec != std::errc{} || end == start || (*start == '0' && end - start > 1)) return false;
    p_ = end;
    return true;
  }
};

// The marks as the JSON parser reads them, through the usual shape's reader when it takes them.
nlohmann::json parse_marks(std::string_view text) {
  if (auto usual = UsualMarksReader(text).read()) return std::move(*usual);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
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
    marks = parse_marks(std::string_view(small.data(), got));
  } else {
    auto rest = read_whole<std::string>(marks_fd.fd);
    if (!rest) return std::nullopt;
    rest->insert(0, small.data(), got);
    marks = parse_marks(*rest);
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
