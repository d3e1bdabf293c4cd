// The on-device model server: one `llama-server` child process listening only on 127.0.0.1, with a
// fresh API key per start. The key goes to the child in its environment (LLAMA_API_KEY), never on
// its command line, which every local user can read; it is never logged or stored.
//
//   auto runtime = local_llm::runtime_dir();                        // <resources>/resources/llama
//   auto server = LocalLlmServer::start(*runtime, model, projector);  // blocking, up to the deadline
//   if (!server) return server.error();                              // texts in Error::message
//   local_llm::write_pid_file((*server)->pid());
//   local_llm::chat_completion((*server)->handle(), params);
//   server->reset();                                                 // stop(): SIGKILL and reap
//
// start() blocks for up to the readiness deadline (120 s by default); call it on a worker thread.
// A server counts as ready only when /health answers 200 on its port and the listening socket of
// that port belongs to the child, so another process that took the port never gets the key or a
// text. The child's standard error is drained on a thread of its own for the server's whole life
// (only the last non-blank line is kept), so a chatty server never blocks on a full pipe.
// stop() and the destructor may run on any thread; the accessors are safe from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "local_llm/chat.h"
#include "local_llm/error.h"
#include "local_llm/runtime.h"

namespace orvalo::local_llm {

struct StartOptions {
  std::chrono::seconds ready_timeout{120};                    // "did not become ready within {}s"
  std::chrono::milliseconds probe_interval{250};
  // The secure random source for the key; false when it failed. Default: OpenSSL's RAND_bytes.
  std::function<bool(std::span<unsigned char>)> random_bytes;
  // The loopback port to give the server. Default: free_loopback_port().
  std::function<std::expected<std::uint16_t, Error>()> pick_port;
  // Asked between readiness probes; true ends the start with "llama-server start cancelled" (the
  // process is killed and reaped). Default: never.
  std::function<bool()> cancelled;
};

// Binds 127.0.0.1:0, reads back the chosen port and closes the socket; "no free loopback port"
// (cause: the operating system's error) when nothing can be bound.
std::expected<std::uint16_t, Error> free_loopback_port();

// The arguments after the program path, in order (the key is not among them).
std::vector<std::string> server_arguments(const std::filesystem::path& model, std::uint16_t port,
                                          const std::optional<std::filesystem::path>& projector);

// "exit status: 1", "signal: 9 (SIGKILL)" for a wait status.
std::string describe_wait_status(int status);

class LocalLlmServer {
 public:
  // Starts the server and waits until it is ready. Errors: "model pack missing at {}", "vision
  // projector missing at {}", "llama-server missing at {}", "no free loopback port", "OS random
  // source unavailable", "could not start {}", "could not build the sidecar http client",
  // "llama-server did not become ready within {}s", "llama-server exited during startup ({})";
  // the last two carry ": <last non-blank standard-error line>" when the server wrote one. A failed
  // start leaves no process running.
  static std::expected<std::unique_ptr<LocalLlmServer>, Error> start(const std::filesystem::path& runtime_dir,
                                                                     const std::filesystem::path& model_path,
                                                                     const std::optional<std::filesystem::path>& projector,
                                                                     const StartOptions& options = {});
  ~LocalLlmServer();  // stop(), then the standard-error reader ends
  LocalLlmServer(const LocalLlmServer&) = delete;
  LocalLlmServer& operator=(const LocalLlmServer&) = delete;

  // Kills the process with SIGKILL unless it has already ended, and reaps it. Never fails; sends
  // nothing and logs nothing when the process had already ended.
  void stop();

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  const std::string& api_key() const { return api_key_; }
  const std::filesystem::path& model_path() const { return model_path_; }
  bool vision() const { return vision_; }
  std::shared_ptr<core::http::Client> client() const { return client_; }
  ServerHandle handle() const { return {api_key_, client_, port_}; }
  // The wait status once the process is known to have ended.
  std::optional<int> exit_status() const;
  // The last non-blank line the server wrote to standard error so far (empty when none).
  std::string last_stderr_line() const;

  struct StderrTail;  // the reader thread's state

 private:
  LocalLlmServer() = default;
  // Asks without waiting whether the process ended; records the status. Error: the OS error text.
  std::expected<bool, std::string> poll_exit();
  void finish_stderr();

  std::filesystem::path model_path_;
  std::string api_key_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  bool vision_ = false;
  std::shared_ptr<core::http::Client> client_;
  mutable std::mutex mutex_;  // guards status_
  std::optional<int> status_;
  std::shared_ptr<StderrTail> tail_;
  std::thread reader_;
};

// Writes `pid` in decimal, nothing else, to sidecar.pid in the pack folder (created with its
// parents). Never fails; every error is ignored.
void write_pid_file(std::uint32_t pid);

}  // namespace orvalo::local_llm
