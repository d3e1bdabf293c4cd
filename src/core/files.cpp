/*
 * Reads, creates and replaces files so that signals, short writes and crashes are allowed for at
 * each step. The atomic write is the centre: it asks replace_refusal, fills and flushes an
 * exclusive temporary, closes it, asks again, moves it into place and then flushes the folder.
 * That order matters, since a move before the flush could leave a new name over content not yet on
 * disk. The one piece of shared state is an atomic counter that keeps temporary names within a
 * process apart.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>  // renameat2

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace orvalo::core {

namespace fs = std::filesystem;

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Repeated only after a signal; any other error ends the loop unreported, as the function
  // returns nothing.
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
  // The root is its own parent, so the second test ends the recursion there. With only "a"
  // present, "a/b/c" makes "a/b", flushes "a", then makes "a/b/c" and flushes "a/b".
  if (!parent.empty() && parent != folder) {
    if (auto made = create_private_folders(parent); !made) return made;
  }
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0) {
    // A trailing slash also leads here: the parent of "a/b/" is "a/b", which the recursion has
    // just made, so the entry exists and is accepted as a folder.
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
  // lstat does not follow links, so a symbolic link fails this test and is reported as not
  // private.
  if (want_folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  const mode_t mode = st.st_mode & 07777;
  // Bits are only taken away, never added: with 0700 allowed, 0755 becomes 0700, while 0500 has
  // nothing outside the mask and stays.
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
  // O_NOCTTY keeps a terminal at this path from becoming the process's controlling terminal before
  // the type check refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::unexpected(std::string(std::strerror(error)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may change errno.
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
  // A limit of 10 reads at most 11 bytes, so a result of 11 tells the caller the file is too long.
  // SIZE_MAX is left alone because adding one would wrap to 0 and read nothing.
  const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
  std::string bytes;
  bytes.reserve(std::min(size_hint, most));
  char buffer[65536];
  while (bytes.size() < most) {
    // While the room reserved for the expected size lasts, the bytes are read straight into it;
    // beyond it (a file that grew, or no hint) through the buffer, with the string growing as usual.
    const std::size_t used = bytes.size();
    // With 100 bytes reserved and a 100-byte file, the first read can fill the string; the next
    // finds no room, goes through the buffer and gets 0, which ends the loop without growing the
    // string.
    const std::size_t room = std::min(bytes.capacity() - used, most - used);
    ssize_t n = 0;
    int error = 0;
    if (room > 0) {
      // The returned length becomes the string's size, so a failed or empty read leaves it at
      // `used` and a retry loses nothing. errno is copied inside, before string code can change
      // it.
      bytes.resize_and_overwrite(used + room, [&](char* p, std::size_t) {
        n = ::read(fd, p + used, room);
        error = errno;
        return used + (n > 0 ? static_cast<std::size_t>(n) : 0);
      });
    } else {
      n = ::read(fd, buffer, std::min(sizeof buffer, most - used));
      error = errno;
      if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (n < 0 && error == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(error)));
    if (n == 0) break;
  }
  return bytes;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write may take fewer bytes than offered: 4 of 10 leaves 6 for the next round. A result of
    // 0 counts as failure, since repeating it could loop forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// Threads share a process id, so this number is what keeps their temporary names apart.
std::atomic<std::uint64_t> g_temporary_counter{0};

// Moves `from` to the free name `to`: a taken name (a dangling link too) is EEXIST. Where the
// file system cannot rename without replacing, a hard link and an unlink do the same.
int move_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // link also fails with EEXIST on a taken name, so the fallback is as strict as the rename. A
  // crash before the unlink leaves both names on the same complete content.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

int replace_refusal(const fs::path& path) {
  struct stat st {};
  // lstat looks at the entry itself, not at what a link names. ENOTDIR means a parent is no
  // folder, so there is nothing to replace and creating the temporary will report the error.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  if (S_ISLNK(st.st_mode)) return 0;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return 0;
  const int code = errno;
  // ENOENT here means the entry vanished after the lstat, which again leaves nothing to replace.
  return code == ENOENT || code == ETXTBSY ? 0 : code;
}

std::expected<void, WriteFailure> write_file_atomically(const fs::path& target, std::string_view bytes,
                                                        const AtomicWriteOptions& options) {
  return write_file_atomically(
      target,
      [bytes](int fd) -> std::expected<void, std::string> {
        if (!write_all(fd, bytes)) return std::unexpected(std::string());  // errno tells
        return {};
      },
      options);
}

std::expected<void, WriteFailure> write_file_atomically(const fs::path& target, const FileFiller& fill,
                                                        const AtomicWriteOptions& options) {
  using Step = WriteFailure::Step;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temporary = options.temporary;
  if (temporary.empty()) {
    const std::string name = (options.hidden ? "." : "") + target.filename().string() + ".tmp." +
                             std::to_string(::getpid()) + "." + std::to_string(g_temporary_counter.fetch_add(1));
    // Beside the target because rename cannot cross file systems, and so that the one folder flush
    // at the end covers both names.
    temporary = folder / name;
  }
  auto failure = [](Step step, const fs::path& file, int code, std::string message = {}) {
    if (message.empty()) message = std::strerror(code);
    return std::unexpected(WriteFailure{step, file, code, std::move(message)});
  };

  // The target's mode and owner, read before anything is written, for a save that keeps them.
  std::optional<struct stat> kept;
  if (options.replace) {
    if (const int refused = replace_refusal(target)) return failure(Step::Refused, target, refused);
    // Only a regular file passes on its mode; a link in the target's place leaves `kept` empty,
    // and the new file takes options.mode.
    if (struct stat st {}; options.keep_target && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) kept = st;
  }

  int fd;
  // O_EXCL refuses a name already taken, so a leftover temporary is never written into.
  do fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode & 07777);
  while (fd < 0 && errno == EINTR);
  // Returns without an unlink, unlike `discard`: the file under that name may belong to someone
  // else.
  if (fd < 0) return failure(Step::Create, temporary, errno);
  auto discard = [&](int code, std::string message = {}) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return failure(Step::Write, temporary, code, std::move(message));
  };
  if (kept) {
    // Best effort: only a privileged process may give a file away, and a group is only given
    // to one the user is in; the mode is set after, as a change of owner can clear bits of it.
    if ((kept->st_uid != ::geteuid() || kept->st_gid != ::getegid()) && ::fchown(fd, kept->st_uid, kept->st_gid) != 0)
      (void)::fchown(fd, static_cast<uid_t>(-1), kept->st_gid);
    if (::fchmod(fd, kept->st_mode & 0777) != 0) return discard(errno);
  } else if (options.exact_mode && ::fchmod(fd, options.mode & 07777) != 0) {
    return discard(errno);
  }
  // Cleared so that a filler failing with no text and no system error, such as a write that took 0
  // bytes, is seen as 0 below and reported as EIO.
  errno = 0;
  if (auto filled = fill(fd); !filled) {
    const int code = errno;
    if (filled.error().empty()) return discard(code == 0 ? EIO : code);
    return discard(code, filled.error());
  }
  while (options.flush && ::fsync(fd) != 0) {
    if (errno != EINTR && errno != EINVAL) return discard(errno);
    if (errno == EINVAL) break;  // a file system without flushing
  }
  const int closing = fd;
  // Set before the close so that `discard` does not close the number again; another thread may
  // already have been given it. The close result is checked because some file systems report a
  // failed write only there.
  fd = -1;
  if (::close(closing) != 0 && errno != EINTR) return discard(errno);

  // Runs before the second refusal check, so a permission change made by the hook is still
  // noticed.
  if (options.before_move) options.before_move();
  // Asked again at the last moment: the target's permission may have changed while the new
  // content was written.
  if (options.replace) {
    if (const int refused = replace_refusal(target)) {
      ::unlink(temporary.c_str());
      return failure(Step::Refused, target, refused);
    }
  }
  const int moved = options.replace ? (::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno)
                                    : move_without_replacing(temporary, target);
  if (moved != 0) {
    ::unlink(temporary.c_str());
    return failure(Step::Move, target, moved);
  }
  // The target is already the new file here, so a flush that fails does not turn the save into a
  // failure.
  if (options.flush) sync_folder(folder);
  return {};
}

// For base "a.json", the name "a.json.tmp.4242.7" leaves "4242.7" after the prefix; the dot is at
// 4 and the answer is 4242. "4242." and "4242.7.1" are refused. For a hidden temporary, `base`
// must include the leading dot.
std::optional<long> atomic_temporary_pid(std::string_view name, std::string_view base) {
  const std::string prefix = std::string(base) + ".tmp.";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  const auto digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(name.substr(0, dot)) || !digits(name.substr(dot + 1))) return std::nullopt;
  long pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dot, pid);
  // Digits too many for a long pass the test above but fail here, giving nullopt instead of a
  // wrong id.
  if (ec != std::errc() || end != name.data() + dot) return std::nullopt;
  return pid;
}

}  // namespace orvalo::core
