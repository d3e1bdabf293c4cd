/*
 * Turns the audio kept in a meeting's folder back into transcript segments and then starts the
 * notes. A request first claims the meeting's row by moving it to "processing"; after that,
 * imported recordings go through meeting.wav, and recorded ones through their channel files, with
 * meeting.wav as the fallback. Both paths clear the old segments before storing new ones, and both
 * cut audio into whole frames for a segmenter whose utterances go to the transcriber. Imported
 * audio may instead be uploaded for speaker separation, with transcription by utterance as the
 * fallback. An error after the claim is reported back to reprocess, which marks the meeting
 * "interrupted" so that it can be claimed again.
 */
#include "managers/meeting/reprocess.h"

#include <algorithm>
#include <fmt/format.h>
#include <span>
#include <system_error>
#include <utility>

#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/meeting/events.h"
#include "managers/meeting/finalize.h"
#include "managers/meeting/live_transcription.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/meeting_id.h"
#include "managers/meeting/meetings_updated.h"
#include "managers/meeting/records.h"
#include "managers/meeting/utterance_segmenter.h"
#include "managers/meeting/wav_reader.h"
#include "managers/meeting/wav_writer.h"
#include "shell/app.h"

namespace orvalo::managers::meeting {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = kManagerTarget;
// The `source` value that sends a meeting down the import path, where channel files are not looked
// for.
constexpr std::string_view kUploadSource = "upload";
constexpr std::string_view kUnreadableChannelAudio = "holds audio that could not be read";

// A path that cannot be examined counts as absent, so a folder without access rights ends in
// kNoAudioToReprocess rather than an exception.
bool file_present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// Used for cleanup, where an error that is already on its way to the caller or the log matters
// more than a leftover file.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Rewrites a channel file from `samples` into a file beside it, renamed over it once complete,
// so a failed rewrite leaves the original as it was.
std::expected<void, std::string> rewrite_channel_file(const fs::path& path, const std::vector<float>& samples) {
  fs::path temporary = path;
  temporary += ".tmp";
  auto fail = [&](const std::string& message) -> std::expected<void, std::string> {
    remove_quietly(temporary);
    return std::unexpected(path.string() + ": " + message);
  };
  {
    // The inner scope destroys the writer before the rename below, so the file is no longer held
    // open when it takes the channel's name.
    auto writer = MeetingWavWriter::create(temporary);
    if (!writer) return fail(writer.error().message());
    for (float sample : samples) {
      if (auto written = writer->write_sample(to_file_sample(sample)); !written) return fail(written.error().message());
    }
    if (auto done = writer->finalize(); !done) return fail(done.error().message());
    // Syncing comes before the rename, so the channel's name is not given to data that has yet to
    // be written out.
    if (auto done = writer->sync(); !done) return fail(done.error().message());
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) return fail(ec.message());
  // This returns directly instead of through fail: the rename has happened, so there is no
  // temporary file left to remove, and the error concerns only the folder entry.
  if (auto synced = sync_folder(path.parent_path()); !synced) return std::unexpected(synced.error());
  return {};
}

}  // namespace

// Only `status` changes here; a `summary_error` left by an earlier run stays in the row.
std::expected<bool, std::string> claim_meeting_for_processing(const fs::path& db_path, std::string_view id) {
  auto db = history::open_connection(db_path);
  if (!db) return std::unexpected(db.error().message);
  auto changed = db->execute(
      "UPDATE meetings SET status = 'processing' WHERE id = ?1 AND status NOT IN ('recording', 'processing')", id);
  if (!changed) return std::unexpected(changed.error().message);
  // Zero changed rows means a busy meeting or an unknown id. reprocess has loaded the row by then,
  // so it reports both as kMeetingBusy.
  return *changed > 0;
}

// A null `app` is treated like a missing manager. The shared pointer keeps the manager alive for
// the whole run, which blocks this thread.
void auto_reprocess_kept_audio(shell::App* app, const std::string& id) {
  std::shared_ptr<MeetingManager> manager = app ? app->state().try_get<MeetingManager>() : nullptr;
  if (!manager) {
    logging::warn(kTarget, "Meeting {}: auto-reprocess skipped (no manager)", id);
    return;
  }
  logging::info(kTarget, "Meeting {}: auto-reprocessing from kept WAVs", id);
  if (auto done = manager->reprocess(id); !done)
    logging::warn(kTarget, "Meeting {}: auto-reprocess failed: {}", id, done.error());
}

std::size_t store_uploaded_segments(shell::Emitter* emitter, const settings::AppSettings& s, const fs::path& db_path,
                                    std::string_view meeting_id, const std::vector<UploadedSegment>& lines) {
  std::size_t stored = 0;
  for (const auto& line : lines) {
    const std::string speaker = uploaded_speaker_label(line.speaker);
    // An end before its start is raised to the start: a line from 5000 to 4200 ms is stored as
    // 5000 to 5000.
    const std::int64_t end = std::max(line.start_ms, line.end_ms);
    if (store_meeting_segment(emitter, s, db_path, meeting_id, speaker, static_cast<std::uint64_t>(line.start_ms),
                              static_cast<std::uint64_t>(end), line.text, /*emit=*/true))
      ++stored;
  }
  return stored;
}

// The status test on the loaded row gives an early answer but does not reserve anything. Another
// request can still get in between, so the claim made later is what decides who runs.
std::expected<void, std::string> MeetingManager::reprocess(const std::string& id) {
  // 1, 2. The meeting, not busy.
  auto meeting = load_meeting(db_path, id);
  if (!meeting) return std::unexpected(meeting.error());
  if (meeting->status == status::kRecording || meeting->status == status::kProcessing)
    return std::unexpected(std::string(kMeetingBusy));
  auto folder = meeting_dir(meetings_dir, id);
  if (!folder) return std::unexpected(folder.error());

  // The new state is announced only once the database has accepted it, so a refused request sends
  // no event.
  auto claim = [&]() -> std::expected<void, std::string> {
    auto claimed = claim_meeting_for_processing(db_path, id);
    if (!claimed) return std::unexpected(claimed.error());
    if (!*claimed) return std::unexpected(std::string(kMeetingBusy));
    if (deps_.app) publish_meeting_state(*deps_.app, id, status::kProcessing);
    emit_meetings_updated(deps_.app);
    return {};
  };
  // The result of the status write is ignored, because the caller is already returning the error
  // that led here; the events go out either way.
  auto mark_failed = [&] {
    (void)set_meeting_status(db_path, id, status::kInterrupted, summary_error::kUploadFailed);
    if (deps_.app) publish_meeting_state(*deps_.app, id, status::kInterrupted);
    emit_meetings_updated(deps_.app);
  };

  // 3. An imported recording: meeting.wav only.
  if (meeting->source == kUploadSource) {
    // The audio is looked for before the claim, so a meeting with nothing to transcribe keeps its
    // status.
    if (!file_present(*folder / "meeting.wav")) return std::unexpected(std::string(kNoAudioToReprocess));
    // A refused claim returns without mark_failed; otherwise the losing request would mark the
    // winner's running work as interrupted.
    if (auto claimed = claim(); !claimed) return claimed;
    auto done = transcribe_meeting_audio(id);
    if (!done) mark_failed();
    return done;
  }

  // 4. A recorded meeting: the channel list from what the folder holds, before anything changes.
  std::vector<std::pair<std::string, bool>> channels;
  if (file_present(*folder / "mic.wav")) channels.emplace_back("mic.wav", false);
  if (file_present(*folder / "system.wav")) channels.emplace_back("system.wav", true);
  if (channels.empty()) {
    if (!file_present(*folder / "meeting.wav")) return std::unexpected(std::string(kNoAudioToReprocess));
    logging::info(kTarget, "Meeting {}: reprocessing from meeting.wav (channel WAVs gone)", id);
    // The mixed file no longer tells the two sides apart, so every utterance from it is stored as
    // not being system audio.
    channels.emplace_back("meeting.wav", false);
  }

  // 5. "processing"; a failure from here on leaves the meeting "interrupted", not stuck.
  if (auto claimed = claim(); !claimed) return claimed;
  auto done = reprocess_channels(id, *folder, channels);
  if (!done) mark_failed();
  return done;
}

// Runs with the meeting already claimed, and leaves marking a failure to reprocess. It writes no
// status on success either: the notes step is started with the meeting still claimed.
std::expected<void, std::string> MeetingManager::reprocess_channels(
    const std::string& id, const fs::path& folder, const std::vector<std::pair<std::string, bool>>& channels) {
  // 6. The earlier transcript goes.
  if (auto cleared = clear_meeting_segments(db_path, id); !cleared) return std::unexpected(cleared.error().message);

  // 7. Each channel: read, rewrite, cut into utterances, transcribe quietly.
  const UtteranceTranscriber transcriber = transcriber_for(id);
  std::int64_t longest_ms = 0;
  for (const auto& [name, is_system] : channels) {
    const fs::path path = folder / name;
    // A file that has gone since the list was made is skipped and adds nothing to the duration.
    if (!file_present(path)) continue;
    auto samples = read_meeting_wav(path);
    if (!samples) return std::unexpected(samples.error());
    // A file with bytes past its header that give no samples (another format, a damaged header)
    // is a failure, not an empty channel: it stays as it is for a later look.
    std::error_code size_ec;
    if (samples->empty() && fs::file_size(path, size_ec) > kMeetingWavHeaderBytes && !size_ec)
      return std::unexpected(path.string() + ": " + std::string(kUnreadableChannelAudio));
    // The duration is that of the longest channel, not the sum. Multiplying before dividing keeps
    // the milliseconds: if the rate were 16,000, 24,000 samples would give 1500, not 1000.
    longest_ms = std::max(longest_ms, static_cast<std::int64_t>(samples->size() * 1000 / kMeetingWavSampleRate));
    if (auto rewritten = rewrite_channel_file(path, *samples); !rewritten) return rewritten;

    // Each channel gets its own segmenter, so speech at the end of one file cannot run on into the
    // next.
    UtteranceSegmenter segmenter(open_vad());
    const std::span<const float> all(*samples);
    // The segmenter is fed whole frames only. If a frame were 480 samples, 1000 samples would give
    // 960 here, and the last 40 would be left out.
    const std::size_t full = all.size() / kFrameSamples * kFrameSamples;
    auto transcribe = [&, is_system = is_system](MeetingUtterance utterance) {
      utterance.is_system = is_system;
      (void)transcribe_utterances(transcriber, std::move(utterance), /*quiet=*/true);
    };
    for (std::size_t at = 0; at < full; at += kFrameSamples) {
      if (auto utterance = segmenter.push_frame(all.subspan(at, kFrameSamples))) transcribe(std::move(*utterance));
    }
    // Speech still open when the samples run out comes from finish(); without this call the last
    // utterance of a channel could be lost.
    if (auto last = segmenter.finish()) transcribe(std::move(*last));
  }

  // 8. The audio path: meeting.wav, rebuilt from the channel files when they were the source.
  std::optional<std::string> audio_path;
  // Here meeting.wav was itself the source, so it is kept instead of being mixed again from
  // channel files that are gone.
  if (channels.size() == 1 && channels.front().first == "meeting.wav") {
    audio_path = (folder / "meeting.wav").string();
  } else {
    // A mix that could not be made leaves the channel files and the meeting to be tried again.
    auto wav = finalize_meeting_audio(folder, file_present(folder / "system.wav"), false);
    if (!wav) return std::unexpected(wav.error());
    audio_path = wav->string();
  }

  // 9, 10. Duration and audio path, then the echo of the other side removed.
  {
    auto db = history::open_connection(db_path);
    if (!db) return std::unexpected(db.error().message);
    if (auto updated = db->execute("UPDATE meetings SET duration_ms = ?1, audio_path = ?2 WHERE id = ?3", longest_ms,
                                   audio_path, id);
        !updated)
      return std::unexpected(updated.error().message);
    // This has to follow the loop, since both channels' segments must be stored before one side's
    // echo can be found in the other. A failure only leaves the echo in the transcript, so it is
    // logged and the run goes on.
    auto dropped = drop_echo_bleed_segments(*db, id);
    if (!dropped) logging::warn(kTarget, "Meeting {}: echo dedup failed: {}", id, dropped.error().message);
    else if (*dropped > 0) logging::info(kTarget, "Meeting {}: dropped {} echo-bleed segment(s)", id, *dropped);
  }

  // 11.
  start_meeting_notes(id);
  emit_meetings_updated(deps_.app);
  return {};
}

// An empty result, not a count of zero, is what sends transcribe_meeting_audio to its fallback.
std::optional<std::size_t> MeetingManager::separate_speakers(const std::string& id, const fs::path& folder,
                                                             std::int64_t duration_ms) {
  const fs::path wav = folder / "meeting.wav";
  const fs::path flac = folder / "upload.flac";
  // A negative duration becomes 0 and passes the length check, which leaves the file size as the
  // effective limit.
  const std::int64_t duration = std::max<std::int64_t>(duration_ms, 0);
  // Every failure leaves through this lambda, so cleanup and logging happen in one place. The
  // length is checked before the costly encoding, and the size after it, once it is known. Both
  // limits are inclusive: 6,225,920 ms, about 103 minutes 46 seconds, is still uploaded.
  auto attempt = [&]() -> std::expected<std::size_t, std::string> {
    if (duration > kMaxUploadDurationMs)
      return std::unexpected(fmt::format("too long to upload in one piece ({} ms)", duration));
    auto size = deps_.speaker_separation.encode_flac(wav, flac);
    if (!size) return std::unexpected(size.error());
    if (*size > kMaxUploadFlacBytes)
      return std::unexpected(fmt::format("FLAC is {} bytes, over the {}-byte upload cap", *size, kMaxUploadFlacBytes));
    logging::info(kTarget, "Meeting {}: uploading FLAC ({} bytes) for speaker separation", id, *size);
    auto lines = deps_.speaker_separation.upload(*this, db_path, id, flac, *size, duration);
    if (!lines) return std::unexpected(lines.error());
    return store_uploaded_segments(deps_.app, deps_.settings(), db_path, id, *lines);
  };
  auto stored = attempt();
  // Removed after success and failure alike, including an encoding that stopped partway.
  remove_quietly(flac);
  if (!stored) {
    logging::warn(kTarget, "Meeting {}: no speaker separation, transcribing by utterance: {}", id, stored.error());
    return std::nullopt;
  }
  logging::info(kTarget, "Meeting {}: speakers separated in Cloud ({} lines)", id, *stored);
  return *stored;
}

// Sets no status itself, so the caller has to handle an error. A meeting deleted along the way is
// a success, which keeps reprocess from marking it as failed.
std::expected<void, std::string> MeetingManager::transcribe_meeting_audio(const std::string& id) {
  // 1-3.
  auto folder = meeting_dir(meetings_dir, id);
  if (!folder) return std::unexpected(folder.error());
  const fs::path wav = *folder / "meeting.wav";
  auto meeting = load_meeting(db_path, id);
  if (!meeting) return std::unexpected(meeting.error());
  if (auto cleared = clear_meeting_segments(db_path, id); !cleared) return std::unexpected(cleared.error().message);

  // 4-6. Speaker separation, when the meeting may use the cloud and meetings use it.
  bool separated = false;
  // A failed lookup counts as no permission, so the audio then stays on this machine.
  const auto allowed = meeting_allows_cloud(db_path, id);
  if (allowed && *allowed && meetings_use_cloud(deps_.settings())) {
    separated = separate_speakers(id, *folder, meeting->duration_ms).has_value();
    // The fallback starts from an empty transcript, so its utterances cannot end up beside lines
    // from the upload attempt.
    if (!separated) {
      if (auto cleared = clear_meeting_segments(db_path, id); !cleared)
        return std::unexpected(cleared.error().message);
    }
  }

  // 7. Utterance by utterance, streamed from meeting.wav, as long as the meeting exists.
  if (!separated) {
    if (!meeting_exists(db_path, id)) return {};
    UtteranceSegmenter segmenter(open_vad());
    auto reader = MeetingWavReader::open(wav);
    if (!reader) return std::unexpected(reader.error());
    const UtteranceTranscriber transcriber = transcriber_for(id);
    std::size_t count = 0;
    bool deleted = false;
    auto transcribe = [&](MeetingUtterance utterance) {
      utterance.is_system = true;
      ++count;
      // Asked again for each utterance, since transcription is slow and the meeting may be deleted
      // meanwhile. The flag then ends both reading loops.
      if (!meeting_exists(db_path, id)) {
        deleted = true;
        return;
      }
      (void)transcribe_utterances(transcriber, std::move(utterance), /*quiet=*/false);
    };
    // Samples are read in blocks but taken one by one; a read that fails ends the reading.
    std::vector<std::int16_t> block(4096);
    std::vector<float> frame;
    frame.reserve(kFrameSamples);
    while (!deleted) {
      auto got = reader->read(block);
      if (!got || *got == 0) break;
      for (std::size_t i = 0; i < *got && !deleted; ++i) {
        frame.push_back(from_file_sample(block[i]));
        // A frame may span two blocks. With 480-sample frames, a block of 4096 would fill eight
        // and carry 256 samples over, so `frame` must not be cleared between reads.
        if (frame.size() < kFrameSamples) continue;
        if (auto utterance = segmenter.push_frame(frame)) transcribe(std::move(*utterance));
        frame.clear();
      }
    }
    if (!deleted) {
      if (auto last = segmenter.finish()) transcribe(std::move(*last));
    }
    logging::info(kTarget, "Meeting {}: transcribed {} utterance(s) by utterance", id, count);
  }

  // 8.
  if (meeting_exists(db_path, id)) {
    start_meeting_notes(id);
    emit_meetings_updated(deps_.app);
  }
  return {};
}

}  // namespace orvalo::managers::meeting
