/*
 * Turns process signals into ordinary calls on a thread. The handler sets an atomic flag and
 * writes a wake-up byte; SignalChannel::wait, blocked on the other end of the socket pair,
 * collects the flags as names, and handle_signal acts on each. The flags and the write descriptor
 * are process-wide because a handler is given no context, while the read end belongs to the
 * channel. install comes first, then start_signal_thread takes the channel over.
 */
#include "signal_handle/signal_handle.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/strings.h"
#include "logging/log.h"
#include "managers/coordinator/coordinator.h"
#include "shell/app.h"
#include "shell/webkit_signals.h"

namespace orvalo::signal_handle {
namespace {

std::atomic<int> g_write_fd{-1};
// A flag holds no count: three SIGUSR1 arriving before the thread looks become one name.
std::atomic<bool> g_usr1{false};
std::atomic<bool> g_usr2{false};
std::atomic<bool> g_term{false};
std::atomic<bool> g_int{false};

extern "C" void on_signal(int signo) {
  // write may change errno, and the interrupted code may be about to read it, so the old value is
  // put back at the end.
  const int saved = errno;
  if (signo == SIGUSR1) g_usr1.store(true);
  if (signo == SIGUSR2) g_usr2.store(true);
  if (signo == SIGTERM) g_term.store(true);
  if (signo == SIGINT) g_int.store(true);
  // The flags are set first, so the thread woken by this byte finds its signal. A byte refused by
  // a full socket loses nothing, since the unread ones still wake the reader.
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

bool signal_control_from_env() {
  const char* value = std::getenv(kSignalControlEnv);
  return value != nullptr && core::is_valid_utf8(value) && std::string_view(value) == "1";
}

std::expected<SignalChannel, std::string> SignalChannel::install() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return std::unexpected(std::string("socketpair: ") + std::strerror(errno));
  // The handler must never block on a full socket.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // A repeated install takes over the handlers' descriptor; closing the old one gives the earlier
  // channel an end of stream, so its wait returns an empty list.
  const int previous = g_write_fd.exchange(fds[1]);
  if (previous >= 0) ::close(previous);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // A quit request: the first SIGTERM or SIGINT ends the run loop through its exit clean-up; the
  // handler resets itself, so a second one ends the process at once.
  const struct {
    int signo;
    const char* name;
    unsigned flags;
  } wanted[] = {{SIGUSR1, "SIGUSR1", SA_RESTART},
                {SIGUSR2, "SIGUSR2", SA_RESTART},
                {SIGTERM, "SIGTERM", SA_RESTART | SA_RESETHAND},
                {SIGINT, "SIGINT", SA_RESTART | SA_RESETHAND}};
  // The web engine stops its threads with its own signal: a handler of ours there would leave a
  // stopped thread waiting for ever (see shell/webkit_signals.h), so that signal is left alone.
  const int engine = shell::webkit_gc_signal();
  for (const auto& w : wanted) {
    if (w.signo == engine) {
      logging::warn(kSignalTarget,
                    "{} is the web engine's garbage-collector signal ({}={}): not handling it; set {} to "
                    "another signal to use {}",
                    w.name, shell::kWebKitGcSignalEnv, engine, shell::kWebKitGcSignalEnv, w.name);
      continue;
    }
    action.sa_flags = static_cast<int>(w.flags);
    if (::sigaction(w.signo, &action, nullptr) != 0) {
      ::close(fds[0]);
      return std::unexpected(std::string("sigaction: ") + std::strerror(errno));
    }
  }
  return SignalChannel(fds[0]);
}

SignalChannel::SignalChannel(int read_fd) : read_fd_(read_fd) {}
// The source is set to -1 so that only the new owner closes the descriptor.
SignalChannel::SignalChannel(SignalChannel&& other) noexcept : read_fd_(other.read_fd_) { other.read_fd_ = -1; }
SignalChannel::~SignalChannel() {
  if (read_fd_ >= 0) ::close(read_fd_);
}

std::vector<std::string> SignalChannel::wait() {
  char buffer[64];
  for (;;) {
    const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the write end is closed; errors other than EINTR end the channel the same way.
    if (n <= 0) return {};
    std::vector<std::string> names;
    if (g_usr1.exchange(false)) names.emplace_back("SIGUSR1");
    if (g_usr2.exchange(false)) names.emplace_back("SIGUSR2");
    if (g_term.exchange(false)) names.emplace_back("SIGTERM");
    if (g_int.exchange(false)) names.emplace_back("SIGINT");
    // Bytes and flags need not match: when SIGUSR1 and SIGUSR2 land together, one read may take a
    // single byte but both flags; the second byte then finds no flag and the loop reads on.
    if (!names.empty()) return names;
  }
}

void handle_signal(shell::App& app, std::string_view name, bool control_on) {
  if (name == "SIGTERM" || name == "SIGINT") {
    logging::info(kSignalTarget, "Received {}: quitting", name);
    app.exit(0);
    return;
  }
  if (!control_on) {
    logging::info(kSignalTarget,
                  "Ignoring {}: signal remote-control is off (set ORVALO_SIGNAL_CONTROL=1 to enable; use orvalo "
                  "--toggle-transcription instead)",
                  name);
    return;
  }
  logging::debug(kSignalTarget, "Received {}", name);
  // Looked up for each signal, so a coordinator registered after the thread started is found;
  // until then the press is dropped.
  if (auto coordinator = managers::coordinator::try_state_transcription_coordinator(app))
    coordinator->send_input("transcribe", std::string(name), true, false);
  else
    logging::warn(kSignalTarget, "TranscriptionCoordinator not initialized");
}

// The thread owns the channel but only borrows app, which must outlive it. The read end closes
// once the loop returns.
void start_signal_thread(shell::App& app, SignalChannel channel, bool control_on) {
  std::thread([&app, channel = std::move(channel), control_on]() mutable {
    for (;;) {
      auto names = channel.wait();
      if (names.empty()) return;
      for (const auto& name : names) handle_signal(app, name, control_on);
    }
  }).detach();
}

}  // namespace orvalo::signal_handle
