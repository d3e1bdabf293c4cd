// The speaker-separation upload of a finished recording: meeting.wav becomes upload.flac (streamed,
// block by block), the file is posted to the cloud worker's "/meeting-upload", and the job is
// polled on "/meeting-upload-status" every 8 s until it completes with the separated lines, fails,
// or the wait runs out; after a failure of the wait the job is cancelled.
//
//   auto size = encode_upload_flac(dir / "meeting.wav", dir / "upload.flac");
//   auto lines = upload_for_speaker_separation(manager, manager.db_path, id, dir / "upload.flac",
//                                              *size, meeting.duration_ms);
//   for (const auto& l : *lines) store(uploaded_speaker_label(l.speaker), l.start_ms, ...);
//
// The requests go through the manager's cloud request routine (MeetingManager::cloud()) and read
// the language from its settings (MeetingManager::settings()). Everything blocks the calling
// thread (the reprocess thread or an import worker); the poll loop's clock and sleep can be given
// (UploadTiming) so a test runs the loop on a fake clock. No lock is taken; nothing outlives a call.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/json/codec.h"

namespace orvalo::cloud_auth {
class CloudAuth;
}

namespace orvalo::managers::meeting {

class MeetingManager;

inline constexpr unsigned kUploadFlacBlockSize = 4096;
inline constexpr std::size_t kUploadChunkBytes = 262'144;
inline constexpr std::chrono::seconds kUploadPollInterval{8};
inline constexpr int kUploadStatusFailureLimit = 8;
inline constexpr std::chrono::seconds kUploadStatusTimeout{45};

// One separated line of the worker's answer.
struct UploadedSegment {
  std::string speaker;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
};
ORVALO_RECORD(UploadedSegment, "", ORVALO_FIELD(speaker), ORVALO_FIELD(start_ms), ORVALO_FIELD(end_ms),
              ORVALO_FIELD(text));

// The worker's answers.
struct Started {
  std::string job;
};
ORVALO_RECORD(Started, "", ORVALO_FIELD(job));
struct UploadStatus {
  std::string status;
  std::vector<UploadedSegment> segments;  // absent: none
};
ORVALO_RECORD(UploadStatus, "", ORVALO_FIELD(status), ORVALO_FIELD(segments, core::json::kOptional));

// The speaker label stored for an uploaded line ("them:" + 1..3 ASCII digits kept, else "them").
std::string uploaded_speaker_label(std::string_view speaker);

// meeting.wav -> upload.flac; the size of upload.flac in bytes. One channel, 16 bits, the WAV's
// rate, blocks of 4096 samples (the last holds the rest); read and written through 8 KiB buffers.
// Errors: the WAV reader's, "meeting.wav is not 16-bit mono", "flac config: {}", "flac stream: {}",
// "flac block size: {}", "flac encode: {}", "flac write: {}", or the file's error.
std::expected<std::uint64_t, std::string> encode_upload_flac(const std::filesystem::path& wav,
                                                             const std::filesystem::path& flac);

// How long the upload of `flac_size` bytes may take: 120 s plus 1 s per full 50,000 bytes.
std::chrono::seconds upload_timeout(std::uint64_t flac_size);

// The upload's body over the file opened as `fd` (which it owns): each call reads once into a
// fresh 262,144-byte buffer and gives what was read; the end of the file gives an empty chunk and
// closes it; a read error closes it and fails.
std::function<std::expected<std::string, std::string>()> upload_body_chunks(int fd);

// The upload request for one attempt: POST "/meeting-upload" with the FLAC streamed from `flac`
// (opened anew for every attempt), exact Content-Length, the format and language headers and the
// size's time-out; the error of opening the file.
std::expected<core::http::Request, std::string> post_meeting_upload(core::http::Client& client,
                                                                    const std::filesystem::path& flac,
                                                                    std::uint64_t flac_size,
                                                                    const std::optional<std::string>& hint);

// POST "/meeting-upload-status" {"job": job} (with "cancel": true when cancelling), 45 s: the
// answer as it came, or cloud_meetings_error of the routine's failure.
std::expected<core::http::Response, std::string> get_meeting_upload_status(cloud_auth::CloudAuth& auth,
                                                                           std::string_view job, bool cancel);

// The poll loop's clock and sleep; empty members: the steady clock and a real sleep.
struct UploadTiming {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Uploads upload.flac and waits for the separated lines (in the worker's order). The wait's
// deadline is 600 s plus `duration_ms` (negative taken as 0) after the upload was accepted. Errors:
// cloud_meetings_error of a routine failure, the worker's refusal ("meeting-upload returned ..."),
// the decoding error, "meeting was deleted", "speaker separation timed out", "upload job no longer
// exists", "upload status kept failing" (8 failed polls in a row), "speaker separation ended as {}".
// After any failure of the wait the job is cancelled.
std::expected<std::vector<UploadedSegment>, std::string> upload_for_speaker_separation(
    MeetingManager& manager, const std::filesystem::path& db_path, std::string_view meeting_id,
    const std::filesystem::path& flac_path, std::uint64_t flac_size, std::int64_t duration_ms,
    const UploadTiming& timing = {});

}  // namespace orvalo::managers::meeting
