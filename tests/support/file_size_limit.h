// A write that fails partway, as on a full disk, also for root: lowers this process's file size
// limit (RLIMIT_FSIZE) for the object's lifetime, so a write past `bytes` fails with EFBIG
// (SIGXFSZ is ignored meanwhile instead of ending the process). The limit is the process's: a test
// uses one at a time, and children started meanwhile inherit it. With `Signal::Kills`, SIGXFSZ
// keeps its default: a child started meanwhile is killed by its first write past the limit, the
// way a process killed in the middle of a save ends.
//
//   { testing::FileSizeLimit limit(4096); EXPECT_FALSE(write_something_bigger()); }
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

namespace orvalo::testing {

class FileSizeLimit {
 public:
  enum class Signal { Ignored, Kills };
  explicit FileSizeLimit(std::size_t bytes, Signal signal = Signal::Ignored) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    struct sigaction action {};
    action.sa_handler = signal == Signal::Ignored ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGXFSZ, &action, &previous_action_);
    rlimit lowered = previous_;
    lowered.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::sigaction(SIGXFSZ, &previous_action_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  struct sigaction previous_action_ {};
};

}  // namespace orvalo::testing
