// A recording manager on the fake audio layer: a 16 kHz microphone "Built-in Microphone", a USB
// microphone, speakers, an energy-gate detector, a recording emitter and a manual idle sleeper.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "audio_toolkit/vad/energy_gate.h"
#include "logging/log.h"
#include "managers/audio/feedback.h"
#include "managers/audio/manager.h"
#include "platform/audio_fake.h"
#include "support/manual_sleeper.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::testing::audio_tests {

// Settings kept in memory behind a mutex, because the manager may read them on its own threads
// while a test changes them. Readers get a copy, so a later change doesn't alter settings already
// fetched.
class FakeSettings final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void write_settings(settings::AppSettings s) override {
    std::lock_guard lock(mutex_);
    value_ = std::move(s);
    ++writes_;
  }
  // Edits the value in place and, unlike write_settings, leaves the write count alone. The
  // callback must not call back into the store: the mutex is not recursive.
  template <typename F>
  void change(F f) {
    std::lock_guard lock(mutex_);
    f(value_);
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  settings::AppSettings value_;
  int writes_ = 0;
};

class AudioManagerTest : public ::testing::Test {
 protected:
  AudioManagerTest() {
    using platform::FakeAudioSystem;
    using platform::SampleFormat;
    // The order of these calls shows in the device lists: the command tests expect the built-in
    // microphone at index 0 and the USB one at 1.
    audio->add_device(FakeAudioSystem::input("builtin", "Built-in Microphone", {SampleFormat::F32, 1, 16000}));
    audio->add_device(FakeAudioSystem::input("usb", "USB Mic", {SampleFormat::I16, 2, 48000}));
    audio->add_device(FakeAudioSystem::output("speakers", "Speakers", {SampleFormat::F32, 2, 48000}));
    audio->add_device(FakeAudioSystem::output("headphones", "Headphones", {SampleFormat::F32, 2, 48000}));
    audio->set_default_input("builtin");
    audio->set_default_output("speakers");
    store->change([](settings::AppSettings& s) { s.audio_feedback_volume = 0.5f; });
  }
  // The body runs before the members are destroyed, so the sleeper is interrupted while the rest
  // of the fixture still exists.
  ~AudioManagerTest() override { sleeper->interrupt(); }

  // Several callbacks capture this fixture, so a manager built from the result must not outlive
  // it. Each call returns a separate struct, which a test can adjust before use.
  managers::audio::AudioManagerDeps deps() {
    managers::audio::AudioManagerDeps d;
    d.audio = audio;
    d.emitter = emitter;
    d.settings = store;
    d.resource_dir = []() -> std::expected<std::filesystem::path, std::string> {
      return fixtures_dir() / ".." / "..";
    };
    d.app_data_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return env.data_home(); };
    d.lid_closed = [this] { return lid_closed.load(); };
    d.make_detector = [](const std::filesystem::path&)
        -> std::expected<std::unique_ptr<audio_toolkit::vad::VoiceDetector>, std::string> {
      return std::make_unique<audio_toolkit::vad::EnergyGate>(0.05f);
    };
    // Idle time passes only when a test advances this sleeper, so no test waits out a real
    // timeout.
    d.idle_sleeper = sleeper;
    d.pause_media = [this] { ++paused; };
    d.resume_media = [this] { ++resumed; };
    d.stream_live_wait = std::chrono::milliseconds(3000);
    d.stop_sound_delay = std::chrono::milliseconds(1);
    return d;
  }

  // Pushes a second of tone to `device` in 960-sample blocks.
  void speak(const std::string& device = "builtin", std::size_t samples = 16320) {
    // The default of 16320 samples is 17 blocks, or 1.02 s at 16 kHz. A count that isn't a
    // multiple of 960 is rounded up: 1000 would push 1920.
    std::vector<float> block(960);
    // The tone peaks at 0.3, against the 0.05 given to the energy gate.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.3f * std::sin(0.17f * static_cast<float>(i));
    for (std::size_t at = 0; at < samples; at += 960) audio->push(device, block);
  }

  std::vector<bool> mic_stream_events() const {
    std::vector<bool> out;
    for (const auto& e : emitter->named("mic-stream")) out.push_back(e.payload.get<bool>());
    return out;
  }

  TempEnv env;
  logging::LogCapture log;
  std::shared_ptr<platform::FakeAudioSystem> audio = std::make_shared<platform::FakeAudioSystem>();
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::shared_ptr<FakeSettings> store = std::make_shared<FakeSettings>();
  std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>();
  // These are atomic because the manager's callbacks may touch them from another thread.
  std::atomic<bool> lid_closed{false};
  std::atomic<int> paused{0};
  std::atomic<int> resumed{0};
};

}  // namespace orvalo::testing::audio_tests
