// The token a recording's processing holds from the moment the coordinator stopped the recording
// until the processing ends: when it goes (the task returned, failed or panicked) the coordinator
// is told ProcessingFinished and accepts the next press. Move-only; any thread.
//
//   actions::ProcessingGuard guard(app);   // first thing in the dictation task
#pragma once

namespace orvalo::shell {
class App;
}

namespace orvalo::actions {

class ProcessingGuard {
 public:
  explicit ProcessingGuard(shell::App& app) : app_(&app) {}
  ProcessingGuard(ProcessingGuard&& other) noexcept : app_(other.app_) { other.app_ = nullptr; }
  ProcessingGuard& operator=(ProcessingGuard&&) = delete;
  ProcessingGuard(const ProcessingGuard&) = delete;
  // Sends ProcessingFinished to the registered coordinator (nothing without one).
  ~ProcessingGuard();

 private:
  shell::App* app_;
};

}  // namespace orvalo::actions
