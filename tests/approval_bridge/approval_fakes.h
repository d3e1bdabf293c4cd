// Fakes for the approval listener's tests: settings in memory that count their writes, a prompt
// that records what it was asked and answers from a script (or holds it open until withdrawn), and a loopback client that sends
// bytes and reads the answer until the listener closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "approval_bridge/listener.h"
#include "settings/default_bindings.h"
#include "support/wait_deadline.h"

namespace orvalo::approval_bridge::testing {

class MemorySettings final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  void write_settings(settings::AppSettings s) override {
    std::lock_guard lock(mutex_);
    settings_ = std::move(s);
    ++writes_;
  }
  void change(const std::function<void(settings::AppSettings&)>& f) {
    std::lock_guard lock(mutex_);
    f(settings_);
  }
  std::vector<std::string> list() {
    std::lock_guard lock(mutex_);
    return settings_.agent_allowed_requests;
  }
  int writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  settings::AppSettings settings_;
  int writes_ = 0;
};

// Records each ask; answers with `answer` (which may wait: it runs on a thread of its own), true
// when unset; with `hold` set an ask stays open (a person who does not answer) until withdrawn.
// A withdrawal answers no. The threads are joined by finish() and the destructor.
class FakePrompt {
 public:
  std::function<bool(const ApprovalAsk&)> answer;
  std::atomic<bool> hold{false};

  ~FakePrompt() {
    release();
    finish();
  }

  Prompter prompter() {
    return [this](const ApprovalAsk& ask, Answer done) -> Withdraw {
      auto once = std::make_shared<Once>();
      once->done = std::move(done);
      {
        std::lock_guard lock(mutex_);
        asks_.push_back(ask);
        open_.push_back(once);
        if (!hold) threads_.emplace_back([this, once, ask] { once->give(answer ? answer(ask) : true); });
      }
      changed_.notify_all();
      return [this, once] {
        {
          std::lock_guard lock(mutex_);
          ++withdrawals_;
        }
        once->give(false);
      };
    };
  }
  std::vector<ApprovalAsk> asks() {
    std::lock_guard lock(mutex_);
    return asks_;
  }
  int withdrawals() {
    std::lock_guard lock(mutex_);
    return withdrawals_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    asks_.clear();
  }
  // Answers no to every ask still open (not counted as a withdrawal), so that nothing is left
  // waiting for it.
  void release() {
    std::vector<std::shared_ptr<Once>> open;
    {
      std::lock_guard lock(mutex_);
      open.swap(open_);
    }
    for (auto& once : open) once->give(false);
  }
  // Joins the threads of the answers given so far.
  void finish() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    const ::orvalo::testing::WaitDeadline deadline("the threads of the answers");
    for (auto& t : threads) t.join();
  }

 private:
  // One ask's answer: the first one given is passed on.
  struct Once {
    std::once_flag flag;
    Answer done;
    void give(bool allowed) {
      std::call_once(flag, [&] { done(allowed); });
    }
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ApprovalAsk> asks_;
  std::vector<std::thread> threads_;
  std::vector<std::shared_ptr<Once>> open_;
  int withdrawals_ = 0;
};

// Connects to 127.0.0.1:port, sends `bytes` (then closes its sending side when `end` is set) and
// reads until the peer closes; nullopt when it could not connect.
inline std::optional<std::string> exchange(std::uint16_t port, const std::string& bytes, bool end = true) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (end) ::shutdown(fd, SHUT_WR);
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

}  // namespace orvalo::approval_bridge::testing
