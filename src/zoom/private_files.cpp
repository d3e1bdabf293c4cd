/*
 * Writes small files so that their content has reached the device before success is reported. One
 * path overwrites in place; the other fills a temporary file next to the target and renames it
 * over the target. The only shared state is the observer, which has its own mutex.
 */
#include "zoom/private_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "zoom/credentials.h"

namespace orvalo::zoom {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

std::mutex& observer_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(const fs::path&)>& observer_slot() {
  static std::function<void(const fs::path&)> observer;
  return observer;
}

// Writes all of `content` to `fd` and flushes it to the device (both retried while interrupted).
bool write_and_sync(int fd, std::string_view content) {
  std::size_t done = 0;
  // write may take only part of the data: if 4096 of 10,000 bytes go out, the next round starts at
  // offset 4096 with 5904 left.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Flushing the folder makes the rename itself durable. The result is dropped because the new file
// is already in place.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

}  // namespace

bool write_private_file(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write_and_sync(fd, content);
  // Closed even after a failed write, so the descriptor is not leaked; an error from close counts
  // as a failed write.
  const bool closed = ::close(fd) == 0;
  return written && closed;
}

std::expected<void, std::string> replace_private_file(const fs::path& target, std::string_view content,
                                                      std::string_view failure) {
  auto token = random_token();
  if (!token) return std::unexpected(std::move(token).error());
  fs::path temporary = target;
  // The temporary file shares the target's folder and so its file system, which rename needs in
  // order to swap the files in one step.
  temporary.replace_extension(fs::path(*token + ".tmp"));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Nothing was created here, so there is nothing to delete; with O_EXCL an existing file of that
  // name also ends here.
  if (fd < 0) return fail(failure);
  const bool written = write_and_sync(fd, content);
  const bool closed = ::close(fd) == 0;
  if (written && closed) {
    std::function<void(const fs::path&)> observer;
    {
      std::lock_guard lock(observer_mutex());
      // Copied under the lock and called outside it, so an observer may itself call
      // set_replace_observer without deadlock.
      observer = observer_slot();
    }
    if (observer) observer(temporary);
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (!ec) {
      sync_folder(target.parent_path());
      return {};
    }
  }
  std::error_code ignored;
  fs::remove(temporary, ignored);
  return fail(failure);
}

void set_replace_observer(std::function<void(const fs::path&)> observer) {
  std::lock_guard lock(observer_mutex());
  observer_slot() = std::move(observer);
}

}  // namespace orvalo::zoom
