#include "recovery/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "accounts/bootstrap.h"
#include "audio_toolkit/audio/encoders.h"
#include "core/files.h"
#include "logging/log.h"

namespace orvalo::recovery {
namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// Removes `path` and logs the outcome as the clear operation does.
void remove_logged(const fs::path& path) {
  std::error_code ec;
  if (fs::remove(path, ec)) {
    logging::info(kLogTarget, "Recovery WAV cleared");
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    logging::warn(kLogTarget, "Failed to clear recovery WAV: {}", ec.message());
  }
}

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
bool tag_is(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag) {
  return std::memcmp(b.data() + at, tag.data(), 4) == 0;
}

// Writes all of `data` to `fd`; the errno of the first failure.
std::optional<int> write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, std::string> recovery_wav_path() {
  auto folder = accounts::app_data_folder();
  if (!folder) return std::unexpected("No app data dir: " + folder.error());
  return *folder / kRecoveryFolder / kRecoveryFileName;
}

void clear_recovery_wav() {
  auto path = recovery_wav_path();
  if (!path) return;
  remove_logged(*path);
}

std::expected<std::size_t, std::string> save_recovery_wav(std::span<const float> samples) {
  auto path = recovery_wav_path();
  if (!path) return std::unexpected(path.error());
  const fs::path folder = path->parent_path();
  if (auto made = core::create_private_folders(folder); !made) return std::unexpected(made.error());

  const std::string bytes = audio_toolkit::wav_bytes_16k_mono(samples);
  std::string tmp_template = (folder / ".last-recording.wav.XXXXXX").string();
  const int fd = ::mkostemp(tmp_template.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return std::unexpected(os_error(errno));
  const fs::path tmp = tmp_template;
  std::optional<int> failed = write_all(fd, bytes);
  if (!failed && ::fsync(fd) != 0) failed = errno;
  if (::close(fd) != 0 && !failed) failed = errno;
  if (failed) {
    std::error_code ec;
    fs::remove(tmp, ec);
    return std::unexpected(os_error(*failed));
  }
  if (auto renamed = core::rename_durably(tmp, *path); !renamed) {
    std::error_code ec;
    fs::remove(tmp, ec);
    return std::unexpected(renamed.error());
  }
  logging::info(kLogTarget, "Recovery WAV saved: {:.1f}s ({} bytes)",
                static_cast<double>(samples.size()) / kSampleRate, bytes.size());
  return bytes.size();
}

std::expected<RecoveryFile, std::string> read_recovery_file() {
  auto path = recovery_wav_path();
  if (!path) return std::unexpected(path.error());
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("No recovery recording: " + os_error(errno));
  RecoveryFile file;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected("No recovery recording: " + os_error(err));
  }
  file.stamp = stamp_of(st);
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected("No recovery recording: " + os_error(err));
    }
    if (n == 0) break;
    file.bytes.insert(file.bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return file;
}

void clear_recovery_wav_if_unchanged(const FileStamp& stamp) {
  auto path = recovery_wav_path();
  if (!path) return;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return;  // already gone
  if (stamp_of(st) != stamp) {
    logging::info(kLogTarget, "Recovery WAV replaced by a newer recording; keeping it");
    return;
  }
  remove_logged(*path);
}

std::expected<std::vector<float>, std::string> decode_recovery_wav(std::span<const std::uint8_t> b) {
  if (b.size() < 44 || !tag_is(b, 0, "RIFF") || !tag_is(b, 8, "WAVE")) {
    return std::unexpected(std::string("Recovery file is not a valid WAV"));
  }
  std::optional<std::span<const std::uint8_t>> data;
  std::size_t at = 12;
  while (b.size() - at >= 8) {
    const std::size_t size = le32(b, at + 4);
    const std::size_t start = at + 8;
    const std::size_t available = std::min(size, b.size() - start);
    const auto body = b.subspan(start, available);
    if (tag_is(b, at, "fmt ")) {
      if (body.size() < 16) return std::unexpected(std::string("Recovery WAV has malformed fmt chunk"));
      const unsigned format = le16(body, 0), channels = le16(body, 2), bits = le16(body, 14);
      if (format != 1 || channels != 1 || bits != 16) {
        return std::unexpected(
            fmt::format("Recovery WAV has unsupported format (fmt={}, ch={}, bits={})", format, channels, bits));
      }
    } else if (tag_is(b, at, "data")) {
      data = body;
    }
    // The next chunk follows the data and, after an odd size, one pad byte.
    const std::size_t next = start + available + (size % 2);
    if (available < size || next > b.size()) break;
    at = next;
  }
  if (!data) return std::unexpected(std::string("Recovery WAV has no data chunk"));
  if (data->size() < 2) return std::unexpected(std::string("Recovery WAV contains no audio"));
  std::vector<float> samples(data->size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(static_cast<std::int16_t>(le16(*data, 2 * i))) / 32768.0f;
  }
  return samples;
}

}  // namespace orvalo::recovery
