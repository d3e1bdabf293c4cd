// The single-instance server: the running application's end of the hand-off socket. A second
// launch connects, writes its working folder and arguments (cli::build_handoff_message) and
// closes; the server reads to the end of the stream, splits the message and calls the handler.
// One connection at a time: the next is accepted only after the handler has returned.
//
//   auto server = SingleInstanceServer::start(socket_path, [&app](auto args, auto cwd) {
//     handle_second_launch(app, std::move(args), std::move(cwd));
//   });
//   if (server) app.manage(std::shared_ptr<SingleInstanceServer>(std::move(*server)));
//
// Safety: the socket is created under umask 077; every connection's peer uid (SO_PEERCRED) must
// be ours, strangers are dropped without acting; an existing file at the path is removed only
// when it is a socket of ours that nobody answers on. Starting holds a lock beside the socket
// (<socket>.lock), so of two processes starting at once exactly one listens and the other finds it
// answering. A message that is not valid UTF-8, larger than kMaxHandOffBytes or cut off (its
// sender went silent or the read failed before the end of the stream) is dropped without acting. The server runs on a thread of its own; destroying it stops the thread and
// removes the socket file.
//
// Quitting: stop_for_exit() refuses every later connection at once and takes the start lock for
// the rest of the process's life (the system releases it when the process has gone). A launch
// during the quit therefore finds nobody answering, starts, and waits in start() for the lock,
// that is until the quitting instance has gone, then listens in its place; if the lock is still
// held after kStartLockWait, start() fails with kStillQuitting.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvalo::app {

// The hand-off message split: the arguments (program path first) and the working folder;
// nullopt when the message is not valid UTF-8 or has no separator.
struct HandOff {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const HandOff&) const = default;
};
std::optional<HandOff> parse_handoff_message(std::string_view message);

// How long start() waits for an instance that is quitting to go.
inline constexpr auto kStartLockWait = std::chrono::seconds(10);
inline constexpr std::string_view kStillQuitting = "the running instance is still quitting";

// The largest hand-off message the server acts on.
inline constexpr std::size_t kMaxHandOffBytes = std::size_t{1} << 20;

// Whether a running instance answers at the hand-off socket `path`.
bool another_instance_listens(const std::filesystem::path& path);

class SingleInstanceServer {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;
  // Which peer uids are accepted (a seam for tests that cannot switch users); default: ours.
  using PeerCheck = std::function<bool(uid_t peer_uid)>;

  // Binds and listens at `path` and starts the accepting thread. Fails with a reason when the
  // path is taken by something that is not a stale socket of ours, or on a socket error.
  static std::expected<std::unique_ptr<SingleInstanceServer>, std::string> start(
      const std::filesystem::path& path, Handler handler, PeerCheck peer_check = {});
  ~SingleInstanceServer();
  SingleInstanceServer(const SingleInstanceServer&) = delete;
  SingleInstanceServer& operator=(const SingleInstanceServer&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Connections dropped because of their peer's uid (diagnostics and tests).
  int refused() const { return refused_.load(); }
  // The application quits: no hand-off is taken any more (a launch now finds nobody answering
  // and waits for this process to go, see above). Does not wait for a hand-off being handled.
  void stop_for_exit();

 private:
  SingleInstanceServer(std::filesystem::path path, int fd, int wake_read, int wake_write, Handler handler,
                       PeerCheck peer_check);
  void loop();

  std::filesystem::path path_;
  int fd_;
  int wake_read_;
  int wake_write_;
  Handler handler_;
  PeerCheck peer_check_;
  std::atomic<int> refused_{0};
  std::atomic<bool> quitting_{false};
  int exit_lock_ = -1;  // the start lock, held from stop_for_exit on
  std::thread thread_;
};

}  // namespace orvalo::app
