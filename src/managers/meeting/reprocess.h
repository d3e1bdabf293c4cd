// Transcribing a stopped meeting again from the audio kept in its folder, the thread body that
// does it after a stop left a recording without a transcript, and the storing of the lines a
// speaker-separation upload returns. MeetingManager::reprocess and
// MeetingManager::transcribe_meeting_audio (manager.h) are built on these.
//
//   logging::spawn_thread("meeting-reprocess", [app, id] { auto_reprocess_kept_audio(app, id); });
//   std::size_t stored = store_uploaded_segments(app, settings, db_path, id, lines);
//
// Everything here blocks its thread; each database step opens its own connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "managers/meeting/speaker_upload.h"
#include "settings/app_settings.h"
#include "shell/emitter.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::managers::meeting {

// Recordings longer than this are not uploaded in one piece.
inline constexpr std::int64_t kMaxUploadDurationMs = 6'225'920;
// The largest FLAC file that is uploaded.
inline constexpr std::uint64_t kMaxUploadFlacBytes = 99'614'720;

inline constexpr std::string_view kMeetingBusy = "Meeting is still being processed";
inline constexpr std::string_view kNoAudioToReprocess = "No audio to reprocess";

// Sets meeting `id` to "processing" unless it is "recording" or "processing" already, in one
// statement, so two requests for one meeting cannot both pass the check. Whether it was set (false
// also for an id without a row); the database error's text.
std::expected<bool, std::string> claim_meeting_for_processing(const std::filesystem::path& db_path,
                                                              std::string_view id);

// The body of the thread "meeting-reprocess": the MeetingManager registered in `app`'s state
// transcribes meeting `id` again; the outcome is logged. Without a manager it logs and ends.
void auto_reprocess_kept_audio(shell::App* app, const std::string& id);

// Stores the separated lines of meeting `id` in order (label by uploaded_speaker_label, end at
// least the start, text cleaned; an empty text is not stored), each announced with
// "meeting-transcript-segment". The number of rows stored.
std::size_t store_uploaded_segments(shell::Emitter* emitter, const settings::AppSettings& s,
                                    const std::filesystem::path& db_path, std::string_view meeting_id,
                                    const std::vector<UploadedSegment>& lines);

}  // namespace orvalo::managers::meeting
