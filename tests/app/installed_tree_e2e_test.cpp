// The application as users get it: a copy of the build's bin/orvalo and its resource folder in a
// temporary place with no source tree above it, run headless against a private PulseAudio whose
// default sink is recorded from its monitor. And two launches at the same moment on one HOME.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/fifo_feeder.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::app {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::count_of;
using orvalo::testing::eventually;
using orvalo::testing::find_file;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::PulseDaemon;
using orvalo::testing::read_file;
using orvalo::testing::TempEnv;
using orvalo::testing::write_file;

// bin/orvalo and resources/ of the build, copied under `root` as an installed tree would be; lib/,
// the core library the program opens, is the build's own through a link.
fs::path copy_application(const fs::path& root) {
  const fs::path built = orvalo::testing::orvalo_binary();
  fs::create_directories(root / "bin");
  fs::copy_file(built, root / "bin" / "orvalo");
  fs::create_directory_symlink(built.parent_path().parent_path() / "lib", root / "lib");
  fs::copy(built.parent_path().parent_path() / "resources", root / "resources", fs::copy_options::recursive);
  return root / "bin" / "orvalo";
}

// `parec` recording a PulseAudio source as raw 16 kHz mono s16le into a file, until destroyed.
class SourceRecorder {
 public:
  SourceRecorder(const std::string& source, fs::path file) : file_(std::move(file)) {
    const int out = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errors().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execlp("parec", "parec", "--raw", "--format=s16le", "--rate=16000", "--channels=1", ("--device=" + source).c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out);
    ::close(err);
  }
  ~SourceRecorder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Bytes recorded so far; more than none once parec's stream is attached and delivering.
  std::uintmax_t bytes() const {
    std::error_code ec;
    const auto size = fs::file_size(file_, ec);
    return ec ? 0 : size;
  }
  // What parec said on its standard error.
  std::string messages() const { return read_file(errors()); }
  // The loudest sample recorded so far.
  int peak() const {
    const std::string bytes = read_file(file_);
    int peak = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      std::int16_t v;
      std::memcpy(&v, bytes.data() + i, 2);
      peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
  }

 private:
  fs::path errors() const { return fs::path(file_).concat(".err"); }

  fs::path file_;
  pid_t pid_ = -1;
};

OrvaloInstance::Options headless(const fs::path& record, std::optional<fs::path> binary = std::nullopt) {
  return {.env = {{"ORVALO_SHELL", "headless"},
                  {"ORVALO_HEADLESS_RECORD", record.string()},
                  {"DISPLAY", std::nullopt},
                  {"ORVALO_RESOURCE_DIR", std::nullopt},
                  {"ORVALO_TEST_HOOKS", "1"}},
          .args = {},
          .binary = std::move(binary)};
}

TEST(InstalledTreeE2e, ACopiedApplicationStartsFindsItsResourcesPlaysTheStartSoundAndSendsMicLevels) {
  TempEnv env;
  PulseDaemon pulse;
  const auto fifo = pulse.add_default_speakers_and_pipe_microphone();
  // A microphone that hums: half a second of a quiet tone, then silence while the FIFO stays open.
  std::vector<std::int16_t> hum(8000);
  for (std::size_t i = 0; i < hum.size(); ++i) hum[i] = static_cast<std::int16_t>(3000 * ((i / 20) % 2 ? 1 : -1));
  orvalo::testing::FifoFeeder microphone(fifo, hum, 16000, 1);

  const fs::path tree = env.root() / "opt" / "orvalo";
  const fs::path exe = copy_application(tree);
  write_file(tree / "resources" / "models" / "ggml-small.bin", "bundled whisper small");
  ASSERT_FALSE(fs::exists(tree.parent_path() / "CMakeLists.txt"));

  const fs::path record = env.root() / "record.txt";
  SourceRecorder speakers("spk.monitor", env.root() / "speakers.raw");
  // The monitor hands parec only what the sink plays after its stream is attached, and on a busy
  // machine parec can take seconds to get there: a sound played before would never be heard.
  ASSERT_TRUE(eventually([&] { return speakers.bytes() > 0; })) << "parec: " << speakers.messages();
  auto options = headless(record, exe);
  options.args = {"--debug"};
  OrvaloInstance app(env, options);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  EXPECT_TRUE(eventually([&] { return app.published_pid() == app.pid(); })) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
  EXPECT_EQ(app.log_count("Tray icon without its image"), 0u) << app.log();
  // The command catalogue is built once, before the shell.
  EXPECT_EQ(app.log_count("Command catalogue: "), 1u) << app.log();
  EXPECT_EQ(app.log_count("Command catalogue: 0 commands"), 0u) << app.log();

  // The bundled Whisper copy is found in the copied resource folder and lands in the models folder.
  EXPECT_TRUE(eventually([&] { return app.log_count("Successfully migrated ggml-small.bin") == 1; })) << app.log();
  auto copied = find_file(app.data_dir(), "ggml-small.bin");
  ASSERT_TRUE(copied) << app.log();
  EXPECT_EQ(read_file(*copied), "bundled whisper small");

  // The start sound, read from the copied resource folder, reaches the default sink.
  EXPECT_EQ(speakers.peak(), 0);
  auto r = app.second_launch({R"(orvalo://test-hook/invoke/play_test_sound?{"soundType":"start"})"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "test-hook play_test_sound ok") == 1; }))
      << read_file(record) << app.log();
  EXPECT_TRUE(eventually([&] { return speakers.peak() > 1000; }))
      << "peak " << speakers.peak() << " bytes " << speakers.bytes() << "\n"
      << pulse.pactl({"list", "sinks"}).out << pulse.pactl({"list", "source-outputs"}).out
      << pulse.pactl({"list", "sink-inputs"}).out << "parec: " << speakers.messages() << "\npulseaudio: "
      << pulse.log() << app.log();

  // The microphone stream (its voice-activity model from the copied folder) sends levels to the
  // windows through the application's own emitter.
  r = app.second_launch({R"(orvalo://test-hook/invoke/set_microphone_demo?{"active":true})"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "test-hook set_microphone_demo ok") == 1; }))
      << read_file(record) << app.log();
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "event main mic-level [") > 0; }))
      << read_file(record) << app.log();
}

// Two launches at the same moment on one HOME: exactly one keeps running; the other hands its
// arguments to it and ends with 0.
TEST(InstalledTreeE2e, TwoInstancesStartedTogetherLeaveExactlyOneRunning) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempEnv env;
    const fs::path record = env.root() / "record.txt";
    auto options = headless(record);
    OrvaloInstance first(env, options);
    OrvaloInstance second(env, options);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    OrvaloInstance* ended = nullptr;
    ASSERT_TRUE(eventually([&] {
      if (first.wait_for_exit(std::chrono::milliseconds(0)) && first.exit_status()) ended = &first;
      else if (second.wait_for_exit(std::chrono::milliseconds(0)) && second.exit_status()) ended = &second;
      return ended != nullptr;
    })) << first.log();
    EXPECT_EQ(ended->exit_status(), 0) << first.output() << first.log();
    OrvaloInstance& kept = ended == &first ? second : first;
    ASSERT_TRUE(kept.wait_until_ready()) << kept.output() << kept.log();
    EXPECT_TRUE(eventually([&] { return kept.published_pid() == kept.pid(); })) << kept.log();
    // The survivor got the other's arguments: a hand-off with no flag opens its main window again.
    EXPECT_TRUE(eventually([&] { return kept.log_count("Opening main window") >= 2; })) << kept.log();
    EXPECT_EQ(kept.exit_status(), std::nullopt);
    // A child the survivor starts is, until it runs its own program, a copy of it: such a moment
    // is not a second instance, so the count is waited on rather than read once.
    EXPECT_TRUE(eventually([&] { return orvalo::testing::orvalo_processes_with_home(env.home()).size() == 1u; }))
        << orvalo::testing::orvalo_processes_with_home(env.home()).size() << " processes";
  }
}

}  // namespace
}  // namespace orvalo::app
