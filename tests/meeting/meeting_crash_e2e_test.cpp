// A meeting recorded by the real `orvalo` (headless) from a private PulseAudio microphone, the
// process killed with SIGKILL while it records: once 2.8 s are on disk (before the first refresh of
// the channel files' headers) and once 12 s are (between two refreshes). The next start keeps the
// channel files as they are; the page's process_meeting_recording then builds meeting.wav from
// every sample that was on disk and only afterwards removes the channel files.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "managers/history/database.h"
#include "managers/meeting/wav_writer.h"
#include "support/fifo_feeder.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::eventually;
using orvalo::testing::find_history_database;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;

constexpr std::size_t kFrameSamples = 320;  // one 20 ms capture chunk

std::uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// Samples on disk after the canonical header, whatever the header says.
std::size_t samples_on_disk(const fs::path& p) { return size_of(p) > 44 ? (size_of(p) - 44) / 2 : 0; }

// The header's own data size, in samples.
std::size_t samples_in_header(const fs::path& p) {
  const std::string bytes = read_file(p);
  if (bytes.size() < 44) return 0;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[40 + i]);
  return v / 2;
}

class MeetingCrashE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo_ = pulse_.add_default_speakers_and_pipe_microphone();
    auto speech = testing::to_s16(testing::read_audio(testing::jfk_wav_path()).samples);
    // Speech for longer than any recording here lasts.
    for (int i = 0; i < 3; ++i) speech_.insert(speech_.end(), speech.begin(), speech.end());
  }

  std::unique_ptr<OrvaloInstance> start_app() {
    auto app = std::make_unique<OrvaloInstance>(env_, headless_with_hooks(record_));
    fs::create_directories(app->data_dir() / "models");
    std::error_code ec;
    fs::copy_file(testing::scripted_whisper_model_path(), app->data_dir() / "models" / "ggml-small.bin",
                  fs::copy_options::skip_existing, ec);
    // Start-up under load can take a while; a second launch before it listens would start an
    // instance of its own.
    if (!app->start() || !app->wait_until_ready(std::chrono::seconds(180))) {
      ADD_FAILURE() << "the instance did not start\n" << app->output() << app->log();
      return nullptr;
    }
    return app;
  }

  void invoke(OrvaloInstance& app, const std::string& call) {
    auto r = app.second_launch({"orvalo://test-hook/invoke/" + call});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Records until the microphone file holds `seconds` of audio, then kills the process; the
  // meeting's folder, with the sizes of both channel files as the kill left them.
  struct Killed {
    std::string id;
    fs::path folder;
    std::size_t mic, system;  // samples on disk
  };
  Killed record_and_kill(double seconds, const std::string& title) {
    auto app = start_app();
    if (!app) return {};
    const std::size_t marks = testing::count_of(read_file(record_), "test-hook start_meeting ok");
    invoke(*app, "start_meeting?{\"title\":\"" + title + "\",\"source\":\"manual\"}");
    EXPECT_TRUE(eventually([&] { return testing::count_of(read_file(record_), "test-hook start_meeting ok") > marks; },
                           std::chrono::seconds(60)))
        << read_file(record_) << app->log();
    static const std::regex started(R"re(test-hook start_meeting ok \{"id":"(mtg-[0-9]+)")re");
    const std::string text = read_file(record_);
    std::string id;
    for (std::sregex_iterator it(text.begin(), text.end(), started), end; it != end; ++it) id = (*it)[1].str();
    auto db_path = find_history_database(app->data_dir());
    EXPECT_TRUE(db_path);
    const fs::path folder = db_path->parent_path() / "meetings" / id;

    testing::FifoFeeder microphone(fifo_, speech_, 16000, 1);
    const std::size_t want = static_cast<std::size_t>(seconds * 16000);
    EXPECT_TRUE(eventually([&] { return samples_on_disk(folder / "mic.wav") >= want; }, std::chrono::seconds(120)))
        << app->log();
    EXPECT_EQ(::kill(app->pid(), SIGKILL), 0);
    EXPECT_TRUE(app->wait_for_exit());
    microphone.stop();
    // The killed instance's log would tell the next one's readiness check that its window is
    // open already (its hand-off socket is still there too): the next instance starts a log of
    // its own.
    std::error_code ec;
    fs::rename(app->data_dir() / "logs" / "orvalo.log", app->data_dir() / "logs" / "orvalo.killed.log", ec);
    app.reset();
    return {id, folder, samples_on_disk(folder / "mic.wav"), samples_on_disk(folder / "system.wav")};
  }

  // Restarts, checks the channel files are untouched, reprocesses and checks meeting.wav.
  void restart_and_reprocess(const Killed& k) {
    const std::string mic_before = read_file(k.folder / "mic.wav");
    const std::string system_before = read_file(k.folder / "system.wav");
    auto app = start_app();
    ASSERT_TRUE(app);
    EXPECT_EQ(read_file(k.folder / "mic.wav"), mic_before);
    EXPECT_EQ(read_file(k.folder / "system.wav"), system_before);
    EXPECT_FALSE(fs::exists(k.folder / "meeting.wav"));

    const std::string ready = "meeting-state {\"id\":\"" + k.id + "\",\"status\":\"ready\"}";
    invoke(*app, "process_meeting_recording?{\"id\":\"" + k.id + "\"}");
    ASSERT_TRUE(eventually([&] { return read_file(record_).find(ready) != std::string::npos; }, std::chrono::seconds(180)))
        << read_file(record_) << app->log();
    EXPECT_EQ(read_file(record_).find("test-hook process_meeting_recording error"), std::string::npos) << read_file(record_);

    // Every second that was on disk, within one 20 ms frame.
    const std::size_t longest = std::max(k.mic, k.system);
    auto mixed = read_meeting_wav(k.folder / "meeting.wav");
    ASSERT_TRUE(mixed) << mixed.error();
    EXPECT_GE(mixed->size() + kFrameSamples, longest) << "mic " << k.mic << ", system " << k.system;
    EXPECT_EQ(samples_in_header(k.folder / "meeting.wav"), mixed->size());
    EXPECT_FALSE(fs::exists(k.folder / "mic.wav"));
    EXPECT_FALSE(fs::exists(k.folder / "system.wav"));

    auto db = history::open_connection(*find_history_database(app->data_dir()));
    ASSERT_TRUE(db);
    auto duration = db->query_value<std::int64_t>("SELECT duration_ms FROM meetings WHERE id = ?1", k.id);
    ASSERT_TRUE(duration);
    EXPECT_GE(*duration + 20, static_cast<std::int64_t>(longest * 1000 / 16000));
  }

  testing::TempEnv env_;
  testing::PulseDaemon pulse_;
  fs::path fifo_;
  fs::path record_ = env_.root() / "record.txt";
  std::vector<std::int16_t> speech_;
};

TEST_F(MeetingCrashE2e, KilledBeforeTheFirstHeaderRefreshKeepsEverySampleOnDisk) {
  const Killed k = record_and_kill(2.8, "Early kill");
  ASSERT_FALSE(k.id.empty());
  // The header covers less than the file holds (nothing before the first refresh).
  EXPECT_LE(samples_in_header(k.folder / "mic.wav"), k.mic);
  EXPECT_GE(k.mic, 2 * 16000u);
  restart_and_reprocess(k);
}

TEST_F(MeetingCrashE2e, KilledBetweenTwoHeaderRefreshesKeepsEverySampleOnDisk) {
  const Killed k = record_and_kill(12.0, "Late kill");
  ASSERT_FALSE(k.id.empty());
  EXPECT_GT(samples_in_header(k.folder / "mic.wav"), 0u);  // refreshed at least once
  EXPECT_LE(samples_in_header(k.folder / "mic.wav"), k.mic);
  EXPECT_GE(k.mic, 12 * 16000u);
  restart_and_reprocess(k);
}

}  // namespace
}  // namespace orvalo::managers::meeting
