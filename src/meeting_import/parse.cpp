#include "meeting_import/parse.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "audio_toolkit/text/unicode.h"
#include "core/strings.h"
#include "meeting_import/byte_source.h"
#include "meeting_import/granola_csv.h"
#include "meeting_import/otter.h"

namespace orvalo::meeting_import {

namespace {

namespace fs = std::filesystem;
namespace text = ::orvalo::audio_toolkit::text;

constexpr std::string_view kImportedMeeting = "Imported meeting";

// The last component of a '/'-separated path, trailing separators ignored.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name without its last extension; a leading dot does not start an extension.
std::optional<std::string_view> file_stem(std::string_view name) {
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string title_hint_for(std::string_view path) {
  auto stem = file_stem(last_component(path));
  if (!stem || stem->empty() || !core::is_valid_utf8(*stem)) return std::string(kImportedMeeting);
  return std::string(*stem);
}

bool ends_with_lowercase(std::string_view name, std::string_view suffix) {
  const std::string lower = text::to_lower(name);
  return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Only a regular file is read: a FIFO, socket or device named by the page would hold the import
// for ever (opened without waiting for a writer, then checked on the descriptor).
std::expected<File, std::string> open_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  File file(::fdopen(fd, "rb"));
  if (!file) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_error_text(error));
  }
  return file;
}

enum class ReadFailure { Io, TooLarge, NotUtf8 };
struct TextReadError {
  ReadFailure kind;
  std::string message;
};

// A whole file as UTF-8 text, refusing files over `limit` bytes before and while reading.
std::expected<std::string, TextReadError> read_text_file(const std::string& path, std::size_t limit) {
  auto file = open_file(path);
  if (!file) return std::unexpected(TextReadError{ReadFailure::Io, file.error()});
  struct stat st {};
  if (::fstat(::fileno(file->get()), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) {
    return std::unexpected(TextReadError{ReadFailure::TooLarge, "file too large (over 64 MiB)"});
  }
  std::string content;
  char buffer[1 << 16];
  while (true) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file->get());
    if (n == 0) {
      if (std::ferror(file->get())) return std::unexpected(TextReadError{ReadFailure::Io, os_error_text(errno ? errno : EIO)});
      break;
    }
    if (content.size() + n > limit) return std::unexpected(TextReadError{ReadFailure::TooLarge, "file too large (over 64 MiB)"});
    content.append(buffer, n);
  }
  if (!core::is_valid_utf8(content)) {
    return std::unexpected(TextReadError{ReadFailure::NotUtf8, "stream did not contain valid UTF-8"});
  }
  return content;
}

// The folder's entries sorted by name (byte order); unreadable entries are left out.
std::expected<std::vector<std::string>, std::string> list_folder(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  std::vector<std::string> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path().string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// One zip archive read entry by entry through libarchive, with the total of uncompressed bytes
// bounded. Entries are visited in the archive's own order.
class ZipReader {
 public:
  explicit ZipReader(const ParseLimits& limits) : limits_(limits) {}
  ~ZipReader() {
    archive_.reset();
    if (fd_ >= 0) ::close(fd_);
  }

  std::expected<void, std::string> open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return std::unexpected(os_error_text(errno));
    if (!start()) return std::unexpected(unreadable());
    return {};
  }

  enum class Next { Entry, Skip, End };

  // Moves to the next entry. The first header failing means the file is no readable zip; an
  // entry whose data is damaged does not stop the ones after it (the directory lists them all).
  std::expected<Next, std::string> next() {
    const int r = archive_read_next_header(archive_.get(), &entry_);
    if (r == ARCHIVE_EOF) return Next::End;
    if (r == ARCHIVE_FATAL) {
      if (visited_ == 0) return std::unexpected(unreadable());
      return Next::End;  // the directory itself is damaged past this point: what was read stands
    }
    ++visited_;
    if (r < ARCHIVE_WARN) return Next::Skip;
    return Next::Entry;
  }

  // A plain file entry (not a folder, link or encrypted entry).
  bool is_file() const {
    const std::string_view name = this->name();
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return false;
    if (archive_entry_filetype(entry_) != AE_IFREG) return false;
    return !archive_entry_is_encrypted(entry_);
  }
  std::string_view name() const {
    const char* n = archive_entry_pathname(entry_);
    return n ? std::string_view(n) : std::string_view{};
  }
  std::optional<std::uint64_t> declared_size() const {
    if (!archive_entry_size_is_set(entry_)) return std::nullopt;
    return static_cast<std::uint64_t>(archive_entry_size(entry_));
  }

  // Reads from the current entry; an error text on a damaged entry or past the archive bound.
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) {
    const la_ssize_t n = archive_read_data(archive_.get(), buffer, size);
    if (n < 0) return std::unexpected(std::string(archive_error_string(archive_.get()) ? archive_error_string(archive_.get()) : "damaged entry"));
    total_ += static_cast<std::uint64_t>(n);
    if (total_ > limits_.max_archive_bytes) {
      too_large_ = true;
      return std::unexpected(std::string("archive too large"));
    }
    return static_cast<std::size_t>(n);
  }

  bool too_large() const { return too_large_; }

  // The sizes that the plain file entries named `...suffix` declare, added up, read from the
  // headers alone (no entry is inflated); the walk then starts again at the first entry. An entry
  // without a declared size counts 0: reading it is still bounded by the archive's total.
  std::expected<std::uint64_t, std::string> declared_total(std::string_view suffix) {
    std::uint64_t total = 0;
    while (true) {
      auto next = this->next();
      if (!next) return std::unexpected(next.error());
      if (*next == Next::End) break;
      if (*next == Next::Skip || !is_file() || !ends_with_lowercase(name(), suffix)) continue;
      if (auto size = declared_size()) total += *size;
    }
    visited_ = 0;
    if (!start()) return std::unexpected(unreadable());
    return total;
  }

 private:
  std::string unreadable() const {
    const char* e = archive_error_string(archive_.get());
    return "zip_unreadable: " + std::string(e ? e : "not a zip archive");
  }

  bool start() {
    archive_.reset(archive_read_new());
    archive_read_support_format_zip_seekable(archive_.get());
    if (::lseek(fd_, 0, SEEK_SET) != 0) return false;
    return archive_read_open_fd(archive_.get(), fd_, 1 << 16) == ARCHIVE_OK;
  }

  const ParseLimits& limits_;
  int fd_ = -1;
  std::size_t visited_ = 0;  // headers read so far
  std::uint64_t total_ = 0;  // uncompressed bytes read from every entry
  std::unique_ptr<struct archive, ArchiveFree> archive_;
  struct archive_entry* entry_ = nullptr;
  bool too_large_ = false;
};

class EntrySource final : public ByteSource {
 public:
  explicit EntrySource(ZipReader& zip) : zip_(zip) {}
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) override { return zip_.read(buffer, size); }

 private:
  ZipReader& zip_;
};

const std::string kTooLarge = "zip_unreadable: archive too large";

// The whole current entry as UTF-8 text, or none when it is damaged, too large or not UTF-8.
std::expected<std::optional<std::string>, std::string> read_entry_text(ZipReader& zip, const ParseLimits& limits) {
  const auto declared = zip.declared_size();
  if (declared && *declared > limits.max_text_file_bytes) return std::nullopt;
  std::string content;
  // Room for what the entry declares, so that appending never holds twice its size.
  if (declared) content.reserve(static_cast<std::size_t>(*declared));
  char buffer[1 << 16];
  while (true) {
    auto n = zip.read(buffer, sizeof buffer);
    if (!n) {
      if (zip.too_large()) return std::unexpected(kTooLarge);
      return std::nullopt;
    }
    if (*n == 0) break;
    if (content.size() + *n > limits.max_text_file_bytes) return std::nullopt;
    content.append(buffer, *n);
  }
  if (!core::is_valid_utf8(content)) return std::nullopt;
  return content;
}

using Meetings = std::vector<ImportedMeeting>;

// Opens the zip at `path` and calls `visit` for each plain file entry whose name ends in
// `suffix` (any letter case), in the archive's own order; the first error ends the walk.
template <typename Visit>
std::expected<void, std::string> for_each_entry(const std::string& path, const ParseLimits& limits,
                                                std::string_view suffix, Visit visit) {
  ZipReader zip(limits);
  if (auto opened = zip.open(path); !opened) return opened;
  // An archive that declares more than the bound is refused before anything is inflated.
  auto declared = zip.declared_total(suffix);
  if (!declared) return std::unexpected(declared.error());
  if (*declared > limits.max_archive_bytes) return std::unexpected(kTooLarge);
  while (true) {
    auto next = zip.next();
    if (!next) return std::unexpected(next.error());
    if (*next == ZipReader::Next::End) return {};
    if (*next == ZipReader::Next::Skip || !zip.is_file() || !ends_with_lowercase(zip.name(), suffix)) continue;
    if (auto done = visit(zip); !done) return done;
  }
}

std::expected<Meetings, std::string> otter_archive(const std::string& path, const std::optional<std::string>& self,
                                                   const core::Clock& clock, const ParseLimits& limits) {
  Meetings meetings;
  auto walked = for_each_entry(path, limits, ".txt", [&](ZipReader& zip) -> std::expected<void, std::string> {
    auto content = read_entry_text(zip, limits);
    if (!content) return std::unexpected(content.error());
    if (!*content) return {};
    if (auto meeting = parse_otter_txt(title_hint_for(zip.name()), **content, self, clock)) {
      meetings.push_back(std::move(*meeting));
    }
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return meetings;
}

std::expected<Meetings, std::string> granola_archive(const std::string& path, const core::Clock& clock,
                                                     const ParseLimits& limits) {
  Meetings meetings;
  auto walked = for_each_entry(path, limits, ".csv", [&](ZipReader& zip) -> std::expected<void, std::string> {
    EntrySource source(zip);
    auto parsed = parse_granola_csv(source, meetings, clock);
    if (zip.too_large()) return std::unexpected(kTooLarge);
    return parsed;
  });
  if (!walked) return std::unexpected(walked.error());
  return meetings;
}

std::expected<Meetings, std::string> parse_otter(const std::string& path, bool archive, bool folder,
                                                 const std::optional<std::string>& self, const core::Clock& clock,
                                                 const ParseLimits& limits) {
  Meetings meetings;
  if (archive) {
    auto read = otter_archive(path, self, clock, limits);
    if (!read) return read;
    meetings = std::move(*read);
  } else if (folder) {
    auto entries = list_folder(path);
    if (!entries) return std::unexpected(entries.error());
    for (const std::string& entry : *entries) {
      std::error_code ec;
      if (!has_extension(entry, "txt") || !fs::is_regular_file(entry, ec)) continue;
      auto content = read_text_file(entry, limits.max_text_file_bytes);
      if (!content) continue;
      if (auto meeting = parse_otter_txt(title_hint_for(entry), *content, self, clock)) meetings.push_back(std::move(*meeting));
    }
  } else {
    auto content = read_text_file(path, limits.max_text_file_bytes);
    if (!content) return std::unexpected(content.error().message);
    if (auto meeting = parse_otter_txt(title_hint_for(path), *content, self, clock)) meetings.push_back(std::move(*meeting));
  }
  if (meetings.empty()) return std::unexpected(std::string("otter_no_transcripts"));
  return meetings;
}

std::expected<Meetings, std::string> parse_granola(const std::string& path, bool archive, bool folder,
                                                   const core::Clock& clock, const ParseLimits& limits) {
  Meetings meetings;
  auto parse_file = [&](const std::string& file_path) -> std::expected<void, std::string> {
    auto file = open_file(file_path);
    if (!file) return std::unexpected(file.error());
    FileSource source(file->get());
    return parse_granola_csv(source, meetings, clock);
  };
  if (archive) {
    auto read = granola_archive(path, clock, limits);
    if (!read) return read;
    meetings = std::move(*read);
  } else if (folder) {
    auto entries = list_folder(path);
    if (!entries) return std::unexpected(entries.error());
    for (const std::string& entry : *entries) {
      if (!has_extension(entry, "csv")) continue;
      if (auto parsed = parse_file(entry); !parsed) return std::unexpected(parsed.error());
    }
  } else if (auto parsed = parse_file(path); !parsed) {
    return std::unexpected(parsed.error());
  }
  if (meetings.empty()) return std::unexpected(std::string("csv_no_rows"));
  return meetings;
}

}  // namespace

bool has_extension(std::string_view path, std::string_view ext) {
  const std::string_view name = last_component(path);
  if (name.empty() || name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view found = name.substr(dot + 1);
  if (found.size() != 3 || ext.size() != 3 || !core::is_valid_utf8(found)) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(found[i]) != lower(ext[i])) return false;
  }
  return true;
}

std::expected<std::vector<ImportedMeeting>, std::string> parse_meeting_import(
    ImportSource source, const std::string& path, const std::optional<std::string>& self_name, const core::Clock& clock,
    const ParseLimits& limits) {
  const bool archive = has_extension(path, "zip");
  std::error_code ec;
  const bool folder = !archive && fs::is_directory(path, ec) && !ec;
  switch (source) {
    case ImportSource::OtterTxt:
      return parse_otter(path, archive, folder, self_name, clock, limits);
    case ImportSource::GranolaCsv:
      return parse_granola(path, archive, folder, clock, limits);
  }
  return std::unexpected(std::string("unknown import source"));
}

}  // namespace orvalo::meeting_import
