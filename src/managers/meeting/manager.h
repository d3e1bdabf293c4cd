// The meeting recorder's manager: where the account's meetings live (history.db, the meetings
// folder, the Recently-deleted bin) and the one active recording, with the operations that start,
// pause, resume and stop it.
//
//   auto manager = std::make_shared<MeetingManager>(std::move(deps));   // once, at start-up
//   auto meeting = manager->start({.title = "Standup"});   // blocks: devices, threads, database
//   manager->set_paused(true);                             // the capture workers drop their audio
//   auto state = manager->pause_state();                   // {paused, recorded ms}
//   auto done = manager->stop();                           // blocks: joins, waits, mixes
//
// A running recording is an ActiveMeeting in the manager's slot: the microphone worker and, when
// the system output could be captured, the system-audio worker feed one unbounded capture channel
// read by the thread "meeting-pipeline" (channel files, level meter, utterances), which feeds the
// thread "meeting-transcribe" (one utterance at a time into meeting_segments) or, when the meeting
// is streamed, one live-stream task per channel.
//
// Threading: every method is safe from any thread. The slot's mutex is the manager's one lock;
// start holds it from its check until the new recording is stored (device set-up, thread starts,
// the row insert), so two starts can never both proceed; the other operations take it briefly,
// and no event is sent by start or stop while it is held (set_paused publishes under it). A lock
// poisoned by a panic does not exist in C++: an exception unwinds and releases it.
//
// A stop or a cancel takes the recording out of the slot and, in the same hold of the lock, notes
// its id as finishing until it returns (is_finishing): the meeting's folder and row are still
// being written then, so the bin and the outright deletion refuse it as they refuse the recording.
//
// The bin lock (lock_bin) is a second, separate lock: it serialises the changes of the
// Recently-deleted folder (binning, erasing, the 30-day sweep and the restore from it) so that no
// two of them move or remove the same entry at once. It is never taken while the slot's mutex is
// held, nor the other way round.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio_toolkit/audio/meeting_recorder.h"
#include "audio_toolkit/system_audio/system_audio.h"
#include "core/channel.h"
#include "core/clock.h"
#include "managers/meeting/live_transcription.h"
#include "managers/meeting/pipeline.h"
#include "managers/meeting/speaker_upload.h"
#include "managers/meeting/stream_abort.h"
#include "managers/meeting/types.h"
#include "settings/app_settings.h"

namespace orvalo::shell {
class App;
}
namespace orvalo::managers::transcription {
class TranscriptionManager;
}
namespace orvalo::cloud_auth {
class CloudAuth;
}

namespace orvalo::managers::meeting {

inline constexpr const char* kManagerTarget = "orvalo_app_lib::managers::meeting";
// How long start waits for the microphone worker's first message.
inline constexpr std::chrono::milliseconds kMicStartTimeout{10000};
// How long stop waits for the live-stream tasks (one deadline for all of them).
inline constexpr std::chrono::seconds kStreamTaskWait{20};
// Recordings this long without a segment are kept and transcribed again.
inline constexpr std::uint64_t kReprocessMinMs = 5000;

class MeetingManager;

// What a live-stream task is given (one per channel of a streamed meeting). It ends by itself once
// `input` is closed (the pipeline ended); it keeps `never_reached` for every utterance it took.
struct LiveStreamContext {
  std::filesystem::path db_path;
  std::string meeting_id;
  std::string label;  // "you" (microphone) or "them" (system audio)
  core::Receiver<LiveStreamMessage> input;
  std::shared_ptr<std::atomic<std::uint64_t>> never_reached;
  std::shared_ptr<StreamAbort> abort;  // raised by cancel, and by stop after kStreamTaskWait
};

// The seams to neighbours that live elsewhere. An empty seam is a neighbour that is not there.
struct MeetingSeams {
  // The body of one live-stream task; none: no meeting is streamed.
  std::function<void(LiveStreamContext)> live_stream;
  // The notes step after a transcription; none: the notes pipeline (notes_pipeline.h) for this manager.
  std::function<void(MeetingManager&, const std::string& id)> notes;
  // The call-roster reader (a detached thread is started with it); none: no thread.
  std::function<void(const std::filesystem::path& db_path, const std::string& id)> call_roster;
  // Transcription of kept audio after a stop with no segment (thread "meeting-reprocess"; the
  // application runs auto_reprocess_kept_audio); none: the meeting stays "interrupted" with its
  // channel files for a later reprocess.
  std::function<void(MeetingManager&, const std::string& id)> reprocess;
  // Called by bin_meeting once the meeting's folder is in its bin entry (with its snapshot) and
  // before its rows are deleted, under the bin lock; none: nothing. Tests stop or end the process
  // there.
  std::function<void(const std::string& id)> bin_folder_set_aside;
};

// The two steps of a speaker-separation attempt on a whole recording: meeting.wav to a FLAC file
// (its size in bytes), then its upload and the wait for the separated lines.
struct SpeakerSeparation {
  std::function<std::expected<std::uint64_t, std::string>(const std::filesystem::path& wav,
                                                          const std::filesystem::path& flac)>
      encode_flac;
  std::function<std::expected<std::vector<UploadedSegment>, std::string>(
      MeetingManager& manager, const std::filesystem::path& db_path, std::string_view meeting_id,
      const std::filesystem::path& flac_path, std::uint64_t flac_size, std::int64_t duration_ms)>
      upload;
};

struct MeetingManagerDeps {
  shell::App* app = nullptr;
  std::filesystem::path db_path;       // <account>/history.db
  std::filesystem::path meetings_dir;  // <account>/meetings (created by the caller)
  std::filesystem::path bin_dir;       // <account>/meetings-bin
  std::shared_ptr<transcription::TranscriptionManager> transcription;  // none: the app's registered one
  std::shared_ptr<platform::AudioSystem> audio;  // default: the PulseAudio layer
  std::function<settings::AppSettings()> settings;  // default: the stored settings
  const core::Clock* clock = &core::Clock::system();
  // The Silero model file; default: resources/models/silero_vad_v4.onnx in the resource folder.
  std::function<std::expected<std::filesystem::path, std::string>()> vad_model;
  // Whether an account switch is under way; default: the process-wide flag.
  std::function<bool()> account_switch_in_progress;
  // Why the cloud is not to be tried now (its text), or none; default: the network state.
  std::function<std::optional<std::string>()> offline_reason;
  UtteranceTranscriber::CloudStt cloud_stt;  // none: utterances are transcribed on this computer
  cloud_auth::CloudAuth* cloud_auth = nullptr;  // the cloud request routine; default: the process-wide one
  std::chrono::milliseconds mic_start_timeout = kMicStartTimeout;
  // How long stop waits for the live-stream tasks, all together, before it aborts those still running.
  std::chrono::milliseconds stream_task_wait = kStreamTaskWait;
  SpeakerSeparation speaker_separation;  // each step defaults to the real one
  MeetingSeams seams;
};

struct StartRequest {
  std::optional<std::string> title;
  std::optional<std::string> source;
  std::optional<std::vector<MeetingAttendee>> attendees;
  std::optional<std::string> continues;
  std::optional<std::string> call_id;
  std::optional<settings::TranscriptionMode> mode_override;
};

struct PauseState {
  bool paused = false;
  std::uint64_t recorded_ms = 0;
  bool operator==(const PauseState&) const = default;
};

// The running recording. Releasing it stops and joins both capture workers and gives up the
// manager's capture sender; the pipeline and transcription threads run on until their input ends.
struct ActiveMeeting {
  std::string id;
  std::optional<core::Sender<audio_toolkit::audio::MeetingAudioFrame>> capture_tx;
  std::vector<std::shared_future<void>> stream_tasks;
  std::vector<std::shared_ptr<StreamAbort>> stream_aborts;  // one per stream task
  std::optional<std::chrono::steady_clock::time_point> running_since;  // absent while paused
  std::shared_ptr<std::atomic<std::uint64_t>> never_reached;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<audio_toolkit::audio::CaptureFlags> flags;  // the pause flag
  std::optional<audio_toolkit::audio::MeetingRecorder> mic_worker;
  std::unique_ptr<audio_toolkit::system_audio::SystemAudioCapture> tap_worker;
  std::thread pipeline;
  std::future<PipelineResult> pipeline_result;
  std::thread transcriber;
  std::uint64_t recorded_ms = 0;
  bool has_system_audio = false;

  ActiveMeeting() = default;
  ActiveMeeting(ActiveMeeting&&) = default;
  ActiveMeeting& operator=(ActiveMeeting&&) = delete;
  ~ActiveMeeting();
};

class MeetingManager {
 public:
  explicit MeetingManager(MeetingManagerDeps deps);
  ~MeetingManager();
  MeetingManager(const MeetingManager&) = delete;
  MeetingManager& operator=(const MeetingManager&) = delete;

  // Starts a recording; the new meeting as load_meeting reads it back, or the error text
  // ("Orvalo is switching accounts", "A meeting recording is already in progress",
  // "Failed to start microphone capture: ...", a file system or database error).
  std::expected<Meeting, std::string> start(StartRequest request);
  // Stops the active recording and finalises it; "No active meeting" when none records.
  std::expected<Meeting, std::string> stop();
  // Ends the active recording without keeping it: the overlay and the main window restored, the
  // queued utterances dropped, the workers stopped and joined, then the meeting deleted (rows,
  // history entry, folder) and "cancelled" announced. Nothing records: nothing happens. The
  // deletion's database error is the result.
  std::expected<void, std::string> cancel();
  // The body of the close-triggered stop: stop, its error logged. Returns the error text.
  std::optional<std::string> stop_meeting_on_close();

  // Transcribes a stopped meeting again from the audio in its folder: the channel files (or
  // meeting.wav when they are gone) of a recorded meeting, meeting.wav of an imported recording.
  // Blocks until done. Errors: load_meeting's, "Meeting is still being processed", "No audio to
  // reprocess", a database, file or transcription error (the meeting then ends "interrupted"
  // with summary_error "upload_failed").
  std::expected<void, std::string> reprocess(const std::string& id);
  // Transcribes meeting.wav of meeting `id` (speaker separation in the cloud when the meeting may
  // use it and the meeting mode is cloud, else or on failure utterance by utterance), then hands
  // the meeting to the notes step. Sets no status itself. Blocks; never call it from a task of the
  // asynchronous runtime.
  std::expected<void, std::string> transcribe_meeting_audio(const std::string& id);
  // The notes step after a transcription: writes the notes in the background (the notes seam, else
  // start_notes) and sets the final status.
  void start_meeting_notes(const std::string& id);

  // Pauses or resumes; whether a recording is active. Publishes the overlay state on a change.
  bool set_paused(bool paused);
  // None when no meeting records, else the pause flag and the recorded milliseconds so far.
  std::optional<PauseState> pause_state() const;
  bool is_recording() const;

  // The active recording's id, if any (diagnostics and tests). The bin and the outright
  // deletion refuse the meeting it names.
  std::optional<std::string> active_id() const;
  // Whether a stop or a cancel has taken meeting `id` out of the slot and not yet finished with it
  // (its workers joined, meeting.wav written, its row updated or deleted). The bin and the outright
  // deletion refuse such a meeting too.
  bool is_finishing(std::string_view id) const;

  // Whether the system output can be recorded now (the default output has a monitor to capture).
  // Takes no lock.
  bool system_audio_available() const;

  // Holds the bin lock until the returned lock is released: every change of an entry in bin_dir
  // (bin_meeting from making the entry on, erase_binned_meeting, the sweep, the restore from the
  // bin) runs under it.
  [[nodiscard]] std::unique_lock<std::mutex> lock_bin() const { return std::unique_lock(bin_mutex_); }

  const std::filesystem::path db_path;
  const std::filesystem::path meetings_dir;
  const std::filesystem::path bin_dir;

  shell::App* app() const { return deps_.app; }
  // The given transcription manager, else the one registered in the application's state.
  std::shared_ptr<transcription::TranscriptionManager> transcription() const;
  settings::AppSettings settings() const;
  const core::Clock& clock() const { return *deps_.clock; }
  // The cloud request routine the meeting's uploads go through.
  cloud_auth::CloudAuth& cloud() const;
  const MeetingSeams& seams() const { return deps_.seams; }

 private:
  std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) const;
  bool meetings_use_cloud(const settings::AppSettings& s) const;
  std::optional<std::string> selected_meeting_microphone(const settings::AppSettings& s) const;
  std::unique_ptr<audio_toolkit::vad::VoiceDetector> open_vad() const;
  UtteranceTranscriber transcriber_for(const std::string& id) const;
  std::expected<void, std::string> reprocess_channels(const std::string& id, const std::filesystem::path& folder,
                                                      const std::vector<std::pair<std::string, bool>>& channels);
  std::optional<std::size_t> separate_speakers(const std::string& id, const std::filesystem::path& folder,
                                               std::int64_t duration_ms);

  // Takes the recording out of the slot (raising its cancel flag first when `cancelling`) and, in
  // the same hold of the lock, notes its id as finishing; finished forgets it again.
  std::optional<ActiveMeeting> take_for_finishing(bool cancelling);
  void finished(const std::string& id);
  friend struct FinishedAtEnd;

  MeetingManagerDeps deps_;
  mutable std::mutex mutex_;
  std::optional<ActiveMeeting> active_;
  std::vector<std::string> finishing_;  // ids taken out of the slot by stop or cancel, not yet done
  mutable std::mutex bin_mutex_;  // the bin lock; see lock_bin
};

}  // namespace orvalo::managers::meeting
