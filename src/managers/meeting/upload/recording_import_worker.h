// The worker of an imported recording: it turns the source file into the meeting folder's
// meeting.wav (16 kHz mono 16-bit, written as meeting.wav.part and renamed when complete), records
// the decoded length on the row and runs the meeting's transcription. When the file cannot be
// turned into audio it deletes the half-made meeting and sends "meeting-upload-failed"
// {id, error} to the main window.
//
//   // on the thread "meeting-upload", started once per import and never joined:
//   convert_recording_to_meeting_wav(context, "mtg-1717171717171", "/home/u/talk.m4a", "m4a");
//
// Reports only through the database, events and the log. Each database step opens its own
// connection, so the meeting may be deleted while the worker runs: the worker then only removes
// the folder. Several workers may run at once, each on its own meeting.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "managers/meeting/deletion.h"

namespace orvalo::managers::meeting::upload {

// Transcribes the converted meeting.wav of meeting `id`; it sets no status itself. The worker's
// last step. Fails with a message.
using MeetingAudioTranscriber =
    std::function<std::expected<void, std::string>(const MeetingStorage& storage, std::string_view id)>;

// What the worker needs of the meeting manager, carried by the worker thread.
struct RecordingImportContext {
  MeetingStorage storage;
  MeetingAudioTranscriber transcribe;  // none: treated as a failed transcription
};

// What a successful conversion produced.
struct ConversionReport {
  std::int64_t duration_ms = 0;
  std::uint64_t samples = 0;
  std::uint64_t skipped_packets = 0;
};

// Sections B and C of the worker on their own: probe `source`, decode, mix, resample and write
// `folder`/meeting.wav.part, flush it, then rename it to meeting.wav. Errors: the probe's codes,
// "upload_unreadable[: reason]", "upload_too_long", "upload_empty", "upload_disk_full: {reason}"
// when the disk (or the user's quota) is full, or the writer's or file system's error text. The
// first sample that cannot be written ends the conversion: a meeting.wav with a gap is never made.
// An unexpected fault inside ends it as "upload_unreadable". The .part file is left for the
// caller to remove on failure.
std::expected<ConversionReport, std::string> convert_recording_file(const std::filesystem::path& source,
                                                                    std::string_view extension,
                                                                    const std::filesystem::path& folder);

// The text of a failed write of the output: "upload_disk_full: {reason}" for a full disk or quota,
// else the system's text.
std::string write_error_text(const std::error_code& error);

// The interface's code for a conversion error: its text up to the first ':' when that part is at
// least 7 characters and begins with "upload_", else "upload_unreadable".
std::string upload_error_code(std::string_view error);

// The whole worker: the conversion, the release of a registered temporary source, then the row
// update, events and transcription, or the deletion of the meeting and "meeting-upload-failed".
void convert_recording_to_meeting_wav(const RecordingImportContext& context, const std::string& id,
                                      const std::filesystem::path& source, const std::string& extension);

// Workers started and not yet ended (for the application's end and for tests).
std::size_t running_upload_workers();
// Starts convert_recording_to_meeting_wav on a new thread named "meeting-upload", detached.
// Returns the system's error text when the thread cannot be started.
std::expected<void, std::string> start_upload_worker(RecordingImportContext context, std::string id,
                                                     std::filesystem::path source, std::string extension);

}  // namespace orvalo::managers::meeting::upload
