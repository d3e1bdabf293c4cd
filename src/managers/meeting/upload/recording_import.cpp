/*
 * Runs the checks from the cheapest to the dearest, then claims a folder, inserts the row and
 * hands the file to a background worker. The id, built from the start time in milliseconds, ties
 * these together: it names the folder, keys the row and tells the worker which meeting to fill. A
 * refused file therefore leaves neither folder nor row behind. The row starts with duration 0 and
 * status "processing"; the worker supplies the duration and audio path later.
 */
#include "managers/meeting/upload/recording_import.h"

#include <sys/stat.h>

#include <ctime>
#include <fmt/format.h>

#include "accounts/bootstrap.h"
#include "core/expected.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/meeting/events.h"
#include "managers/meeting/meeting_id.h"
#include "managers/meeting/meetings_updated.h"
#include "managers/meeting/records.h"
#include "managers/meeting/upload/recording_decoder.h"
#include "settings/settings_store.h"
#include "shell/app.h"

namespace orvalo::managers::meeting::upload {
namespace fs = std::filesystem;
namespace {

// Two imports (or an import and a recording) in one millisecond: the later moves on a millisecond
// per folder already taken, at most this many times.
constexpr int kMaxIdAttempts = 1000;

// "Mar 5, 3:07 PM" in local time, with English names whatever the locale.
std::string local_date_time(std::chrono::system_clock::time_point now) {
  // Indexed by tm_mon, which counts from 0: 2 gives "Mar".
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // localtime_r fills the caller's own struct; localtime would share one static buffer between
  // imports running at once.
  localtime_r(&t, &local);
  // Hours 0 and 12 both leave remainder 0 and show as 12: 00:05 becomes "12:05 AM", 12:05 "12:05
  // PM" and 15:07 "3:07 PM".
  const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return fmt::format("{} {}, {}:{:02} {}", kMonths[static_cast<std::size_t>(local.tm_mon)], local.tm_mday, hour12,
                     local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
}

// The meetings' own setting wins, and the general transcription mode applies when it has no value.
// Every mode other than Cloud is stored as "device".
std::string captured_mode() {
  const auto s = settings::get_settings();
  const auto mode = s.meetings_transcription_mode.value_or(s.transcription_mode);
  return mode == settings::TranscriptionMode::Cloud ? "cloud" : "device";
}

}  // namespace

// "Board.Review.M4A" gives "m4a". ".mp3" gives nothing, as its only dot comes first, and "notes."
// gives an empty extension that matches no accepted one.
std::optional<std::string> upload_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  // Only ASCII letters are folded, so the result does not depend on the locale.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto accepted : kUploadExtensions)
    if (ext == accepted) return ext;
  return std::nullopt;
}

// Only the last extension is dropped: "a.b.mp3" is titled "a.b".
std::string imported_recording_title(const fs::path& path, std::chrono::system_clock::time_point now) {
  const std::string stem = path.filename().stem().string();
  const std::string_view trimmed = core::unicode_trim(stem);
  if (!trimmed.empty() && core::is_valid_utf8(trimmed)) return std::string(trimmed);
  return "Meeting " + local_date_time(now);
}

std::expected<Meeting, std::string> import_recording_as_meeting(const RecordingImportContext& context,
                                                                const fs::path& path,
                                                                const RecordingImportOptions& options) {
  const MeetingStorage& storage = context.storage;
  // 1. No import while the active account is being switched.
  if (accounts::account_switch_in_progress()) return std::unexpected(std::string(code::kSwitchingAccounts));
  // 2. The type, by name.
  auto extension = upload_extension(path);
  if (!extension) return std::unexpected(std::string(code::kUnsupportedType));
  // 3. A regular, non-empty file (links followed).
  struct stat st {};
  // A directory named "x.mp3" passes the name check and is refused here, with the same code as a
  // missing file.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::string(code::kNotFound));
  if (st.st_size == 0) return std::unexpected(std::string(code::kEmpty));
  // 4, 5. A container with a decodable track, and a first frame within 256 packets.
  {
    // The check uses up packets of this probe, so it is dropped at the end of the block and the
    // worker probes the file again from the start.
    auto probed = ORVALO_TRY(probe_recording_file(path, *extension));
    ORVALO_TRY_VOID(check_recording_decodes(probed));
  }
  // 6, 7. Identity and a folder of this import's own.
  const auto now = options.clock->now();
  // Moves on with each taken folder, while `now` stays as read and dates the fallback title.
  std::int64_t started_at = options.clock->now_unix_ms();
  std::string id;
  fs::path folder;
  for (int attempt = 0;; ++attempt) {
    id = fmt::format("mtg-{}", started_at);
    folder = ORVALO_TRY(meeting_dir(storage.meetings_dir, id));
    // False means the folder is already taken; other failures leave through ORVALO_TRY. With
    // mtg-5000 and mtg-5001 taken, the import becomes mtg-5002 and its started_at 5002.
    if (ORVALO_TRY(create_new_meeting_dir(folder))) break;
    if (attempt + 1 >= kMaxIdAttempts) return std::unexpected("cannot create a meeting folder in " + storage.meetings_dir.string());
    ++started_at;
  }
  const std::string title = imported_recording_title(path, now);
  const std::string mode = captured_mode();
  // 8. The row; on failure the folder made above goes again.
  {
    // The lambda gives ORVALO_TRY something to return from. An error of the open or the insert
    // lands in `inserted`, so the folder is removed below; tried directly in the outer function,
    // it would return past that removal.
    auto inserted = [&]() -> std::expected<void, core::sqlite::Error> {
      auto db = ORVALO_TRY(history::open_connection(storage.db_path));
      ORVALO_TRY(db.execute(
          "INSERT INTO meetings (id, title, source, template_id, started_at, duration_ms, status, has_system_audio, "
          "attendees, captured_mode) VALUES (?1, ?2, ?3, 'general', ?4, 0, 'processing', 1, '[]', ?5)",
          id, title, "upload", started_at, mode));
      return {};
    }();
    if (!inserted) {
      std::error_code ec;
      // The error_code form does not throw, and its result is ignored so that the caller gets the
      // database's message.
      fs::remove_all(folder, ec);
      return std::unexpected(inserted.error().message);
    }
  }
  // 9, 10. Announce and log.
  if (storage.app != nullptr) publish_meeting_state(*storage.app, id, status::kProcessing);
  // Sent after the insert, so a listener that reloads the list can find the new row.
  emit_meetings_updated(storage.app);
  logging::info(kUploadLogTarget, "Meeting {}: importing a .{} recording ({} bytes, {})", id, *extension,
                static_cast<std::int64_t>(st.st_size), mode);
  // 11. The worker, left running on its own.
  auto started = options.start_worker ? options.start_worker(context, id, path, *extension)
                                      : start_upload_worker(context, id, path, *extension);
  if (!started) return std::unexpected(std::move(started).error());
  // 12. The meeting as stored.
  return load_meeting(storage.db_path, id);
}

}  // namespace orvalo::managers::meeting::upload
