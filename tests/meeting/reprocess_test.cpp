// Transcribing a stopped meeting again from its folder: the refusals, the channel path (rewrite,
// segmentation, mix, duration), the path from meeting.wav, an imported recording, the failures that
// leave the meeting "interrupted", the speaker-separation attempt and its limits (steps behind
// fakes), the by-utterance fallback with a meeting deleted midway, the stored upload lines, and
// the "meeting-reprocess" thread body. Utterances are cut by the energy gate and transcribed by a
// scripted engine behind the real transcription manager.
#include "managers/meeting/reprocess.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <future>
#include <thread>

#include "app/context.h"
#include "app/setup.h"
#include "logging/log.h"
#include "main_window/main_window.h"
#include "managers/history/database.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/records.h"
#include "managers/meeting/wav_writer.h"
#include "managers/transcription_fakes.h"
#include "platform/audio_fake.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/app.h"
#include "status/runtime_state.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// `loud` frames of a 1 kHz tone (speech to the energy gate), then `quiet` frames of silence,
// then `tail` more samples of the tone (less than a frame).
std::vector<float> speech(std::size_t loud, std::size_t quiet, std::size_t tail = 0) {
  // A frame is 480 samples, or 30 ms at 16 kHz. speech(20, 13, 160) is therefore 33 * 480 + 160 =
  // 16,000 samples, exactly one second.
  std::vector<float> v;
  auto tone = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      v.push_back(0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 16000.0)));
  };
  tone(loud * kFrameSamples);
  v.insert(v.end(), quiet * kFrameSamples, 0.0f);
  tone(tail);
  return v;
}
// Takes the first part by value, so the caller's vector is not changed and calls can be nested.
std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The samples go through the same conversion and writer as the application's files. finalize()
// must succeed before a test reads the file, and a failed ASSERT ends only this helper.
void write_wav(const fs::path& path, const std::vector<float>& samples) {
  auto w = MeetingWavWriter::create(path);
  ASSERT_TRUE(w) << w.error().message();
  for (float s : samples) ASSERT_TRUE(w->write_sample(to_file_sample(s)));
  ASSERT_TRUE(w->finalize());
}

// Reads raw bytes, so a comparison covers the header as well as the samples. A file that cannot be
// opened gives an empty string.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stored columns the tests compare; the row id is left out because it only fixes the order.
struct Segment {
  std::string speaker;
  std::int64_t start_ms, end_ms;
  std::string text;
  bool operator==(const Segment&) const = default;
};
// GoogleTest finds this by argument lookup and prints readable segments when a comparison fails.
void PrintTo(const Segment& s, std::ostream* os) {
  *os << "{" << s.speaker << ", " << s.start_ms << ", " << s.end_ms << ", " << s.text << "}";
}

// A real headless application, history database and transcription manager, with fakes for the
// catalogue, engine loader, audio system, FLAC encoder and upload. Tests set the fakes' fields,
// build a manager with make(), run it and then read back rows, files, events and logs. Fields that
// the fakes or settings callbacks touch are guarded by mutex_; the engine script has its own
// mutex.
class ReprocessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stores are process-wide, so they are reset before and after each test to keep settings
    // from leaking between them.
    settings::reset_stores_for_tests();
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    shell::Context context;
    shell::WindowConfig main;
    main.label = main_window::kMainWindowLabel;
    context.windows = {main};
    auto built = shell::AppBuilder().options(options).build(context);
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);

    folder_ = env_.tmp_dir() / "account";
    fs::create_directories(folder_ / "meetings");
    ASSERT_TRUE(history::open_history_database(folder_));
    db_path_ = history::database_path(folder_);

    catalog_ = testing::tiny_catalog(env_.tmp_dir() / "models");
    settings_.selected_model = "tiny";
    settings_.transcription_mode = settings::TranscriptionMode::Local;
    // Settings are handed over as a callback and not as a copy, so a change made by a test is seen
    // at the next read.
    transcription_ = testing::scripted_transcription_manager(catalog_, loader_, [this] { return current(); });
  }
  // The manager was given a raw pointer to the app and shares the transcription manager, so it is
  // released first and the app last.
  void TearDown() override {
    manager_.reset();
    transcription_.reset();
    app_.reset();
    ::orvalo::status::remove_runtime_state();
    settings::reset_stores_for_tests();
  }

  // Returns a fresh set of dependencies that a test may alter before passing it to make(). The
  // callbacks capture this fixture, so the manager must not outlive it.
  MeetingManagerDeps deps() {
    MeetingManagerDeps d;
    d.app = app_.get();
    d.db_path = db_path_;
    d.meetings_dir = folder_ / "meetings";
    d.bin_dir = folder_ / "meetings-bin";
    d.transcription = transcription_;
    d.audio = std::make_shared<platform::FakeAudioSystem>();
    d.settings = [this] { return current(); };
    // With no voice-detection model available, utterances are cut by the energy gate, which makes
    // the expected boundaries exact multiples of a frame.
    d.vad_model = [] { return std::expected<fs::path, std::string>(std::unexpected(std::string("none"))); };
    d.offline_reason = [] { return std::optional<std::string>(); };
    // Writes the output file before it reports an outcome, so the tests can check that the caller
    // removes upload.flac afterwards. It holds mutex_ throughout and so must not call current(),
    // which takes the same non-recursive lock.
    d.speaker_separation.encode_flac = [this](const fs::path& wav, const fs::path& flac)
        -> std::expected<std::uint64_t, std::string> {
      std::lock_guard lock(mutex_);
      ++encodes_;
      encoded_from_ = wav;
      std::ofstream(flac) << "fLaC";
      if (encode_error_) return std::unexpected(*encode_error_);
      return flac_size_;
    };
    // Records the arguments and whether the FLAC still exists during the call, since the file
    // should be gone once the attempt ends.
    d.speaker_separation.upload = [this](MeetingManager&, const fs::path& db, std::string_view id, const fs::path& flac,
                                         std::uint64_t size,
                                         std::int64_t duration) -> std::expected<std::vector<UploadedSegment>, std::string> {
      std::lock_guard lock(mutex_);
      uploads_.push_back({std::string(id), size, duration});
      uploaded_flac_present_ = fs::exists(flac);
      if (upload_error_) {
        // A half-stored result that the fallback must not keep.
        auto conn = history::open_connection(db);
        (void)conn->execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES "
                            "(?1, 'them', 0, 1, 'partial')",
                            id);
        return std::unexpected(*upload_error_);
      }
      return upload_lines_;
    };
    return d;
  }
  // Replaces any earlier manager. The reference stays valid until the next make() or TearDown.
  MeetingManager& make(MeetingManagerDeps d) {
    manager_ = std::make_shared<MeetingManager>(std::move(d));
    return *manager_;
  }
  MeetingManager& make() { return make(deps()); }

  settings::AppSettings current() {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  // Turns on one of the conditions for speaker separation; SetUp starts in local mode, where no
  // upload is attempted.
  void cloud_mode() {
    std::lock_guard lock(mutex_);
    settings_.transcription_mode = settings::TranscriptionMode::Cloud;
  }
  // Queues answers that the engine gives in order. An unused one stays queued for a later call,
  // which matters in tests that loop over cases.
  void replies(std::vector<std::string> texts) {
    std::lock_guard lock(loader_.script->mutex);
    for (auto& t : texts) loader_.script->replies.push_back(testing::Reply::text(std::move(t)));
  }
  // One entry per engine call, holding the number of samples passed in. The list grows for the
  // whole test, so loops compare only what was added after a saved count.
  std::vector<std::size_t> engine_calls() {
    std::lock_guard lock(loader_.script->mutex);
    return loader_.script->sample_counts;
  }

  // A meeting row and its folder.
  fs::path add_meeting(const std::string& id, std::string_view source = "manual", std::string_view status = "interrupted",
                       std::int64_t duration_ms = 0, std::string_view captured_mode = "cloud") {
    // The row starts with summary_error 'stream_degraded', so a test can tell an untouched value
    // from the 'upload_failed' that a failed run writes. The folder is named after the id.
    auto db = history::open_connection(db_path_);
    EXPECT_TRUE(db->execute("INSERT INTO meetings (id, title, source, started_at, duration_ms, status, "
                            "summary_error, captured_mode) VALUES (?1, 'T', ?2, 1, ?3, ?4, 'stream_degraded', ?5)",
                            id, source, duration_ms, status, captured_mode));
    const fs::path dir = folder_ / "meetings" / id;
    fs::create_directories(dir);
    return dir;
  }
  void add_segment(const std::string& id, std::string_view text) {
    auto db = history::open_connection(db_path_);
    EXPECT_TRUE(db->execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES "
                            "(?1, 'you', 0, 10, ?2)",
                            id, text));
  }
  // The column name is joined into the SQL because identifiers cannot be bound as parameters. The
  // cast lets numbers be compared as text, such as "2000"; SQL NULL and a failed query both give
  // nullopt.
  std::optional<std::string> column(std::string_view id, std::string_view name) {
    auto db = history::open_connection(db_path_);
    auto v = db->query_value<std::optional<std::string>>(
        "SELECT CAST(" + std::string(name) + " AS TEXT) FROM meetings WHERE id = ?1", id);
    return v ? *v : std::nullopt;
  }
  std::vector<Segment> segments(std::string_view id) {
    auto db = history::open_connection(db_path_);
    // Ordering by id gives the order of insertion, not of time, so the tests also see which
    // channel was stored first.
    auto stmt = db->prepare("SELECT speaker, start_ms, end_ms, text FROM meeting_segments WHERE meeting_id = ?1 "
                            "ORDER BY id");
    EXPECT_TRUE(stmt->bind(1, id));
    std::vector<Segment> out;
    while (*stmt->step())
      out.push_back({*stmt->get<std::string>(0), *stmt->get<std::int64_t>(1), *stmt->get<std::int64_t>(2),
                     *stmt->get<std::string>(3)});
    return out;
  }
  // Flushes the headless backend before reading. The events are not consumed: each call returns
  // everything recorded since the test began.
  std::vector<std::string> events(std::string_view name) {
    app_->headless()->flush();
    std::vector<std::string> out;
    for (const auto& e : app_->headless()->events())
      if (e.event == name) out.push_back(e.payload_json);
    return out;
  }
  // Filters by meeting, because cases within one test share the same event list.
  std::vector<std::string> states(std::string_view id) {
    std::vector<std::string> out;
    for (const auto& p : events("meeting-state")) {
      auto j = json::parse(p);
      if (j["id"] == id) out.push_back(j["status"].get<std::string>());
    }
    return out;
  }
  std::size_t upload_count() {
    std::lock_guard lock(mutex_);
    return uploads_.size();
  }
  int encode_count() {
    std::lock_guard lock(mutex_);
    return encodes_;
  }

  testing::TempEnv env_;
  logging::LogCapture logs_;
  std::unique_ptr<shell::App> app_;
  fs::path folder_, db_path_;
  std::shared_ptr<testing::FakeCatalog> catalog_;
  testing::FakeLoader loader_;
  std::shared_ptr<transcription::TranscriptionManager> transcription_;
  std::mutex mutex_;
  settings::AppSettings settings_;
  std::shared_ptr<MeetingManager> manager_;

  // The speaker-separation fakes.
  struct Upload {
    std::string id;
    std::uint64_t size;
    std::int64_t duration;
  };
  // Set or read under mutex_ while a manager may be running; the defaults describe an encode and
  // an upload that both succeed.
  int encodes_ = 0;
  fs::path encoded_from_;
  std::uint64_t flac_size_ = 1000;
  std::optional<std::string> encode_error_, upload_error_;
  std::vector<UploadedSegment> upload_lines_;
  std::vector<Upload> uploads_;
  bool uploaded_flac_present_ = false;
};

// ---- refusals ----

TEST_F(ReprocessTest, RefusalsChangeNothing) {
  // Each refused request must leave the status, summary_error, transcript and files as they were
  // and announce no state.
  auto& m = make();
  struct Case {
    std::string id, source, status;
    std::vector<std::string> files;
    std::string error;
  };
  // The busy cases have audio on disk, so only their status can be the cause. The last two have
  // files that do not count: notes.txt is not a recording name, and an imported meeting is read
  // from meeting.wav, not mic.wav.
  const std::vector<Case> cases = {
      {"mtg-1", "manual", "recording", {"mic.wav"}, "Meeting is still being processed"},
      {"mtg-2", "manual", "processing", {"mic.wav", "system.wav"}, "Meeting is still being processed"},
      {"mtg-3", "upload", "processing", {"meeting.wav"}, "Meeting is still being processed"},
      {"mtg-4", "manual", "interrupted", {"notes.txt"}, "No audio to reprocess"},
      {"mtg-5", "upload", "interrupted", {"mic.wav"}, "No audio to reprocess"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path dir = add_meeting(c.id, c.source, c.status);
    for (const auto& f : c.files) write_wav(dir / f, speech(20, 40));
    add_segment(c.id, "kept");
    auto done = m.reprocess(c.id);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(column(c.id, "status"), c.status);
    EXPECT_EQ(column(c.id, "summary_error"), "stream_degraded");
    EXPECT_EQ(segments(c.id).size(), 1u);
    for (const auto& f : c.files) EXPECT_TRUE(fs::exists(dir / f)) << f;
    EXPECT_TRUE(states(c.id).empty());
  }
  auto missing = m.reprocess("mtg-404");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Meeting not found: mtg-404");
  // Holds across all cases: no refusal reached the engine or told the page to refresh.
  EXPECT_TRUE(engine_calls().empty());
  EXPECT_TRUE(events("meetings-updated").empty());
}

// ---- recorded meetings ----

TEST_F(ReprocessTest, ChannelFilesAreTranscribedMixedAndRemoved) {
  // Starts with a transcript from before, which the run must replace and not extend.
  auto& m = make();
  const fs::path dir = add_meeting("mtg-10");
  add_segment("mtg-10", "an earlier transcript");
  // mic: one utterance still pending at the end (16,000 samples); system: one cut by silence.
  write_wav(dir / "mic.wav", speech(20, 13, 160));
  write_wav(dir / "system.wav", speech(20, 46, 320));
  ASSERT_EQ(fs::file_size(dir / "mic.wav"), 44u + 2 * 16000);
  ASSERT_EQ(fs::file_size(dir / "system.wav"), 44u + 2 * 32000);
  // The microphone channel is transcribed first, so it takes the first reply.
  replies({"Mic words", "System words"});

  auto done = m.reprocess("mtg-10");
  ASSERT_TRUE(done) << done.error();

  // The longer channel decides the length: 32,000 samples at 16 per ms are 2,000 ms.
  EXPECT_EQ(column("mtg-10", "duration_ms"), "2000");
  EXPECT_FALSE(fs::exists(dir / "mic.wav"));
  EXPECT_FALSE(fs::exists(dir / "system.wav"));
  ASSERT_TRUE(fs::exists(dir / "meeting.wav"));
  EXPECT_EQ(fs::file_size(dir / "meeting.wav"), 44u + 2 * 32000);
  EXPECT_EQ(column("mtg-10", "audio_path"), (dir / "meeting.wav").string());
  // The microphone utterance ends with its 33 whole frames, 33 * 30 = 990 ms; the last 160 samples
  // are not a frame. The system one ends after 20 loud and 30 quiet frames, 50 * 30 = 1,500 ms.
  EXPECT_EQ(segments("mtg-10"), (std::vector<Segment>{{"you", 0, 990, "Mic words"}, {"them", 0, 1500, "System words"}}));
  // The engine receives only the 20 loud frames, 20 * 480 = 9,600 samples, although the stored end
  // times include the silence after them.
  EXPECT_EQ(engine_calls(), (std::vector<std::size_t>{9600, 9600}));
  // Quiet: the work is announced as a whole, not segment by segment.
  EXPECT_TRUE(events("meeting-transcript-segment").empty());
  EXPECT_EQ(states("mtg-10"), (std::vector<std::string>{"processing", "ready"}));
  EXPECT_GE(events("meetings-updated").size(), 2u);
  EXPECT_EQ(column("mtg-10", "status"), "ready");
  // Only the mix remains, so the rewrite and the mixing leave no temporary files behind.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "meeting.wav");
}

TEST_F(ReprocessTest, TheLastPendingSpeechAndTheRemainderFollowTheFrameRules) {
  auto& m = make();
  struct Case {
    std::string id;
    std::vector<float> samples;
    std::vector<std::size_t> utterances;
  };
  // Both recordings open with an utterance that silence completes, so only the speech at the end
  // differs. Speech still pending when the audio runs out needs 5,760 samples, or 12 frames, to be
  // kept; 11 frames give 5,280.
  const std::vector<Case> cases = {
      // 12 loud frames at the very end: 5,760 pending samples make a last utterance.
      {"mtg-20", concat(speech(20, 40), speech(12, 0)), {9600, 5760}},
      // 11 loud frames and 479 loud samples: the remainder is never pushed, 5,280 are dropped.
      {"mtg-21", concat(speech(20, 40), speech(11, 0, 479)), {9600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path dir = add_meeting(c.id);
    write_wav(dir / "mic.wav", c.samples);
    // Engine calls add up across the cases, so the comparison below starts from this count.
    const std::size_t before = engine_calls().size();
    ASSERT_TRUE(m.reprocess(c.id));
    auto calls = engine_calls();
    EXPECT_EQ(std::vector<std::size_t>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              c.utterances);
  }
}

TEST_F(ReprocessTest, OnlyMeetingWavGivesMicrophoneSegmentsAndKeepsIt) {
  // With the channel files gone, the mix cannot show who spoke, so every line of a recorded
  // meeting gets the microphone's label "you".
  auto& m = make();
  const fs::path dir = add_meeting("mtg-30");
  write_wav(dir / "meeting.wav", concat(speech(20, 40), speech(15, 40)));
  replies({"First part", "Second part"});
  ASSERT_TRUE(m.reprocess("mtg-30"));
  EXPECT_TRUE(logs_.contains("Meeting mtg-30: reprocessing from meeting.wav (channel WAVs gone)"));
  auto got = segments("mtg-30");
  ASSERT_EQ(got.size(), 2u);
  for (const auto& s : got) EXPECT_EQ(s.speaker, "you");
  ASSERT_TRUE(fs::exists(dir / "meeting.wav"));
  EXPECT_EQ(column("mtg-30", "audio_path"), (dir / "meeting.wav").string());
  // 35 loud and 80 quiet frames of 30 ms make 3,450 ms. The row started at 0, so the length was
  // taken from the file.
  EXPECT_EQ(column("mtg-30", "duration_ms"), std::to_string((35 + 80) * 30));
  EXPECT_EQ(column("mtg-30", "status"), "ready");
}

TEST_F(ReprocessTest, AFailedRewriteLeavesTheChannelFileAndTheMeetingInterruptedUntilTheNextReprocess) {
  // The channel file is the only copy of the audio, so a failed rewrite must leave it byte for
  // byte as it was and the meeting open to another attempt.
  auto& m = make();
  const fs::path dir = add_meeting("mtg-40");
  write_wav(dir / "mic.wav", speech(20, 40));
  const std::string original = file_text(dir / "mic.wav");
  // The rewrite's file cannot be created: a folder is in its place.
  fs::create_directories(dir / "mic.wav.tmp");

  auto failed = m.reprocess("mtg-40");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("mic.wav"), std::string::npos) << failed.error();
  EXPECT_EQ(file_text(dir / "mic.wav"), original);
  EXPECT_EQ(column("mtg-40", "status"), "interrupted");
  // Replaces the 'stream_degraded' that the row started with, so the stored reason is that of the
  // latest failure.
  EXPECT_EQ(column("mtg-40", "summary_error"), "upload_failed");
  EXPECT_EQ(states("mtg-40"), (std::vector<std::string>{"processing", "interrupted"}));
  EXPECT_EQ(events("meetings-updated").size(), 2u);

  // With the obstacle gone the same request succeeds, which shows that the failure left the
  // meeting claimable and not stuck in "processing".
  fs::remove(dir / "mic.wav.tmp");
  replies({"Now it works"});
  auto again = m.reprocess("mtg-40");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(segments("mtg-40"), (std::vector<Segment>{{"you", 0, 1500, "Now it works"}}));
  EXPECT_EQ(column("mtg-40", "status"), "ready");
  EXPECT_FALSE(fs::exists(dir / "mic.wav.tmp"));
}

// Channel files as a crash leaves them: `refreshed` samples covered by the size fields (0: never
// written), the rest of `samples` after them on disk.
void write_crashed_wav(const fs::path& path, const std::vector<float>& samples, std::size_t refreshed) {
  // The real writer produces a valid file for the first part, so its size fields cover exactly the
  // refreshed samples. refreshed must not exceed samples.size().
  write_wav(path, std::vector<float>(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(refreshed)));
  std::string bytes = file_text(path);
  // An empty file already has a data size of 0; the RIFF size in bytes 4 to 7 is cleared as well,
  // as if no header refresh had happened.
  if (refreshed == 0) bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0;
  for (std::size_t i = refreshed; i < samples.size(); ++i) {
    // Samples are appended low byte first, as WAV stores them. The unsigned type keeps the shift
    // for the high byte free of sign extension.
    const auto u = static_cast<std::uint16_t>(to_file_sample(samples[i]));
    bytes += static_cast<char>(u & 0xff);
    bytes += static_cast<char>(u >> 8);
  }
  // Only the file grows: the size fields keep their old values and now claim less audio than is
  // there.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(ReprocessTest, ChannelFilesLeftByACrashAreReadToTheirEnd) {
  auto& m = make();
  // The counts say how many samples the size fields admit to. In the second case that is 16,000 of
  // the microphone's 28,900 and 9,600 of the system channel's 48,000.
  struct Case {
    std::string id;
    std::size_t mic_refreshed, system_refreshed;
  };
  // Killed before the first refresh (both headers 0), and between two refreshes.
  for (const auto& c : std::vector<Case>{{"mtg-60", 0, 0}, {"mtg-61", 16000, 9600}}) {
    SCOPED_TRACE(c.id);
    const fs::path dir = add_meeting(c.id);
    const auto mic = speech(20, 40, 100), system = speech(30, 70);
    write_crashed_wav(dir / "mic.wav", mic, std::min(c.mic_refreshed, mic.size()));
    write_crashed_wav(dir / "system.wav", system, c.system_refreshed);
    replies({"Mic words", "System words"});

    auto done = m.reprocess(c.id);
    ASSERT_TRUE(done) << done.error();
    // The system channel is longer, at 100 * 480 = 48,000 samples, so the expected duration is
    // 3,000 ms. Trusting the size fields would give a shorter mix and a smaller number.
    const std::size_t longest = std::max(mic.size(), system.size());
    EXPECT_EQ(column(c.id, "duration_ms"), std::to_string(longest * 1000 / 16000));
    ASSERT_TRUE(fs::exists(dir / "meeting.wav"));
    auto mixed = read_meeting_wav(dir / "meeting.wav");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->size(), longest);
    EXPECT_EQ(fs::file_size(dir / "meeting.wav"), 44u + 2 * longest);
    EXPECT_FALSE(fs::exists(dir / "mic.wav"));
    EXPECT_FALSE(fs::exists(dir / "system.wav"));
    EXPECT_EQ(segments(c.id).size(), 2u);
    EXPECT_EQ(column(c.id, "status"), "ready");
  }
}

TEST_F(ReprocessTest, AudioThatCannotBeReadFailsAndKeepsEveryChannelFile) {
  // One readable channel is not enough to go on: mixing without the other would lose its audio
  // when the channel files are removed.
  auto& m = make();
  const fs::path dir = add_meeting("mtg-62");
  write_wav(dir / "mic.wav", speech(20, 40));
  // system.wav: 24-bit samples behind a header this reader does not take.
  std::string system = file_text(dir / "mic.wav");
  // Offset 34 is the low byte of the bits-per-sample field in the 44-byte header; the sample data
  // itself is unchanged.
  system[34] = 24;
  std::ofstream(dir / "system.wav", std::ios::binary | std::ios::trunc) << system;
  const std::string mic_before = file_text(dir / "mic.wav");

  auto failed = m.reprocess("mtg-62");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("system.wav: holds audio that could not be read"), std::string::npos) << failed.error();
  EXPECT_EQ(column("mtg-62", "status"), "interrupted");
  EXPECT_EQ(column("mtg-62", "summary_error"), "upload_failed");
  EXPECT_EQ(file_text(dir / "mic.wav"), mic_before);
  EXPECT_EQ(file_text(dir / "system.wav"), system);
  // No mix may exist after the failure, since a later run could take it for the complete
  // recording.
  EXPECT_FALSE(fs::exists(dir / "meeting.wav"));
}

TEST_F(ReprocessTest, TheBusyCheckAndTheClaimAreOneStatement) {
  // Testing the status and setting "processing" in one statement leaves no gap in which two
  // callers could both pass.
  struct Case {
    std::string id, status;
    bool claimed;
  };
  const std::vector<Case> cases = {{"mtg-45", "recording", false},
                                   {"mtg-46", "processing", false},
                                   {"mtg-47", "interrupted", true},
                                   {"mtg-48", "ready", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    add_meeting(c.id, "manual", c.status);
    auto claimed = claim_meeting_for_processing(db_path_, c.id);
    ASSERT_TRUE(claimed) << claimed.error();
    // The outer result reports database errors, the inner bool whether this caller won the claim.
    // A refused claim must not alter the status.
    EXPECT_EQ(*claimed, c.claimed);
    EXPECT_EQ(column(c.id, "status"), c.claimed ? "processing" : c.status);
    // A second claim never passes.
    EXPECT_EQ(claim_meeting_for_processing(db_path_, c.id), false);
  }
  // An unknown id gives false just like a busy meeting, so the claim alone cannot tell the two
  // apart.
  EXPECT_EQ(claim_meeting_for_processing(db_path_, "mtg-404"), false);
  // Claiming changes the status only; the earlier reason stays until the run has an outcome.
  EXPECT_EQ(column("mtg-47", "summary_error"), "stream_degraded");
}

TEST_F(ReprocessTest, ASecondRequestWhileOneRunsIsRefused) {
  auto& m = make();
  const fs::path dir = add_meeting("mtg-50");
  write_wav(dir / "mic.wav", speech(20, 40));
  {
    std::lock_guard lock(loader_.script->mutex);
    // Makes the engine block inside its first call, which keeps the first request in progress
    // while the second is made.
    loader_.script->hold = true;
  }
  auto first = std::async(std::launch::async, [&] { return m.reprocess("mtg-50"); });
  // Once the engine is running, the first request has already claimed the meeting; without this
  // wait the second request might get there first.
  loader_.script->wait_running();
  auto second = m.reprocess("mtg-50");
  // Releases the engine before any ASSERT. The future from std::async waits in its destructor, so
  // an early return with the engine still held would hang the test.
  loader_.script->open();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Meeting is still being processed");
  EXPECT_TRUE(first.get());
  EXPECT_EQ(segments("mtg-50").size(), 1u);
}

// ---- imported recordings ----

TEST_F(ReprocessTest, AnImportedRecordingIsTranscribedFromMeetingWav) {
  // An import has no microphone channel, so its lines are labelled "them". Each stored line is
  // also announced, unlike in the quiet run of a recorded meeting.
  auto& m = make();
  const fs::path dir = add_meeting("mtg-60", "upload");
  write_wav(dir / "meeting.wav", speech(20, 40));
  replies({"Imported words"});
  ASSERT_TRUE(m.reprocess("mtg-60"));
  EXPECT_EQ(segments("mtg-60"), (std::vector<Segment>{{"them", 0, 1500, "Imported words"}}));
  EXPECT_EQ(events("meeting-transcript-segment").size(), 1u);
  EXPECT_TRUE(fs::exists(dir / "meeting.wav"));
  EXPECT_EQ(states("mtg-60"), (std::vector<std::string>{"processing", "ready"}));
  EXPECT_TRUE(logs_.contains("Meeting mtg-60: transcribed 1 utterance(s) by utterance"));
}

TEST_F(ReprocessTest, AnImportedRecordingWhoseTranscriptionFailsEndsInterrupted) {
  auto& m = make();
  const fs::path dir = add_meeting("mtg-61", "upload");
  // The file exists, so the request passes the audio check and claims the meeting; the failure
  // comes only when the header is read, which is why two states are announced.
  std::ofstream(dir / "meeting.wav") << "this is not a wav file";
  auto done = m.reprocess("mtg-61");
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("not a RIFF/WAVE file"), std::string::npos) << done.error();
  EXPECT_EQ(column("mtg-61", "status"), "interrupted");
  EXPECT_EQ(column("mtg-61", "summary_error"), "upload_failed");
  EXPECT_EQ(states("mtg-61"), (std::vector<std::string>{"processing", "interrupted"}));
  EXPECT_EQ(events("meetings-updated").size(), 2u);
}

// ---- speaker separation ----

TEST_F(ReprocessTest, SeparatedLinesAreStoredWithTheirLabelsAndNoUtteranceRunFollows) {
  // Enters below reprocess(), with the row already in "processing", as if a caller had claimed it.
  cloud_mode();
  auto& m = make();
  const fs::path dir = add_meeting("mtg-70", "upload", "processing", 61000);
  write_wav(dir / "meeting.wav", speech(20, 40));
  add_segment("mtg-70", "old");
  // Labels are kept from "them:1" up to the tested "them:999". A fourth digit, a letter, no
  // number, a capital T and "you" all become plain "them". The eighth line ends before it starts,
  // so its end is raised to 5,000, and the blank ninth is dropped.
  upload_lines_ = {{"them:1", 0, 900, "One"},       {"them:999", 1000, 1900, "Two"}, {"them:1000", 2000, 2900, "Three"},
                   {"them:a", 3000, 3900, "Four"},  {"them:", 4000, 4900, "Five"},   {"Them:1", 5000, 5900, "Six"},
                   {"you", 6000, 6900, "Seven"},    {"them:2", 5000, 4000, "Eight"}, {"them:3", 7000, 7100, "   "}};
  auto done = m.transcribe_meeting_audio("mtg-70");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(segments("mtg-70"),
            (std::vector<Segment>{{"them:1", 0, 900, "One"},
                                  {"them:999", 1000, 1900, "Two"},
                                  {"them", 2000, 2900, "Three"},
                                  {"them", 3000, 3900, "Four"},
                                  {"them", 4000, 4900, "Five"},
                                  {"them", 5000, 5900, "Six"},
                                  {"them", 6000, 6900, "Seven"},
                                  {"them:2", 5000, 5000, "Eight"}}));
  EXPECT_EQ(events("meeting-transcript-segment").size(), 8u);
  EXPECT_TRUE(logs_.contains("Meeting mtg-70: uploading FLAC (1000 bytes) for speaker separation"));
  // The log counts the lines stored, 8, and not the 9 returned.
  EXPECT_TRUE(logs_.contains("Meeting mtg-70: speakers separated in Cloud (8 lines)"));
  ASSERT_EQ(upload_count(), 1u);
  EXPECT_EQ(uploads_[0].duration, 61000);
  EXPECT_EQ(uploads_[0].size, 1000u);
  EXPECT_TRUE(uploaded_flac_present_);
  EXPECT_EQ(encoded_from_, dir / "meeting.wav");
  EXPECT_FALSE(fs::exists(dir / "upload.flac"));
  // A successful separation replaces the utterance run entirely, so the local engine is never
  // asked.
  EXPECT_TRUE(engine_calls().empty());
  EXPECT_EQ(column("mtg-70", "status"), "ready");
}

TEST_F(ReprocessTest, TheLimitsDecideBetweenUploadAndUtterances) {
  cloud_mode();
  auto& m = make();
  struct Case {
    std::string id;
    std::int64_t duration_ms;
    std::uint64_t flac_size;
    std::string warning;  // empty: uploaded
  };
  // Both limits are inclusive: 6,225,920 ms and 99,614,720 bytes are uploaded, and one more of
  // either is not. A negative stored duration does not block the upload and is passed on as 0.
  const std::vector<Case> cases = {
      {"mtg-80", 6'225'920, 1000, ""},
      {"mtg-81", 6'225'921, 1000, "too long to upload in one piece (6225921 ms)"},
      {"mtg-82", -5, 1000, ""},
      {"mtg-83", 1000, 99'614'720, ""},
      {"mtg-84", 1000, 99'614'721, "FLAC is 99614721 bytes, over the 99614720-byte upload cap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path dir = add_meeting(c.id, "upload", "processing", c.duration_ms);
    write_wav(dir / "meeting.wav", speech(20, 40));
    {
      // The lock ends with this block because the fakes take the same mutex during the run below.
      std::lock_guard lock(mutex_);
      flac_size_ = c.flac_size;
      upload_lines_ = {{"them:1", 0, 900, "Uploaded"}};
    }
    replies({"By utterance"});
    const std::size_t uploads_before = upload_count();
    ASSERT_TRUE(m.transcribe_meeting_audio(c.id));
    const std::string warning = "Meeting " + c.id + ": no speaker separation, transcribing by utterance: " + c.warning;
    if (c.warning.empty()) {
      EXPECT_EQ(upload_count(), uploads_before + 1);
      EXPECT_EQ(uploads_.back().duration, std::max<std::int64_t>(c.duration_ms, 0));
      EXPECT_EQ(segments(c.id).back(), (Segment{"them:1", 0, 900, "Uploaded"}));
      EXPECT_FALSE(logs_.contains("Meeting " + c.id + ": no speaker separation"));
    } else {
      // Over a limit nothing is uploaded, the reason is logged, and the meeting still gets its
      // transcript from the local engine.
      EXPECT_EQ(upload_count(), uploads_before);
      EXPECT_TRUE(logs_.contains(warning));
      EXPECT_EQ(segments(c.id), (std::vector<Segment>{{"them", 0, 1500, "By utterance"}}));
    }
    EXPECT_FALSE(fs::exists(dir / "upload.flac"));
    // The unused scripted reply must not reach the next case.
    std::lock_guard lock(loader_.script->mutex);
    loader_.script->replies.clear();
  }
}

// A PCM WAV of `channels` channels at `bits` bits (a few non-zero bytes, mostly silence).
void write_format_wav(const fs::path& path, std::uint16_t channels, std::uint16_t bits, std::uint32_t frames) {
  // Sizes follow from the format: 16,000 stereo frames at 16 bits hold 64,000 data bytes, and
  // 16,000 mono frames at 24 bits hold 48,000.
  const std::uint32_t bytes_per_sample = bits / 8u;
  const std::uint32_t data = frames * channels * bytes_per_sample;
  std::string out = "RIFF";
  // WAV numbers are little-endian, so the lowest byte goes first.
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(v >> (8 * i))); };
  // The RIFF size leaves out its own 8 bytes: a 44-byte header less 8 gives 36, plus the data.
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(16000);
  u32(16000 * channels * bytes_per_sample);
  u16(static_cast<std::uint16_t>(channels * bytes_per_sample));
  u16(bits);
  out += "data";
  u32(data);
  for (std::uint32_t i = 0; i < data; ++i) out.push_back(static_cast<char>(i % 7 == 0 ? 0x40 : 0));
  std::ofstream(path, std::ios::binary) << out;
}

TEST_F(ReprocessTest, OnlySixteenBitMonoIsEncodedAndUploaded) {
  cloud_mode();
  auto d = deps();
  // Only the encoder is replaced; the upload stays a fake, so the size it receives is that of a
  // real FLAC file.
  d.speaker_separation.encode_flac = nullptr;  // the real encoder
  auto& m = make(std::move(d));
  struct Case {
    std::string id;
    std::uint16_t channels, bits;
    bool uploaded;
  };
  for (const Case& c : {Case{"mtg-85", 2, 16, false}, Case{"mtg-86", 1, 24, false}, Case{"mtg-87", 1, 16, true}}) {
    SCOPED_TRACE(c.id);
    const fs::path dir = add_meeting(c.id, "upload", "processing", 1000);
    if (c.uploaded) write_wav(dir / "meeting.wav", speech(20, 40));
    else write_format_wav(dir / "meeting.wav", c.channels, c.bits, 16000);
    const std::size_t before = upload_count();
    // The run must succeed for the refused formats too, since they go on to transcription by
    // utterance.
    ASSERT_TRUE(m.transcribe_meeting_audio(c.id));
    EXPECT_EQ(upload_count(), before + (c.uploaded ? 1 : 0));
    EXPECT_EQ(logs_.contains("Meeting " + c.id + ": no speaker separation, transcribing by utterance: meeting.wav is not 16-bit mono"),
              !c.uploaded);
    EXPECT_FALSE(fs::exists(dir / "upload.flac"));
  }
  // The real FLAC was there while it was uploaded, and its size was passed on.
  EXPECT_TRUE(uploaded_flac_present_);
  EXPECT_GT(uploads_.back().size, 0u);
  EXPECT_TRUE(logs_.contains("Meeting mtg-87: uploading FLAC (" + std::to_string(uploads_.back().size) + " bytes)"));
}

TEST_F(ReprocessTest, AFailedUploadFallsBackToUtterancesWithoutItsPartialLines) {
  cloud_mode();
  // Makes the fake store one line before failing, so the fallback has a partial result to clear
  // away.
  upload_error_ = "upload status kept failing";
  auto& m = make();
  const fs::path dir = add_meeting("mtg-90", "upload", "processing", 3000);
  write_wav(dir / "meeting.wav", concat(speech(20, 40), speech(20, 40)));
  replies({"First", "Second"});
  ASSERT_TRUE(m.transcribe_meeting_audio("mtg-90"));
  EXPECT_TRUE(logs_.contains("Meeting mtg-90: no speaker separation, transcribing by utterance: upload status kept failing"));
  // The "partial" line is gone. The first recording fills 60 frames, so the second utterance
  // starts at 1,800 ms and ends 50 frames later, at 3,300 ms.
  EXPECT_EQ(segments("mtg-90"),
            (std::vector<Segment>{{"them", 0, 1500, "First"}, {"them", 1800, 3300, "Second"}}));
  EXPECT_EQ(events("meeting-transcript-segment").size(), 2u);
  EXPECT_TRUE(logs_.contains("Meeting mtg-90: transcribed 2 utterance(s) by utterance"));
  EXPECT_FALSE(fs::exists(dir / "upload.flac"));
}

TEST_F(ReprocessTest, NoAttemptForADeviceMeetingOrInLocalMode) {
  auto& m = make();
  struct Case {
    std::string id, captured_mode;
    bool cloud;
  };
  // Each case meets one condition and misses the other: a device meeting in cloud mode, then a
  // cloud meeting in local mode. The attempt needs both.
  for (const Case& c : {Case{"mtg-100", "device", true}, Case{"mtg-101", "cloud", false}}) {
    SCOPED_TRACE(c.id);
    {
      std::lock_guard lock(mutex_);
      settings_.transcription_mode = c.cloud ? settings::TranscriptionMode::Cloud : settings::TranscriptionMode::Local;
    }
    const fs::path dir = add_meeting(c.id, "upload", "processing", 1000, c.captured_mode);
    write_wav(dir / "meeting.wav", speech(20, 40));
    ASSERT_TRUE(m.transcribe_meeting_audio(c.id));
    EXPECT_EQ(segments(c.id).size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "upload.flac"));
  }
  EXPECT_EQ(encode_count(), 0);
  // Here the attempt does not apply, so no warning is logged, unlike when a limit or a failure
  // prevents it.
  EXPECT_FALSE(logs_.contains("no speaker separation"));
}

TEST_F(ReprocessTest, AMeetingDeletedDuringTheUtteranceRunStopsItWithoutNotes) {
  auto& m = make();
  const fs::path dir = add_meeting("mtg-110", "upload", "processing");
  // Three utterances, so that work is still left when the meeting disappears during the first.
  write_wav(dir / "meeting.wav", concat(concat(speech(20, 40), speech(20, 40)), speech(20, 40)));
  {
    std::lock_guard lock(loader_.script->mutex);
    loader_.script->hold = true;
  }
  auto run = std::async(std::launch::async, [&] { return m.transcribe_meeting_audio("mtg-110"); });
  // The row is deleted while the engine holds the first utterance, so the run finds it missing
  // only after that call returns.
  loader_.script->wait_running();
  {
    auto db = history::open_connection(db_path_);
    ASSERT_TRUE(db->execute("DELETE FROM meetings WHERE id = 'mtg-110'"));
  }
  loader_.script->open();
  auto done = run.get();
  // Deletion counts as a normal end, not a failure: no state is announced and no refresh is sent.
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(engine_calls().size(), 1u);
  // The logged number is not the number of engine calls: it is 2 here although the engine ran
  // once.
  EXPECT_TRUE(logs_.contains("Meeting mtg-110: transcribed 2 utterance(s) by utterance"));
  EXPECT_TRUE(states("mtg-110").empty());
  EXPECT_TRUE(events("meetings-updated").empty());
}

// ---- the thread body ----

TEST_F(ReprocessTest, TheReprocessThreadBodyUsesTheRegisteredManager) {
  const fs::path dir = add_meeting("mtg-120");
  write_wav(dir / "mic.wav", speech(20, 40));
  // Without a registered manager the body only logs and returns; the audio stays for a later
  // attempt.
  auto_reprocess_kept_audio(app_.get(), "mtg-120");
  EXPECT_TRUE(logs_.contains("Meeting mtg-120: auto-reprocess skipped (no manager)"));
  EXPECT_TRUE(fs::exists(dir / "mic.wav"));

  make();
  // Building a manager is not enough: the thread body looks it up in the app's state by way of the
  // app pointer.
  ASSERT_TRUE(app_->state().manage(manager_));
  auto_reprocess_kept_audio(app_.get(), "mtg-120");
  EXPECT_TRUE(logs_.contains("Meeting mtg-120: auto-reprocessing from kept WAVs"));
  EXPECT_EQ(segments("mtg-120").size(), 1u);
  EXPECT_EQ(column("mtg-120", "status"), "ready");

  // Its failure is logged and ends the thread.
  auto_reprocess_kept_audio(app_.get(), "mtg-121");
  EXPECT_TRUE(logs_.contains("Meeting mtg-121: auto-reprocess failed: Meeting not found: mtg-121"));
}

}  // namespace
}  // namespace orvalo::managers::meeting
