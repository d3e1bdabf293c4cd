/*
 * Keeps a list of audio takes as one JSON file and manages the audio files that the list names.
 * Adding, deleting and renaming each load the whole list, change it in memory and write it back
 * under takes_mutex; exporting only reads it. Saving and exporting both write a temporary file in
 * the target's own folder and rename it into place. Deleting and exporting reach a take's file
 * through take_file, which refuses names that is_take_file_name doesn't accept.
 */
#include "voice_lab/takes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "accounts/bootstrap.h"
#include "audio_toolkit/text/unicode.h"
#include "core/files.h"
#include "core/json/indent.h"
#include "core/strings.h"
#include "core/unicode.h"

namespace orvalo::voice_lab {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

// Serialises the load-change-save of every list change in this process.
std::mutex& takes_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

bool all_digits(std::string_view s) {
  // Without this an empty part would pass, and "take--5.mp3" would count as a take's name.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The take's file inside `folder`, or nullopt for a name of another form.
std::optional<fs::path> take_file(const fs::path& folder, const VoiceLabTake& take) {
  if (!is_take_file_name(take.file_name)) return std::nullopt;
  return folder / take.file_name;
}

// The result of unlink isn't looked at, so a file that is already gone doesn't hold up the list
// change.
void delete_take_file(const fs::path& folder, const VoiceLabTake& take) {
  if (auto file = take_file(folder, take)) ::unlink(file->c_str());
}

// A name beside `destination` no other export picks at the same time.
fs::path temporary_beside(const fs::path& destination) {
  static std::atomic<unsigned> counter{0};
  return destination.parent_path() /
         fmt::format(".{}.{}-{}.tmp", destination.filename().string(), ::getpid(), counter.fetch_add(1));
}

// Copies the regular file `from` to the new file `to` (created exclusively); false on any failure.
bool copy_into_new_file(const fs::path& from, const fs::path& to) {
  auto source = core::open_regular_file(from);
  if (!source) return false;
  const int in = *source;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    // A read interrupted by a signal has transferred nothing and is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!core::write_all(out, std::string_view(buffer, static_cast<std::size_t>(n)))) {
      ok = false;
      break;
    }
  }
  if (ok && ::fsync(out) != 0) ok = false;
  // The close of the written file is checked because some file systems report a failed write only
  // there.
  if (::close(out) != 0) ok = false;
  ::close(in);
  return ok;
}

}  // namespace

std::expected<fs::path, std::string> voice_lab_dir() {
  auto base = accounts::app_data_folder();
  if (!base) return std::unexpected(base.error());
  return *base / std::string(kVoiceLabFolderName);
}

std::vector<VoiceLabTake> load_voice_lab_takes(const fs::path& folder) {
  auto fd = core::open_regular_file(folder / std::string(kTakesFileName));
  if (!fd) return {};
  auto text = core::read_descriptor(*fd, std::size_t{256} << 20);
  ::close(*fd);
  if (!text) return {};
  auto takes = json::decode_text<std::vector<VoiceLabTake>>(*text);
  if (!takes) return {};
  // Overwrites whatever path the list held, so a list whose folder has moved still gives paths in
  // the present folder.
  for (auto& take : *takes) take.path = core::lossy_utf8((folder / take.file_name).string());
  return std::move(*takes);
}

std::expected<void, std::string> save_voice_lab_takes(const fs::path& folder, const std::vector<VoiceLabTake>& takes) {
  const std::string text = json::indent_json(json::encode(takes));
  const fs::path target = folder / std::string(kTakesFileName);
  // The name is fixed, so two saves at once in one folder would write into the same temporary
  // file. The callers here hold takes_mutex for that reason.
  const fs::path temporary = folder / (std::string(kTakesFileName) + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, core::kPrivateFileMode);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  if (!core::write_all(fd, text)) {
    // Kept before close, which may change errno. The fallback to EIO covers a failed write that
    // left errno at 0, whose text would otherwise describe success.
    const int error = errno;
    ::close(fd);
    return std::unexpected(system_error_text(error != 0 ? error : EIO));
  }
  // Flushed before the rename, so that after a crash the list's name can't point to contents that
  // never reached the disk.
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(system_error_text(error));
  }
  if (::close(fd) != 0) return std::unexpected(system_error_text(errno));
  return core::rename_durably(temporary, target);
}

std::expected<void, std::string> add_voice_lab_take(const fs::path& folder, const VoiceLabTake& take) {
  std::lock_guard lock(takes_mutex());
  auto takes = load_voice_lab_takes(folder);
  takes.insert(takes.begin(), take);
  // With 200 takes stored, the insert makes 201 and the one at index 200, the oldest, loses its
  // file and its entry.
  if (takes.size() > kMaxTakes) {
    for (std::size_t i = kMaxTakes; i < takes.size(); ++i) delete_take_file(folder, takes[i]);
    takes.resize(kMaxTakes);
  }
  return save_voice_lab_takes(folder, takes);
}

bool is_valid_take_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// In "take-12-3.mp3" the last dot is at 9, so the stem is the 4 bytes from 5, "12-3", split at its
// first dash into "12" and "3". "take-1-2-3.mp3" fails because "2-3" isn't all digits. The prefix
// holds no dot, so dot - 5 can't go below zero.
bool is_take_file_name(std::string_view name) {
  if (!name.starts_with("take-")) return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext != "mp3" && ext != "wav" && ext != "flac") return false;
  const std::string_view stem = name.substr(5, dot - 5);
  const auto dash = stem.find('-');
  if (dash == std::string_view::npos) return false;
  return all_digits(stem.substr(0, dash)) && all_digits(stem.substr(dash + 1));
}

std::expected<void, std::string> delete_voice_lab_take(const fs::path& folder, std::string_view id) {
  if (!is_valid_take_id(id)) return std::unexpected(std::string("bad_request"));
  std::lock_guard lock(takes_mutex());
  auto takes = load_voice_lab_takes(folder);
  const auto it = std::find_if(takes.begin(), takes.end(), [&](const VoiceLabTake& t) { return t.id == id; });
  if (it == takes.end()) return {};
  // Copied because erase invalidates the iterator, and the file name is still needed afterwards.
  const VoiceLabTake gone = *it;
  takes.erase(it);
  delete_take_file(folder, gone);
  return save_voice_lab_takes(folder, takes);
}

std::expected<void, std::string> rename_voice_lab_take(const fs::path& folder, std::string_view id,
                                                       std::string_view name) {
  if (!is_valid_take_id(id)) return std::unexpected(std::string("bad_request"));
  const std::string trimmed(core::unicode_trim(name));
  const auto characters = audio_toolkit::text::decode(trimmed);
  // Counts decoded characters after trimming, not bytes, so 120 two-byte letters (240 bytes) are
  // accepted.
  if (characters.size() > kMaxTakeNameCharacters) return std::unexpected(std::string("bad_request"));
  for (const auto& cp : characters) {
    // Refuses 0x00 to 0x1F and 0x7F to 0x9F: a line feed (0x0A) inside the name fails, while a
    // no-break space (0xA0) passes.
    if (cp.value < 0x20 || (cp.value >= 0x7F && cp.value <= 0x9F)) return std::unexpected(std::string("bad_request"));
  }
  std::lock_guard lock(takes_mutex());
  auto takes = load_voice_lab_takes(folder);
  const auto it = std::find_if(takes.begin(), takes.end(), [&](const VoiceLabTake& t) { return t.id == id; });
  if (it == takes.end()) return std::unexpected(std::string("missing"));
  it->name = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  return save_voice_lab_takes(folder, takes);
}

std::expected<void, std::string> export_voice_lab_take(const fs::path& folder, std::string_view id,
                                                       std::string_view destination) {
  const auto fail = [](const char* code) { return std::unexpected(std::string(code)); };
  if (!is_valid_take_id(id)) return fail("bad_request");
  // Loaded without takes_mutex: the list is replaced by a rename, so this sees either the old list
  // or the new one whole. If the take is deleted before the copy opens its file, the export ends
  // as "failed".
  const auto takes = load_voice_lab_takes(folder);
  const auto it = std::find_if(takes.begin(), takes.end(), [&](const VoiceLabTake& t) { return t.id == id; });
  if (it == takes.end()) return fail("missing");
  if (destination.empty() || !destination.starts_with('/')) return fail("bad_request");
  const auto source = take_file(folder, *it);
  if (!source) return fail("failed");

  const fs::path target{std::string(destination)};
  struct stat st {};
  // lstat looks at a symbolic link itself, so a link is refused even when it leads to a regular
  // file. A destination that doesn't exist makes lstat fail and the export goes on.
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail("failed");  // a folder, a link, ...
  const fs::path temporary = temporary_beside(target);
  if (!copy_into_new_file(*source, temporary)) {
    ::unlink(temporary.c_str());
    return fail("failed");
  }
  // The destination changes only at this rename, so a failed copy leaves an existing file there as
  // it was.
  if (!core::rename_durably(temporary, target)) {
    ::unlink(temporary.c_str());
    return fail("failed");
  }
  return {};
}

}  // namespace orvalo::voice_lab
