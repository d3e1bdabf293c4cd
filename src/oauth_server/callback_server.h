// The loopback OAuth callback server: listens on 127.0.0.1:21517 for the browser redirects of the
// application's sign-in, the Slack connection and the Google connection, answers the browser with
// a small "Authentication successful" page and hands what the redirect carried on: the sign-in
// redirect to the web interface (`auth-callback`), the Slack redirect to the settings after its
// state check, the Google redirect's code to the Google code exchange after its state check.
//
//   CallbackServer server(io, options, handlers);
//   if (auto bound = server.start(); !bound)        // binds (retrying while the port is busy)
//     log("OAuth callback server failed to start: {} (Google/Slack connect may not work)", bound.error());
//   io.run();                                       // accepts until the io_context stops
//
// It is not a general HTTP server: one read per connection (with a short time limit), the request
// target of the first line decides, one complete answer, close. Nothing it receives is logged.
// start() blocks while it retries; connections are served on the io_context's threads, several at
// once. The object must outlive the io_context's work.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace boost::asio {
class io_context;
}
namespace orvalo::shell {
class Emitter;
}

namespace orvalo::oauth_server {

inline constexpr const char* kListenHost = "127.0.0.1";
inline constexpr std::uint16_t kListenPort = 21517;

struct ServerOptions {
  std::string host = kListenHost;
  std::uint16_t port = kListenPort;  // 0 picks a free port (tests)
  int bind_retries = 5;               // after the first attempt, only while the address is in use
  std::chrono::milliseconds retry_delay{1000};
  std::chrono::milliseconds read_timeout{5000};  // per connection
  core::Sleeper* sleeper = nullptr;              // waits between binds; default: a real sleeper
};

struct CallbackHandlers {
  shell::Emitter* emitter = nullptr;          // events to every window
  std::function<bool()> main_window_exists;   // the window labelled "main"
  std::function<void()> show_main_window;     // posted to the main thread, not awaited
  // Stores the accepted Slack connection (settings and the member-list cache).
  std::function<void(const std::string& token, const std::string& team)> store_slack;
  // Starts the Google code exchange as a task of its own; nobody waits for it.
  std::function<void(std::string code, std::string code_verifier)> start_google_exchange;
};

// The answer to one request's bytes (everything the one read returned), after acting on it.
std::string handle_request(std::string_view bytes, std::string_view listen_address, const CallbackHandlers& handlers);

// The value of the query parameter named exactly `name` (the query split at "&", each pair at the
// first "="), percent-decoded once ("+" as a space, invalid escapes kept, invalid UTF-8 replaced);
// the empty text when absent.
std::string query_param(std::string_view target, std::string_view name);

// The success page sent with every 200.
std::string_view success_page();

class CallbackServer {
 public:
  CallbackServer(boost::asio::io_context& io, ServerOptions options, CallbackHandlers handlers);
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // Binds (with the retry policy) and starts accepting; the error text
  // "Failed to bind OAuth callback server on {}: {}" when binding failed for good.
  std::expected<void, std::string> start();
  // The bound port (after start()).
  std::uint16_t port() const;
  // "host:port" as the log lines and the sign-in callback URL use it.
  std::string listen_address() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvalo::oauth_server
