#include "support/fifo_feeder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace orvalo::testing {

FifoFeeder::FifoFeeder(std::filesystem::path fifo, std::vector<std::int16_t> samples, int rate, int channels,
                       bool keep_open)
    : fifo_(std::move(fifo)), samples_(std::move(samples)), rate_(rate), channels_(channels), keep_open_(keep_open) {
  ::signal(SIGPIPE, SIG_IGN);
  thread_ = std::thread([this] { run(); });
}

FifoFeeder::~FifoFeeder() { stop(); }

void FifoFeeder::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void FifoFeeder::wait() {
  while (!written_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void FifoFeeder::run() {
  // Non-blocking throughout, so that stop() always ends the thread: a FIFO nobody has opened for
  // reading (ENXIO) is retried until stopped, and a full one (nobody reads it any more) is waited
  // on in short polls that look at the stop flag, never in a write that could block for ever.
  int fd = -1;
  while (!stop_) {
    fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO) break;
    ::poll(nullptr, 0, 10);
  }
  if (fd < 0) {
    written_ = true;
    return;
  }
  const std::size_t chunk = static_cast<std::size_t>(rate_ / 50) * static_cast<std::size_t>(channels_);
  const std::vector<std::int16_t> silence(chunk, 0);
  auto next = std::chrono::steady_clock::now();
  std::size_t pos = 0;
  while (!stop_) {
    const std::int16_t* data = silence.data();
    std::size_t count = chunk;
    if (pos < samples_.size()) {
      data = samples_.data() + pos;
      count = std::min(chunk, samples_.size() - pos);
      pos += count;
      if (pos >= samples_.size()) written_ = true;
    } else if (!keep_open_) {
      break;
    }
    const auto* bytes = reinterpret_cast<const char*>(data);
    std::size_t left = count * sizeof(std::int16_t);
    while (left > 0 && !stop_) {
      const ssize_t n = ::write(fd, bytes, left);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, 50);
        continue;
      }
      if (n <= 0) break;
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
  written_ = true;
  ::close(fd);
}

std::vector<std::int16_t> to_s16(const std::vector<float>& samples) {
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    out[i] = static_cast<std::int16_t>(std::clamp(std::lround(samples[i] * 32767.0f), -32768L, 32767L));
  }
  return out;
}

}  // namespace orvalo::testing
