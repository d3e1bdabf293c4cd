// The recovery recording: the last dictation's audio, kept on disk while it is transcribed so a
// failed transcription can be retried. One file, <account folder>/recovery/last-recording.wav
// (16 kHz mono 16-bit PCM, 44-byte header); each dictation replaces it.
//
//   recovery::save_recovery_wav(samples);                 // the dictation task, before transcribing
//   recovery::clear_recovery_wav();                        // once the dictation has been handled
//   auto file = ORVALO_TRY(recovery::read_recovery_file());            // the retry
//   auto samples = ORVALO_TRY(recovery::decode_recovery_wav(file.bytes));
//   recovery::clear_recovery_wav_if_unchanged(file.stamp);             // only the file it read
//
// The file is written through a private temporary file and a rename, so a reader sees either the
// old recording or the new one, never half of one. There is no lock: a dictation may replace the
// file while a retry runs; the retry then leaves the newer recording alone (the stamp differs).
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::recovery {

inline constexpr std::string_view kLogTarget = "orvalo_app_lib::recovery";
inline constexpr std::string_view kRecoveryFolder = "recovery";
inline constexpr std::string_view kRecoveryFileName = "last-recording.wav";
inline constexpr int kSampleRate = 16000;

// <account data folder>/recovery/last-recording.wav, or "No app data dir: {}".
std::expected<std::filesystem::path, std::string> recovery_wav_path();

// Deletes the file: logs "Recovery WAV cleared" on success, nothing when there was none, and
// warns "Failed to clear recovery WAV: {}" on any other failure. Nothing when the path cannot be
// resolved.
void clear_recovery_wav();

// Writes `samples` as the recovery recording (folder 0700, file 0600, temporary file + rename)
// and logs "Recovery WAV saved: {}s ({} bytes)"; returns the byte count, or the system's reason.
std::expected<std::size_t, std::string> save_recovery_wav(std::span<const float> samples);

// Which file a reader saw: enough to tell that a later file at the same path is another one.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  bool operator==(const FileStamp&) const = default;
};

struct RecoveryFile {
  std::vector<std::uint8_t> bytes;
  FileStamp stamp;
};

// The whole file and its stamp (taken from the open descriptor), or "No recovery recording: {}"
// with the system's message; a failed path resolution gives its own error.
std::expected<RecoveryFile, std::string> read_recovery_file();

// Deletes the file only when it is still the one `stamp` describes (same device, inode, size and
// modification time); a newer recording stays. Logs like clear_recovery_wav; when the file was
// replaced, logs "Recovery WAV replaced by a newer recording; keeping it" at info level.
void clear_recovery_wav_if_unchanged(const FileStamp& stamp);

// The samples of a recovery file as floats (sample / 32768). Tolerant of odd layouts: chunks are
// walked from byte 12 (odd sizes padded, data cut at the end of the file, the last "data" chunk
// counts, a missing "fmt " is read as PCM mono 16-bit). Errors:
//   "Recovery file is not a valid WAV"          shorter than 44 bytes, no RIFF/WAVE
//   "Recovery WAV has malformed fmt chunk"      a "fmt " chunk under 16 bytes
//   "Recovery WAV has unsupported format (fmt={}, ch={}, bits={})"
//   "Recovery WAV has no data chunk"
//   "Recovery WAV contains no audio"            fewer than 2 data bytes
std::expected<std::vector<float>, std::string> decode_recovery_wav(std::span<const std::uint8_t> bytes);

}  // namespace orvalo::recovery
