/*
 * Turns the rows of another application's SQLite file into rows of this library, in two stages
 * that never overlap. First the database is copied aside, every readable row is loaded into memory
 * and the copy is deleted; then ImportWriter is opened and receives one converted row at a time. A
 * failure in the first stage therefore returns before the library is opened. A damaged row or
 * field is dropped or replaced by a default rather than ending the import, while a failed copy of
 * the main file, open or query ends it with an error text.
 */
#include "managers/meeting/wispr_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <vector>

#include "audio_toolkit/text/unicode.h"
#include "core/files.h"
#include "core/private_temp_folder.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "meeting_import/byte_source.h"
#include "meeting_import/import_date.h"

namespace orvalo::managers::meeting {

namespace fs = std::filesystem;
namespace sqlite = ::orvalo::core::sqlite;
namespace text = ::orvalo::audio_toolkit::text;
using meeting_import::os_error_text;

namespace {

constexpr std::string_view kDatabaseRelative = "Library/Application Support/Wispr Flow/flow.sqlite";
constexpr std::string_view kCopyName = "flow.sqlite";
constexpr std::string_view kFolderPrefix = "orvalo-wispr-meetings-import-";
constexpr std::string_view kSource = "wispr-import";

// Owns one descriptor and closes it on every way out of a scope. A negative value is accepted, so
// the result of a failed open can be wrapped first and tested through get() afterwards.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Copies `from` (links followed; only read) to the new file `to` (0600, O_EXCL, O_NOFOLLOW).
std::expected<void, std::string> copy_private(const fs::path& from, const fs::path& to) {
  // Only a regular file: a FIFO in the database's place would hold the import for ever.
  int error_number = 0;
  // A system error is reported by its number; when the number stays 0 the refusal came from the
  // helper itself, and its own text is passed on.
  auto opened = core::open_regular_file(from, &error_number);
  if (!opened) return std::unexpected(error_number != 0 ? os_error_text(error_number) : opened.error());
  Fd in(*opened);
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::unexpected(os_error_text(errno));
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) return {};
    // write may take less than it was given, so the rest is offered again: of 65,536 bytes read, a
    // first write of 40,000 leaves 25,536 for the next turn. An interrupted call moves nothing and
    // is repeated with the same range.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
      }
      done += w;
    }
  }
}

// One source row after its types were checked. A NULL end or participant list stays an empty
// optional, while a NULL summary or note has already become an empty string in the query.
struct WisprRow {
  std::string id;
  std::string title;
  std::string created_at;
  std::optional<std::int64_t> ended_at;
  std::optional<std::string> participants;
  std::string summary;
  std::string notes;
};

// Text that is not UTF-8 counts as a column of the wrong type.
std::optional<std::string> text_column(const sqlite::Statement& stmt, int column) {
  auto value = stmt.get<std::string>(column);
  if (!value || !core::is_valid_utf8(*value)) return std::nullopt;
  return std::move(*value);
}

// Column numbers follow the order of the SELECT in read_copy, so both must change together. One
// column of the wrong type rejects the whole row.
std::optional<WisprRow> read_row(const sqlite::Statement& stmt) {
  WisprRow row;
  auto id = text_column(stmt, 0);
  auto title = text_column(stmt, 1);
  auto created = text_column(stmt, 2);
  // Two levels of optional: the outer one is empty when the column has the wrong type, the inner
  // one when it is NULL, which is a valid value here.
  auto ended = stmt.get<std::optional<std::int64_t>>(3);
  auto summary = text_column(stmt, 5);
  auto notes = text_column(stmt, 6);
  if (!id || !title || !created || !ended || !summary || !notes) return std::nullopt;
  // NULL is asked for first because a meeting without participants is kept, whereas a participants
  // value that is not valid text rejects the row.
  if (!stmt.is_null(4)) {
    auto participants = text_column(stmt, 4);
    if (!participants) return std::nullopt;
    row.participants = std::move(*participants);
  }
  row.id = std::move(*id);
  row.title = std::move(*title);
  row.created_at = std::move(*created);
  row.ended_at = *ended;
  row.summary = std::move(*summary);
  row.notes = std::move(*notes);
  return row;
}

// The rows of the copy's `Meetings` table with the expected types; reading stops quietly at an
// error partway through.
std::expected<std::vector<WisprRow>, std::string> read_copy(const fs::path& copy) {
  // Opened without SQLite's own connection mutex, so the connection must stay on this thread; it
  // does, since it is closed when the function returns.
  auto db = sqlite::Database::open(copy, sqlite::kOpenReadOnly | sqlite::kOpenNoMutex);
  if (!db) return std::unexpected(std::move(db).error().message);
  auto stmt = db->prepare(
      "SELECT id, title, createdAt, endedAt, participantNames, "
      "COALESCE(summary, ''), COALESCE(notes, '') "
      "FROM Meetings WHERE isDeleted = 0 AND isTourDemo = 0");
  if (!stmt) return std::unexpected(std::move(stmt).error().message);
  std::vector<WisprRow> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more || !*more) break;
    // Rejected rows are left out here, so the total later given to finish() counts only the rows
    // that could be read.
    if (auto row = read_row(*stmt)) rows.push_back(std::move(*row));
  }
  return rows;
}

// Parses without exceptions: broken JSON comes back as discarded and answers false. `["Ann","Bo"]`
// and `[]` pass, `["Ann",3]` does not.
bool is_string_array(std::string_view json_text) {
  auto parsed = nlohmann::json::parse(json_text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return false;
  for (const auto& item : parsed) {
    if (!item.is_string()) return false;
  }
  return true;
}

// Builds the library's row from checked source values. It cannot fail: what does not parse falls
// back to a default or leaves the field as ImportedMeetingRow starts it.
ImportedMeetingRow meeting_row(const WisprRow& source, const core::Clock& clock) {
  ImportedMeetingRow row;
  // Derived from the source id alone, so the same meeting gets the same id at each import.
  row.id = "wispr-" + source.id;
  row.title = text::first_chars(source.title, kMaxImportedTitleChars);
  row.source = std::string(kSource);
  // An unreadable creation time becomes the present moment, and the length below is then measured
  // from that moment.
  row.started_at = meeting_import::parse_time_with_millis_and_offset(source.created_at).value_or(clock.now_unix_ms());
  if (source.ended_at) {
    std::int64_t length = 0;
    // Both times are in milliseconds: a start of 1,700,000,000,000 and an end of 1,700,000,090,000
    // give 90,000. An end before the start gives 0. If the subtraction overflows, the sign of the
    // end decides between the largest value and 0.
    if (__builtin_sub_overflow(*source.ended_at, row.started_at, &length)) length = *source.ended_at > 0 ? INT64_MAX : 0;
    row.duration_ms = length < 0 ? 0 : length;
  }
  const std::string_view summary = core::unicode_trim(source.summary);
  if (!summary.empty()) row.sections = single_section_json(summary, "Summary", "summary");
  // The JSON text is stored exactly as it came, which is why its shape is checked first.
  if (source.participants && is_string_array(*source.participants)) row.participants = *source.participants;
  row.user_notes = source.notes;
  return row;
}

}  // namespace

// Only builds the path; whether anything exists there is for the callers to find out.
std::optional<fs::path> wispr_database_path() {
  auto home = import_home_dir();
  if (!home) return std::nullopt;
  return *home / kDatabaseRelative;
}

bool wispr_library_found() {
  auto path = wispr_database_path();
  if (!path) return false;
  struct stat st {};
  return ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Runs the whole import on the calling thread. `target.clock` is dereferenced for each row, so it
// must be set.
std::expected<GranolaImportReport, std::string> read_wispr_meetings(const ImportTarget& target) {
  auto home = import_home_dir();
  if (!home) return std::unexpected(std::move(home).error());
  const fs::path source = *home / kDatabaseRelative;
  struct stat st {};
  // Any failure of stat gives this one error. A path that exists but is not a regular file passes
  // here and is refused by copy_private.
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(std::string("wispr_not_found"));

  // The copy goes in a folder of our own (unique name, 0700), removed as soon as it is read.
  auto made = core::PrivateTempFolder::create(kFolderPrefix);
  if (!made) return std::unexpected(std::move(made).error());
  // Held in an optional so that it can be ended before the scope does; an early return still
  // destroys it.
  std::optional<core::PrivateTempFolder> folder(std::move(*made));
  const fs::path copy = folder->path() / kCopyName;
  if (auto copied = copy_private(source, copy); !copied) return std::unexpected(std::move(copied).error());
  // SQLite looks for these files beside the database under its name plus the suffix, so the copies
  // keep that pattern. The write-ahead log can hold commits that are not yet in the main file.
  for (std::string_view suffix : {"-wal", "-shm"}) {
    const fs::path companion = source.string() + std::string(suffix);
    struct stat companion_st {};
    if (::stat(companion.c_str(), &companion_st) != 0) continue;
    (void)copy_private(companion, copy.string() + std::string(suffix));  // a missing companion only loses recent rows
  }
  auto rows = read_copy(copy);
  // By now the rows are in memory and read_copy has closed its connection, so nothing uses the
  // folder any more. This comes before the error check, so both outcomes drop it at the same
  // point.
  folder.reset();
  if (!rows) return std::unexpected(std::move(rows).error());

  auto writer = ImportWriter::open(target);
  if (!writer) return std::unexpected(std::move(writer).error());
  for (std::size_t i = 0; i < rows->size(); ++i) writer->write(meeting_row((*rows)[i], *target.clock), i);
  return writer->finish("Wispr meetings import", rows->size());
}

}  // namespace orvalo::managers::meeting
