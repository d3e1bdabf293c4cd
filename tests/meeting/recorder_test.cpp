// The meeting manager on the headless shell with the fake audio layer: start and its refusals,
// the values of a new meeting, the captured mode and the live stream, pause and resume on a fake
// clock, and the outcomes of a stop. Utterances are cut by the energy gate (no model is given) and
// transcribed by a scripted engine behind the real transcription manager.
#include "managers/meeting/manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

#include "app/context.h"
#include "app/setup.h"
#include "logging/log.h"
#include "main_window/main_window.h"
#include "managers/history/database.h"
#include "managers/meeting/records.h"
#include "managers/meeting/wav_writer.h"
#include "managers/transcription_fakes.h"
#include "platform/audio_fake.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/app.h"
#include "status/runtime_state.h"
#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/endpoints.h"
#include "cloud_auth/jwt.h"
#include "managers/meeting_stream/live_stream.h"
#include "meeting_stream/fake_realtime_service.h"
#include "network/reachability.h"
#include "runtime/runtime.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/test_tls.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

using nlohmann::json;
using platform::FakeAudioSystem;
using platform::SampleFormat;
using namespace std::chrono_literals;

// A 1,000 Hz sine at 16,000 samples a second repeats every 16 samples, so the default 480 samples
// (30 ms) hold 30 whole periods. Chunks pushed one after another therefore join without a jump,
// and the amplitude of 0.5 makes them loud against the all-zero chunks used as silence.
std::vector<float> tone(std::size_t n = 480) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / 16000.0));
  return v;
}

// An audio layer whose default input never answers (a hung device), for the start time-out.
class HangingAudio final : public platform::AudioSystem {
 public:
  // Releasing here as well covers a test that returns early on a failed assertion. A second
  // release is harmless, because the flag only ever goes to true.
  ~HangingAudio() override { release(); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Blocks without any time limit until release() is called. The predicate covers spurious
  // wake-ups and a release that came before the wait. The answer after that is an error, so a
  // caller that was stuck here gets no device to go on with.
  std::expected<std::string, platform::AudioError> default_input_id() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_; });
    return std::unexpected(platform::AudioError{platform::AudioError::Kind::Unavailable, "gone"});
  }
  // This one succeeds with an empty list, unlike its neighbours, which return a
  // default-constructed error.
  std::expected<std::vector<platform::AudioDeviceInfo>, platform::AudioError> list_devices() override { return {}; }
  std::expected<std::string, platform::AudioError> default_output_id() override { return fail(); }
  std::expected<std::string, platform::AudioError> device_name(const std::string&) override { return fail(); }
  std::expected<std::vector<platform::StreamConfigRange>, platform::AudioError> supported_input_configs(
      const std::string&) override {
    return std::unexpected(platform::AudioError{});
  }
  std::expected<platform::StreamConfig, platform::AudioError> default_input_config(const std::string&) override {
    return std::unexpected(platform::AudioError{});
  }
  std::expected<std::unique_ptr<platform::AudioInputStream>, platform::AudioError> open_input(
      const std::string&, const platform::StreamConfig&, platform::InputCallback, platform::ErrorCallback) override {
    return std::unexpected(platform::AudioError{});
  }
  std::expected<std::unique_ptr<platform::AudioInputStream>, platform::AudioError> open_system_output_capture(
      platform::InputCallback, platform::ErrorCallback) override {
    return std::unexpected(platform::AudioError{});
  }
  bool system_output_capturable() override { return false; }
  std::expected<void, platform::AudioError> play_file(const std::string&, const std::filesystem::path&, float) override {
    return std::unexpected(platform::AudioError{});
  }
  std::expected<void, platform::AudioError> set_default_output_muted(bool) override { return {}; }
  std::expected<bool, platform::AudioError> default_output_muted() override { return false; }

 private:
  static std::unexpected<platform::AudioError> fail() { return std::unexpected(platform::AudioError{}); }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

// Builds a headless app, a history database in a temporary folder, fake devices and a scripted
// transcription manager, and leaves the meeting manager to each test. A test may change deps()
// before calling make(), and whatever it changes in the fixture afterwards reaches the manager
// through the callbacks.
class MeetingManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings stores outlive a single test, so they are cleared before and after each one;
    // otherwise one test's values could show up in the next.
    settings::reset_stores_for_tests();
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    shell::Context context;
    shell::WindowConfig main, notch;
    main.label = main_window::kMainWindowLabel;
    // The second window matters to the counts below: an event sent to all windows is recorded once
    // for each, and push() counts level events by this label.
    notch.label = "meeting_notch";
    context.windows = {main, notch};
    auto built = shell::AppBuilder().options(options).build(context);
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);

    folder_ = env_.tmp_dir() / "account";
    std::filesystem::create_directories(folder_);
    // The database has to exist before a manager is made, since the manager and the helpers are
    // given only its path.
    ASSERT_TRUE(history::open_history_database(folder_));
    db_path_ = history::database_path(folder_);

    audio_ = std::make_shared<FakeAudioSystem>();
    // Mono at 16,000 Hz is also the rate the tests count in, so 480 pushed samples are expected
    // back as 480 samples in the files and as 30 ms on the timeline.
    audio_->add_device(FakeAudioSystem::input("mic", "Desk Mic", {SampleFormat::F32, 1, 16000}));
    audio_->add_device(FakeAudioSystem::output("spk", "Speakers", {SampleFormat::F32, 1, 16000}));
    audio_->set_default_input("mic");
    // A default output is what makes system audio available to a meeting.
    // WithoutSystemAudioTheMicrophoneRecordsAlone takes it away again.
    audio_->set_default_output("spk");

    catalog_ = testing::tiny_catalog(env_.tmp_dir() / "models");
    settings_.selected_model = "tiny";
    settings_.transcription_mode = settings::TranscriptionMode::Local;
    // The callback reads the settings through current() and captures the fixture, so this object
    // must be gone before the fixture's fields are. TearDown sees to that.
    transcription_ = testing::scripted_transcription_manager(catalog_, loader_, [this] { return current(); });
  }
  void TearDown() override {
    // The manager goes first, because it holds a raw pointer to the app and shares the
    // transcription manager. Resetting app_ before it would leave that pointer dangling.
    manager_.reset();
    transcription_.reset();
    app_.reset();
    ::orvalo::status::remove_runtime_state();
    settings::reset_stores_for_tests();
  }

  MeetingManagerDeps deps() {
    MeetingManagerDeps d;
    // Not owned by the manager: app_ must stay alive for as long as a manager made from these
    // deps.
    d.app = app_.get();
    d.db_path = db_path_;
    d.meetings_dir = folder_ / "meetings";
    d.bin_dir = folder_ / "meetings-bin";
    d.transcription = transcription_;
    d.audio = audio_;
    d.settings = [this] { return current(); };
    // Times and ids come from this fake clock, which moves only when a test sets or advances it.
    // The deadlines in the helpers use the real steady clock instead.
    d.clock = &clock_;
    // An error in place of a model path is what leaves the cutting of utterances to the energy
    // gate, so plain tones and zeros are enough to steer it.
    d.vad_model = [] { return std::expected<std::filesystem::path, std::string>(std::unexpected(std::string("none"))); };
    d.account_switch_in_progress = [this] { return switching_.load(); };
    // Evaluated at each call under the lock, so a test can go offline and online again between two
    // meetings of the same manager.
    d.offline_reason = [this]() -> std::optional<std::string> {
      std::lock_guard lock(mutex_);
      return offline_;
    };
    return d;
  }
  MeetingManager& make(MeetingManagerDeps d) {
    // Replaces and destroys the manager of an earlier call, so a reference returned before is no
    // longer valid. One returned here lasts until the next make() or TearDown.
    manager_ = std::make_unique<MeetingManager>(std::move(d));
    return *manager_;
  }
  MeetingManager& make() { return make(deps()); }

  settings::AppSettings current() {
    // Returns a copy made under the lock, since the manager and the transcription code may ask
    // from threads of their own while a test changes the settings.
    std::lock_guard lock(mutex_);
    return settings_;
  }
  void cloud_streaming_settings() {
    // These two settings alone do not start a stream. The user must also be signed in through
    // d.cloud_auth, and offline_reason must be empty.
    std::lock_guard lock(mutex_);
    settings_.transcription_mode = settings::TranscriptionMode::Cloud;
    settings_.meeting_stt_engine = "soniox-stream";
  }

  std::vector<std::pair<std::string, std::string>> events(std::string_view name) {
    // Flushing first delivers events still queued in the shell; without it, a count taken right
    // after a call could be too low.
    app_->headless()->flush();
    std::vector<std::pair<std::string, std::string>> out;
    // The list holds every delivery since the app was built and is not cleared here, so tests with
    // several steps compare against an earlier count or look at the last entry.
    for (const auto& e : app_->headless()->events())
      if (e.event == name) out.emplace_back(e.label, e.payload_json);
    return out;
  }
  // The chunks pushed so far have all passed the pipeline: each 16 chunks complete 15 level
  // windows, the 16th completing one.
  void push(const std::vector<float>& frame, int chunks, bool system = false) {
    // 16 chunks of 480 samples are 7,680 samples, exactly 15 windows of 512. A count that is not a
    // multiple of 16 would leave a part window behind, and the expected number of level events
    // would no longer be exact.
    ASSERT_EQ(chunks % 16, 0);
    // Samples may only be pushed once the input stream is playing. The assertion leaves push()
    // alone, not the calling test, which runs on with the failure recorded.
    if (!system) ASSERT_TRUE(audio_->wait_for_playing_input("mic", 5s));
    for (int i = 0; i < chunks; ++i) {
      if (system) audio_->push_system_output(frame);
      else audio_->push("mic", frame);
    }
    // Both channels add to the same total, and it is never reset, just as the recorded events are
    // not. It therefore stays right over several calls and several meetings in one test.
    pushed_ += chunks;
    // For example, 16 chunks for the microphone give 16 * 480 / 512 = 15. After 32 more, the total
    // of 48 chunks asks for 45 events in all.
    const std::size_t want = static_cast<std::size_t>(pushed_) * 480 / 512;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t n = 0;
      // Only the deliveries to one window are counted; counting both would reach the wanted number
      // with half of the audio still on its way.
      for (const auto& [label, payload] : events("meeting-level")) n += label == "meeting_notch";
      if (n >= want) return;
      std::this_thread::sleep_for(2ms);
    }
    FAIL() << "the pipeline did not take the chunks";
  }
  std::optional<std::string> column(std::string_view id, std::string_view name) {
    // A new connection for each read sees what the manager's own connections have committed so
    // far.
    auto db = history::open_connection(db_path_);
    // A column name cannot be a bound parameter, so it is joined into the text, while the id is
    // bound. The cast lets number columns be compared as strings, as with a duration_ms of "480".
    // A failed query and a NULL value both come back as nullopt.
    auto v = db->query_value<std::optional<std::string>>(
        "SELECT CAST(" + std::string(name) + " AS TEXT) FROM meetings WHERE id = ?1", id);
    return v ? *v : std::nullopt;
  }
  int rows(std::string_view table) {
    auto db = history::open_connection(db_path_);
    return static_cast<int>(*db->query_value<std::int64_t>("SELECT COUNT(*) FROM " + std::string(table)));
  }
  bool wait_status(std::string_view id, std::string_view status) {
    // Polls for up to ten seconds, because the status may be written after stop() has returned, by
    // work that goes on in the background.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (column(id, "status") == std::optional<std::string>(status)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::vector<std::string> meeting_folders() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a missing directory gives an empty range instead of an exception. The
    // refusal tests rely on this when no meeting has created the folder yet. The order of the
    // entries is unspecified, so callers compare either the count or a list of one.
    for (const auto& e : std::filesystem::directory_iterator(folder_ / "meetings", ec)) out.push_back(e.path().filename());
    return out;
  }

  // Declared first and so destroyed last: the database, the recordings and the model files all
  // live below its temporary directory.
  testing::TempEnv env_;
  std::unique_ptr<shell::App> app_;
  std::filesystem::path folder_, db_path_;
  std::shared_ptr<FakeAudioSystem> audio_;
  std::shared_ptr<testing::FakeCatalog> catalog_;
  testing::FakeLoader loader_;
  std::shared_ptr<transcription::TranscriptionManager> transcription_;
  testing::FakeClock clock_;
  // Guards settings_ and offline_, which the test writes while callbacks may read them on other
  // threads.
  std::mutex mutex_;
  settings::AppSettings settings_;
  std::optional<std::string> offline_;
  // Atomic instead of guarded by mutex_, since its callback reads nothing but this one flag.
  std::atomic<bool> switching_{false};
  // A cloud routine with a user signed in, for the meetings that stream (a live stream needs one).
  cloud_auth::CloudAuth signed_in_;
  std::unique_ptr<MeetingManager> manager_;
  int pushed_ = 0;
};

// ---- start ----

TEST_F(MeetingManagerTest, StartRecordsAndAnnouncesANewMeeting) {
  auto& m = make();
  auto started = m.start({.title = "Standup", .source = "manual"});
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->id.starts_with("mtg-"));
  EXPECT_EQ(started->status, "recording");
  EXPECT_EQ(started->title, "Standup");
  EXPECT_EQ(started->source, "manual");
  EXPECT_EQ(started->template_id, "general");
  // Follows from the default output that SetUp configures.
  EXPECT_TRUE(started->has_system_audio);
  EXPECT_EQ(started->captured_mode, "device");
  // Without attendees the column holds an empty JSON list, not NULL.
  EXPECT_EQ(column(started->id, "attendees"), "[]");
  EXPECT_TRUE(m.is_recording());
  EXPECT_EQ(m.active_id(), started->id);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "meetings" / started->id / "mic.wav"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "meetings" / started->id / "system.wav"));
  // The mask drops the special bits, and the comparison then demands read, write and search for
  // the owner and nothing for group or others.
  EXPECT_EQ(std::filesystem::status(folder_ / "meetings" / started->id).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  auto state = events("meeting-state");
  ASSERT_EQ(state.size(), 2u);  // to each of the two windows
  EXPECT_EQ(json::parse(state[0].second), (json{{"id", started->id}, {"status", "recording"}}));
  // One delivery here against two for the state event: this one reaches a single window.
  EXPECT_EQ(events("meetings-updated").size(), 1u);
  auto overlay = events("meeting-overlay");
  ASSERT_FALSE(overlay.empty());
  // back() is the newest delivery, so this is the overlay as the start left it; the fake clock has
  // not moved, hence 0 ms recorded.
  EXPECT_EQ(json::parse(overlay.back().second), (json{{"active", true}, {"paused", false}, {"recorded_ms", 0}}));
  ASSERT_TRUE(m.stop());
}

TEST_F(MeetingManagerTest, RefusalsChangeNothing) {
  auto& m = make();
  switching_ = true;
  // Refused before anything is made on disk, as the empty folder list below shows.
  auto refused = m.start({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Orvalo is switching accounts");
  EXPECT_TRUE(meeting_folders().empty());
  switching_ = false;

  auto first = m.start({});
  ASSERT_TRUE(first) << first.error();
  // The title would make a second row easy to spot, but the refusal has to come before a row or
  // folder is created and must leave the first meeting active.
  auto second = m.start({.title = "again"});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "A meeting recording is already in progress");
  EXPECT_EQ(rows("meetings"), 1);
  EXPECT_EQ(meeting_folders().size(), 1u);
  EXPECT_EQ(m.active_id(), first->id);
  ASSERT_TRUE(m.stop());

  // After a successful stop there is nothing left to stop, which is reported as an error and not
  // passed over.
  auto none = m.stop();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No active meeting");
}

TEST_F(MeetingManagerTest, TwoStartsAtOnceMakeOneRecording) {
  auto& m = make();
  // Both begin as errors with an empty text. Each thread writes only its own result, and the
  // results are read only after both joins, so they need no lock.
  std::expected<Meeting, std::string> a = std::unexpected(std::string()), b = a;
  std::thread ta([&] { a = m.start({}); });
  std::thread tb([&] { b = m.start({}); });
  ta.join();
  tb.join();
  // Two bools that differ mean that exactly one start succeeded. The next line then picks the
  // loser, whichever thread it was.
  EXPECT_NE(a.has_value(), b.has_value());
  EXPECT_EQ((a ? b : a).error(), "A meeting recording is already in progress");
  EXPECT_EQ(rows("meetings"), 1);
  EXPECT_EQ(meeting_folders().size(), 1u);
  ASSERT_TRUE(m.stop());
}

TEST_F(MeetingManagerTest, AMicrophoneThatFailsLeavesNoRowAndNoFolder) {
  auto& m = make();
  // The failure comes at the moment the stream is set playing, which is late in a start, so there
  // is something to undo by then.
  audio_->fail_play("device busy");
  auto failed = m.start({});
  ASSERT_FALSE(failed);
  // The text is built up in layers: the manager's prefix, the audio layer's prefix and the
  // device's own message. A change to any of the three breaks this comparison.
  EXPECT_EQ(failed.error(), "Failed to start microphone capture: Failed to start input stream: device busy");
  EXPECT_EQ(rows("meetings"), 0);
  EXPECT_TRUE(meeting_folders().empty());
  EXPECT_FALSE(m.is_recording());
  // The state event belongs to a meeting that really records; a start that fails announces
  // nothing.
  EXPECT_TRUE(events("meeting-state").empty());
  // The next start works.
  audio_->fail_play(std::nullopt);
  ASSERT_TRUE(m.start({}));
  ASSERT_TRUE(m.stop());
}

TEST_F(MeetingManagerTest, AMicrophoneThatNeverAnswersTimesOut) {
  auto hanging = std::make_shared<HangingAudio>();
  auto d = deps();
  d.audio = hanging;
  // Bounds the wait for the microphone to answer. It is kept short because the test has to sit
  // through all of it in real time.
  d.mic_start_timeout = 200ms;
  auto& m = make(std::move(d));
  auto failed = m.start({});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to start microphone capture: ")) << failed.error();
  EXPECT_EQ(rows("meetings"), 0);
  EXPECT_TRUE(meeting_folders().empty());
  // The lock is free again: a second start is refused by the device, not by a held lock.
  EXPECT_FALSE(m.is_recording());
  // The call made for the failed start may still be blocked in default_input_id(). This wakes it
  // so that its thread can finish.
  hanging->release();
}

TEST_F(MeetingManagerTest, AnExistingFolderMovesTheIdOn) {
  // Fixes the id the next meeting would take: milliseconds since the epoch after "mtg-".
  clock_.set_now(std::chrono::system_clock::time_point(std::chrono::milliseconds(1772615100000)));
  std::filesystem::create_directories(folder_ / "meetings" / "mtg-1772615100000");
  // A file inside the folder shows that the folder is neither reused nor removed, whether by the
  // failed start or by the one that works.
  testing::write_file(folder_ / "meetings" / "mtg-1772615100000" / "keep.txt", "someone else's");
  auto& m = make();
  audio_->fail_play("device busy");
  auto failed = m.start({});
  ASSERT_FALSE(failed);
  // The failed start removed only its own folder.
  EXPECT_EQ(meeting_folders(), (std::vector<std::string>{"mtg-1772615100000"}));
  audio_->fail_play(std::nullopt);
  auto started = m.start({});
  ASSERT_TRUE(started);
  // The wanted number is taken, so the id moves on by one. The clock stands still and the failed
  // start gave its folder back, so the second start finds 1772615100001 free.
  EXPECT_EQ(started->id, "mtg-1772615100001");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "meetings" / "mtg-1772615100000" / "keep.txt"));
  ASSERT_TRUE(m.stop());
}

TEST_F(MeetingManagerTest, DefaultTitleInLocalTimeAndUnknownSource) {
  // The title is written in local time, so the zone has to be fixed. The C library takes the new
  // value over through the tzset() call that follows; without it, the hour would depend on the
  // machine.
  env_.set("TZ", "UTC");
  tzset();
  // 2026-03-04 09:05:00 UTC.
  clock_.set_now(std::chrono::system_clock::time_point(std::chrono::seconds(1772615100)));
  auto& m = make();
  auto started = m.start({});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->title, "Meeting Mar 4, 9:05 AM");
  EXPECT_EQ(started->source, "unknown");
  // The stored time is in milliseconds: 1772615100 seconds times 1,000.
  EXPECT_EQ(started->started_at, 1772615100000);
  ASSERT_TRUE(m.stop());
}

TEST_F(MeetingManagerTest, AContinuedMeetingGivesItsValuesButNotItsSource) {
  {
    // The inner scope closes this connection before the manager starts to work on the same
    // database.
    auto db = history::open_connection(db_path_);
    ASSERT_TRUE(db->execute(
        "INSERT INTO meetings (id, title, source, template_id, started_at, status, attendees, call_id) VALUES "
        "('mtg-7', 'Weekly sync', 'zoom', 'sales', 1, 'ready', '[{\"email\":\"a@x.io\",\"name\":\"Ann\"}]', 'call-9')"));
  }
  auto& m = make();
  auto continued = m.start({.continues = "mtg-7"});
  ASSERT_TRUE(continued) << continued.error();
  EXPECT_EQ(continued->title, "Weekly sync");
  EXPECT_EQ(continued->template_id, "sales");
  EXPECT_EQ(continued->call_id, "call-9");
  ASSERT_EQ(continued->attendees.size(), 1u);
  EXPECT_EQ(continued->attendees[0].email, "a@x.io");
  // The earlier meeting was stored with the source 'zoom'. The source tells how this recording was
  // started, so it is not carried over.
  EXPECT_EQ(continued->source, "unknown");
  EXPECT_EQ(continued->continues, "mtg-7");
  ASSERT_TRUE(m.stop());

  // Given values win; a missing earlier meeting gives a fresh one that still names it.
  auto given = m.start({.title = "Mine", .attendees = std::vector<MeetingAttendee>{}, .continues = "mtg-7", .call_id = "c2"});
  ASSERT_TRUE(given);
  EXPECT_EQ(given->title, "Mine");
  // An empty list that was given is different from no list at all: it wins over the attendee of
  // the earlier meeting.
  EXPECT_TRUE(given->attendees.empty());
  EXPECT_EQ(given->call_id, "c2");
  ASSERT_TRUE(m.stop());
  auto fresh = m.start({.continues = "mtg-missing"});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->template_id, "general");
  EXPECT_TRUE(fresh->title.starts_with("Meeting "));
  // The id is stored as given although no such row exists, while the other values fall back to the
  // defaults.
  EXPECT_EQ(fresh->continues, "mtg-missing");
  EXPECT_FALSE(fresh->call_id);
  ASSERT_TRUE(m.stop());
}

TEST_F(MeetingManagerTest, WithoutSystemAudioTheMicrophoneRecordsAlone) {
  audio_->set_default_output(std::nullopt);
  // Capturing has to begin before start(), because both expected lines are logged during it.
  logging::LogCapture logs;
  auto& m = make();
  auto started = m.start({});
  ASSERT_TRUE(started);
  EXPECT_FALSE(started->has_system_audio);
  EXPECT_TRUE(logs.contains("System audio unavailable, recording mic only: no default output device"));
  EXPECT_TRUE(logs.contains("Meeting " + started->id + " recording started (system audio: false)"));
  const auto dir = folder_ / "meetings" / started->id;
  // The file of the missing channel still exists and can be read, with no samples in it.
  EXPECT_TRUE(read_meeting_wav(dir / "system.wav")->empty());
  push(tone(), 16);
  ASSERT_TRUE(m.stop());
  // The microphone file became the recording.
  EXPECT_EQ(read_meeting_wav(dir / "meeting.wav")->size(), 16u * 480);
}

// ---- captured mode and the live stream ----

struct StreamProbe {
  // Guards both lists below, which the stream tasks of the two channels append to at the same
  // time.
  std::mutex mutex;
  std::vector<std::string> labels;
  std::vector<LiveStreamMessage> messages;
};

MeetingSeams streaming_seams(std::shared_ptr<StreamProbe> probe, bool keeps_count) {
  MeetingSeams seams;
  seams.live_stream = [probe, keeps_count](LiveStreamContext ctx) {
    {
      std::lock_guard lock(probe->mutex);
      // Noted before the first message is awaited, so that a channel with nothing to say is still
      // seen to have a task.
      probe->labels.push_back(ctx.label);
    }
    while (auto message = ctx.input.recv()) {
      if (!keeps_count) ctx.never_reached->fetch_sub(1);  // it reached the stream
      std::lock_guard lock(probe->mutex);
      probe->messages.push_back(std::move(*message));
    }
  };
  return seams;
}

TEST_F(MeetingManagerTest, CapturedModeAndStreaming) {
  cloud_streaming_settings();
  auto probe = std::make_shared<StreamProbe>();
  auto d = deps();
  d.seams = streaming_seams(probe, false);
  // A session is enough for the manager to count the user as signed in; the scripted stream never
  // uses the token.
  signed_in_.sessions().set(cloud_auth::AuthSession{"token", "device"});
  d.cloud_auth = &signed_in_;
  auto& m = make(std::move(d));

  // Override "local" with cloud settings: on the device and never streamed.
  auto local = m.start({.mode_override = settings::TranscriptionMode::Local});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->captured_mode, "device");
  ASSERT_TRUE(m.stop());
  EXPECT_TRUE(probe->labels.empty());

  // Cloud settings, online: streamed, one task per channel; utterances go to the stream.
  auto streamed = m.start({});
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->captured_mode, "cloud");
  // 16 chunks of tone are 480 ms of sound. The 32 chunks of silence after it (960 ms) let the gate
  // close the utterance before the stop.
  push(tone(), 16);
  push(std::vector<float>(480, 0.0f), 32);
  ASSERT_TRUE(m.stop());
  {
    std::lock_guard lock(probe->mutex);
    auto labels = probe->labels;
    // The two tasks may start in either order, so the labels are sorted before they are compared.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"them", "you"}));
    // Only the microphone received sound; the "them" task ran without getting a message.
    ASSERT_EQ(probe->messages.size(), 1u);
    // The tone's frames (the microphone's filter may ring into one more).
    EXPECT_GE(probe->messages[0].samples.size(), 16u * 480);
    EXPECT_LE(probe->messages[0].samples.size(), 17u * 480);
  }
  EXPECT_EQ(rows("meeting_segments"), 0);  // nothing went to the transcription thread

  // Offline: the info line, not streamed, still captured for the cloud.
  {
    std::lock_guard lock(mutex_);
    offline_ = "this computer is offline";
  }
  logging::LogCapture logs;
  auto offline = m.start({});
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->captured_mode, "cloud");
  EXPECT_TRUE(logs.contains("Meeting " + offline->id + ": this computer is offline; transcribing on this computer"));
  ASSERT_TRUE(m.stop());
  {
    std::lock_guard lock(probe->mutex);
    // Still the two labels of the streamed meeting: no task was started while offline.
    EXPECT_EQ(probe->labels.size(), 2u);
  }

  // Online but signed out: no stream key can be had, so no stream; utterances are transcribed
  // as they come.
  {
    std::lock_guard lock(mutex_);
    // Back online, so that being signed out is the only thing left that can prevent the stream.
    offline_.reset();
  }
  signed_in_.sessions().set(std::nullopt);
  auto signed_out = m.start({});
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(signed_out->captured_mode, "cloud");
  EXPECT_TRUE(logs.contains("Meeting " + signed_out->id +
                            ": not signed in, so no live stream; transcribing utterance by utterance"));
  ASSERT_TRUE(m.stop());
  // Held to the end of the test while the labels are read for the last time.
  std::lock_guard lock(probe->mutex);
  EXPECT_EQ(probe->labels.size(), 2u);
}

TEST_F(MeetingManagerTest, OverrideCloudWithLocalSettings) {
  auto probe = std::make_shared<StreamProbe>();
  auto d = deps();
  d.seams = streaming_seams(probe, false);
  auto& m = make(std::move(d));
  // The override alone decides the stored mode. The settings still say local and deps() gives no
  // cloud_auth, and no stream task is started.
  auto started = m.start({.mode_override = settings::TranscriptionMode::Cloud});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->captured_mode, "cloud");
  ASSERT_TRUE(m.stop());
  EXPECT_TRUE(probe->labels.empty());
}

// ---- pause ----

TEST_F(MeetingManagerTest, PauseAndResumeCountOnlyRecordedTime) {
  auto& m = make();
  EXPECT_FALSE(m.set_paused(true));  // nothing records
  EXPECT_FALSE(m.pause_state());
  EXPECT_TRUE(events("meeting-overlay").empty());

  ASSERT_TRUE(m.start({}));
  // The start has published overlay events of its own, so the pause is measured against this
  // count.
  const auto overlays_at_start = events("meeting-overlay").size();
  clock_.advance(5s);
  EXPECT_TRUE(m.set_paused(true));
  EXPECT_TRUE(m.set_paused(true));  // a second pause changes nothing and publishes nothing
  EXPECT_EQ(events("meeting-overlay").size(), overlays_at_start + 2);  // one event, two windows
  clock_.advance(10s);
  // The clock stands at 15 s after the start, but the 10 s since the pause do not count: 5,000 ms.
  // Asking again must give the same answer, as reading the state must not move the count.
  EXPECT_EQ(m.pause_state(), (PauseState{true, 5000}));
  EXPECT_EQ(m.pause_state(), (PauseState{true, 5000}));
  EXPECT_TRUE(m.set_paused(false));
  clock_.advance(3s);
  // 5 s before the pause and 3 s after it make 8,000 ms, out of 18 s on the clock.
  EXPECT_EQ(m.pause_state(), (PauseState{false, 8000}));
  auto overlay = events("meeting-overlay");
  // The newest overlay event is the one sent on resume, when 5,000 ms had been recorded. The time
  // that has passed since is published by no event; it is seen only by asking for the state.
  EXPECT_EQ(json::parse(overlay.back().second), (json{{"active", true}, {"paused", false}, {"recorded_ms", 5000}}));
  ASSERT_TRUE(m.stop());
  EXPECT_FALSE(m.pause_state());
}

// ---- stop ----

TEST_F(MeetingManagerTest, AShortRecordingWithoutSegmentsIsTranscribedAndItsChannelFilesGo) {
  auto& m = make();
  auto started = m.start({});
  ASSERT_TRUE(started);
  push(std::vector<float>(480, 0.0f), 96);  // 2,880 ms of silence
  push(std::vector<float>(480, 0.0f), 96, /*system=*/true);
  auto stopped = m.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  // Each channel received 96 chunks of 30 ms. The channels run side by side, so the length is
  // 2,880 ms and not the sum of both.
  EXPECT_EQ(stopped->duration_ms, 2880);
  const auto dir = folder_ / "meetings" / started->id;
  EXPECT_EQ(stopped->audio_path, (dir / "meeting.wav").string());
  EXPECT_TRUE(std::filesystem::exists(dir / "meeting.wav"));
  // The mix replaces the channel files only because the outcome is "transcribed"; an interrupted
  // meeting keeps them, as the next test shows.
  EXPECT_FALSE(std::filesystem::exists(dir / "mic.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "system.wav"));
  auto completed = events("meeting-recording-completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].first, "main");
  EXPECT_EQ(json::parse(completed[0].second), (json{{"duration_ms", 2880}, {"outcome", "transcribed"}}));
  // The notes stand-in makes it ready, announced.
  EXPECT_TRUE(wait_status(started->id, "ready"));
  EXPECT_FALSE(m.is_recording());
}

TEST_F(MeetingManagerTest, FiveSecondsWithoutASegmentAreKeptAndReprocessed) {
  std::promise<std::string> reprocessed;
  auto d = deps();
  // The callback refers to a local of this test, which is why the test waits for the promise
  // before it returns. It must be called only once, since setting a promise twice throws.
  d.seams.reprocess = [&](MeetingManager&, const std::string& id) { reprocessed.set_value(id); };
  auto& m = make(std::move(d));
  auto started = m.start({});
  ASSERT_TRUE(started);
  // 176 * 30 ms is just over five seconds. The test before this one stays below that with 2,880
  // ms, and its meeting, equally without a segment, counts as transcribed.
  push(std::vector<float>(480, 0.0f), 176);  // 5,280 ms
  auto stopped = m.stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, "interrupted");
  EXPECT_EQ(stopped->summary_error, "stream_degraded");
  const auto dir = folder_ / "meetings" / started->id;
  EXPECT_TRUE(std::filesystem::exists(dir / "mic.wav"));
  // Nothing was pushed for the system channel, yet its file is kept as well: the two tracks are
  // kept or removed together.
  EXPECT_TRUE(std::filesystem::exists(dir / "system.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir / "meeting.wav"));
  EXPECT_EQ(json::parse(events("meeting-recording-completed").at(0).second)["outcome"], "interrupted");
  auto fut = reprocessed.get_future();
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fut.get(), started->id);
}

TEST_F(MeetingManagerTest, LostUtterancesKeepTheChannelFilesWithoutReprocessing) {
  cloud_streaming_settings();
  auto probe = std::make_shared<StreamProbe>();
  auto d = deps();
  d.seams = streaming_seams(probe, /*keeps_count=*/true);  // the stream never confirms them
  signed_in_.sessions().set(cloud_auth::AuthSession{"token", "device"});
  d.cloud_auth = &signed_in_;
  // Declared before the manager records, and read only after stop() has returned.
  bool reprocess_called = false;
  d.seams.reprocess = [&](MeetingManager&, const std::string&) { reprocess_called = true; };
  auto& m = make(std::move(d));
  auto started = m.start({});
  ASSERT_TRUE(started);
  {
    // With a segment stored, the meeting does not count as one without any text, so the lost
    // utterance alone has to be what marks it as degraded.
    auto db = history::open_connection(db_path_);
    ASSERT_TRUE(db->execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) "
                            "VALUES (?1, 'them', 0, 100, 'hi')", started->id));
  }
  push(tone(), 16);
  push(std::vector<float>(480, 0.0f), 32);
  // The expected line is logged during the stop, so capturing can begin this late.
  logging::LogCapture logs;
  auto stopped = m.stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, "interrupted");
  EXPECT_EQ(stopped->summary_error, "stream_degraded");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "meetings" / started->id / "mic.wav"));
  EXPECT_TRUE(logs.contains("Meeting " + started->id +
                            ": 1 utterance(s) never reached the stream — keeping WAVs for reprocessing"));
  // The recording is 48 chunks, or 1,440 ms, and already has a segment; its files are kept, but no
  // reprocessing is started.
  EXPECT_FALSE(reprocess_called);
}

TEST_F(MeetingManagerTest, LiveUtterancesBecomeSegmentsAndEchoIsRemoved) {
  {
    // The replies are used up in order, so the first belongs to the system utterance and the
    // second to the microphone's. They differ in capitals and punctuation, so the echo has to be
    // recognised by its words and not by equal strings.
    std::lock_guard script(loader_.script->mutex);
    loader_.script->replies = {testing::Reply::text("Can you all hear me now?"),
                               testing::Reply::text("can you all hear me now")};
  }
  auto& m = make();
  auto started = m.start({});
  ASSERT_TRUE(started);
  // The system side goes first and is followed by its silence, so that its utterance is cut and
  // queued before the microphone's. Swapping the two would hand each channel the other's reply.
  push(tone(), 16, /*system=*/true);
  push(std::vector<float>(480, 0.0f), 32, true);
  push(tone(), 16);
  push(std::vector<float>(480, 0.0f), 32);
  auto stopped = m.stop();
  ASSERT_TRUE(stopped);
  auto db = history::open_connection(db_path_);
  auto stmt = db->prepare("SELECT speaker, text FROM meeting_segments WHERE meeting_id = ?1");
  // Bound to this meeting's id; the vector then holds "speaker:text" for each row that is left.
  ASSERT_TRUE(stmt->bind_all(started->id));
  std::vector<std::string> left;
  while (*stmt->step()) left.push_back(*stmt->get<std::string>(0) + ":" + *stmt->get<std::string>(1));
  // The microphone's repetition of the other side is gone.
  EXPECT_EQ(left, (std::vector<std::string>{"them:Can you all hear me now?"}));
  EXPECT_EQ(events("meeting-transcript-segment").size(), 2u);
}

TEST_F(MeetingManagerTest, AFailedStatusWriteStillStopsMixesAndAnnounces) {
  auto& m = make();
  auto started = m.start({});
  ASSERT_TRUE(started);
  {
    auto db = history::open_connection(db_path_);
    // The trigger refuses only the change to 'processing'. Other status values can still be
    // written, which lets the manager fall back to 'interrupted' below.
    ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE UPDATE OF status ON meetings WHEN NEW.status = 'processing' "
                         "BEGIN SELECT RAISE(ABORT, 'status write refused'); END;"));
  }
  push(std::vector<float>(480, 0.0f), 16);
  auto stopped = m.stop();
  ASSERT_FALSE(stopped);
  // stop() passes on the database's own message, although it has finished the rest of its work by
  // then.
  EXPECT_EQ(stopped.error(), "status write refused");
  EXPECT_FALSE(m.is_recording());
  const auto dir = folder_ / "meetings" / started->id;
  EXPECT_TRUE(std::filesystem::exists(dir / "meeting.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir / "mic.wav"));  // kept
  EXPECT_EQ(column(started->id, "status"), "interrupted");
  // 16 chunks of 30 ms, read as text because column() casts: the length is stored even though the
  // first status write failed.
  EXPECT_EQ(column(started->id, "duration_ms"), "480");
  EXPECT_EQ(json::parse(events("meeting-recording-completed").at(0).second)["outcome"], "interrupted");
}

// The disk fills up under a running meeting: the open channel file's descriptor is replaced by
// /dev/full, so every later write fails with "No space left on device".
bool fill_the_disk_under(const std::filesystem::path& file) {
  std::error_code ec;
  // The links below /proc/self/fd point to resolved paths, so the file's path is resolved too; a
  // symbolic link in the temporary directory's path would otherwise prevent a match.
  const auto target = std::filesystem::weakly_canonical(file, ec);
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    // A descriptor that closed in the meantime makes read_symlink fail, which gives an empty path
    // that does not match and is skipped.
    if (std::filesystem::read_symlink(e.path(), link_ec) != target) continue;
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) return false;
    // The entry's file name is the descriptor number. dup2 puts /dev/full behind that same number,
    // so the writer keeps using the number it holds and notices nothing until a write fails.
    const bool replaced = ::dup2(full, std::stoi(e.path().filename().string())) >= 0;
    ::close(full);
    return replaced;
  }
  // Reached when no descriptor of this process has the file open, for example after the writer has
  // closed it.
  return false;
}

TEST_F(MeetingManagerTest, AFullDiskEndsTheMeetingWithTheWriteErrorAndKeepsWhatWasWritten) {
  auto& m = make();
  auto started = m.start({});
  ASSERT_TRUE(started);
  const auto dir = folder_ / "meetings" / started->id;
  // 2,400 ms in all: too short for the kept audio to be reprocessed, so only the failed write
  // keeps the channel files.
  push(std::vector<float>(480, 0.0f), 64);
  // The push above returns only once its chunks have passed the pipeline, so the 64 chunks are
  // with the writer before the descriptor is replaced.
  ASSERT_TRUE(fill_the_disk_under(dir / "mic.wav"));
  push(std::vector<float>(480, 0.0f), 16);
  auto stopped = m.stop();
  // A write error during the meeting does not make stop() fail: it is reported in the returned
  // meeting, as its status and its error text.
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->status, "interrupted");
  EXPECT_EQ(stopped->summary_error, "audio_write_failed");
  EXPECT_EQ(json::parse(events("meeting-recording-completed").at(0).second)["outcome"], "interrupted");
  // What reached the file before the disk filled stays, beside the mix made from it.
  ASSERT_TRUE(std::filesystem::exists(dir / "mic.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir / "system.wav"));
  // The file must still be readable although its writing was cut off, since it is all that is left
  // of this channel.
  auto kept = read_meeting_wav(dir / "mic.wav");
  ASSERT_TRUE(kept);
  // All but what still sat in the writer's buffer (at most kMeetingWavWriteBufferBytes / 2 samples) when the disk filled.
  EXPECT_GE(kept->size(), 64u * 480 - kMeetingWavWriteBufferBytes / 2);
  EXPECT_TRUE(std::filesystem::exists(dir / "meeting.wav"));
}

TEST_F(MeetingManagerTest, CancelDiscardsTheRecordingAndItsQueuedUtterances) {
  auto& m = make();
  EXPECT_TRUE(m.cancel());  // nothing records: nothing happens
  EXPECT_TRUE(events("meeting-state").empty());
  {
    std::lock_guard lock(loader_.script->mutex);
    loader_.script->hold = true;  // the first utterance waits inside the engine
  }
  auto started = m.start({});
  ASSERT_TRUE(started);
  // push() waits for level events and not for transcription, so it returns although the engine
  // holds the first utterance. The other two then wait in the queue.
  for (int i = 0; i < 3; ++i) {
    push(tone(), 16);
    push(std::vector<float>(480, 0.0f), 32);
  }
  // Makes sure that the first utterance is inside the engine before the cancel; otherwise all
  // three might still be queued and dropped.
  loader_.script->wait_running();
  // cancel() waits for its threads, and one of them is stuck in the held engine, so the engine has
  // to be opened from elsewhere. A recording flag that has gone false tells that cancel is under
  // way. After ten seconds the engine is opened regardless, so that a failure does not hang the
  // test.
  std::thread release([&] {
    // Once cancel has set its flag and waits for the threads, the held run may end.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (m.is_recording() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    loader_.script->open();
  });
  ASSERT_TRUE(m.cancel());
  release.join();
  EXPECT_FALSE(m.is_recording());
  EXPECT_EQ(rows("meetings"), 0);
  EXPECT_EQ(rows("meeting_segments"), 0);
  EXPECT_TRUE(meeting_folders().empty());
  // Only the run that was under way reached the engine; the two queued utterances were dropped.
  {
    std::lock_guard lock(loader_.script->mutex);
    // Each run of the engine leaves one entry here.
    EXPECT_EQ(loader_.script->sample_counts.size(), 1u);
  }
  auto state = events("meeting-state");
  ASSERT_FALSE(state.empty());
  // The row is gone by now, so this event is what tells the windows how the meeting ended.
  EXPECT_EQ(json::parse(state.back().second), (json{{"id", started->id}, {"status", "cancelled"}}));
  EXPECT_EQ(json::parse(events("meeting-overlay").back().second),
            (json{{"active", false}, {"paused", false}, {"recorded_ms", 0}}));
}

// Closing the main window while a meeting records keeps the window and stops the meeting (on a
// thread of its own); with nothing recording the window is only hidden.
TEST_F(MeetingManagerTest, ClosingTheMainWindowStopsARecordingMeetingAndKeepsTheWindow) {
  // Owned by a shared pointer and not made through make(), because the app has to find the manager
  // when the window event arrives, and the thread that stops the meeting keeps it alive.
  auto manager = std::make_shared<MeetingManager>(deps());
  app_->manage(manager);
  auto window = *app_->get_window(main_window::kMainWindowLabel);
  ASSERT_TRUE(window.show());
  ASSERT_TRUE(manager->start({}));

  shell::WindowEvent close;
  close.kind = shell::WindowEvent::Kind::CloseRequested;
  app::on_window_event(window, close);
  EXPECT_TRUE(close.close_prevented());
  app_->headless()->flush();
  // value_or(false) counts a failed query as hidden, and the last check counts it as visible, so
  // an error can pass neither of them.
  EXPECT_TRUE(window.is_visible().value_or(false));
  EXPECT_TRUE(testing::eventually([&] { return !manager->is_recording(); }));
  // The stop runs on a thread of its own that holds the manager until it has finished.
  EXPECT_TRUE(testing::eventually([&] { return manager.use_count() == 2; }));  // ours and the app's

  shell::WindowEvent again;
  again.kind = shell::WindowEvent::Kind::CloseRequested;
  app::on_window_event(window, again);
  // The second close is prevented too; what differs is that, with no meeting recording, the window
  // is hidden.
  EXPECT_TRUE(again.close_prevented());
  app_->headless()->flush();
  EXPECT_FALSE(window.is_visible().value_or(true));
}

TEST_F(MeetingManagerTest, CloseTriggeredStopReportsItsError) {
  auto& m = make();
  // The result is the error, so an empty optional means that the stop succeeded.
  EXPECT_EQ(m.stop_meeting_on_close(), std::optional<std::string>("No active meeting"));
  ASSERT_TRUE(m.start({}));
  EXPECT_EQ(m.stop_meeting_on_close(), std::nullopt);
  EXPECT_FALSE(m.is_recording());
}

// ---- the live stream itself: run_meeting_stream against a scripted real-time service over TLS,
// keys and usage from a fake cloud worker ----

class StreamedMeetingTest : public MeetingManagerTest {
 protected:
  void SetUp() override {
    // The base comes first: the steps below need its temporary directory and change the settings
    // it has prepared.
    MeetingManagerTest::SetUp();
    cloud_streaming_settings();
    worker_.route("POST", "/soniox-token", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(keys_mutex_);
      // The request is counted before it waits, so wait_key_requests() can see one that is still
      // being held. The wait gives up the lock, which leaves hold_keys() free to take it.
      ++key_requests_;
      keys_changed_.notify_all();
      keys_changed_.wait_for(lock, 60s, [&] { return !hold_keys_; });
      // Read after the wait, so a refusal set while the request was held applies to it as well.
      if (refuse_keys_) {
        res.status = 404;
        return;
      }
      res.set_content(R"({"api_key":"tmp-key"})", "application/json");
    });
    worker_.route("POST", "/usage-record", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    worker_.start();
    tls_ = testing::make_test_certificates(env_.tmp_dir() / "tls", {"localhost"});
    // The cloud configuration is shared by the whole process, so it is saved here and put back in
    // TearDown.
    saved_config_ = cloud_auth::cloud_config();
    // The token expires 3,600 s after the time on auth_clock_, the clock that auth_ itself is
    // given, so the real date plays no part in whether it is still valid.
    auth_.sessions().set(cloud_auth::AuthSession{
        cloud_auth::test::make_token(
            {{"sub", "user-1"},
             {"exp", std::chrono::duration_cast<std::chrono::seconds>(auth_clock_.now().time_since_epoch()).count() + 3600}}),
        "dev-1"});
  }
  void TearDown() override {
    // Done before the base tears down the manager: a stream task still waiting for its key could
    // otherwise hold things up until the worker's own limit of 60 s.
    hold_keys(false);
    MeetingManagerTest::TearDown();
    cloud_auth::set_cloud_config(saved_config_);
  }

  // While held, a key request waits inside the worker.
  void hold_keys(bool hold) {
    std::lock_guard lock(keys_mutex_);
    hold_keys_ = hold;
    // Notified for either value; a request that is still to be held finds its condition unmet and
    // goes on waiting.
    keys_changed_.notify_all();
  }
  // While set, every key request is refused (404).
  void refuse_keys(bool refuse) {
    std::lock_guard lock(keys_mutex_);
    refuse_keys_ = refuse;
  }
  bool wait_key_requests(int n) {
    std::unique_lock lock(keys_mutex_);
    // Compares with the total since the fixture was built, not with requests made after this call.
    return keys_changed_.wait_for(lock, 30s, [&] { return key_requests_ >= n; });
  }

  // The service in `mode`; the cloud configuration points at it and at the fake worker.
  testing::FakeRealtimeService& serve(testing::FakeRealtimeService::Mode mode) {
    service_.emplace(tls_, "word", mode);
    // Starts from the saved configuration, so a second call does not build on the addresses of the
    // first.
    auto config = saved_config_;
    config.speech_worker_base = worker_.url();
    config.realtime_stream_url = "wss://127.0.0.1:" + std::to_string(service_->port()) + "/transcribe-websocket";
    // The service shows a certificate made for the test, which the client can check only against
    // this file.
    config.realtime_stream_ca_file = tls_.ca_file.string();
    cloud_auth::set_cloud_config(config);
    return *service_;
  }

  // The real stream task behind a tee that keeps every utterance the recorder queued.
  MeetingManagerDeps streamed_deps() {
    auto d = deps();
    d.cloud_auth = &auth_;
    d.seams.live_stream = [this](LiveStreamContext ctx) {
      // The tee needs a second queue: it reads from the recorder's and feeds this one to the real
      // stream task.
      auto [tx, rx] = core::make_channel<LiveStreamMessage>();
      // The thread owns the sending end of the second queue. When the recorder closes the first
      // queue, the loop ends and the sender is destroyed with the closure, so the stream task sees
      // the end as well.
      std::thread tee([this, in = std::move(ctx.input), tx = std::move(tx), label = ctx.label]() mutable {
        while (auto message = in.recv()) {
          {
            std::lock_guard lock(tee_mutex_);
            // Copied before the message is moved on, so that the test can later compare the
            // samples with what was sent.
            queued_[label].push_back(*message);
          }
          tx.send(std::move(*message));
        }
      });
      ctx.input = std::move(rx);
      meeting_stream::run_meeting_stream(
          std::move(ctx), {.emitter = nullptr,
                     .auth = &auth_,
                     .blocking = &runtime_.blocking_executor(),
                     .settings = [] { return settings::AppSettings{}; }});
      // The tee ends only when the recorder closes its queue, even if the stream task has returned
      // before that. The count is raised after the join, so once wait_tasks_ended() succeeds, the
      // kept utterances are complete.
      tee.join();
      {
        std::lock_guard lock(tee_mutex_);
        ++tasks_ended_;
      }
      tee_changed_.notify_all();
    };
    return d;
  }
  bool wait_tasks_ended(int n, std::chrono::seconds limit) {
    std::unique_lock lock(tee_mutex_);
    return tee_changed_.wait_for(lock, limit, [&] { return tasks_ended_ >= n; });
  }
  int tasks_ended() {
    std::lock_guard lock(tee_mutex_);
    return tasks_ended_;
  }
  std::vector<LiveStreamMessage> queued(const std::string& label) {
    std::lock_guard lock(tee_mutex_);
    // A label that queued nothing gives an empty list, which the index operator creates on the
    // way; the result is a copy and needs no lock afterwards.
    return queued_[label];
  }

  testing::FakeHttpServer worker_;
  testing::TestCertificates tls_;
  std::optional<testing::FakeRealtimeService> service_;
  testing::FakeClock auth_clock_;
  // The sleeper, the reachability and the cloud routine below use members declared above them, so
  // the order of these declarations must stay as it is.
  testing::FakeSleeper auth_sleeper_{auth_clock_};
  network::Reachability reach_{auth_clock_};
  cloud_auth::CloudAuth auth_{{.client = nullptr, .reachability = &reach_, .clock = &auth_clock_, .sleeper = &auth_sleeper_}};
  runtime::Runtime runtime_{{.workers = 1}};  // the usage reports; gone before the routine

 private:
  cloud_auth::CloudConfig saved_config_;
  // Guards the three key fields below, which the worker's handler and the test use from different
  // threads.
  std::mutex keys_mutex_;
  std::condition_variable keys_changed_;
  bool hold_keys_ = false;
  bool refuse_keys_ = false;
  int key_requests_ = 0;
  // Guards queued_ and tasks_ended_, which the tasks of both channels write.
  std::mutex tee_mutex_;
  std::condition_variable tee_changed_;
  std::map<std::string, std::vector<LiveStreamMessage>> queued_;
  int tasks_ended_ = 0;
};

TEST_F(StreamedMeetingTest, ThePcmSentIsTheQueuedUtterancesAndItsTokensBecomeSegments) {
  auto& service = serve(testing::FakeRealtimeService::Mode::TokenPerFrame);
  auto& m = make(streamed_deps());
  auto started = m.start({});
  ASSERT_TRUE(started);
  // Two utterances of 960 ms, each followed by 960 ms of silence that closes it.
  for (int i = 0; i < 2; ++i) {
    push(tone(), 32);
    push(std::vector<float>(480, 0.0f), 32);
  }
  auto stopped = m.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  // Two tasks, as the "them" channel has one although it gets no sound. Waiting for both makes
  // sure that nothing more is being sent when the bytes are compared.
  ASSERT_TRUE(wait_tasks_ended(2, 30s));

  const auto you = queued("you");
  ASSERT_EQ(you.size(), 2u);
  EXPECT_TRUE(queued("them").empty());
  // Clamped, times 32767, cut toward zero, little-endian: byte for byte what went out.
  std::string expected;
  for (const auto& u : you) {
    for (float x : u.samples) {
      // A sample of 0.5 gives 16383.5, cut to 16383 or 0x3fff and sent as ff 3f. For -0.5 it is
      // -16383, whose bits are 0xc001, sent as 01 c0. Rounding instead of cutting would change the
      // bytes.
      const auto v = static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
      expected.push_back(static_cast<char>(static_cast<std::uint16_t>(v) & 0xff));
      expected.push_back(static_cast<char>(static_cast<std::uint16_t>(v) >> 8));
    }
  }
  EXPECT_EQ(service.audio().size(), expected.size());
  // Compared as a bool so that a mismatch does not print two long binary strings; the size check
  // before it gives the readable hint.
  EXPECT_TRUE(service.audio() == expected);
  for (const auto& session : service.sessions())
    for (const auto& frame : session)
      if (!frame.text) EXPECT_LE(frame.data.size(), 8192u);

  // The service's tokens are the meeting's segments, on the meeting's timeline; nothing was lost.
  EXPECT_NE(stopped->status, "interrupted");
  auto db = history::open_connection(db_path_);
  auto stmt = db->prepare("SELECT speaker, start_ms, text FROM meeting_segments WHERE meeting_id = ?1 ORDER BY start_ms");
  ASSERT_TRUE(stmt->bind_all(started->id));
  int segments = 0;
  while (*stmt->step()) {
    ++segments;
    EXPECT_EQ(*stmt->get<std::string>(0), "you");
    // Times are counted from the start of the meeting and not of the stream session, so no segment
    // may begin before the first utterance did.
    EXPECT_GE(*stmt->get<std::int64_t>(1), static_cast<std::int64_t>(you.front().start_ms));
    EXPECT_NE(stmt->get<std::string>(2)->find("word"), std::string::npos);
  }
  // How many tokens are joined into one segment is left open, so only a lower limit is checked.
  EXPECT_GE(segments, 1);
  // The table holds no rows besides this meeting's.
  EXPECT_EQ(rows("meeting_segments"), segments);
}

TEST_F(StreamedMeetingTest, CancelAbortsTheStreamTasksAtTheirNextWait) {
  auto& service = serve(testing::FakeRealtimeService::Mode::Silent);
  auto& m = make(streamed_deps());
  ASSERT_TRUE(m.start({}));
  push(tone(), 16);
  push(std::vector<float>(480, 0.0f), 32);
  // The "you" task is in its session, waiting for the service; "them" waits for its first utterance.
  ASSERT_TRUE(service.wait_audio_frames(1, 30s));
  ASSERT_TRUE(m.cancel());
  // Both end although the service never answers; had the abort not come first, the queue's end
  // would have started a drain (the end of audio sent, then up to 30 s of waiting).
  ASSERT_TRUE(wait_tasks_ended(2, 20s));
  EXPECT_FALSE(service.heard_end_of_audio());
  // One session only: the "them" task never had an utterance to open one for.
  EXPECT_TRUE(service.wait_closed(1, 20s));
  EXPECT_EQ(rows("meetings"), 0);
  EXPECT_EQ(rows("meeting_segments"), 0);
}

TEST_F(StreamedMeetingTest, StopAbortsATaskStillRunningAfterItsWaitAndKeepsTheRecording) {
  auto& service = serve(testing::FakeRealtimeService::Mode::TokenPerFrame);
  auto d = streamed_deps();
  // Shortens the time a stop gives the stream tasks. The wording of the log line checked below
  // does not change with it.
  d.stream_task_wait = 300ms;
  auto& m = make(std::move(d));
  auto started = m.start({});
  ASSERT_TRUE(started);
  // Must be set before the audio is pushed, as the utterance is what makes the task ask for a key.
  hold_keys(true);  // the "you" task's first key request hangs in the worker
  push(tone(), 16);
  push(std::vector<float>(480, 0.0f), 32);
  // Without this wait the stop could come before the request is under way, and the late key would
  // not be tested.
  ASSERT_TRUE(wait_key_requests(1));
  logging::LogCapture logs;
  auto stopped = m.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(logs.contains("Meeting " + started->id + ": stream task didn't finish in 20 s; continuing"));
  // Its utterance stays counted: the meeting is degraded and its channel files are kept.
  EXPECT_EQ(stopped->status, "interrupted");
  EXPECT_EQ(stopped->summary_error, "stream_degraded");
  EXPECT_TRUE(logs.contains("Meeting " + started->id +
                            ": 1 utterance(s) never reached the stream — keeping WAVs for reprocessing"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "meetings" / started->id / "mic.wav"));

  // The key comes late: the aborted task opens no session, asks for no other key and ends.
  hold_keys(false);
  ASSERT_TRUE(wait_tasks_ended(2, 30s));
  EXPECT_TRUE(service.sessions().empty());
  // The list covers every route of the worker, so this also shows that no usage was reported for
  // the aborted task.
  EXPECT_EQ(worker_.requests().size(), 1u);
  EXPECT_EQ(rows("meeting_segments"), 0);
}

TEST_F(StreamedMeetingTest, AStopWaitsForEveryRefusedStreamWithinOneDeadlineAndReprocessesTheKeptTracks) {
  serve(testing::FakeRealtimeService::Mode::TokenPerFrame);
  // Set before the start, so not a single key is given out and both tasks keep their utterances.
  refuse_keys(true);
  std::promise<std::string> reprocessed;
  auto d = streamed_deps();
  // Long enough to tell one shared deadline (about 3 s) from two waits in a row (6 s) in the check
  // below.
  d.stream_task_wait = 3s;
  d.seams.reprocess = [&](MeetingManager&, const std::string& id) { reprocessed.set_value(id); };
  auto& m = make(std::move(d));
  auto started = m.start({});
  ASSERT_TRUE(started);
  // Begins before the pushes, since the refusals are logged while the meeting is still recording.
  logging::LogCapture logs;
  // An utterance on each channel, then quiet: 5,760 ms in all, so the kept tracks are reprocessed.
  push(tone(), 16);
  // 16 and 176 chunks make 192, or 5,760 ms for this channel; the system channel gets the same
  // below.
  push(std::vector<float>(480, 0.0f), 176);
  push(tone(), 16, /*system=*/true);
  push(std::vector<float>(480, 0.0f), 176, /*system=*/true);
  // Both tasks hold their utterance and keep asking for a key that never comes.
  for (const char* label : {"you", "them"}) {
    const std::string refused = "Meeting " + started->id + " [" + label + "]: token mint failed: soniox-token returned 404";
    // Waiting for both refusals makes sure that each task has its utterance in hand when the stop
    // begins; the retries may take a while, hence the 30 s.
    ASSERT_TRUE(testing::eventually([&] { return logs.contains(refused); }, 30s)) << label;
  }

  // Measured on the real clock, because the stop's wait passes in real time while clock_ stands
  // still.
  const auto before = std::chrono::steady_clock::now();
  auto stopped = m.stop();
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(stopped) << stopped.error();
  // One deadline for both tasks: the stop waits for it, and not for one per task back to back.
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 6s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  std::size_t late = 0;
  for (const auto& message : logs.messages(logging::Level::Warn))
    late += message == "Meeting " + started->id + ": stream task didn't finish in 20 s; continuing";
  // Each of the two tasks gets its own warning, even though they share the deadline.
  EXPECT_EQ(late, 2u);

  // Nothing reached the stream: the meeting keeps its tracks and they are transcribed again.
  EXPECT_EQ(stopped->status, "interrupted");
  EXPECT_EQ(stopped->summary_error, "stream_degraded");
  const auto dir = folder_ / "meetings" / started->id;
  EXPECT_TRUE(std::filesystem::exists(dir / "mic.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir / "system.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir / "meeting.wav"));
  EXPECT_TRUE(logs.contains("Meeting " + started->id +
                            ": 2 utterance(s) never reached the stream — keeping WAVs for reprocessing"));
  auto fut = reprocessed.get_future();
  // The reprocessing may begin after stop() has returned, so the test waits for it; the callback
  // also refers to the promise above, which must still exist when it runs.
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fut.get(), started->id);

  // The aborted tasks end at their next wait, having stored nothing.
  ASSERT_TRUE(wait_tasks_ended(2, 30s));
  EXPECT_EQ(rows("meeting_segments"), 0);
}

}  // namespace
}  // namespace orvalo::managers::meeting
