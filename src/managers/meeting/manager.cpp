#include "managers/meeting/manager.h"
#include "managers/meeting/notes_pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <system_error>

#include "accounts/bootstrap.h"
#include "cloud_auth/cloud_auth.h"
#include "core/paths.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "managers/history/database.h"
#include "managers/meeting/deletion.h"
#include "managers/meeting/events.h"
#include "managers/meeting/finalize.h"
#include "managers/meeting/meeting_id.h"
#include "managers/meeting/meetings_updated.h"
#include "managers/meeting/records.h"
#include "managers/meeting/sidebar.h"
#include "managers/meeting/speaker_upload.h"
#include "managers/transcription/manager.h"
#include "network/reachability.h"
#include "platform/audio_pulse.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "voice_activity/src/vad.h"

namespace orvalo::managers::meeting {

namespace fs = std::filesystem;
namespace audio = ::orvalo::audio_toolkit::audio;
namespace sysaudio = ::orvalo::audio_toolkit::system_audio;

namespace {

constexpr const char* kTarget = kManagerTarget;
constexpr std::string_view kAudioWriteFailed = "audio_write_failed";

// "Meeting Mar 4, 9:05 AM" for the local time of `now`.
std::string default_title(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%b %-d, %-I:%M %p", &local);
  return "Meeting " + std::string(buffer, n);
}

// Creates <meetings_dir>/mtg-<ms> (0700) so that no other meeting's folder is ever reused: an id
// whose folder exists moves on by a millisecond.
struct NewFolder {
  std::string id;
  fs::path path;
};
std::expected<NewFolder, std::string> create_new_meeting_folder(const fs::path& meetings_dir, std::int64_t ms) {
  std::error_code ec;
  fs::create_directories(meetings_dir, ec);
  if (ec) return std::unexpected(ec.message());
  for (int attempt = 0; attempt < 1000; ++attempt, ++ms) {
    std::string id = "mtg-" + std::to_string(ms);
    auto dir = meeting_dir(meetings_dir, id);
    if (!dir) return std::unexpected(dir.error());
    if (::mkdir(dir->c_str(), 0700) == 0) return NewFolder{std::move(id), std::move(*dir)};
    if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  }
  return std::unexpected(std::string("no free meeting id"));
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

void join(std::thread& t) {
  if (t.joinable()) t.join();
}

}  // namespace

// Forgets a finishing meeting when the stop or cancel that took it out of the slot returns, on
// every path.
struct FinishedAtEnd {
  MeetingManager& manager;
  std::string id;
  ~FinishedAtEnd() { manager.finished(id); }
};

ActiveMeeting::~ActiveMeeting() {
  if (mic_worker) mic_worker->stop();
  mic_worker.reset();
  if (tap_worker) tap_worker->stop();
  tap_worker.reset();
  capture_tx.reset();
  // The pipeline and transcription threads end by themselves once their input closes.
  if (pipeline.joinable()) pipeline.detach();
  if (transcriber.joinable()) transcriber.detach();
}

MeetingManager::MeetingManager(MeetingManagerDeps deps)
    : db_path(deps.db_path), meetings_dir(deps.meetings_dir), bin_dir(deps.bin_dir), deps_(std::move(deps)) {
  if (!deps_.settings) deps_.settings = [] { return settings::get_settings(); };
  if (!deps_.clock) deps_.clock = &core::Clock::system();
  if (!deps_.audio) deps_.audio = platform::make_pulse_audio_system();
  if (!deps_.vad_model) {
    deps_.vad_model = [] { return core::resolve_resource(fs::path(voice_activity::kBundledModel)); };
  }
  if (!deps_.speaker_separation.encode_flac) deps_.speaker_separation.encode_flac = encode_upload_flac;
  if (!deps_.speaker_separation.upload) {
    deps_.speaker_separation.upload = [](MeetingManager& manager, const fs::path& db, std::string_view id,
                                         const fs::path& flac, std::uint64_t size, std::int64_t duration_ms) {
      return upload_for_speaker_separation(manager, db, id, flac, size, duration_ms);
    };
  }
  if (!deps_.account_switch_in_progress) deps_.account_switch_in_progress = [] { return accounts::account_switch_in_progress(); };
  if (!deps_.offline_reason) {
    deps_.offline_reason = []() -> std::optional<std::string> {
      if (auto why = network::offline_reason()) return std::string(network::offline_reason_text(*why));
      return std::nullopt;
    };
  }
}

MeetingManager::~MeetingManager() {
  std::optional<ActiveMeeting> leftover;
  {
    std::lock_guard lock(mutex_);
    if (active_) leftover.emplace(std::move(*active_));
    active_.reset();
  }
}

settings::AppSettings MeetingManager::settings() const { return deps_.settings(); }

cloud_auth::CloudAuth& MeetingManager::cloud() const {
  return deps_.cloud_auth ? *deps_.cloud_auth : cloud_auth::CloudAuth::global();
}

std::shared_ptr<transcription::TranscriptionManager> MeetingManager::transcription() const {
  if (deps_.transcription) return deps_.transcription;
  if (deps_.app) return deps_.app->state().try_get<transcription::TranscriptionManager>();
  return nullptr;
}

std::uint64_t MeetingManager::elapsed_ms(std::chrono::steady_clock::time_point since) const {
  const auto now = deps_.clock->monotonic();
  if (now < since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

bool MeetingManager::meetings_use_cloud(const settings::AppSettings& s) const { return meeting::meetings_use_cloud(s); }

std::optional<std::string> MeetingManager::selected_meeting_microphone(const settings::AppSettings& s) const {
  if (!s.selected_microphone) return std::nullopt;
  auto devices = deps_.audio->list_devices();
  if (!devices) return std::nullopt;
  for (const auto& d : *devices) {
    if (d.name && *d.name == *s.selected_microphone) return d.id;
  }
  return std::nullopt;
}

std::unique_ptr<audio_toolkit::vad::VoiceDetector> MeetingManager::open_vad() const {
  return open_meeting_vad(deps_.vad_model());
}

UtteranceTranscriber MeetingManager::transcriber_for(const std::string& id) const {
  UtteranceTranscriber t;
  t.emitter = deps_.app;
  t.settings = deps_.settings;
  t.transcription = transcription();
  t.db_path = db_path;
  t.meeting_id = id;
  t.cloud_stt = deps_.cloud_stt;
  t.offline_reason = deps_.offline_reason;
  return t;
}

std::expected<Meeting, std::string> MeetingManager::start(StartRequest request) {
  // 1. Never during an account switch.
  if (deps_.account_switch_in_progress()) return std::unexpected(std::string("Orvalo is switching accounts"));

  // 2. The lock is held until the new recording is stored.
  std::unique_lock lock(mutex_);
  if (active_) return std::unexpected(std::string("A meeting recording is already in progress"));

  // 3, 4. The values of the new meeting, from the continued one where not given.
  std::optional<Meeting> earlier;
  if (request.continues) {
    if (auto loaded = load_meeting(db_path, *request.continues)) earlier = std::move(*loaded);
  }
  const std::string template_id = earlier ? earlier->template_id : "general";
  std::string title = request.title ? *request.title
                      : earlier     ? earlier->title
                                    : default_title(deps_.clock->now());
  std::vector<MeetingAttendee> attendees = request.attendees ? *request.attendees
                                           : earlier         ? earlier->attendees
                                                             : std::vector<MeetingAttendee>{};
  std::optional<std::string> call_id = request.call_id ? request.call_id : earlier ? earlier->call_id : std::nullopt;
  const std::string source = request.source.value_or("unknown");

  // 5, 6. Identity and folder (created here, so only this start may remove it).
  auto folder = create_new_meeting_folder(meetings_dir, deps_.clock->now_unix_ms());
  if (!folder) return std::unexpected(folder.error());
  const std::string id = folder->id;
  const std::int64_t started_at = deps_.clock->now_unix_ms();
  auto fail = [&](std::string message) -> std::expected<Meeting, std::string> {
    remove_folder(folder->path);
    return std::unexpected(std::move(message));
  };

  const settings::AppSettings s = deps_.settings();
  // 18 (decided first: the live stream depends on it). The override decides for this meeting.
  std::string captured_mode;
  if (request.mode_override) {
    captured_mode = *request.mode_override == settings::TranscriptionMode::Local ? "device" : "cloud";
  } else {
    captured_mode = meetings_use_cloud(s) ? "cloud" : "device";
  }

  // 7. Channels.
  auto [capture_tx, capture_rx] = core::make_channel<audio::MeetingAudioFrame>();
  auto [utterance_tx, utterance_rx] = core::make_channel<MeetingUtterance>();

  // 8. The live stream: only a meeting captured for the cloud, in cloud mode with the streaming
  // engine, while online and signed in, and only when a live stream exists. Signed out, no stream
  // key can ever be had: the stream would retry until the stop, hold the stop for its whole wait
  // and leave every utterance to the reprocess, so the meeting is transcribed as it goes instead.
  bool streamed = false;
  if (captured_mode == "cloud" && meetings_use_cloud(s) && s.meeting_stt_engine == "soniox-stream") {
    if (auto why = deps_.offline_reason()) {
      logging::info(kTarget, "Meeting {}: {}; transcribing on this computer", id, *why);
    } else if (!cloud().sessions().current()) {
      logging::info(kTarget, "Meeting {}: not signed in, so no live stream; transcribing utterance by utterance", id);
    } else {
      streamed = static_cast<bool>(deps_.seams.live_stream);
    }
  }

  // 9, 10. The never-reached counter and the stream tasks.
  auto never_reached = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::vector<std::shared_future<void>> stream_tasks;
  std::vector<std::shared_ptr<StreamAbort>> stream_aborts;
  std::optional<core::Sender<LiveStreamMessage>> you_stream, them_stream;
  if (streamed) {
    for (const char* label : {"you", "them"}) {
      auto [tx, rx] = core::make_channel<LiveStreamMessage>();
      auto done = std::make_shared<std::promise<void>>();
      stream_tasks.push_back(done->get_future().share());
      stream_aborts.push_back(std::make_shared<StreamAbort>());
      LiveStreamContext context{db_path, id, label, std::move(rx), never_reached, stream_aborts.back()};
      std::thread([body = deps_.seams.live_stream, context = std::move(context), done]() mutable {
        logging::guarded("meeting-stream", [&] { body(std::move(context)); });
        done->set_value();
      }).detach();
      (std::string_view(label) == "you" ? you_stream : them_stream) = std::move(tx);
    }
  }

  // 11, 12. Detectors and channel files.
  auto mic_vad = open_vad();
  auto system_vad = open_vad();
  auto mic_writer = MeetingWavWriter::create(folder->path / "mic.wav");
  if (!mic_writer) return fail(mic_writer.error().message());
  auto system_writer = MeetingWavWriter::create(folder->path / "system.wav");
  if (!system_writer) return fail(system_writer.error().message());

  ActiveMeeting active;
  active.id = id;
  active.never_reached = never_reached;
  active.stream_tasks = std::move(stream_tasks);
  active.stream_aborts = std::move(stream_aborts);
  active.cancel = std::make_shared<std::atomic<bool>>(false);
  active.flags = std::make_shared<audio::CaptureFlags>();

  // 13. The pipeline.
  PipelineContext pipeline{.app = deps_.app,
                           .meeting_id = id,
                           .capture = std::move(capture_rx),
                           .utterances = std::move(utterance_tx),
                           .mic_writer = std::move(*mic_writer),
                           .system_writer = std::move(*system_writer),
                           .mic = UtteranceSegmenter(std::move(mic_vad)),
                           .system = UtteranceSegmenter(std::move(system_vad)),
                           .you_stream = std::move(you_stream),
                           .them_stream = std::move(them_stream),
                           .never_reached = never_reached};
  std::packaged_task<PipelineResult()> pipeline_task(
      [ctx = std::make_shared<PipelineContext>(std::move(pipeline))]() mutable {
        return meeting_pipeline_thread(std::move(*ctx));
      });
  active.pipeline_result = pipeline_task.get_future();
  active.pipeline = logging::spawn_thread("meeting-pipeline", [task = std::make_shared<decltype(pipeline_task)>(
                                                                  std::move(pipeline_task))] { (*task)(); });

  // 14. The transcription thread.
  active.transcriber = logging::spawn_thread(
      "meeting-transcribe",
      [t = transcriber_for(id), rx = std::make_shared<core::Receiver<MeetingUtterance>>(std::move(utterance_rx)),
       cancel = active.cancel] { meeting_transcribe_thread(t, std::move(*rx), cancel); });

  // Undoes a start that fails from here on: the capture workers stopped and joined, the folder
  // removed; the pipeline and transcription threads end by themselves as their inputs close.
  auto abandon = [&](std::string message) {
    capture_tx.reset();
    { ActiveMeeting gone = std::move(active); }
    return fail(std::move(message));
  };

  // 15. The microphone, waited for at most 10 s.
  auto mic = audio::MeetingRecorder::start(
      {deps_.audio.get(), selected_meeting_microphone(s), capture_tx, active.flags, deps_.mic_start_timeout,
       deps_.audio});
  if (!mic) return abandon(mic.error());
  active.mic_worker = std::move(*mic);

  // 16. System audio, when it can be captured.
  active.tap_worker = sysaudio::start_system_audio(*deps_.audio, capture_tx, active.flags, {}, *deps_.clock);
  active.has_system_audio = active.tap_worker != nullptr;

  // 17. Attendees.
  const std::string attendees_text = serialize_meeting_attendees(attendees);

  // 19. The row.
  {
    auto db = history::open_connection(db_path);
    if (!db) return abandon(db.error().message);
    auto inserted = db->execute(
        "INSERT INTO meetings (id, title, source, template_id, started_at, duration_ms, status, has_system_audio, "
        "attendees, continues, call_id, captured_mode) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0, 'recording', ?6, ?7, ?8, ?9, ?10)",
        id, title, source, template_id, started_at, static_cast<std::int64_t>(active.has_system_audio),
        attendees_text, request.continues, call_id, captured_mode);
    if (!inserted) return abandon(inserted.error().message);
  }

  // 20, 21. The slot.
  active.capture_tx = std::move(capture_tx);
  active.running_since = deps_.clock->monotonic();
  const bool has_system_audio = active.has_system_audio;
  active_.emplace(std::move(active));
  lock.unlock();

  // 22-27. Announcements, roster, sidebar, overlay.
  if (deps_.app) publish_meeting_state(*deps_.app, id, status::kRecording);
  emit_meetings_updated(deps_.app);
  logging::info(kTarget, "Meeting {} recording started (system audio: {})", id, has_system_audio);
  if (deps_.seams.call_roster) std::thread(deps_.seams.call_roster, db_path, id).detach();
  if (deps_.app) {
    show_meeting_sidebar(*deps_.app);
    publish_meeting_overlay_state(*deps_.app, true, false, 0);
  }

  // 28.
  return load_meeting(db_path, id);
}

void MeetingManager::start_meeting_notes(const std::string& id) {
  if (deps_.seams.notes) deps_.seams.notes(*this, id);
  else start_notes(notes_pipeline_context(*this), id);
}

std::expected<Meeting, std::string> MeetingManager::stop() {
  // 1. Take the recording out of the slot. Until this stop returns the meeting counts as
  // finishing: its folder and row are still being written.
  std::optional<ActiveMeeting> taken = take_for_finishing(false);
  if (!taken) return std::unexpected(std::string("No active meeting"));
  ActiveMeeting& m = *taken;
  const std::string id = m.id;
  FinishedAtEnd finished_at_end{*this, id};
  std::optional<std::string> first_error;
  auto note_error = [&](std::string message) {
    if (!first_error) first_error = std::move(message);
  };

  // 2-6. "processing", the windows told, the overlay inactive.
  if (deps_.app) publish_meeting_state(*deps_.app, id, status::kProcessing);
  bool status_failed = false;
  if (auto set = set_meeting_status(db_path, id, status::kProcessing, std::nullopt); !set) {
    logging::error(kTarget, "Meeting {}: could not mark processing: {}", id, set.error().message);
    note_error(set.error().message);
    status_failed = true;
  }
  emit_meetings_updated(deps_.app);
  if (deps_.app) {
    restore_main_window_from_sidebar(*deps_.app, true);
    publish_meeting_overlay_state(*deps_.app, false, false, 0);
  }

  // 7-10. Capture stopped, the pipeline's input closed, both threads joined.
  if (m.mic_worker) m.mic_worker->stop();
  if (m.tap_worker) m.tap_worker->stop();
  m.capture_tx.reset();
  PipelineResult recorded;
  join(m.pipeline);
  if (m.pipeline_result.valid()) {
    try {
      recorded = m.pipeline_result.get();
    } catch (const std::exception&) {
      recorded = {};
    }
  }
  join(m.transcriber);

  // 11, 12. The live-stream tasks, all within one wait of 20 s (they end side by side, so one
  // refused stream after the other must not add up their waits); then the lost-utterance count.
  // A task still running is aborted, so it neither mints keys nor writes into the finished
  // meeting; what it had not sent stays counted.
  const auto streams_deadline = std::chrono::steady_clock::now() + deps_.stream_task_wait;
  for (std::size_t i = 0; i < m.stream_tasks.size(); ++i) {
    if (m.stream_tasks[i].wait_until(streams_deadline) != std::future_status::ready) {
      logging::warn(kTarget, "Meeting {}: stream task didn't finish in 20 s; continuing", id);
      if (i < m.stream_aborts.size()) m.stream_aborts[i]->raise();
    }
  }
  const std::uint64_t never_reached = m.never_reached ? m.never_reached->load() : 0;

  // 13-15. Whether the channel files are kept.
  bool has_segments = false;
  if (auto db = history::open_connection(db_path)) {
    if (auto n = db->query_value<std::int64_t>("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = ?1", id))
      has_segments = *n > 0;
  }
  const bool reprocess = recorded.recorded_ms >= kReprocessMinMs && !has_segments;
  // A failed channel write keeps what the channel files hold, whatever the transcript.
  bool keep = never_reached > 0 || reprocess || status_failed || recorded.write_failed;
  if (never_reached > 0)
    logging::warn(kTarget, "Meeting {}: {} utterance(s) never reached the stream — keeping WAVs for reprocessing", id,
                  never_reached);
  if (reprocess)
    logging::warn(kTarget, "Meeting {}: recorded {} ms with 0 transcript segments — keeping WAVs and reprocessing", id,
                  recorded.recorded_ms);

  // 16. Echo bleed.
  if (auto db = history::open_connection(db_path)) {
    auto dropped = drop_echo_bleed_segments(*db, id);
    if (!dropped) logging::warn(kTarget, "Meeting {}: echo dedup failed: {}", id, dropped.error().message);
    else if (*dropped > 0) logging::info(kTarget, "Meeting {}: dropped {} echo-bleed segment(s)", id, *dropped);
  }

  // 17. meeting.wav.
  std::optional<std::string> audio_path;
  const fs::path folder = meetings_dir / id;
  if (auto wav = finalize_meeting_audio(folder, m.has_system_audio, keep)) {
    audio_path = wav->string();
  } else {
    logging::warn(kTarget, "Meeting {}: audio finalize failed: {}", id, wav.error());
  }

  // 18. Duration and audio path (and a failed channel write, so the loss is not silent).
  {
    std::expected<int, core::sqlite::Error> updated = std::unexpected(core::sqlite::Error{});
    if (auto db = history::open_connection(db_path)) {
      const std::optional<std::string_view> write_error =
          recorded.write_failed ? std::optional<std::string_view>(kAudioWriteFailed) : std::nullopt;
      updated = db->execute(
          "UPDATE meetings SET duration_ms = ?1, audio_path = ?2, summary_error = COALESCE(?3, summary_error) "
          "WHERE id = ?4",
          static_cast<std::int64_t>(recorded.recorded_ms), audio_path, write_error, id);
    } else {
      updated = std::unexpected(db.error());
    }
    if (!updated) {
      logging::error(kTarget, "Meeting {}: could not store the duration: {}", id, updated.error().message);
      note_error(updated.error().message);
      keep = true;
    }
  }

  // 19. Outcome.
  std::string_view outcome = "transcribed";
  if (keep) {
    outcome = "interrupted";
    const std::string_view why = recorded.write_failed ? kAudioWriteFailed : summary_error::kStreamDegraded;
    if (auto set = set_meeting_status(db_path, id, status::kInterrupted, why); !set) {
      logging::error(kTarget, "Meeting {}: could not mark interrupted: {}", id, set.error().message);
      note_error(set.error().message);
    }
    if (deps_.app) publish_meeting_state(*deps_.app, id, status::kInterrupted);
    if (reprocess && deps_.seams.reprocess) {
      logging::spawn_thread("meeting-reprocess", [this, id] { deps_.seams.reprocess(*this, id); }).detach();
    }
  } else {
    start_meeting_notes(id);
  }

  // 20, 21. The windows told.
  if (deps_.app) {
    deps_.app->emit_to("main", "meeting-recording-completed",
                       nlohmann::json{{"duration_ms", recorded.recorded_ms}, {"outcome", outcome}});
  }
  emit_meetings_updated(deps_.app);
  logging::info(kTarget, "Meeting {} stopped ({} ms)", id, recorded.recorded_ms);

  // 22.
  if (first_error) return std::unexpected(*first_error);
  return load_meeting(db_path, id);
}

std::expected<void, std::string> MeetingManager::cancel() {
  // The cancel flag is set with the slot emptied, before the workers are joined, so the
  // transcription thread drops what is still queued.
  std::optional<ActiveMeeting> taken = take_for_finishing(true);
  if (!taken) return {};
  ActiveMeeting& m = *taken;
  const std::string id = m.id;
  FinishedAtEnd finished_at_end{*this, id};
  // The live-stream tasks are aborted first: they end at their next wait and store nothing more.
  for (auto& abort : m.stream_aborts) abort->raise();
  if (deps_.app) {
    restore_main_window_from_sidebar(*deps_.app, false);
    publish_meeting_overlay_state(*deps_.app, false, false, 0);
  }
  if (m.mic_worker) m.mic_worker->stop();
  if (m.tap_worker) m.tap_worker->stop();
  m.capture_tx.reset();
  join(m.pipeline);
  join(m.transcriber);
  m.stream_tasks.clear();
  if (auto deleted = delete_meeting_records(MeetingStorage{db_path, meetings_dir, deps_.app}, id); !deleted)
    return std::unexpected(deleted.error().message);
  if (deps_.app) publish_meeting_state(*deps_.app, id, status::kCancelled);
  logging::info(kTarget, "Meeting {} cancelled", id);
  return {};
}

std::optional<std::string> MeetingManager::stop_meeting_on_close() {
  auto stopped = stop();
  if (!stopped) return stopped.error();
  return std::nullopt;
}

bool MeetingManager::set_paused(bool paused) {
  std::lock_guard lock(mutex_);
  if (!active_) return false;
  auto& m = *active_;
  if (m.flags->paused.load(std::memory_order_acquire) == paused) return true;
  m.flags->paused.store(paused, std::memory_order_release);
  if (paused) {
    if (m.running_since) m.recorded_ms += elapsed_ms(*m.running_since);
    m.running_since.reset();
  } else {
    m.running_since = deps_.clock->monotonic();
  }
  if (deps_.app) publish_meeting_overlay_state(*deps_.app, true, paused, m.recorded_ms);
  return true;
}

std::optional<PauseState> MeetingManager::pause_state() const {
  std::lock_guard lock(mutex_);
  if (!active_) return std::nullopt;
  const auto& m = *active_;
  std::uint64_t recorded = m.recorded_ms;
  if (m.running_since) recorded += elapsed_ms(*m.running_since);
  return PauseState{m.flags->paused.load(std::memory_order_acquire), recorded};
}

bool MeetingManager::system_audio_available() const { return deps_.audio->system_output_capturable(); }

bool MeetingManager::is_recording() const {
  std::lock_guard lock(mutex_);
  return active_.has_value();
}

std::optional<std::string> MeetingManager::active_id() const {
  std::lock_guard lock(mutex_);
  if (!active_) return std::nullopt;
  return active_->id;
}

bool MeetingManager::is_finishing(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return std::find(finishing_.begin(), finishing_.end(), id) != finishing_.end();
}

std::optional<ActiveMeeting> MeetingManager::take_for_finishing(bool cancelling) {
  std::lock_guard lock(mutex_);
  if (!active_) return std::nullopt;
  if (cancelling) active_->cancel->store(true, std::memory_order_release);
  std::optional<ActiveMeeting> taken;
  taken.emplace(std::move(*active_));
  active_.reset();
  finishing_.push_back(taken->id);
  return taken;
}

void MeetingManager::finished(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (auto it = std::find(finishing_.begin(), finishing_.end(), id); it != finishing_.end()) finishing_.erase(it);
}

}  // namespace orvalo::managers::meeting
