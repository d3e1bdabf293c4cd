#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio_pulse.h"
#include "support/fifo_feeder.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::platform {
namespace {

using namespace std::chrono_literals;

class PulseAudioLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    pulse_ = std::make_unique<testing::PulseDaemon>();
    pulse_->load_module("module-null-sink sink_name=spk sink_properties=device.description=Speakers");
    fifo_ = pulse_->add_pipe_source("pmic", "PipeMic", 48000, 2);
    pulse_->pactl({"set-default-source", "pmic"});
    pulse_->pactl({"set-default-sink", "spk"});
    audio_ = make_pulse_audio_system();
  }
  void TearDown() override {
    audio_.reset();
    pulse_.reset();
  }

  testing::TempEnv env_;
  std::unique_ptr<testing::PulseDaemon> pulse_;
  std::filesystem::path fifo_;
  std::shared_ptr<AudioSystem> audio_;
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST_F(PulseAudioLayer, ListsDevicesWithTheirNativeConfiguration) {
  auto devices = audio_->list_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().message;
  const auto mic = std::find_if(devices->begin(), devices->end(), [](auto& d) { return d.id == "pmic"; });
  ASSERT_NE(mic, devices->end());
  EXPECT_EQ(mic->name, "PipeMic");
  ASSERT_EQ(mic->input_configs.size(), 1u);
  EXPECT_EQ(mic->input_configs[0].format, SampleFormat::I16);
  EXPECT_EQ(mic->input_configs[0].channels, 2);
  EXPECT_EQ(mic->input_configs[0].min_rate, 48000u);
  EXPECT_EQ(mic->input_configs[0].max_rate, 48000u);
  const auto spk = std::find_if(devices->begin(), devices->end(), [](auto& d) { return d.id == "spk"; });
  ASSERT_NE(spk, devices->end());
  EXPECT_EQ(spk->name, "Speakers");
  EXPECT_FALSE(spk->output_configs.empty());
  EXPECT_TRUE(std::none_of(devices->begin(), devices->end(), [](auto& d) { return d.id == "spk.monitor"; }))
      << "the monitor of a sink is not a microphone";
  EXPECT_EQ(audio_->default_input_id().value(), "pmic");
  EXPECT_EQ(audio_->default_output_id().value(), "spk");
  EXPECT_EQ(audio_->device_name("pmic").value(), "PipeMic");
}

TEST_F(PulseAudioLayer, CapturesThePipeSourceAndReportsItsLoss) {
  std::mutex mutex;
  std::vector<float> mono;
  std::vector<float> scratch;
  std::atomic<bool> lost{false};
  auto stream = audio_->open_input(
      "pmic", {SampleFormat::I16, 2, 48000},
      [&](const InputBlock& block) {
        mix_to_mono(block, scratch);
        std::lock_guard lock(mutex);
        mono.insert(mono.end(), scratch.begin(), scratch.end());
      },
      [&](const StreamError& e) { lost = lost || e.device_lost; });
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  ASSERT_TRUE(stream.value()->play().has_value());
  std::vector<float> tone(48000 * 2 / 2);  // 0.5 s stereo at 48 kHz
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2.0 * M_PI * 440.0 * (i / 2) / 48000.0);
  testing::FifoFeeder feeder(fifo_, testing::to_s16(tone), 48000, 2);
  feeder.wait();
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return mono.size() >= 12000;
  }, 10s));
  {
    std::lock_guard lock(mutex);
    const float peak = std::abs(*std::max_element(mono.begin(), mono.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_GT(peak, 0.3f);
  }
  feeder.stop();
  const auto modules = pulse_->pactl({"list", "short", "modules"}).out;
  const auto line = modules.find("module-pipe-source");
  ASSERT_NE(line, std::string::npos);
  const auto start = modules.rfind('\n', line);
  const std::string index = modules.substr(start == std::string::npos ? 0 : start + 1,
                                           modules.find('\t', start == std::string::npos ? 0 : start + 1) - (start == std::string::npos ? 0 : start + 1));
  pulse_->pactl({"unload-module", index});
  EXPECT_TRUE(wait_until([&] { return lost.load(); }, 10s));
}

// A machine without a microphone: the default source is the monitor of a sink. It stays out of
// the device list, but as the default it is named, configured and opened like any source, and
// what the sink plays reaches its stream.
TEST_F(PulseAudioLayer, ADefaultSourceThatIsAMonitorOpensLikeAnySource) {
  ASSERT_EQ(pulse_->pactl({"set-default-source", "spk.monitor"}).exit_code, 0);
  const auto id = audio_->default_input_id();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  ASSERT_EQ(*id, "spk.monitor");
  auto devices = audio_->list_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().message;
  EXPECT_TRUE(std::none_of(devices->begin(), devices->end(), [](auto& d) { return d.id == "spk.monitor"; }))
      << "the list the user chooses from still leaves monitors out";
  const auto name = audio_->device_name(*id);
  ASSERT_TRUE(name.has_value()) << name.error().message;
  EXPECT_EQ(*name, "Monitor of Speakers");
  const auto configs = audio_->supported_input_configs(*id);
  ASSERT_TRUE(configs.has_value()) << configs.error().message;
  ASSERT_EQ(configs->size(), 1u);
  const auto config = audio_->default_input_config(*id);
  ASSERT_TRUE(config.has_value()) << config.error().message;
  EXPECT_EQ(config->sample_rate, configs->front().min_rate);

  std::mutex mutex;
  double energy = 0.0;
  std::vector<float> scratch;
  auto stream = audio_->open_input(
      *id, *config,
      [&](const InputBlock& block) {
        mix_to_mono(block, scratch);
        std::lock_guard lock(mutex);
        for (float s : scratch) energy += static_cast<double>(s) * s;
      },
      [](const StreamError&) {});
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  ASSERT_TRUE(stream.value()->play().has_value());
  const auto sound = testing::fixtures_dir() / ".." / ".." / "resources" / "default_start.wav";
  ASSERT_TRUE(audio_->play_file("spk", sound, 1.0f).has_value());
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return energy > 1.0;
  }, 5s)) << "the sound did not reach the monitor's stream";
  EXPECT_FALSE(audio_->device_name("no-such-source").has_value());
}

TEST_F(PulseAudioLayer, PlayedSoundReachesTheSinkAndMuteToggles) {
  std::mutex mutex;
  double energy = 0.0;
  std::vector<float> scratch;
  auto capture = audio_->open_system_output_capture(
      [&](const InputBlock& block) {
        mix_to_mono(block, scratch);
        std::lock_guard lock(mutex);
        for (float s : scratch) energy += static_cast<double>(s) * s;
      },
      [](const StreamError&) {});
  ASSERT_TRUE(capture.has_value()) << capture.error().message;
  ASSERT_TRUE(capture.value()->play().has_value());
  const auto sound = testing::fixtures_dir() / ".." / ".." / "resources" / "default_start.wav";
  auto played = audio_->play_file("spk", sound, 1.0f);
  ASSERT_TRUE(played.has_value()) << played.error().message;
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return energy > 1.0;
  }, 5s)) << "the sound did not reach the sink's monitor";
  EXPECT_FALSE(audio_->play_file("no-such-sink", sound, 1.0f).has_value());
  EXPECT_FALSE(audio_->play_file("spk", env_.tmp_dir() / "missing.wav", 1.0f).has_value());

  ASSERT_TRUE(audio_->set_default_output_muted(true).has_value());
  EXPECT_TRUE(audio_->default_output_muted().value());
  EXPECT_NE(pulse_->pactl({"get-sink-mute", "spk"}).out.find("yes"), std::string::npos);
  ASSERT_TRUE(audio_->set_default_output_muted(false).has_value());
  EXPECT_FALSE(audio_->default_output_muted().value());
}

// The sound server's mixer lists our streams under the application's name and icon, each with
// the role that says what it is: the microphone as a recording, speech as accessibility output.
TEST_F(PulseAudioLayer, StreamsCarryTheApplicationAndTheirRole) {
  auto mic = audio_->open_input("pmic", {SampleFormat::I16, 2, 48000}, [](const InputBlock&) {}, [](const StreamError&) {});
  ASSERT_TRUE(mic.has_value()) << mic.error().message;
  ASSERT_TRUE(mic.value()->play().has_value());
  auto speech = audio_->open_output(
      "spk", {SampleFormat::F32, 1, 24000}, std::nullopt,
      [](OutputBlock& block) { std::fill_n(static_cast<float*>(block.data), block.samples, 0.0f); },
      [](const StreamError&) {});
  ASSERT_TRUE(speech.has_value()) << speech.error().message;
  ASSERT_TRUE(speech.value()->play().has_value());

  const struct {
    const char* list;
    const char* role;
  } kinds[] = {{"source-outputs", "production"}, {"sink-inputs", "a11y"}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.list);
    std::string listed;
    EXPECT_TRUE(wait_until([&] {
      listed = pulse_->pactl({"list", kind.list}).out;
      return listed.find("media.role = ") != std::string::npos;
    }, 5s)) << listed;
    EXPECT_NE(listed.find(std::string("media.role = \"") + kind.role + "\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("application.name = \"Orvalo\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("application.icon_name = \"orvalo\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("application.id = \"com.tesk.orvalo\""), std::string::npos) << listed;
  }
}

TEST(PulseAudioLayerWithoutServer, ReportsErrors) {
  testing::TempEnv env;
  auto audio = make_pulse_audio_system();
  EXPECT_FALSE(audio->list_devices().has_value());
  EXPECT_FALSE(audio->default_input_id().has_value());
}

// A sound server that takes the connection and then says nothing: a TCP listener on 127.0.0.1
// whose connections are accepted and held, or a Unix socket that is listened on and never served.
class SilentServer {
 public:
  explicit SilentServer(const std::optional<std::filesystem::path>& unix_path) {
    if (unix_path) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, unix_path->c_str(), sizeof addr.sun_path - 1);
      EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      EXPECT_EQ(::listen(fd_, 8), 0);
      address_ = "unix:" + unix_path->string();
      return;  // never accepted: the connection waits in the backlog
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t size = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    address_ = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    acceptor_ = std::thread([this] {
      for (;;) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
      }
    });
  }
  ~SilentServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(fd_);
    for (int c : clients_) ::close(c);
  }
  const std::string& address() const { return address_; }

 private:
  int fd_ = -1;
  std::string address_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> clients_;
};

TEST(PulseAudioLayerWithoutServer, AServerThatNeverAnswersFailsTheCallAtTheDeadline) {
  for (const bool unix_socket : {false, true}) {
    SCOPED_TRACE(unix_socket ? "unix socket" : "tcp");
    testing::TempEnv env;
    SilentServer server(unix_socket ? std::optional(env.runtime_dir() / "silent.sock") : std::nullopt);
    env.set("PULSE_SERVER", server.address());
    auto audio = make_pulse_audio_system(std::chrono::milliseconds(500));
    for (int call = 0; call < 2; ++call) {  // each call tries again, with its own deadline
      auto devices = audio->list_devices();
      ASSERT_FALSE(devices.has_value());
      EXPECT_EQ(devices.error().kind, AudioError::Kind::Unavailable);
      EXPECT_EQ(devices.error().message, "failed to connect to the sound server: no answer within 500 ms");
    }
    auto played = audio->play_file("", testing::fixtures_dir() / ".." / ".." / "resources" / "default_start.wav", 1.0f);
    ASSERT_FALSE(played.has_value());
    EXPECT_EQ(played.error().message, "failed to connect to the sound server: no answer within 500 ms");
  }
  EXPECT_EQ(kSoundServerAnswerWait, std::chrono::seconds(5));
}

}  // namespace
}  // namespace orvalo::platform
