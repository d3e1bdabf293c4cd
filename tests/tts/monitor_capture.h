// What the default sink's monitor hears, as mono samples, for the speech tests on a private
// PulseAudio: open before playing, wait until the played sound has drained into the monitor, then
// read where the sound lies (samples above 0.05 in magnitude).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio.h"

namespace orvalo::tts::test {

class MonitorCapture {
 public:
  // Opens and starts the capture; check ok() after.
  explicit MonitorCapture(platform::AudioSystem& audio) {
    auto capture = audio.open_system_output_capture(
        [this](const platform::InputBlock& block) {
          std::vector<float> mono;
          platform::mix_to_mono(block, mono);
          std::lock_guard lock(mutex_);
          heard_.insert(heard_.end(), mono.begin(), mono.end());
        },
        [](const platform::StreamError&) {});
    if (!capture) {
      error_ = capture.error().message;
      return;
    }
    rate_ = (*capture)->config().sample_rate;
    if (auto played = (*capture)->play(); !played) {
      error_ = played.error().message;
      return;
    }
    capture_ = std::move(*capture);
  }
  bool ok() const { return capture_ != nullptr; }
  const std::string& error() const { return error_; }
  std::uint32_t rate() const { return rate_; }

  // Waits (at most `limit`) until more than half a second of quiet follows at least two seconds of
  // capture, then stops capturing. Returns what was heard.
  std::vector<float> drain(std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        std::size_t quiet = 0;
        for (auto it = heard_.rbegin(); it != heard_.rend() && std::fabs(*it) < 0.01f; ++it) ++quiet;
        if (quiet > rate_ / 2 && heard_.size() > rate_ * 2) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    capture_.reset();
    std::lock_guard lock(mutex_);
    return heard_;
  }

  // The first and last sample above 0.05 in magnitude (0, 0 when none).
  static std::pair<std::size_t, std::size_t> sound_span(const std::vector<float>& heard) {
    std::size_t first = 0, last = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
      if (std::fabs(heard[i]) > 0.05f) {
        if (first == 0) first = i;
        last = i;
      }
    }
    return {first, last};
  }

 private:
  std::mutex mutex_;
  std::vector<float> heard_;
  std::uint32_t rate_ = 0;
  std::string error_;
  std::unique_ptr<platform::AudioInputStream> capture_;
};

}  // namespace orvalo::tts::test
