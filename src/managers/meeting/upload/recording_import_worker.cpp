/*
 * Turns the source file into meeting.wav on a detached thread, then either completes the row and
 * asks for transcription or deletes the meeting and tells the main window. Within a conversion,
 * packets go from the decoder through a sink into the converter, which passes samples one by one
 * to the WAV writer. The audio carries a temporary name until it is complete. Errors travel as
 * text whose part before the first colon may be an import code. The only state shared between
 * workers here is the count of those running.
 */
#include "managers/meeting/upload/recording_import_worker.h"

#include <cerrno>
#include <exception>
#include <optional>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "core/expected.h"
#include "core/files.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "managers/history/database.h"
#include "managers/meeting/events.h"
#include "managers/meeting/meeting_id.h"
#include "managers/meeting/meetings_updated.h"
#include "managers/meeting/records.h"
#include "managers/meeting/temp_paths.h"
#include "managers/meeting/upload/meeting_audio_converter.h"
#include "managers/meeting/upload/recording_decoder.h"
#include "managers/meeting/wav_writer.h"
#include "shell/app.h"

namespace orvalo::managers::meeting::upload {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMeetingWav = "meeting.wav";
// Lies in the same folder as the final file, so the closing rename stays within one file system.
constexpr std::string_view kMeetingWavPart = "meeting.wav.part";
constexpr std::string_view kUploadFailedEvent = "meeting-upload-failed";

// Raised before a thread is started and lowered when its work ends.
std::atomic<std::size_t> g_running{0};

// An error return can leave the .part file behind; convert_recording_to_meeting_wav removes it.
std::expected<ConversionReport, std::string> convert(const fs::path& source, std::string_view extension,
                                                     const fs::path& folder) {
  const fs::path final_path = folder / kMeetingWav;
  const fs::path part_path = folder / kMeetingWavPart;
  auto recording = ORVALO_TRY(probe_recording_file(source, extension));
  auto writer = MeetingWavWriter::create(part_path);
  if (!writer) return std::unexpected(write_error_text(writer.error()));

  // A sample that could not be written would leave a gap in the audio: the first failed write ends
  // the conversion, so meeting.wav is only ever the whole recording.
  std::optional<std::error_code> write_failure;
  // The callback can only answer true or false, so the error itself is kept in write_failure for
  // the code around the converter. Once it is set, no further sample is written.
  MeetingAudioConverter converter([&](std::int16_t sample) {
    if (write_failure) return false;
    auto written = writer->write_sample(sample);
    if (!written) write_failure = written.error();
    return written.has_value();
  });
  const BufferSink sink = [&](const DecodedBuffer& buffer) -> std::expected<void, std::string> {
    ORVALO_TRY_VOID(converter.push(buffer));
    // Tested after each buffer, so a full disk ends the decoding here and not after the rest of a
    // long file.
    if (write_failure) return std::unexpected(write_error_text(*write_failure));
    return {};
  };
  ConversionReport report;
  while (true) {
    const auto read = ORVALO_TRY(recording.read_packet());
    if (read == PacketRead::End) break;
    if (read == PacketRead::OtherTrack) continue;
    // A skipped packet is counted and the loop goes on; damaged stretches alone do not fail the
    // import.
    if (ORVALO_TRY(recording.decode_packet(sink)) == PacketDecode::Skipped) ++report.skipped_packets;
  }
  // The decoder's last buffers must reach the converter before finish() closes it off. Samples
  // written by finish() do not pass through the sink, hence the further test of write_failure.
  ORVALO_TRY_VOID(recording.drain(sink));
  converter.finish();
  if (write_failure) return std::unexpected(write_error_text(*write_failure));
  if (auto done = writer->finalize(); !done) return std::unexpected(write_error_text(done.error()));
  // Data is synced before the rename, so the final name is not given to audio still waiting to
  // reach the disk. The folder is synced after it, since the rename changes the folder's entries.
  if (auto synced = writer->sync(); !synced) return std::unexpected(write_error_text(synced.error()));
  if (report.skipped_packets > 0)
    logging::warn(kUploadLogTarget, "Upload decode skipped {} unreadable packet(s)", report.skipped_packets);
  // Measured on the decoded audio, not the declared length: 99.9 ms is refused as empty, 100.0 ms
  // passes.
  if (converter.decoded_ms() < 100.0) return std::unexpected(std::string(code::kEmpty));
  std::error_code ec;
  fs::rename(part_path, final_path, ec);
  if (ec) return std::unexpected(write_error_text(ec));
  core::sync_folder(folder);
  report.duration_ms = converter.duration_ms();
  report.samples = converter.samples_written();
  return report;
}

void remove_folder_quietly(const MeetingStorage& storage, std::string_view id) {
  auto folder = meeting_dir(storage.meetings_dir, id);
  if (!folder) return;
  std::error_code ec;
  fs::remove_all(*folder, ec);
}

// {"id", "error"} in this order, to the main window only.
void send_upload_failed(shell::App* app, std::string_view id, std::string_view error) {
  if (app == nullptr) return;
  nlohmann::ordered_json payload;
  payload["id"] = std::string(id);
  payload["error"] = std::string(error);
  if (auto main = app->get_window("main")) (void)main->emit(kUploadFailedEvent, payload.dump());
}

void after_success(const RecordingImportContext& context, const std::string& id, const fs::path& folder,
                   const ConversionReport& report) {
  const MeetingStorage& storage = context.storage;
  // The meeting may have been deleted while the conversion ran. Its folder, now holding the new
  // WAV, then goes too, with no event and no transcription.
  if (!meeting_exists(storage.db_path, id)) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    return;
  }
  if (auto db = history::open_connection(storage.db_path)) {
    const std::string audio_path = (folder / kMeetingWav).string();
    (void)db->execute("UPDATE meetings SET duration_ms = ?1, audio_path = ?2 WHERE id = ?3", report.duration_ms,
                      audio_path, id);
  }
  emit_meetings_updated(storage.app);
  logging::info(kUploadLogTarget, "Meeting {}: decoded {} ms of audio", id, report.duration_ms);

  // A context without a transcribe function counts as a failed transcription and takes the path
  // below.
  std::expected<void, std::string> transcribed =
      context.transcribe ? context.transcribe(storage, id) : std::unexpected(std::string("no meeting transcription"));
  if (transcribed) return;
  // The audio is good at this point, so the meeting stays and is marked interrupted; a failed
  // conversion deletes it instead.
  logging::warn(kUploadLogTarget, "Meeting {}: upload transcription failed: {}", id, transcribed.error());
  (void)set_meeting_status(storage.db_path, id, status::kInterrupted, summary_error::kUploadFailed);
  if (storage.app != nullptr) publish_meeting_state(*storage.app, id, status::kInterrupted);
  emit_meetings_updated(storage.app);
}

// When the row is already gone, only the folder is cleared and the window hears nothing. Otherwise
// the failure event goes out even if deleting the records failed.
void after_failure(const RecordingImportContext& context, const std::string& id, const std::string& error) {
  const MeetingStorage& storage = context.storage;
  logging::warn(kUploadLogTarget, "Meeting {}: upload decode failed: {}", id, error);
  if (!meeting_exists(storage.db_path, id)) {
    remove_folder_quietly(storage, id);
    return;
  }
  if (auto deleted = delete_meeting_records(storage, id); !deleted)
    logging::warn(kUploadLogTarget, "Meeting {}: could not delete the failed import: {}", id, deleted.error().message);
  // The window gets the bare code; the full reason is in the log line above.
  send_upload_failed(storage.app, id, upload_error_code(error));
}

}  // namespace

std::expected<ConversionReport, std::string> convert_recording_file(const fs::path& source, std::string_view extension,
                                                                    const fs::path& folder) {
  // An exception let through here would bypass the caller's removal of the .part file and its
  // release of the source.
  try {
    return convert(source, extension, folder);
  } catch (const std::exception& e) {
    logging::warn(kUploadLogTarget, "Upload conversion fault: {}", e.what());
    return std::unexpected(std::string(code::kUnreadable));
  } catch (...) {
    return std::unexpected(std::string(code::kUnreadable));
  }
}

std::string write_error_text(const std::error_code& error) {
  // Values are comparable with errno constants only in the generic category. An exhausted quota
  // counts as a full disk.
  const bool full = error.category() == std::generic_category() && (error.value() == ENOSPC || error.value() == EDQUOT);
  if (full) return std::string(code::kDiskFull) + ": " + error.message();
  return error.message();
}

std::string upload_error_code(std::string_view error) {
  // Without a colon, find gives npos and the whole text is the head. "upload_disk_full: reason"
  // gives "upload_disk_full", while "Permission denied" falls back to "upload_unreadable".
  const std::string_view head = error.substr(0, error.find(':'));
  if (head.size() >= 7 && head.starts_with("upload_")) return std::string(head);
  return std::string(code::kUnreadable);
}

void convert_recording_to_meeting_wav(const RecordingImportContext& context, const std::string& id,
                                      const fs::path& source, const std::string& extension) {
  auto folder = meeting_dir(context.storage.meetings_dir, id);
  std::expected<ConversionReport, std::string> converted =
      folder ? convert_recording_file(source, extension, *folder) : std::unexpected(folder.error());
  if (!converted && folder) {
    std::error_code ec;
    // The writer is gone once the conversion has returned. A missing .part file is no error for
    // remove.
    fs::remove(*folder / kMeetingWavPart, ec);
  }
  // Neither outcome reads the source again, so it is released on both, before a transcription that
  // may take long.
  release_temp_path(source);
  if (converted) {
    after_success(context, id, *folder, *converted);
  } else {
    after_failure(context, id, converted.error());
  }
}

std::size_t running_upload_workers() { return g_running.load(std::memory_order_acquire); }

std::expected<void, std::string> start_upload_worker(RecordingImportContext context, std::string id,
                                                     fs::path source, std::string extension) {
  // Counted before the thread exists, so a reader asking right after the start sees it and the
  // worker cannot lower the count first.
  g_running.fetch_add(1, std::memory_order_acq_rel);
  try {
    std::thread worker = logging::spawn_thread(
        "meeting-upload", [context = std::move(context), id = std::move(id), source = std::move(source),
                           extension = std::move(extension)] {
          // The destructor lowers the count however the body is left, and only after the
          // transcription call has returned.
          struct Done {
            ~Done() { g_running.fetch_sub(1, std::memory_order_acq_rel); }
          } done;
          convert_recording_to_meeting_wav(context, id, source, extension);
        });
    // Nobody joins the thread; the lambda owns its arguments because this function returns while
    // it runs.
    worker.detach();
  } catch (const std::system_error& e) {
    // std::thread throws system_error when it cannot start. No Done object exists then, so the
    // count is taken back here.
    g_running.fetch_sub(1, std::memory_order_acq_rel);
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace orvalo::managers::meeting::upload
