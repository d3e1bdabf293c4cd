// Turning an audio or video file into a meeting of the library: the checks that refuse what
// cannot be imported (type by name, a regular non-empty file, a container with a decodable track,
// a first decoded frame within 256 packets), the row in status "processing" with its folder,
// the announcements, and the hand-off to the worker thread "meeting-upload".
//
//   auto meeting = ORVALO_TRY(import_recording_as_meeting(context, "/home/u/Board Review.m4a"));
//   // meeting.status == "processing"; the worker reports through the meeting events
//
// Nothing is written before the row. Runs on the caller's thread (the command's task) and holds no
// lock; several imports may run at once.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "managers/meeting/types.h"
#include "managers/meeting/upload/recording_import_worker.h"

namespace orvalo::managers::meeting::upload {

// The extensions the import accepts, in the order the interface shows them.
inline constexpr std::array<std::string_view, 9> kUploadExtensions = {"mp3", "m4a", "mp4", "aac", "wav",
                                                                      "aif", "aiff", "flac", "ogg"};

// The lower-cased extension of the path's last component when it is one of kUploadExtensions. A
// name has an extension when it holds a dot that is not its first character; the last such dot
// separates it.
std::optional<std::string> upload_extension(const std::filesystem::path& path);

// The title of an imported recording: the file's stem trimmed of white space; when that is empty
// or not UTF-8, "Meeting " and the local date and time of `now` as "Mar 5, 3:07 PM".
std::string imported_recording_title(const std::filesystem::path& path, std::chrono::system_clock::time_point now);

struct RecordingImportOptions {
  const core::Clock* clock = &core::Clock::system();
  // Starts the worker; the default starts the thread "meeting-upload" (start_upload_worker).
  std::function<std::expected<void, std::string>(RecordingImportContext, std::string, std::filesystem::path,
                                                 std::string)>
      start_worker;
};

// The import. Errors: "upload_switching_accounts", "upload_unsupported_type", "upload_not_found",
// "upload_empty", the probe's codes, "upload_unreadable" (no frame in 256 packets), the file
// system's text (folder, thread) or the database's text (row). Answers the meeting read back.
std::expected<Meeting, std::string> import_recording_as_meeting(const RecordingImportContext& context,
                                                                const std::filesystem::path& path,
                                                                const RecordingImportOptions& options = {});

}  // namespace orvalo::managers::meeting::upload
