// The pieces of a running meeting, each on its own: the utterance segmenter over a scripted
// detector and the energy gate, the capture pipeline over a channel of chunks, the transcription
// thread with a scripted engine behind the real transcription manager, the echo-bleed removal and
// the mix of the two channel files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <thread>

#include "app/context.h"
#include "audio_toolkit/vad/energy_gate.h"
#include "logging/log.h"
#include "main_window/main_window.h"
#include "managers/history/database.h"
#include "managers/meeting/finalize.h"
#include "managers/meeting/live_transcription.h"
#include "managers/meeting/pipeline.h"
#include "managers/meeting/records.h"
#include "managers/meeting/utterance_segmenter.h"
#include "managers/meeting/wav_writer.h"
#include "managers/transcription_fakes.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/app.h"
#include "support/build_paths.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

namespace vad = ::orvalo::audio_toolkit::vad;
using audio_toolkit::audio::MeetingAudioFrame;
using nlohmann::json;
using namespace std::chrono_literals;

// Answers from a script, one entry per frame: 0 no speech, n > 0 speech with n samples (the frame
// repeated), -1 an error. Past the script: no speech.
class ScriptedDetector final : public vad::VoiceDetector {
 public:
  explicit ScriptedDetector(std::vector<int> script) : script_(script.begin(), script.end()) {}
  vad::DetectorResult<vad::FrameVerdict> process_frame(std::span<const float> frame) override {
    const int next = script_.empty() ? 0 : script_.front();
    if (!script_.empty()) script_.pop_front();
    if (next < 0) return std::unexpected(vad::DetectorError{"scripted failure"});
    if (next == 0) return vad::FrameVerdict::noise();
    out_.clear();
    while (out_.size() < static_cast<std::size_t>(next)) out_.insert(out_.end(), frame.begin(), frame.end());
    out_.resize(next);
    return vad::FrameVerdict::speech(out_);
  }
  vad::DetectorResult<bool> is_speech(std::span<const float>) override { return false; }
  void reset() override {}
  std::optional<bool> last_raw_decision() const override { return std::nullopt; }

 private:
  std::deque<int> script_;
  std::vector<float> out_;
};

std::vector<float> loud(std::size_t n = kFrameSamples) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.5f * std::sin(2.0 * M_PI * 1000.0 * i / 16000.0);
  return v;
}
std::vector<float> quiet(std::size_t n = kFrameSamples) { return std::vector<float>(n, 0.0f); }

std::vector<int> repeat(int value, int times) { return std::vector<int>(times, value); }
std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Pushes `frames` frames into a segmenter with a scripted detector; the utterances in order.
std::vector<MeetingUtterance> run_script(const std::vector<int>& script, std::size_t frames, bool finish = false) {
  UtteranceSegmenter seg(std::make_unique<ScriptedDetector>(script));
  std::vector<MeetingUtterance> out;
  const auto frame = loud();
  for (std::size_t i = 0; i < frames; ++i)
    if (auto u = seg.push_frame(frame)) out.push_back(std::move(*u));
  if (finish)
    if (auto u = seg.finish()) out.push_back(std::move(*u));
  return out;
}

// ---- the segmenter ----

TEST(UtteranceSegmenter, StartTimesFromTheFirstSpeechFrame) {
  // Speech on frame 0 with one frame: start 0. 12 frames of speech then 30 quiet: cut at the end
  // of the 30th quiet frame.
  auto at_zero = run_script(concat({repeat(480, 12), repeat(0, 30)}), 42);
  ASSERT_EQ(at_zero.size(), 1u);
  EXPECT_EQ(at_zero[0].start_ms, 0u);
  EXPECT_EQ(at_zero[0].end_ms, 42u * 30);
  EXPECT_EQ(at_zero[0].samples.size(), 12u * 480);
  EXPECT_FALSE(at_zero[0].is_system);

  // An onset with the pre-roll (7,680 samples) after 100 quiet frames: frame 100 ends at 3,030 ms,
  // the start moves back 480 ms.
  auto onset = run_script(concat({repeat(0, 100), {7680}, repeat(480, 5), repeat(0, 30)}), 136);
  ASSERT_EQ(onset.size(), 1u);
  EXPECT_EQ(onset[0].start_ms, 3030u - 480);
  EXPECT_EQ(onset[0].samples.size(), 7680u + 5 * 480);

  // An onset near the start never moves before 0.
  auto early = run_script(concat({repeat(0, 3), {7680}, repeat(480, 12), repeat(0, 30)}), 46);
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].start_ms, 0u);
}

TEST(UtteranceSegmenter, EnergyGateKeepsTwelveLoudFramesAndDropsEleven) {
  struct Case {
    int loud_frames;
    bool kept;
  };
  for (Case c : {Case{11, false}, Case{12, true}}) {
    UtteranceSegmenter seg(std::make_unique<vad::EnergyGate>(kEnergyGateThreshold));
    std::vector<MeetingUtterance> out;
    for (int i = 0; i < c.loud_frames; ++i)
      if (auto u = seg.push_frame(loud())) out.push_back(std::move(*u));
    for (int i = 0; i < 29; ++i) ASSERT_FALSE(seg.push_frame(quiet())) << c.loud_frames;
    EXPECT_TRUE(seg.has_pending());
    if (auto u = seg.push_frame(quiet())) out.push_back(std::move(*u));
    EXPECT_FALSE(seg.has_pending());
    ASSERT_EQ(out.size(), c.kept ? 1u : 0u) << c.loud_frames;
    if (c.kept) {
      EXPECT_EQ(out[0].start_ms, 0u);
      EXPECT_EQ(out[0].end_ms, (12u + 30) * 30);
      EXPECT_EQ(out[0].samples.size(), 5760u);
    }
  }
}

TEST(UtteranceSegmenter, LongSpeechIsCutAtThirtySeconds) {
  // Onset 7,680 samples, then 984 frames: exactly 480,000 samples. The next utterance starts with
  // the next speech frame.
  auto out = run_script(concat({{7680}, repeat(480, 984), repeat(480, 12), repeat(0, 30)}), 1 + 984 + 12 + 30);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].samples.size(), 480000u);
  EXPECT_EQ(out[0].start_ms, 0u);
  EXPECT_EQ(out[0].end_ms, 985u * 30);
  EXPECT_EQ(out[1].start_ms, 985u * 30);
  EXPECT_EQ(out[1].samples.size(), 12u * 480);
}

TEST(UtteranceSegmenter, FinishKeepsAtLeast5760PendingSamples) {
  struct Case {
    int samples;
    bool kept;
  };
  for (Case c : {Case{5759, false}, Case{5760, true}}) {
    // One speech answer of c.samples samples on frame 2, then 5 quiet frames, then the end.
    auto out = run_script({0, 0, c.samples, 0, 0, 0, 0, 0}, 8, /*finish=*/true);
    ASSERT_EQ(out.size(), c.kept ? 1u : 0u) << c.samples;
    if (c.kept) {
      EXPECT_EQ(out[0].end_ms, 8u * 30);
      EXPECT_EQ(out[0].samples.size(), 5760u);
    }
  }
}

TEST(UtteranceSegmenter, DetectorErrorsCountAsSpeechAndAreCutAtThirtySeconds) {
  logging::LogCapture logs;
  // Errors on every frame: each frame is kept, and 1,000 frames make one 30-second utterance.
  auto out = run_script(repeat(-1, 1010), 1010);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].samples.size(), 480000u);
  EXPECT_EQ(out[0].start_ms, 0u);
  EXPECT_EQ(out[0].end_ms, 1000u * 30);
  EXPECT_TRUE(logs.contains("Meeting VAD error: scripted failure"));

  // An error inside silence starts an utterance at its own frame.
  auto single = run_script(concat({repeat(0, 4), {-1}, repeat(480, 11), repeat(0, 30)}), 46);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].start_ms, 4u * 30);
}

TEST(MeetingVad, MissingModelFallsBackToTheEnergyGate) {
  logging::LogCapture logs;
  testing::TempEnv env;
  for (const auto& model : {std::expected<std::filesystem::path, std::string>(std::unexpected(std::string("no folder"))),
                            std::expected<std::filesystem::path, std::string>(env.tmp_dir() / "missing.onnx")}) {
    auto detector = open_meeting_vad(model);
    ASSERT_NE(dynamic_cast<vad::EnergyGate*>(detector.get()), nullptr);
  }
  EXPECT_EQ(logs.messages(logging::Level::Warn).size(), 2u);
  EXPECT_TRUE(logs.contains("Silero VAD unavailable for meetings — using energy gate"));
  // The real model opens Silero.
  auto silero = open_meeting_vad(std::filesystem::path(ORVALO_TEST_SILERO_MODEL));
  EXPECT_EQ(dynamic_cast<vad::EnergyGate*>(silero.get()), nullptr);
}

// ---- the pipeline ----

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_stores_for_tests();
    make_app(true);
  }
  void TearDown() override {
    app_.reset();
    settings::reset_stores_for_tests();
  }
  void make_app(bool with_notch) {
    app_.reset();
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    shell::Context context;
    shell::WindowConfig main, notch;
    main.label = main_window::kMainWindowLabel;
    notch.label = "meeting_notch";
    context.windows = {main};
    if (with_notch) context.windows.push_back(notch);
    auto built = shell::AppBuilder().options(options).build(context);
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
  }

  struct Run {
    PipelineResult result;
    std::vector<MeetingUtterance> utterances;
  };

  // Runs the pipeline over `chunks` with energy gates; optional stream senders.
  Run run(std::vector<MeetingAudioFrame> chunks, std::optional<core::Sender<LiveStreamMessage>> you = std::nullopt) {
    auto [tx, rx] = core::make_channel<MeetingAudioFrame>();
    auto [utx, urx] = core::make_channel<MeetingUtterance>();
    auto mic = MeetingWavWriter::create(dir() / "mic.wav");
    auto sys = MeetingWavWriter::create(dir() / "system.wav");
    EXPECT_TRUE(mic && sys);
    PipelineContext ctx{.app = app_.get(),
                        .meeting_id = "mtg-1",
                        .capture = std::move(rx),
                        .utterances = std::move(utx),
                        .mic_writer = std::move(*mic),
                        .system_writer = std::move(*sys),
                        .mic = UtteranceSegmenter(std::make_unique<vad::EnergyGate>(kEnergyGateThreshold)),
                        .system = UtteranceSegmenter(std::make_unique<vad::EnergyGate>(kEnergyGateThreshold)),
                        .you_stream = std::move(you),
                        .them_stream = std::nullopt,
                        .never_reached = never_reached_};
    for (auto& c : chunks) tx.send(std::move(c));
    tx.reset();
    Run r;
    r.result = meeting_pipeline_thread(std::move(ctx));
    for (auto u = urx.recv_for(0ms); u.status == core::RecvStatus::Value; u = urx.recv_for(0ms))
      r.utterances.push_back(std::move(*u.value));
    return r;
  }

  std::vector<std::pair<std::string, std::string>> events(std::string_view name) {
    app_->headless()->flush();
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : app_->headless()->events())
      if (e.event == name) out.emplace_back(e.label, e.payload_json);
    return out;
  }
  std::filesystem::path dir() { return env_.tmp_dir(); }

  testing::TempEnv env_;
  std::unique_ptr<shell::App> app_;
  std::shared_ptr<std::atomic<std::uint64_t>> never_reached_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

TEST_F(PipelineTest, AChunkOf1000SamplesWritesAllAndAnalysesTwoFrames) {
  // Loud samples: two analysed frames and the 40 samples after them never reach the detector, so
  // the recorded length is 60 ms while the file holds 1,000 samples.
  auto r = run({MeetingAudioFrame{loud(1000), false}});
  EXPECT_EQ(r.result.recorded_ms, 60u);
  EXPECT_FALSE(r.result.saw_system_audio);
  auto samples = read_meeting_wav(dir() / "mic.wav");
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->size(), 1000u);
  EXPECT_NEAR((*samples)[999], loud(1000)[999], 1.0 / 32767);
}

// While the meeting records, the channel file's header is refreshed every kFlushEveryChunks
// chunks: a copy of the file taken now (what a kill would leave) covers the audio up to the last
// refresh from its header alone, and the recovery read gives every sample that reached the file.
TEST_F(PipelineTest, TheHeaderIsRefreshedWhileRecordingSoAKilledMeetingKeepsItsAudio) {
  constexpr std::size_t kRefreshes = 2;
  // More after the last refresh than the writer's buffer holds, but not twice as much.
  constexpr std::size_t kExtra = kMeetingWavWriteBufferBytes / 2 / kFrameSamples + 5;
  constexpr std::size_t kChunks = kRefreshes * kFlushEveryChunks + kExtra;
  auto [tx, rx] = core::make_channel<MeetingAudioFrame>();
  auto [utx, urx] = core::make_channel<MeetingUtterance>();
  auto mic = MeetingWavWriter::create(dir() / "mic.wav");
  auto sys = MeetingWavWriter::create(dir() / "system.wav");
  ASSERT_TRUE(mic && sys);
  PipelineContext ctx{.app = app_.get(),
                      .meeting_id = "mtg-1",
                      .capture = std::move(rx),
                      .utterances = std::move(utx),
                      .mic_writer = std::move(*mic),
                      .system_writer = std::move(*sys),
                      .mic = UtteranceSegmenter(std::make_unique<vad::EnergyGate>(kEnergyGateThreshold)),
                      .system = UtteranceSegmenter(std::make_unique<vad::EnergyGate>(kEnergyGateThreshold)),
                      .you_stream = std::nullopt,
                      .them_stream = std::nullopt,
                      .never_reached = never_reached_};
  std::thread pipeline([ctx = std::move(ctx)]() mutable { (void)meeting_pipeline_thread(std::move(ctx)); });
  // Distinct small values (below the energy gate's threshold they would not matter either way).
  std::vector<std::int16_t> sent;
  for (std::size_t c = 0; c < kChunks; ++c) {
    std::vector<float> chunk(kFrameSamples);
    for (std::size_t i = 0; i < kFrameSamples; ++i) {
      chunk[i] = static_cast<float>(static_cast<int>((c * kFrameSamples + i) % 2000) - 1000) / 32767.0f;
      sent.push_back(to_file_sample(chunk[i]));
    }
    tx.send(MeetingAudioFrame{std::move(chunk), false});
  }
  const std::size_t refreshed_bytes = kRefreshes * kFlushEveryChunks * kFrameSamples * 2;
  const std::size_t least_on_disk = (kChunks * kFrameSamples - kMeetingWavWriteBufferBytes / 2) * 2;
  auto header_data = [](const std::string& bytes) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(40 + i));
    return v;
  };
  std::string snapshot;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    snapshot = testing::read_file(dir() / "mic.wav");
    if (snapshot.size() >= 44 + least_on_disk && header_data(snapshot) >= refreshed_bytes) break;
    std::this_thread::sleep_for(2ms);
  }
  const std::filesystem::path copy = dir() / "killed.wav";
  testing::write_file(copy, snapshot);
  tx.reset();
  pipeline.join();

  EXPECT_GE(header_data(snapshot), refreshed_bytes);
  ASSERT_GE(snapshot.size(), 44 + least_on_disk);
  auto recovered = read_meeting_wav(copy);
  ASSERT_TRUE(recovered);
  ASSERT_EQ(recovered->size(), (snapshot.size() - 44) / 2);
  for (std::size_t i = 0; i < recovered->size(); ++i) ASSERT_EQ(std::lround((*recovered)[i] * 32767.0f), sent[i]) << i;
  // After the stop the file is whole.
  EXPECT_EQ(read_meeting_wav(dir() / "mic.wav")->size(), sent.size());
}

TEST_F(PipelineTest, MicrophoneOnlyRecordingLength) {
  std::vector<MeetingAudioFrame> chunks;
  for (int i = 0; i < 333; ++i) chunks.push_back({quiet(), false});
  auto r = run(std::move(chunks));
  EXPECT_EQ(r.result.recorded_ms, 9990u);
  EXPECT_FALSE(r.result.saw_system_audio);
  EXPECT_TRUE(r.utterances.empty());
  auto system = read_meeting_wav(dir() / "system.wav");
  ASSERT_TRUE(system);
  EXPECT_TRUE(system->empty());
  EXPECT_EQ(read_meeting_wav(dir() / "mic.wav")->size(), 333u * 480);
}

TEST_F(PipelineTest, SpeechIsAnnouncedOnceEachWayAndSystemAudioIsSeen) {
  std::vector<MeetingAudioFrame> chunks;
  for (int i = 0; i < 15; ++i) chunks.push_back({loud(), false});
  for (int i = 0; i < 40; ++i) chunks.push_back({quiet(), false});
  for (int i = 0; i < 40; ++i) chunks.push_back({quiet(), true});
  auto r = run(std::move(chunks));
  auto speech = events("meeting-speech");
  ASSERT_EQ(speech.size(), 2u);
  EXPECT_EQ(speech[0], (std::pair<std::string, std::string>{"main", "true"}));
  EXPECT_EQ(speech[1], (std::pair<std::string, std::string>{"main", "false"}));
  ASSERT_EQ(r.utterances.size(), 1u);
  EXPECT_FALSE(r.utterances[0].is_system);
  EXPECT_EQ(r.utterances[0].end_ms, 45u * 30);
  EXPECT_TRUE(r.result.saw_system_audio);
  EXPECT_EQ(r.result.recorded_ms, 55u * 30);  // the longer channel: 55 mic frames
  // The level meter reaches the notch only.
  auto levels = events("meeting-level");
  ASSERT_FALSE(levels.empty());
  for (const auto& [label, payload] : levels) {
    EXPECT_EQ(label, "meeting_notch");
    EXPECT_EQ(json::parse(payload).size(), 16u);
  }
}

TEST_F(PipelineTest, NoNotchWindowMeansNoLevelEvents) {
  make_app(false);
  std::vector<MeetingAudioFrame> chunks;
  for (int i = 0; i < 50; ++i) chunks.push_back({loud(), false});
  auto r = run(std::move(chunks));
  EXPECT_TRUE(events("meeting-level").empty());
  EXPECT_EQ(r.result.recorded_ms, 1500u);
  ASSERT_EQ(r.utterances.size(), 1u);  // recording and cutting go on (the end finishes it)
}

TEST_F(PipelineTest, UtterancesOfAnEndedStreamGoToTranscriptionWithTheirSampleLength) {
  never_reached_->store(3);
  auto [stx, srx] = core::make_channel<LiveStreamMessage>();
  { auto gone = std::move(srx); }  // the stream task has ended
  std::vector<MeetingAudioFrame> chunks;
  for (int i = 0; i < 12; ++i) chunks.push_back({loud(), false});
  for (int i = 0; i < 30; ++i) chunks.push_back({quiet(), false});
  auto r = run(std::move(chunks), stx);
  ASSERT_EQ(r.utterances.size(), 1u);
  EXPECT_EQ(r.utterances[0].start_ms, 0u);
  EXPECT_EQ(r.utterances[0].end_ms, 5760u / 16);  // not the segmenter's 1,260 ms
  EXPECT_EQ(never_reached_->load(), 3u);
}

TEST_F(PipelineTest, UtterancesOfALiveStreamAreCountedUntilTheStreamTakesThem) {
  auto [stx, srx] = core::make_channel<LiveStreamMessage>();
  std::vector<MeetingAudioFrame> chunks;
  for (int i = 0; i < 12; ++i) chunks.push_back({loud(), false});
  for (int i = 0; i < 30; ++i) chunks.push_back({quiet(), false});
  auto r = run(std::move(chunks), stx);
  stx.reset();
  EXPECT_TRUE(r.utterances.empty());
  EXPECT_EQ(never_reached_->load(), 1u);
  auto message = srx.recv_for(0ms);
  ASSERT_EQ(message.status, core::RecvStatus::Value);
  EXPECT_EQ(message.value->samples.size(), 5760u);
  EXPECT_EQ(message.value->start_ms, 0u);
}

// ---- the transcription thread ----

class TranscribeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_stores_for_tests();
    folder_ = env_.tmp_dir() / "account";
    std::filesystem::create_directories(folder_);
    ASSERT_TRUE(history::open_history_database(folder_));
    db_path_ = history::database_path(folder_);
    auto db = history::open_connection(db_path_);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("INSERT INTO meetings (id, title, started_at, status, captured_mode) "
                            "VALUES ('mtg-1', 't', 0, 'recording', 'device')"));
    catalog_ = testing::tiny_catalog(env_.tmp_dir() / "models");
    catalog_->add({.id = "meet", .name = "Meet", .filename = "meet.bin", .is_downloaded = true});
    settings_.selected_model = "tiny";
    settings_.transcription_mode = settings::TranscriptionMode::Local;
    manager_ = testing::scripted_transcription_manager(catalog_, loader_, [this] { return current(); });
  }
  void TearDown() override {
    manager_.reset();
    settings::reset_stores_for_tests();
  }
  settings::AppSettings current() {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  UtteranceTranscriber transcriber() {
    return UtteranceTranscriber{.emitter = &emitter_,
                                .settings = [this] { return current(); },
                                .transcription = manager_,
                                .db_path = db_path_,
                                .meeting_id = "mtg-1"};
  }
  void reply(std::vector<testing::Reply> replies) {
    std::lock_guard lock(loader_.script->mutex);
    for (auto& r : replies) loader_.script->replies.push_back(std::move(r));
  }
  std::vector<MeetingSegment> segments() {
    auto db = history::open_connection(db_path_);
    auto stmt = db->prepare("SELECT id, speaker, start_ms, end_ms, text FROM meeting_segments ORDER BY id");
    std::vector<MeetingSegment> out;
    while (*stmt->step())
      out.push_back({.id = *stmt->get<std::int64_t>(0),
                     .meeting_id = "mtg-1",
                     .speaker = *stmt->get<std::string>(1),
                     .start_ms = *stmt->get<std::int64_t>(2),
                     .end_ms = *stmt->get<std::int64_t>(3),
                     .text = *stmt->get<std::string>(4)});
    return out;
  }

  testing::TempEnv env_;
  std::filesystem::path folder_, db_path_;
  std::shared_ptr<testing::FakeCatalog> catalog_;
  testing::FakeLoader loader_;
  std::mutex mutex_;
  settings::AppSettings settings_;
  std::shared_ptr<transcription::TranscriptionManager> manager_;
  testing::RecordingEmitter emitter_;
};

TEST_F(TranscribeTest, UtterancesAreStoredWithTheirSpeakerAndAnnounced) {
  reply({testing::Reply::text("  hello there  "), testing::Reply::text("from the call")});
  EXPECT_TRUE(transcribe_utterances(transcriber(), {loud(6000), 100, 700, false}, false));
  EXPECT_TRUE(transcribe_utterances(transcriber(), {loud(6000), 200, 900, true}, false));
  auto rows = segments();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].speaker, "you");
  EXPECT_EQ(rows[0].text, "hello there");
  EXPECT_EQ(rows[0].start_ms, 100);
  EXPECT_EQ(rows[0].end_ms, 700);
  EXPECT_EQ(rows[1].speaker, "them");
  auto sent = emitter_.named(kMeetingTranscriptSegment);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].window, "main");
  EXPECT_EQ(sent[0].payload["text"], "hello there");
  EXPECT_EQ(sent[0].payload["id"], rows[0].id);
  EXPECT_EQ(sent[1].payload["speaker"], "them");
  // The engine got the utterance's samples.
  std::lock_guard lock(loader_.script->mutex);
  EXPECT_EQ(loader_.script->sample_counts, (std::vector<std::size_t>{6000, 6000}));
}

TEST_F(TranscribeTest, QuietEmptyAndFailedUtterances) {
  // Quiet: a row, no event. Empty after trimming: no row, no event. An engine error: no row.
  reply({testing::Reply::text("kept quietly"), testing::Reply::text("   "), testing::Reply::fail("engine broke")});
  EXPECT_TRUE(transcribe_utterances(transcriber(), {loud(6000), 0, 400, false}, true));
  EXPECT_FALSE(transcribe_utterances(transcriber(), {loud(6000), 0, 400, false}, false));
  EXPECT_FALSE(transcribe_utterances(transcriber(), {loud(6000), 0, 400, false}, false));
  ASSERT_EQ(segments().size(), 1u);
  EXPECT_EQ(segments()[0].text, "kept quietly");
  EXPECT_TRUE(emitter_.named(kMeetingTranscriptSegment).empty());
}

TEST_F(TranscribeTest, TheMeetingsModelIsLoadedUnlessEmpty) {
  settings_.meetings_model = "";
  EXPECT_TRUE(transcribe_utterances(transcriber(), {loud(6000), 0, 400, false}, true));
  EXPECT_EQ(manager_->get_current_model(), "tiny");
  settings_.meetings_model = "meet";
  EXPECT_TRUE(transcribe_utterances(transcriber(), {loud(6000), 0, 400, false}, true));
  EXPECT_EQ(manager_->get_current_model(), "meet");
  EXPECT_EQ(segments().back().text, "meet.bin");  // the scripted engine answers with its file name
}

TEST_F(TranscribeTest, ADeviceMeetingNeverUsesTheCloud) {
  // Cloud settings, a cloud client, online: a meeting captured on the device still stays local.
  settings_.transcription_mode = settings::TranscriptionMode::Cloud;
  int cloud_calls = 0;
  auto t = transcriber();
  t.cloud_stt = [&](const std::vector<float>&, const std::string&) -> std::expected<std::string, std::string> {
    ++cloud_calls;
    return "from the cloud";
  };
  logging::LogCapture logs;
  EXPECT_TRUE(transcribe_utterances(t, {loud(6000), 0, 400, false}, true));
  EXPECT_EQ(cloud_calls, 0);
  EXPECT_EQ(segments().back().text, "tiny.bin");
  EXPECT_TRUE(logs.messages(logging::Level::Warn).empty());

  // A cloud meeting uses it; an empty answer stores nothing and does not try the device.
  auto db = history::open_connection(db_path_);
  ASSERT_TRUE(db->execute("UPDATE meetings SET captured_mode = 'cloud' WHERE id = 'mtg-1'"));
  EXPECT_TRUE(transcribe_utterances(t, {loud(6000), 0, 400, false}, true));
  EXPECT_EQ(segments().back().text, "from the cloud");
  t.cloud_stt = [&](const std::vector<float>&, const std::string&) -> std::expected<std::string, std::string> {
    ++cloud_calls;
    return "";
  };
  const auto runs = loader_.script->sample_counts.size();
  EXPECT_FALSE(transcribe_utterances(t, {loud(6000), 0, 400, false}, true));
  EXPECT_EQ(loader_.script->sample_counts.size(), runs);
  EXPECT_EQ(cloud_calls, 2);
}

TEST_F(TranscribeTest, CancelDropsQueuedUtterancesAndTheThreadEndsWithTheQueue) {
  auto [utx, urx] = core::make_channel<MeetingUtterance>();
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  for (int i = 0; i < 3; ++i) utx.send({loud(6000), 0, 400, false});
  std::atomic<bool> ended{false};
  std::thread worker([&, rx = std::make_shared<core::Receiver<MeetingUtterance>>(std::move(urx))] {
    meeting_transcribe_thread(transcriber(), std::move(*rx), cancel);
    ended = true;
  });
  // The queue is still open: the thread waits for more.
  EXPECT_FALSE(ended.load());
  utx.reset();
  worker.join();
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(segments().empty());
  EXPECT_TRUE(loader_.script->sample_counts.empty());
}

TEST_F(TranscribeTest, QueuedUtterancesAreAllTranscribedInOrder) {
  auto [utx, urx] = core::make_channel<MeetingUtterance>();
  reply({testing::Reply::text("one"), testing::Reply::text("two"), testing::Reply::text("three")});
  for (std::uint64_t i = 0; i < 3; ++i) utx.send({loud(6000), i * 1000, i * 1000 + 500, i == 1});
  utx.reset();
  meeting_transcribe_thread(transcriber(), std::move(urx), std::make_shared<std::atomic<bool>>(false));
  auto rows = segments();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].text, "one");
  EXPECT_EQ(rows[1].speaker, "them");
  EXPECT_EQ(rows[2].start_ms, 2000);
}

// ---- echo bleed ----

TEST(SegmentWords, LettersAndDigitsOfAnyScript) {
  EXPECT_EQ(segment_words("Hello, WORLD! It's 42-ish"), (std::vector<std::string>{"hello", "world", "it", "s", "42", "ish"}));
  EXPECT_EQ(segment_words("Ça VA — très bien"), (std::vector<std::string>{"ça", "va", "très", "bien"}));
  EXPECT_TRUE(segment_words(" .,!? ").empty());
}

class EchoTest : public TranscribeTest {
 protected:
  void add(std::string_view speaker, std::int64_t start, std::int64_t end, std::string_view text) {
    auto db = history::open_connection(db_path_);
    ASSERT_TRUE(db->execute(
        "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('mtg-1', ?1, ?2, ?3, ?4)",
        speaker, start, end, text));
  }
  std::size_t drop() {
    auto db = history::open_connection(db_path_);
    auto n = drop_echo_bleed_segments(*db, "mtg-1");
    EXPECT_TRUE(n);
    return n ? *n : 0;
  }
};

TEST_F(EchoTest, RepeatedWordsOfTheOtherSideAreDropped) {
  add("them", 1000, 4000, "Can you hear me now, Bob?");
  add("you", 1200, 4100, "can you HEAR me now bob");   // 6 words, case and punctuation differ
  add("you", 1000, 4000, "Hear me now");                // 3 words: never dropped
  add("you", 5000, 6000, "something else entirely was said here");
  EXPECT_EQ(drop(), 1u);
  auto rows = segments();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].text, "Hear me now");
}

TEST_F(EchoTest, TheTimeToleranceIs1500Ms) {
  add("them:1", 10000, 12000, "the quarterly numbers look great");
  add("you", 7000, 8500, "the quarterly numbers look great");   // ends exactly 1,500 ms before: kept
  add("you", 7000, 8501, "the quarterly numbers look great");   // 1 ms more: dropped
  add("you", 13499, 14000, "the quarterly numbers look great"); // starts 1,499 ms after its end: dropped
  add("you", 13500, 14000, "the quarterly numbers look great"); // starts 1,500 ms after its end: kept
  EXPECT_EQ(drop(), 2u);
  auto rows = segments();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].end_ms, 8500);
  EXPECT_EQ(rows[2].start_ms, 13500);
}

TEST_F(EchoTest, SimilarityByEditsOrByWordCoverage) {
  // Coverage: every mic word appears in the longer reference.
  EXPECT_GE(echo_similarity(segment_words("we should ship it friday"),
                            segment_words("so I think we should ship it by friday at the latest")),
            0.75);
  // Edits: one word misheard.
  EXPECT_GE(echo_similarity(segment_words("the budget is approved now"), segment_words("the budget is approve now")), 0.75);
  EXPECT_LT(echo_similarity(segment_words("let us talk about hiring"), segment_words("the weather is lovely today")), 0.75);
}

// ---- the mix ----

void write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  auto w = MeetingWavWriter::create(path);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write_samples(samples));
  ASSERT_TRUE(w->finalize());
}

std::vector<std::int16_t> read_raw(const std::filesystem::path& path) {
  auto f = read_meeting_wav(path);
  EXPECT_TRUE(f) << path;
  std::vector<std::int16_t> out;
  for (float s : *f) out.push_back(static_cast<std::int16_t>(std::lround(s * 32767.0f)));
  return out;
}

TEST(FinalizeMeetingAudio, MixSaturatesAndRunsAsLongAsTheLongerChannel) {
  testing::TempEnv env;
  const auto dir = env.tmp_dir();
  write_wav(dir / "mic.wav", {30000, -30000, 100});
  write_wav(dir / "system.wav", {30000, -30000, 200, 7, -8});
  auto out = finalize_meeting_audio(dir, true, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, dir / "meeting.wav");
  EXPECT_EQ(read_raw(*out), (std::vector<std::int16_t>{32767, -32768, 300, 7, -8}));
  EXPECT_FALSE(std::filesystem::exists(dir / "mic.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "system.wav"));
}

TEST(FinalizeMeetingAudio, KeptChannelFilesStayBesideTheMix) {
  testing::TempEnv env;
  const auto dir = env.tmp_dir();
  write_wav(dir / "mic.wav", {1, 2, 3, 4});
  write_wav(dir / "system.wav", {10});
  ASSERT_TRUE(finalize_meeting_audio(dir, true, true));
  EXPECT_EQ(read_raw(dir / "meeting.wav"), (std::vector<std::int16_t>{11, 2, 3, 4}));
  EXPECT_TRUE(std::filesystem::exists(dir / "mic.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir / "system.wav"));
}

TEST(FinalizeMeetingAudio, WithoutSystemAudioTheMicrophoneFileBecomesTheRecording) {
  testing::TempEnv env;
  const auto dir = env.tmp_dir();
  // Renamed (system.wav removed) without keeping; copied with keeping.
  write_wav(dir / "mic.wav", {5, 6});
  write_wav(dir / "system.wav", {});
  ASSERT_TRUE(finalize_meeting_audio(dir, false, false));
  EXPECT_EQ(read_raw(dir / "meeting.wav"), (std::vector<std::int16_t>{5, 6}));
  EXPECT_FALSE(std::filesystem::exists(dir / "mic.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "system.wav"));

  write_wav(dir / "mic.wav", {9});
  ASSERT_TRUE(finalize_meeting_audio(dir, false, true));
  EXPECT_EQ(read_raw(dir / "meeting.wav"), (std::vector<std::int16_t>{9}));
  EXPECT_TRUE(std::filesystem::exists(dir / "mic.wav"));

  // No microphone file at all: the error, nothing made.
  std::filesystem::remove(dir / "mic.wav");
  std::filesystem::remove(dir / "meeting.wav");
  EXPECT_FALSE(finalize_meeting_audio(dir, false, false));
  EXPECT_FALSE(std::filesystem::exists(dir / "meeting.wav"));
}

// `samples` on disk behind size fields that cover only the first `refreshed` (0: never written).
void write_crashed_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples,
                       std::size_t refreshed) {
  write_wav(path, std::vector<std::int16_t>(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(refreshed)));
  std::string bytes = testing::read_file(path);
  if (refreshed == 0) bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0;
  for (std::size_t i = refreshed; i < samples.size(); ++i) {
    bytes += static_cast<char>(static_cast<std::uint16_t>(samples[i]) & 0xff);
    bytes += static_cast<char>(static_cast<std::uint16_t>(samples[i]) >> 8);
  }
  testing::write_file(path, bytes);
}

std::vector<std::int16_t> ramp(std::size_t n, int step) {
  std::vector<std::int16_t> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<std::int16_t>((static_cast<int>(i) * step) % 20000));
  return v;
}

TEST(FinalizeMeetingAudio, ChannelFilesLeftByACrashAreMixedToTheirLastSample) {
  struct Case {
    const char* name;
    std::size_t mic_refreshed, system_refreshed;
    bool has_system;
  };
  for (const auto& c : std::vector<Case>{{"never refreshed", 0, 0, true},
                                          {"between refreshes", 3000, 1000, true},
                                          {"microphone alone", 2000, 0, false}}) {
    SCOPED_TRACE(c.name);
    testing::TempEnv env;
    const auto dir = env.tmp_dir();
    const auto mic = ramp(5000, 3), system = ramp(7000, 5);
    write_crashed_wav(dir / "mic.wav", mic, c.mic_refreshed);
    write_crashed_wav(dir / "system.wav", c.has_system ? system : std::vector<std::int16_t>{}, 0);
    auto out = finalize_meeting_audio(dir, c.has_system, false);
    ASSERT_TRUE(out) << out.error();
    const auto mixed = read_raw(*out);
    ASSERT_EQ(mixed.size(), c.has_system ? system.size() : mic.size());
    for (std::size_t i = 0; i < mixed.size(); ++i) {
      const int want = (i < mic.size() ? mic[i] : 0) + (c.has_system ? system[i] : 0);
      ASSERT_EQ(mixed[i], std::clamp(want, -32768, 32767)) << i;
    }
    // meeting.wav's own header is true.
    EXPECT_EQ(std::filesystem::file_size(*out), 44u + 2 * mixed.size());
    EXPECT_FALSE(std::filesystem::exists(dir / "mic.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "system.wav"));
  }
}

TEST(FinalizeMeetingAudio, ChannelFilesStayWhenTheMixIsNotMade) {
  testing::TempEnv env;
  const auto dir = env.tmp_dir();
  write_wav(dir / "mic.wav", {1, 2, 3});
  write_wav(dir / "system.wav", {4, 5});
  const std::string mic = testing::read_file(dir / "mic.wav"), system = testing::read_file(dir / "system.wav");
  // meeting.wav cannot be created: a folder stands in its place.
  std::filesystem::create_directories(dir / "meeting.wav");
  EXPECT_FALSE(finalize_meeting_audio(dir, true, false));
  EXPECT_EQ(testing::read_file(dir / "mic.wav"), mic);
  EXPECT_EQ(testing::read_file(dir / "system.wav"), system);

  // Without system audio the microphone file becomes meeting.wav; a system.wav that holds samples
  // is not removed beside it.
  std::filesystem::remove(dir / "meeting.wav");
  ASSERT_TRUE(finalize_meeting_audio(dir, false, false));
  EXPECT_EQ(read_raw(dir / "meeting.wav"), (std::vector<std::int16_t>{1, 2, 3}));
  EXPECT_EQ(testing::read_file(dir / "system.wav"), system);
}

}  // namespace
}  // namespace orvalo::managers::meeting
