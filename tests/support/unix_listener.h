// A one-connection Unix-domain listener for tests: accepts connections and keeps what each sent.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvalo::testing {

class UnixListener {
 public:
  explicit UnixListener(std::filesystem::path path);
  ~UnixListener();
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Waits up to `timeout_ms` for `count` complete messages (each read to the end of its stream).
  std::vector<std::string> wait_for(std::size_t count, int timeout_ms = 5000);
  std::vector<std::string> messages();

 private:
  void serve();

  std::filesystem::path path_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

}  // namespace orvalo::testing
