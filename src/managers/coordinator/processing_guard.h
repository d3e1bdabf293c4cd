// The token a recording's processing holds from the moment the coordinator stopped the recording
// until the processing ends: when it goes (the task returned, failed or panicked) the coordinator
// is told ProcessingFinished and accepts the next press. Move-only; any thread. A moved-from
// guard sends nothing, so handing it on (to a Quick Ask turn) hands on the duty.
//
//   managers::coordinator::ProcessingGuard guard(app);   // first thing in the dictation task
#pragma once

#include <functional>
#include <utility>

namespace orvalo::shell {
class App;
}

namespace orvalo::managers::coordinator {

class ProcessingGuard {
 public:
  // Sends ProcessingFinished to the coordinator registered in `app` (nothing without one).
  explicit ProcessingGuard(shell::App& app);
  // Calls `finished` instead (tests, and callers with a coordinator of their own).
  explicit ProcessingGuard(std::function<void()> finished) : finished_(std::move(finished)) {}
  ProcessingGuard(ProcessingGuard&& other) noexcept : finished_(std::exchange(other.finished_, nullptr)) {}
  ProcessingGuard& operator=(ProcessingGuard&&) = delete;
  ProcessingGuard(const ProcessingGuard&) = delete;
  ~ProcessingGuard() {
    if (finished_) finished_();
  }

 private:
  std::function<void()> finished_;
};

}  // namespace orvalo::managers::coordinator
