// Signal remote control: SIGUSR1 and SIGUSR2 toggle dictation when ORVALO_SIGNAL_CONTROL is
// exactly "1". The handlers only mark their signal pending and write one byte to a socket pair;
// the signal thread takes the pending signals (SIGUSR1 first) and sends one "transcribe" press to
// the coordinator for each. SIGTERM and SIGINT (always, whatever the setting) ask the application
// to quit through its run loop, so the exit clean-up runs; a second one ends the process at once.
//
//   auto channel = signal_handle::SignalChannel::install();      // fails: start-up stops
//   signal_handle::start_signal_thread(app, std::move(*channel), signal_handle::signal_control_from_env());
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::shell {
class App;
}

namespace orvalo::signal_handle {

inline constexpr const char* kSignalTarget = "orvalo_app_lib::signal_handle";
inline constexpr const char* kSignalControlEnv = "ORVALO_SIGNAL_CONTROL";

// True exactly when ORVALO_SIGNAL_CONTROL is set, valid UTF-8 and "1".
bool signal_control_from_env();

// The socket pair the handlers wake the signal thread through. Installed once per process.
class SignalChannel {
 public:
  // Creates the close-on-exec socket pair and installs the SIGUSR1/SIGUSR2 and SIGTERM/SIGINT
  // handlers, all but the web engine's garbage-collector signal (shell::webkit_gc_signal(), which
  // is left alone with a warning); the error names the failing call.
  static std::expected<SignalChannel, std::string> install();
  SignalChannel(SignalChannel&&) noexcept;
  SignalChannel& operator=(SignalChannel&&) = delete;
  ~SignalChannel();

  // Waits for a wake-up and returns the names of the pending signals (SIGUSR1, SIGUSR2, SIGTERM,
  // SIGINT in that order); an empty list once the channel is closed.
  std::vector<std::string> wait();

 private:
  explicit SignalChannel(int read_fd);
  int read_fd_ = -1;
};

// Starts the detached signal thread. `send` (defaults to the coordinator's send_input) receives
// every press; used with the real coordinator lookup in the application.
void start_signal_thread(shell::App& app, SignalChannel channel, bool control_on);

// One wake-up's work, without the thread: what the signal thread does for `name`.
void handle_signal(shell::App& app, std::string_view name, bool control_on);

}  // namespace orvalo::signal_handle
