// Durable, private file-system steps shared by every module that keeps files in the application
// data folder: a rename or a new folder is only on disk once the folder that holds it has been
// flushed, and everything the application creates there is for this user alone.
//
//   ORVALO_TRY_VOID(core::create_private_folders(data_dir / "accounts" / slot));  // 0700, flushed
//   ORVALO_TRY_VOID(core::rename_durably(from, to));                              // rename + flush
//   core::tighten_folder(data_dir);                                               // 0755 -> 0700
//   ORVALO_TRY_VOID(core::write_file_atomically(target, bytes, {.mode = 0666}));  // whole or not at all
//
// Modes: folders 0700, files holding tokens or credentials 0600. Errors are the system's text.
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::core {

inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Flushes the folder's entry list to the device (the step that makes a rename or a new entry in
// it durable). Best effort: a folder that cannot be opened is skipped.
void sync_folder(const std::filesystem::path& folder);

// Creates `folder` and its missing ancestors with mode 0700, flushing the parent of each folder it
// creates. An existing folder is left as it is; something else in its place is an error.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

// rename(2) followed by a flush of the target's folder (and of the source's, when it differs).
std::expected<void, std::string> rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes every byte of `bytes` to `fd`, going on after a write a signal interrupted; false when a
// write failed or wrote nothing.
bool write_all(int fd, std::string_view bytes);

// Takes group and other access away from an existing real folder (never through a symbolic link);
// true when the folder is private afterwards (or absent).
bool tighten_folder(const std::filesystem::path& folder);
// The same for an existing regular file: mode 0600 at most.
bool tighten_file(const std::filesystem::path& file);

// A read-only descriptor of `path` (links followed) when it names a regular file. A FIFO, socket
// or device is refused at once with "not a regular file" (it is opened without waiting for a
// writer, then checked), a folder with the system's "Is a directory"; other failures are the
// system's text. The descriptor blocks again,
// is close-on-exec, and is the caller's to close. Every opener of a path that a user or a page
// gives goes through here. `os_error`, when given, receives the errno value of a failure (0 for
// "not a regular file"), for callers that word the system's errors themselves.
std::expected<int, std::string> open_regular_file(const std::filesystem::path& path, int* os_error = nullptr);

// The bytes of the open descriptor `fd` from where it stands to its end, but never more than
// `limit` + 1 of them (a caller can tell a file that outgrew `limit`); `size_hint` bytes are
// reserved first. Reads interrupted by a signal are repeated; another failure is the system's
// text. The descriptor stays open.
std::expected<std::string, std::string> read_descriptor(int fd, std::size_t limit, std::size_t size_hint = 0);

// 0 when this process may write the file at `path` itself, else the errno that says it may not
// (EACCES, EPERM, EROFS ...), judged for the effective user by the file's permission bits and
// access lists. A rename over a file needs only its folder's permission, so every save that
// replaces a file by renaming over it asks this first: a file the user may not write is not
// replaced either. No entry at `path` (nothing to replace) and a symbolic link (the rename
// replaces the link and leaves what it names alone) are 0; so is a running program (ETXTBSY),
// which a rename replaces without writing into it.
int replace_refusal(const std::filesystem::path& path);

// How write_file_atomically makes and places a file.
struct AtomicWriteOptions {
  unsigned mode = kPrivateFileMode;  // the new file's mode, before the process's creation mask
  bool exact_mode = false;           // `mode` exactly, the mask left out
  // true: a replaced regular file keeps its permission bits (0777; set-user-ID and set-group-ID
  // are not carried over to the new content), and its owner and group where this process may
  // give them (best effort); `mode` is then only a new file's. For saves over the user's own
  // documents; the application's private files leave it off and always take `mode`.
  bool keep_target = false;
  // false: the target must not exist (a dangling link counts as existing); the file is moved in
  // only while the name is free, and a taken name fails with EEXIST at the move.
  bool replace = true;
  bool hidden = false;               // the default temporary name starts with "."
  std::filesystem::path temporary;   // the temporary's path, in the target's folder; empty: the default
  bool flush = true;                 // fsync the file and the folder (only tests and benchmarks turn it off)
  std::function<void()> before_move; // runs once the temporary is complete and flushed, before the move
};

// Which step of write_file_atomically failed, on which file, with the system's error.
struct WriteFailure {
  // Refused: the target exists and this process may not write it (replace_refusal); nothing
  // was written.
  enum class Step { Refused, Create, Write, Move };
  Step step = Step::Write;
  std::filesystem::path file;  // the temporary (Create, Write) or the target (Refused, Move)
  int code = 0;                // errno; 0 when the filler failed with a text of its own
  std::string message;         // strerror(code), or the filler's text
};

// Fills the open temporary; its error text is answered as the failure's message.
using FileFiller = std::function<std::expected<void, std::string>(int fd)>;

// The one way a file that must never be half-written is written: a temporary file beside
// `target` ("<name>.tmp.<pid>.<n>" by default), filled, flushed and closed, then renamed over the
// target (or moved in only while the name is free) and the folder flushed. Afterwards the target
// is the old file or the complete new one; on any failure the temporary is removed, and a kill
// leaves at most the temporary beside an untouched target. An existing target this process may
// not write (replace_refusal) is refused before anything is written and again before the move.
std::expected<void, WriteFailure> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                        const AtomicWriteOptions& options = {});
std::expected<void, WriteFailure> write_file_atomically(const std::filesystem::path& target, const FileFiller& fill,
                                                        const AtomicWriteOptions& options = {});

// Whether `name` is a default temporary name of write_file_atomically (`base` + ".tmp.<pid>.<n>",
// digits only) and, when so, the process id in it.
std::optional<long> atomic_temporary_pid(std::string_view name, std::string_view base);

// The system's text for file content that is not valid UTF-8 where text is expected.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

}  // namespace orvalo::core
