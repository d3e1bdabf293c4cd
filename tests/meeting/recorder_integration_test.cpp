// A meeting recorded from a private PulseAudio daemon: a pipe source (the default source) fed the
// speech sample at real pace is the microphone, and a null sink (the default sink), into which a
// second clip is played, is the system output through its monitor. The real capture workers, the
// Silero detector and a scripted engine behind the real transcription manager.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "app/context.h"
#include "audio_toolkit/audio/encoders.h"
#include "main_window/main_window.h"
#include "managers/history/database.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/records.h"
#include "managers/transcription_fakes.h"
#include "platform/audio_pulse.h"
#include "settings/store.h"
#include "shell/app.h"
#include "status/runtime_state.h"
#include "support/build_paths.h"
#include "support/fifo_feeder.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::managers::meeting {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <typename F>
bool wait_until(F probe, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return probe();
}

std::int64_t ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

TEST(MeetingRecorderPulse, MicrophoneAndSystemAudioWithAPauseInTheMiddle) {
  testing::TempEnv env;
  settings::reset_stores_for_tests();
  testing::PulseDaemon pulse;
  const auto fifo = pulse.add_default_speakers_and_pipe_microphone();

  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  shell::Context context;
  shell::WindowConfig main;
  main.label = main_window::kMainWindowLabel;
  context.windows = {main};
  auto app = std::move(*shell::AppBuilder().options(options).build(context));

  const auto folder = env.tmp_dir() / "account";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(history::open_history_database(folder));
  const auto db_path = history::database_path(folder);

  settings::AppSettings s;
  s.selected_model = "tiny";
  s.transcription_mode = settings::TranscriptionMode::Local;
  testing::FakeLoader loader;
  auto transcription =
      testing::scripted_transcription_manager(testing::tiny_catalog(env.tmp_dir() / "models"), loader, [s] { return s; });

  MeetingManagerDeps deps;
  deps.app = app.get();
  deps.db_path = db_path;
  deps.meetings_dir = folder / "meetings";
  deps.bin_dir = folder / "meetings-bin";
  deps.transcription = transcription;
  deps.audio = platform::make_pulse_audio_system();
  deps.settings = [s] { return s; };
  deps.vad_model = [] { return std::expected<std::filesystem::path, std::string>(ORVALO_TEST_SILERO_MODEL); };
  deps.offline_reason = [] { return std::optional<std::string>(); };
  MeetingManager manager(std::move(deps));

  auto started = manager.start({.title = "Pulse"});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->has_system_audio);
  const auto t0 = Clock::now();

  // The microphone: the speech sample at real pace, then silence.
  auto speech = testing::read_audio(testing::jfk_wav_path());
  testing::FifoFeeder feeder(fifo, testing::to_s16(speech.samples), 16000, 1);
  const auto mic_ms = static_cast<std::int64_t>(speech.samples.size() / 16);

  // Pause for 2 s in the middle of the speech.
  ASSERT_TRUE(wait_until([&] { return manager.pause_state()->recorded_ms >= 4000; }, 20s));
  ASSERT_TRUE(manager.set_paused(true));
  const auto paused_at = Clock::now();
  const std::uint64_t recorded_before = manager.pause_state()->recorded_ms;
  ASSERT_TRUE(wait_until([&] { return Clock::now() - paused_at >= 2s; }, 5s));
  EXPECT_EQ(manager.pause_state()->recorded_ms, recorded_before);
  ASSERT_TRUE(manager.set_paused(false));
  const auto pause_ms = ms_between(paused_at, Clock::now());

  // The other side: a clip of the sample played into the null sink once the microphone is done.
  feeder.wait();
  auto clip = speech.samples;
  clip.resize(4 * 16000);
  const auto clip_path = env.tmp_dir() / "clip.wav";
  testing::write_file(clip_path, audio_toolkit::wav_bytes_16k_mono(clip));
  const auto play_from = ms_between(t0, Clock::now()) - pause_ms;
  auto played = testing::run_process({"/usr/bin/paplay", "--device=spk", clip_path.string()});
  ASSERT_EQ(played.exit_code, 0) << played.err;
  const auto play_to = ms_between(t0, Clock::now()) - pause_ms;
  // Time for the last utterance to end (the detector's hang-over and the silence count).
  ASSERT_TRUE(wait_until([&] { return Clock::now() - t0 >= std::chrono::milliseconds(pause_ms + play_to + 2500); }, 10s));

  const auto wall_ms = ms_between(t0, Clock::now());
  auto stopped = manager.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  feeder.stop();

  EXPECT_TRUE(stopped->has_system_audio);
  // The recorded length is the time recorded less the pause (within the pulse latencies).
  EXPECT_NEAR(static_cast<double>(stopped->duration_ms), static_cast<double>(wall_ms - pause_ms), 1500.0)
      << "wall " << wall_ms << " pause " << pause_ms;

  auto db = history::open_connection(db_path);
  auto stmt = db->prepare("SELECT speaker, start_ms, end_ms FROM meeting_segments WHERE meeting_id = ?1");
  ASSERT_TRUE(stmt->bind_all(started->id));
  int you = 0, them = 0;
  while (*stmt->step()) {
    const auto speaker = *stmt->get<std::string>(0);
    const auto start = *stmt->get<std::int64_t>(1);
    const auto end = *stmt->get<std::int64_t>(2);
    if (speaker == "you") {
      ++you;
      EXPECT_GE(start, 0);
      EXPECT_LE(end, mic_ms + 2500) << "a microphone utterance after the speech";
    } else {
      ASSERT_EQ(speaker, "them");
      ++them;
      // The system channel's own time starts after the test's clock (the monitor capture starts
      // after the microphone and the server buffers), so its times may lag by a few seconds.
      EXPECT_GE(start, play_from - 3500) << "a system utterance before the clip";
      EXPECT_LE(end, play_to + 2500) << "a system utterance after the clip";
    }
  }
  EXPECT_GE(you, 1);
  EXPECT_GE(them, 1);

  app->headless()->flush();
  std::optional<json> completed;
  for (const auto& e : app->headless()->events())
    if (e.event == "meeting-recording-completed") completed = json::parse(e.payload_json);
  ASSERT_TRUE(completed);
  EXPECT_EQ((*completed)["outcome"], "transcribed");
  EXPECT_TRUE(std::filesystem::exists(folder / "meetings" / started->id / "meeting.wav"));
  ::orvalo::status::remove_runtime_state();
  settings::reset_stores_for_tests();
}

}  // namespace
}  // namespace orvalo::managers::meeting
