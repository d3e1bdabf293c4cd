// Feeds 16-bit PCM into a FIFO (a PulseAudio pipe source) at real-time pace from its own thread,
// as a microphone would deliver it. Stops (and joins) on destruction.
//
//   testing::FifoFeeder feeder(fifo, samples_s16_interleaved, 16000, 1);
//   feeder.wait();                       // until everything was written
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

namespace orvalo::testing {

class FifoFeeder {
 public:
  // Writes `samples` (interleaved) in 20 ms chunks paced by the wall clock, then `tail_silence_ms`
  // of zeros, then keeps the FIFO open writing silence until stopped when `keep_open` is set.
  FifoFeeder(std::filesystem::path fifo, std::vector<std::int16_t> samples, int rate, int channels,
             bool keep_open = true);
  ~FifoFeeder();
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

  // Blocks until the samples (not the trailing silence) have been written.
  void wait();
  void stop();

 private:
  void run();

  std::filesystem::path fifo_;
  std::vector<std::int16_t> samples_;
  int rate_;
  int channels_;
  bool keep_open_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> written_{false};
  std::thread thread_;
};

// Converts float samples in [-1, 1] to 16-bit.
std::vector<std::int16_t> to_s16(const std::vector<float>& samples);

}  // namespace orvalo::testing
