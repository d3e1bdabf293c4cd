// Speech playback on virtual time: a fake output device that is pulled only by the playback's
// own sleeps (each sleep of d moves the fake clock on by d and pulls d of frames from the device),
// so every 50 ms tick hears exactly 50 ms of sound. A hook runs after each sleep, where a test acts
// between two ticks as a command would; a gate holds the next sleep until the test lets it go.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/audio_fake.h"
#include "support/fake_clock.h"
#include "support/recording_emitter.h"
#include "support/sample_sources.h"
#include "tts/playback.h"

namespace orvalo::tts::test {

using namespace std::chrono_literals;

class DeviceSleeper final : public core::Sleeper {
 public:
  DeviceSleeper(testing::FakeClock& clock, platform::FakeAudioSystem& audio, std::string device, std::uint32_t rate)
      : clock_(clock), audio_(audio), device_(std::move(device)), rate_(rate) {}

  bool sleep_for(std::chrono::nanoseconds d) override {
    {
      std::unique_lock lock(mutex_);
      waiting_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
      waiting_ = false;
    }
    clock_.advance(d);
    if (pulls_) audio_.pull_output(device_, static_cast<std::size_t>(rate_ * std::chrono::duration<double>(d).count()));
    std::function<void(std::chrono::nanoseconds)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
      if (d == kPlaybackTick) ++ticks_;
    }
    if (hook) hook(d);
    return true;
  }
  void interrupt() override {}
  void reset() override {}

  // Runs after each sleep (on the playback's thread).
  void on_sleep(std::function<void(std::chrono::nanoseconds)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  // The device pulls nothing (a stream that opened but never plays).
  void never_pull() { pulls_ = false; }
  // Holds the next sleep (after it began) until release().
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  bool wait_until_held(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ && waiting_; });
  }
  std::size_t ticks() const {
    std::lock_guard lock(mutex_);
    return ticks_;
  }

 private:
  testing::FakeClock& clock_;
  platform::FakeAudioSystem& audio_;
  std::string device_;
  std::uint32_t rate_;
  std::atomic<bool> pulls_{true};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool waiting_ = false;
  std::size_t ticks_ = 0;
  std::function<void(std::chrono::nanoseconds)> hook_;
};

class PlaybackFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kRate = 24000;

  PlaybackFixture() {
    audio->add_device(platform::FakeAudioSystem::output("spk", "Speakers", {platform::SampleFormat::F32, 1, kRate}));
    audio->add_device(platform::FakeAudioSystem::output("usb", "USB Headset", {platform::SampleFormat::F32, 1, kRate}));
    audio->set_default_output("spk");
    deps.audio = audio;
    deps.emitter = emitter;
    deps.controls = controls;
    deps.clock = &clock;
    deps.sleeper = sleeper;
    deps.level_meter = false;
  }

  // `seconds` of a 440 Hz tone as a 32-bit float WAV at 24 kHz mono.
  static std::vector<std::uint8_t> tone(double seconds, float amplitude = 0.25f) {
    return testing::float_wav(testing::sine(440.0, kRate, static_cast<std::size_t>(kRate * seconds), amplitude), 1, kRate);
  }

  // The payloads of `event`, in order.
  std::vector<nlohmann::json> payloads(std::string_view event) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : emitter->named(event)) out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : emitter->events()) out.push_back(e.event);
    return out;
  }

  std::shared_ptr<platform::FakeAudioSystem> audio = std::make_shared<platform::FakeAudioSystem>();
  std::shared_ptr<testing::RecordingEmitter> emitter = std::make_shared<testing::RecordingEmitter>();
  PlaybackControls controls = PlaybackControls::fresh();
  testing::FakeClock clock;
  std::shared_ptr<DeviceSleeper> sleeper = std::make_shared<DeviceSleeper>(clock, *audio, "spk", kRate);
  PlaybackDeps deps;
};

}  // namespace orvalo::tts::test
