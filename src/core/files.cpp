#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace orvalo::core {

namespace fs = std::filesystem;

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

std::expected<void, std::string> create_private_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(folder.string() + ": " + std::strerror(ENOTDIR));
  }
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto made = create_private_folders(parent); !made) return made;
  }
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0) {
    if (errno != EEXIST) return std::unexpected(folder.string() + ": " + std::strerror(errno));
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return std::unexpected(folder.string() + ": " + std::strerror(ENOTDIR));
    return {};  // made by someone else meanwhile
  }
  sync_folder(parent.empty() ? fs::path(".") : parent);
  return {};
}

std::expected<void, std::string> rename_durably(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return std::unexpected(from.filename().string() + ": " + std::strerror(errno));
  const fs::path to_folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
  const fs::path from_folder = from.has_parent_path() ? from.parent_path() : fs::path(".");
  sync_folder(to_folder);
  if (from_folder != to_folder) sync_folder(from_folder);
  return {};
}

namespace {
bool tighten(const fs::path& path, bool want_folder, mode_t allowed) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (want_folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  const mode_t mode = st.st_mode & 07777;
  if ((mode & ~allowed) == 0) return true;
  // O_NOFOLLOW: the entry checked above is the one changed, never a link put in its place.
  const int fd = ::open(path.c_str(), (want_folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fchmod(fd, mode & allowed) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

bool tighten_folder(const fs::path& folder) { return tighten(folder, true, kPrivateFolderMode); }
bool tighten_file(const fs::path& file) { return tighten(file, false, kPrivateFileMode); }

std::expected<int, std::string> open_regular_file(const fs::path& path, int* os_error) {
  int unused = 0;
  int& error = os_error ? *os_error : unused;
  error = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::unexpected(std::string(std::strerror(error)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
    ::close(fd);
    return std::unexpected(std::string(std::strerror(error)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) error = EISDIR;
    return std::unexpected(std::string(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
  }
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::expected<std::string, std::string> read_descriptor(int fd, std::size_t limit, std::size_t size_hint) {
  const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
  std::string bytes;
  bytes.reserve(std::min(size_hint, most));
  char buffer[65536];
  while (bytes.size() < most) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, most - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace orvalo::core
