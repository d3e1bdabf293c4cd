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
#include "core/files.h"
#include "core/free_memory.h"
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
// for ever (core::open_regular_file opens without waiting for a writer, then checks).
std::expected<int, std::string> open_descriptor(const std::string& path) {
  int error = 0;
  auto fd = core::open_regular_file(path, &error);
  if (!fd) return std::unexpected(error != 0 ? os_error_text(error) : fd.error());
  return *fd;
}

std::expected<File, std::string> open_file(const std::string& path) {
  auto fd = open_descriptor(path);
  if (!fd) return std::unexpected(fd.error());
  File file(::fdopen(*fd, "rb"));
  if (!file) {
    const int error = errno;
    ::close(*fd);
    return std::unexpected(os_error_text(error));
  }
  return file;
}

// "file too large (over 16 MiB)"; a bound that is no whole number of MiB in bytes.
std::string too_large_text(std::size_t limit) {
  if (limit >= (1u << 20) && limit % (1u << 20) == 0) return "file too large (over " + std::to_string(limit >> 20) + " MiB)";
  return "file too large (over " + std::to_string(limit) + " bytes)";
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
    return std::unexpected(TextReadError{ReadFailure::TooLarge, too_large_text(limit)});
  }
  std::string content;
  // Room for the whole file at once, so that appending never holds twice its size.
  if (S_ISREG(st.st_mode)) content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  while (true) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file->get());
    if (n == 0) {
      if (std::ferror(file->get())) return std::unexpected(TextReadError{ReadFailure::Io, os_error_text(errno ? errno : EIO)});
      break;
    }
    if (content.size() + n > limit) return std::unexpected(TextReadError{ReadFailure::TooLarge, too_large_text(limit)});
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
    auto fd = open_descriptor(path);  // a FIFO named *.zip would never answer
    if (!fd) return std::unexpected(fd.error());
    fd_ = *fd;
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
  // A file entry that is encrypted (it cannot be read without its password).
  bool is_encrypted_file() const {
    const std::string_view name = this->name();
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return false;
    return archive_entry_filetype(entry_) == AE_IFREG && archive_entry_is_encrypted(entry_);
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

// The current entry read whole as UTF-8 text, or why it cannot be read.
struct EntryText {
  std::optional<std::string> text;
  std::string problem;  // when there is no text
};

// The whole current entry as UTF-8 text, or the reason it is damaged, too large or not UTF-8; the
// error when the archive's bound is passed.
std::expected<EntryText, std::string> read_entry_text(ZipReader& zip, const ParseLimits& limits) {
  const auto declared = zip.declared_size();
  if (declared && *declared > limits.max_text_file_bytes) return EntryText{std::nullopt, too_large_text(limits.max_text_file_bytes)};
  std::string content;
  // Room for what the entry declares, so that appending never holds twice its size.
  if (declared) content.reserve(static_cast<std::size_t>(*declared));
  char buffer[1 << 16];
  while (true) {
    auto n = zip.read(buffer, sizeof buffer);
    if (!n) {
      if (zip.too_large()) return std::unexpected(kTooLarge);
      return EntryText{std::nullopt, "damaged"};
    }
    if (*n == 0) break;
    if (content.size() + *n > limits.max_text_file_bytes) return EntryText{std::nullopt, too_large_text(limits.max_text_file_bytes)};
    content.append(buffer, *n);
  }
  if (!core::is_valid_utf8(content)) return EntryText{std::nullopt, "not valid UTF-8"};
  return EntryText{std::move(content), {}};
}

// Opens the zip at `path` and calls `visit` for each plain file entry whose name ends in
// `suffix` (any letter case), in the archive's own order, and `locked` for an encrypted one; the
// first error ends the walk.
template <typename Visit, typename Locked>
std::expected<void, std::string> for_each_entry(const std::string& path, const ParseLimits& limits,
                                                std::string_view suffix, Visit visit, Locked locked) {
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
    if (*next == ZipReader::Next::Skip || !ends_with_lowercase(zip.name(), suffix)) continue;
    if (zip.is_encrypted_file()) {
      locked();
      continue;
    }
    if (!zip.is_file()) continue;
    if (auto done = visit(zip); !done) return done;
  }
}

// One transcript's text parsed and handed to `sink` (the text is let go first); a transcript that
// cannot be used is counted as `place`.
void take_transcript(std::string_view title_hint, std::optional<std::string> content, const std::string& problem,
                     const std::string& place, const std::optional<std::string>& self, const core::Clock& clock,
                     const ParseLimits& limits, const MeetingSink& sink, ImportTally& tally) {
  if (!content) {
    tally.unreadable.add(place + ": " + problem);
    return;
  }
  std::optional<ImportedMeeting> meeting;
  {
    auto parsed = parse_otter_transcript(title_hint, *content, self, clock, limits.max_segments, limits.max_speakers);
    std::string().swap(*content);
    core::return_free_memory();  // the text's memory, before the meeting is handed on
    if (!parsed) {
      tally.unreadable.add(place + ": " + parsed.error());
      return;
    }
    meeting = std::move(*parsed);
  }
  if (!meeting) return;
  ++tally.meetings;
  sink(std::move(*meeting));
}

std::expected<void, std::string> otter_archive(const std::string& path, const std::optional<std::string>& self,
                                               const core::Clock& clock, const ParseLimits& limits,
                                               const MeetingSink& sink, ImportTally& tally) {
  std::size_t files = 0;
  return for_each_entry(
      path, limits, ".txt",
      [&](ZipReader& zip) -> std::expected<void, std::string> {
        const std::string place = "file " + std::to_string(++files);
        auto content = read_entry_text(zip, limits);
        if (!content) return std::unexpected(content.error());
        take_transcript(title_hint_for(zip.name()), std::move(content->text), content->problem, place, self, clock,
                        limits, sink, tally);
        return {};
      },
      [&] { tally.unreadable.add("file " + std::to_string(++files) + ": encrypted"); });
}

CsvLimits csv_limits(const ParseLimits& limits) {
  return CsvLimits{.max_record_bytes = limits.max_record_bytes,
                   .max_segments = limits.max_segments,
                   .max_sections = limits.max_sections};
}

// One CSV file of an export; `ordinal` (from 1) names it in the places of its unreadable rows when
// the export has several files (0: a single file). With `check`, the file is only checked: the
// tally counts one meeting when it has any, and the sink gets none.
std::expected<void, std::string> granola_file(ByteSource& source, std::size_t ordinal, const core::Clock& clock,
                                              const ParseLimits& limits, const MeetingSink& sink, ImportTally& tally,
                                              bool check) {
  if (check) {
    auto any = check_granola_csv(source, csv_limits(limits));
    if (!any) return std::unexpected(std::move(any).error());
    tally.meetings += *any ? 1 : 0;
    return {};
  }
  tally.unreadable.prefix = ordinal == 0 ? std::string() : "file " + std::to_string(ordinal) + ", ";
  auto done = read_granola_csv(
      source,
      [&](ImportedMeeting&& meeting) {
        ++tally.meetings;
        sink(std::move(meeting));
      },
      tally.unreadable, clock, csv_limits(limits));
  tally.unreadable.prefix.clear();
  return done;
}

std::expected<void, std::string> granola_archive(const std::string& path, const core::Clock& clock,
                                                 const ParseLimits& limits, const MeetingSink& sink,
                                                 ImportTally& tally, bool check) {
  std::size_t files = 0;
  return for_each_entry(
      path, limits, ".csv",
      [&](ZipReader& zip) -> std::expected<void, std::string> {
        EntrySource source(zip);
        auto parsed = granola_file(source, ++files, clock, limits, sink, tally, check);
        if (zip.too_large()) return std::unexpected(kTooLarge);
        return parsed;
      },
      [&] { tally.unreadable.add("file " + std::to_string(++files) + ": encrypted"); });
}

std::expected<void, std::string> read_otter(const std::string& path, bool archive, bool folder,
                                            const std::optional<std::string>& self, const core::Clock& clock,
                                            const ParseLimits& limits, const MeetingSink& sink, ImportTally& tally) {
  if (archive) {
    if (auto read = otter_archive(path, self, clock, limits, sink, tally); !read) return read;
  } else if (folder) {
    auto entries = list_folder(path);
    if (!entries) return std::unexpected(entries.error());
    std::size_t files = 0;
    for (const std::string& entry : *entries) {
      std::error_code ec;
      if (!has_extension(entry, "txt") || !fs::is_regular_file(entry, ec)) continue;
      const std::string place = "file " + std::to_string(++files);
      auto content = read_text_file(entry, limits.max_text_file_bytes);
      if (!content) {
        take_transcript({}, std::nullopt, content.error().message, place, self, clock, limits, sink, tally);
        continue;
      }
      take_transcript(title_hint_for(entry), std::move(*content), {}, place, self, clock, limits, sink, tally);
    }
  } else {
    auto content = read_text_file(path, limits.max_text_file_bytes);
    if (!content) return std::unexpected(content.error().message);
    std::optional<ImportedMeeting> meeting;
    {
      auto parsed = parse_otter_transcript(title_hint_for(path), *content, self, clock, limits.max_segments,
                                           limits.max_speakers);
      std::string().swap(*content);
      if (!parsed) return std::unexpected("transcript unreadable: " + parsed.error());
      meeting = std::move(*parsed);
    }
    if (meeting) {
      ++tally.meetings;
      sink(std::move(*meeting));
    }
  }
  if (tally.meetings == 0) return std::unexpected(std::string("otter_no_transcripts"));
  return {};
}

// An export file, folder or archive; with `check` only checked (see granola_file).
std::expected<void, std::string> read_granola(const std::string& path, bool archive, bool folder,
                                              const core::Clock& clock, const ParseLimits& limits,
                                              const MeetingSink& sink, ImportTally& tally, bool check = false) {
  auto parse_file = [&](const std::string& file_path, std::size_t ordinal) -> std::expected<void, std::string> {
    auto file = open_file(file_path);
    if (!file) return std::unexpected(file.error());
    FileSource source(file->get());
    return granola_file(source, ordinal, clock, limits, sink, tally, check);
  };
  if (archive) {
    if (auto read = granola_archive(path, clock, limits, sink, tally, check); !read) return read;
  } else if (folder) {
    auto entries = list_folder(path);
    if (!entries) return std::unexpected(entries.error());
    std::size_t files = 0;
    for (const std::string& entry : *entries) {
      if (!has_extension(entry, "csv")) continue;
      if (auto parsed = parse_file(entry, ++files); !parsed) return std::unexpected(parsed.error());
    }
  } else if (auto parsed = parse_file(path, 0); !parsed) {
    return std::unexpected(parsed.error());
  }
  if (tally.meetings == 0) return std::unexpected(std::string("csv_no_rows"));
  return {};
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

std::expected<ImportTally, std::string> read_meeting_import(ImportSource source, const std::string& path,
                                                            const std::optional<std::string>& self_name,
                                                            const MeetingSink& sink, const core::Clock& clock,
                                                            const ParseLimits& limits) {
  const bool archive = has_extension(path, "zip");
  std::error_code ec;
  const bool folder = !archive && fs::is_directory(path, ec) && !ec;
  ImportTally tally;
  std::expected<void, std::string> read;
  switch (source) {
    case ImportSource::OtterTxt:
      read = read_otter(path, archive, folder, self_name, clock, limits, sink, tally);
      break;
    case ImportSource::GranolaCsv:
      read = read_granola(path, archive, folder, clock, limits, sink, tally);
      break;
    default:
      return std::unexpected(std::string("unknown import source"));
  }
  if (!read) return std::unexpected(std::move(read).error());
  return tally;
}

std::expected<void, std::string> check_meeting_import(ImportSource source, const std::string& path,
                                                     const std::optional<std::string>& self_name,
                                                     const core::Clock& clock, const ParseLimits& limits) {
  const bool archive = has_extension(path, "zip");
  if (source == ImportSource::OtterTxt) {
    // A transcript file or folder fails, if at all, before its first meeting: nothing to check.
    if (!archive) return {};
    // In an archive only the bound on inflated bytes can fail after the first meeting: inflating
    // the transcripts' entries is enough.
    auto walked = for_each_entry(
        path, limits, ".txt",
        [&](ZipReader& zip) -> std::expected<void, std::string> {
          char buffer[1 << 16];
          while (true) {
            auto n = zip.read(buffer, sizeof buffer);
            if (!n && zip.too_large()) return std::unexpected(kTooLarge);
            if (!n || *n == 0) return {};  // a damaged entry is counted when it is read
          }
        },
        [] {});
    return walked;
  }
  if (source != ImportSource::GranolaCsv) return std::unexpected(std::string("unknown import source"));
  // An export's rows are checked, not made into meetings: only the first meeting of each file is
  // made, to know that there is one.
  std::error_code ec;
  const bool folder = !archive && fs::is_directory(path, ec) && !ec;
  ImportTally tally;
  return read_granola(path, archive, folder, clock, limits, [](ImportedMeeting&&) {}, tally, true);
}

std::expected<std::vector<ImportedMeeting>, std::string> parse_meeting_import(
    ImportSource source, const std::string& path, const std::optional<std::string>& self_name, const core::Clock& clock,
    const ParseLimits& limits, UnreadableParts* unreadable) {
  std::vector<ImportedMeeting> meetings;
  auto read = read_meeting_import(
      source, path, self_name, [&](ImportedMeeting&& m) { meetings.push_back(std::move(m)); }, clock, limits);
  if (!read) return std::unexpected(std::move(read).error());
  if (unreadable) *unreadable = std::move(read->unreadable);
  return meetings;
}

}  // namespace orvalo::meeting_import
