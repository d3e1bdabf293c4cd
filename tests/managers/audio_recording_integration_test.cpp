// The recording manager on the PulseAudio layer against a private daemon: a pipe source fed with
// jfk.wav at real-time pace, as 16 kHz mono and as 48 kHz stereo, recorded through the real
// dictation detector, then stopped after the appended silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include "audio_fixture.h"
#include "audio_toolkit/vad/silero_vad.h"
#include "managers/audio/manager.h"
#include "platform/audio_pulse.h"
#include "support/fifo_feeder.h"
#include "support/manual_sleeper.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::testing::audio_tests {
namespace {

using namespace std::chrono_literals;
using managers::audio::AudioRecordingManager;

constexpr std::size_t kRate = 16000;
constexpr std::size_t kFrame = 480;
constexpr std::size_t kKeptAfterSpeech = 8000;  // what the trim keeps after the last speech frame
constexpr std::size_t kTrimFrom = 16000;        // trailing non-speech that is trimmed

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

const Audio& jfk() {
  static const Audio audio = [] {
    auto a = read_audio(jfk_wav_path());
    if (a.sample_rate != 16000 || a.channels != 1) throw std::runtime_error("jfk.wav is expected as 16 kHz mono");
    return a;
  }();
  return audio;
}

// End (in samples) of the last 480-sample frame of jfk.wav the model judges speech at the
// dictation threshold: where the recording's trim should cut, less the 500 ms it keeps.
std::size_t last_speech_end_in_file() {
  auto vad = audio_toolkit::vad::SileroVad::create(silero_model_path(), 0.3f);
  if (!vad) throw std::runtime_error(vad.error().message);
  const auto& s = jfk().samples;
  std::size_t end = 0;
  for (std::size_t at = 0; at + kFrame <= s.size(); at += kFrame) {
    auto verdict = vad->process_frame(std::span<const float>(s).subspan(at, kFrame));
    if (verdict && verdict->is_speech()) end = at + kFrame;
  }
  return end;
}

// 16 kHz mono to `rate` (an integer multiple) with `channels` identical channels, by linear
// interpolation.
std::vector<float> convert(const std::vector<float>& mono, int rate, int channels) {
  const std::size_t factor = static_cast<std::size_t>(rate) / kRate;
  std::vector<float> out;
  out.reserve(mono.size() * factor * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < mono.size(); ++i) {
    const float a = mono[i], b = i + 1 < mono.size() ? mono[i + 1] : 0.0f;
    for (std::size_t k = 0; k < factor; ++k) {
      const float v = a + (b - a) * static_cast<float>(k) / static_cast<float>(factor);
      for (int c = 0; c < channels; ++c) out.push_back(v);
    }
  }
  return out;
}

struct PipeFormat {
  const char* name;
  int rate;
  int channels;
};

void PrintTo(const PipeFormat& f, std::ostream* os) { *os << f.name; }

class ManagerRecordsJfk : public ::testing::TestWithParam<PipeFormat> {
 protected:
  void SetUp() override {
    pulse_ = std::make_unique<PulseDaemon>();
    fifo_ = pulse_->add_default_speakers_and_pipe_microphone(GetParam().rate, GetParam().channels);

    managers::audio::AudioManagerDeps d;
    d.audio = platform::make_pulse_audio_system();
    d.emitter = emitter_;
    d.settings = settings_;  // on demand (the default): the first recording opens the stream
    d.resource_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return env_.tmp_dir(); };
    d.app_data_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return env_.data_home(); };
    d.lid_closed = [] { return false; };
    // The application's dictation detector, on the model of the test data.
    auto real = managers::audio::with_default_deps({}).make_detector;
    d.make_detector = [real](const std::filesystem::path&) { return real(silero_model_path()); };
    d.idle_sleeper = sleeper_;
    manager_ = std::make_unique<AudioRecordingManager>(std::move(d));
  }

  void TearDown() override {
    feeder_.reset();
    sleeper_->interrupt();  // the idle close scheduled by the stop
    if (manager_) manager_->stop_microphone_stream();
    manager_.reset();
    pulse_.reset();
  }

  bool capture_connected() const {
    const auto r = pulse_->pactl({"list", "short", "source-outputs"});
    return r.exit_code == 0 && r.out.find_first_not_of(" \t\r\n") != std::string::npos;
  }

  TempEnv env_;
  std::unique_ptr<PulseDaemon> pulse_;
  std::filesystem::path fifo_;
  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
  std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>();
  std::shared_ptr<ManualSleeper> sleeper_ = std::make_shared<ManualSleeper>();
  std::unique_ptr<AudioRecordingManager> manager_;
  std::unique_ptr<FifoFeeder> feeder_;
};

TEST_P(ManagerRecordsJfk, RecordsTheSpeechAndTrimsTheAppendedSilence) {
  const std::size_t speech_end = last_speech_end_in_file();
  ASSERT_GT(speech_end, 9 * kRate) << "the model should hear speech until near the end of the file";

  ASSERT_TRUE(manager_->start_recording("transcribe"));
  std::atomic<int> speech_ends{0};
  manager_->set_speech_end_callback([&] { ++speech_ends; });
  // The pipe source yields nothing before it has a writer, so feed only once the stream listens:
  // nothing of the file is lost and nothing comes before it.
  ASSERT_TRUE(wait_until([&] { return capture_connected(); }, 10s)) << "the microphone stream did not connect";

  // The file, then 2 s of silence; the feeder keeps writing silence after that until stopped.
  std::vector<float> fed = jfk().samples;
  fed.resize(fed.size() + 2 * kRate, 0.0f);
  feeder_ = std::make_unique<FifoFeeder>(fifo_, to_s16(convert(fed, GetParam().rate, GetParam().channels)),
                                         GetParam().rate, GetParam().channels);
  feeder_->wait();
  // The end of speech is seen 1.5 s of non-speech verdicts after the last word, by which time
  // more than 1 s of silence follows the last speech frame: the trim applies.
  ASSERT_TRUE(wait_until([&] { return speech_ends.load() > 0; }, 10s)) << "the end of speech was not seen";
  auto result = manager_->stop_recording("transcribe");
  ASSERT_TRUE(result.has_value());

  // The recording: the pre-roll (nothing here, the source was silent before the feeder), the file
  // up to its last speech frame, and the 500 ms kept after it; 100 ms either way for frame
  // alignment, the resampler's delay and the high-pass filter before the detector.
  const double seconds = static_cast<double>(result->samples.size()) / kRate;
  const double expected = static_cast<double>(speech_end + kKeptAfterSpeech) / kRate;
  EXPECT_NEAR(seconds, expected, 0.1) << "recorded " << seconds << " s, expected about " << expected << " s";
  EXPECT_NEAR(seconds, 11.0, 0.6) << "about the length of jfk.wav";
  std::cout << "recorded " << seconds << " s of " << static_cast<double>(result->captured_samples) / kRate
            << " s captured; last speech in the file ends at " << static_cast<double>(speech_end) / kRate << " s\n";

  // The silence appended to the file was recorded, then cut down to the 500 ms after the speech.
  const std::size_t file_end = jfk().samples.size();
  EXPECT_GE(result->captured_samples, file_end + kRate) << "the appended silence reached the recorder";
  EXPECT_GE(result->captured_samples - result->samples.size(), kTrimFrom - kKeptAfterSpeech)
      << "trailing silence of at least 1 s is cut to 500 ms";

  EXPECT_TRUE(result->vad_enabled);
  EXPECT_GT(result->longest_voice_run, 10u);
  EXPECT_EQ(speech_ends.load(), 1) << "once per recording";
  const float peak = std::abs(*std::max_element(result->samples.begin(), result->samples.end(),
                                                [](float a, float b) { return std::abs(a) < std::abs(b); }));
  EXPECT_GT(peak, 0.2f) << "the speech itself reached the recording";

  // Levels flowed while recording: 16 bands in [0, 1], some of them up during the speech.
  const auto levels = emitter_->named("mic-level");
  ASSERT_GE(levels.size(), 20u);
  float loudest = 0.0f;
  for (const auto& e : levels) {
    ASSERT_TRUE(e.payload.is_array());
    ASSERT_EQ(e.payload.size(), 16u);
    for (const auto& v : e.payload) {
      const float level = v.get<float>();
      ASSERT_GE(level, 0.0f);
      ASSERT_LE(level, 1.0f);
      loudest = std::max(loudest, level);
    }
  }
  EXPECT_GT(loudest, 0.1f);
  EXPECT_EQ(emitter_->named("mic-stream").front().payload, true);
}

INSTANTIATE_TEST_SUITE_P(PipeSource, ManagerRecordsJfk,
                         ::testing::Values(PipeFormat{"Mono16k", 16000, 1}, PipeFormat{"Stereo48k", 48000, 2}),
                         [](const ::testing::TestParamInfo<PipeFormat>& info) { return std::string(info.param.name); });

// The manager on a private daemon that starts with no device at all; the test adds what a machine
// would have. A null sink's monitor is all a machine without a microphone offers, and the server
// makes it the default source by itself.
class ManagerOnPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    pulse_ = std::make_unique<PulseDaemon>();
    managers::audio::AudioManagerDeps d;
    d.audio = platform::make_pulse_audio_system();
    d.emitter = emitter_;
    d.settings = settings_;
    d.resource_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return env_.tmp_dir(); };
    d.app_data_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return env_.data_home(); };
    d.lid_closed = [] { return false; };
    auto real = managers::audio::with_default_deps({}).make_detector;
    d.make_detector = [real](const std::filesystem::path&) { return real(silero_model_path()); };
    d.idle_sleeper = sleeper_;
    manager_ = std::make_unique<AudioRecordingManager>(std::move(d));
  }

  void TearDown() override {
    sleeper_->interrupt();
    if (manager_) manager_->stop_microphone_stream();
    manager_.reset();
    pulse_.reset();
  }

  void add_speakers() const {
    pulse_->load_module("module-null-sink sink_name=spk sink_properties=device.description=Speakers");
  }

  bool capture_connected() const {
    const auto r = pulse_->pactl({"list", "short", "source-outputs"});
    return r.exit_code == 0 && r.out.find_first_not_of(" \t\r\n") != std::string::npos;
  }

  // One dictation of jfk.wav played on the speakers, heard through whatever the default source is.
  std::optional<managers::audio::RecordingResult> dictate_played_speech() {
    if (!manager_->start_recording("transcribe")) return std::nullopt;
    EXPECT_TRUE(wait_until([&] { return capture_connected(); }, 10s)) << "the microphone stream did not connect";
    const auto played = run_process({"/usr/bin/paplay", "--device=spk", jfk_wav_path().string()}, {.timeout = 60s});
    EXPECT_EQ(played.exit_code, 0) << played.err;
    return manager_->stop_recording("transcribe");
  }

  static void expect_the_speech(const managers::audio::RecordingResult& result) {
    EXPECT_GE(result.captured_samples, jfk().samples.size() - kRate / 2) << "about the length of jfk.wav";
    EXPECT_TRUE(result.vad_enabled);
    EXPECT_GT(result.longest_voice_run, 10u) << "the detector heard the speech";
    ASSERT_FALSE(result.samples.empty());
    const float peak = std::abs(*std::max_element(result.samples.begin(), result.samples.end(),
                                                  [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_GT(peak, 0.2f) << "the speech itself reached the recording";
  }

  std::size_t error_lines_with(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& m : log_.messages(logging::Level::Error)) n += m.find(text) != std::string::npos;
    return n;
  }

  TempEnv env_;
  logging::LogCapture log_;
  std::unique_ptr<PulseDaemon> pulse_;
  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
  std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>();
  std::shared_ptr<ManualSleeper> sleeper_ = std::make_shared<ManualSleeper>();
  std::unique_ptr<AudioRecordingManager> manager_;
};

TEST_F(ManagerOnPulse, ADefaultSourceThatIsAMonitorRecordsTheDictation) {
  add_speakers();
  ASSERT_EQ(pulse_->pactl({"get-default-source"}).out, "spk.monitor\n");
  for (int dictation = 1; dictation <= 2; ++dictation) {
    SCOPED_TRACE(dictation);
    auto result = dictate_played_speech();
    ASSERT_TRUE(result.has_value()) << "the dictation did not start";
    expect_the_speech(*result);
  }
  EXPECT_TRUE(log_.contains("Microphone opened: Monitor of Speakers (setting: system default)"));
  EXPECT_EQ(error_lines_with("Audio worker:"), 0u);
  EXPECT_EQ(error_lines_with("Recorder not available"), 0u);
}

TEST_F(ManagerOnPulse, WithoutAnySourceAStartFailsAtOnceAndTheNextOneAfterASourceAppearsRecords) {
  ASSERT_EQ(pulse_->pactl({"list", "short", "sources"}).out, "");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_FALSE(manager_->start_recording("transcribe"));
    EXPECT_FALSE(manager_->is_recording());
    EXPECT_FALSE(manager_->is_stream_open());
  }
  EXPECT_EQ(error_lines_with("Failed to open microphone stream: No usable input device found"), 2u)
      << "the device query answered, rather than timing out";
  EXPECT_TRUE(emitter_->named("mic-stream").empty());

  add_speakers();
  auto result = dictate_played_speech();
  ASSERT_TRUE(result.has_value()) << "the dictation did not start once a source was there";
  expect_the_speech(*result);
  EXPECT_EQ(emitter_->named("mic-stream").front().payload, true);
}

}  // namespace
}  // namespace orvalo::testing::audio_tests
