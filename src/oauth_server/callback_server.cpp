#include "oauth_server/callback_server.h"

#include <utility>  // before Boost.Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include <array>

#include "logging/log.h"
#include "oauth_server/pending.h"
#include "runtime/private_socket.h"
#include "shell/emitter.h"

namespace orvalo::oauth_server {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::oauth_server";
constexpr size_t kReadBuffer = 4096;
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kGoogleRefused = "Google sign-in could not be verified. Please try again.";

constexpr std::string_view kSuccessPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>Authentication Successful</title>\n"
    "<style>\n"
    "html, body { height: 100%; margin: 0; }\n"
    "body { display: flex; align-items: center; justify-content: center; background: #1a1a1a; color: #e0e0e0;"
    " font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, Helvetica, Arial, sans-serif; }\n"
    ".box { text-align: center; }\n"
    "h1 { font-size: 24px; font-weight: 300; margin: 0 0 8px 0; }\n"
    "p { font-size: 14px; opacity: 0.6; margin: 0; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"box\">\n"
    "<h1>Authentication successful</h1>\n"
    "<p>You can close this tab and return to Orvalo.</p>\n"
    "</div>\n"
    "<script>setTimeout(function () { window.close(); }, 1000);</script>\n"
    "</body>\n"
    "</html>\n";

// Bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  while (i < n) {
    const unsigned char c = s[i];
    size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const unsigned char cc = s[i + k];
      const unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (cc < l || cc > h) break;
    }
    if (k == len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";  // one replacement for the longest valid prefix
      i += k;
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
        hex_value(raw[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return lossy_utf8(out);
}

std::string ok_response() {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                     std::to_string(kSuccessPage.size()) + "\r\nConnection: close\r\n\r\n";
  return head + std::string(kSuccessPage);
}

void show_main(const CallbackHandlers& h) {
  if (h.show_main_window) h.show_main_window();
}

void emit(const CallbackHandlers& h, std::string_view event, const nlohmann::json& payload) {
  if (h.emitter) h.emitter->emit(event, payload);
}

void sign_in_callback(std::string_view target, std::string_view listen_address, const CallbackHandlers& h) {
  const std::string url = "http://" + std::string(listen_address) + std::string(target);
  logging::info(kTarget, "OAuth dev callback received");
  if (h.main_window_exists && h.main_window_exists()) {
    emit(h, "auth-callback", nlohmann::json(url));
    show_main(h);
  }
}

void slack_callback(std::string_view target, const CallbackHandlers& h) {
  const auto token = query_param(target, "token");
  const auto team = query_param(target, "team");
  const auto state = query_param(target, "state");
  const auto error = query_param(target, "error");
  const auto pending = take_pending_slack_state();
  const bool state_ok = pending && !state.empty() && *pending == state;
  if (error.empty() && !token.empty() && state_ok) {
    if (h.store_slack) h.store_slack(token, team);
    logging::info(kTarget, "Slack connected successfully");
    emit(h, "slack-connected", nlohmann::json());
    show_main(h);
  } else {
    logging::error(kTarget, "Slack connect failed: error=\"{}\" state_ok={}", error, state_ok);
    emit(h, "slack-connect-error", nlohmann::json(error));
  }
}

void google_callback(std::string_view target, const CallbackHandlers& h) {
  auto code = query_param(target, "code");
  if (code.empty()) return;  // an error redirect, or no code: the page and nothing else
  const auto state = query_param(target, "state");
  const auto flow = take_pending_google_flow_for(state);
  if (!flow) {
    logging::error(kTarget, "Gmail connect refused: state_ok=false");
    emit(h, "gmail-connect-error", nlohmann::json(std::string(kGoogleRefused)));
    return;
  }
  if (h.start_google_exchange) h.start_google_exchange(std::move(code), flow->code_verifier);
}

}  // namespace

std::string_view success_page() { return kSuccessPage; }

std::string query_param(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = target.substr(q + 1);
  const auto fragment = query.find('#');
  if (fragment != std::string_view::npos) query = query.substr(0, fragment);
  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    if (eq != std::string_view::npos && percent_decode(key) == name) return percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) return "";
    query = query.substr(amp + 1);
  }
}

std::string handle_request(std::string_view bytes, std::string_view listen_address, const CallbackHandlers& h) {
  const std::string text = lossy_utf8(bytes);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  // The second whitespace-separated word is the request target.
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  std::string_view target;
  size_t i = 0;
  for (int word = 0; word < 2; ++word) {
    while (i < line.size() && is_space(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (word == 1) target = line.substr(start, i - start);
  }
  if (target == "/auth/callback" || target.starts_with("/auth/callback?")) {
    sign_in_callback(target, listen_address, h);
  } else if (target.starts_with("/slack/callback")) {
    slack_callback(target, h);
  } else if (target.starts_with("/gmail/callback")) {
    google_callback(target, h);
  } else {
    return std::string(kNotFound);
  }
  return ok_response();
}

struct CallbackServer::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context& io;
  ServerOptions options;
  CallbackHandlers handlers;
  tcp::acceptor acceptor;
  core::RealSleeper own_sleeper;
  std::uint16_t port = 0;

  Impl(asio::io_context& io_, ServerOptions o, CallbackHandlers h)
      : io(io_), options(std::move(o)), handlers(std::move(h)), acceptor(io_) {}

  std::string address() const { return options.host + ":" + std::to_string(port ? port : options.port); }

  boost::system::error_code bind_once() {
    boost::system::error_code ec;
    if (acceptor.is_open()) acceptor.close(ec);
    const tcp::endpoint endpoint(asio::ip::make_address(options.host, ec), options.port);
    if (ec) return ec;
    return runtime::listen_privately(acceptor, endpoint, {.reuse_address = true});
  }

  std::expected<void, std::string> start() {
    core::Sleeper& sleeper = options.sleeper ? *options.sleeper : own_sleeper;
    int attempt = 0;
    while (true) {
      auto ec = bind_once();
      if (!ec) break;
      if (ec == asio::error::address_in_use && attempt < options.bind_retries) {
        ++attempt;
        logging::info(kTarget, "OAuth callback port {} is busy; retry {}/{} in {}", address(), attempt,
                      options.bind_retries, fmt::format("{}s", options.retry_delay.count() / 1000.0));
        sleeper.sleep_for(options.retry_delay);
        continue;
      }
      return std::unexpected(fmt::format("Failed to bind OAuth callback server on {}: {}", address(), ec.message()));
    }
    port = acceptor.local_endpoint().port();
    logging::info(kTarget, "OAuth callback server listening on {}", address());
    accept();
    return {};
  }

  void accept() {
    runtime::async_accept_privately(acceptor, [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
      if (ec) {
        logging::error(kTarget, "OAuth dev server accept error: {}", ec.message());
      } else {
        self->serve(std::move(socket));
      }
      self->accept();
    });
  }

  // One connection: one read within the time limit, one answer, close.
  void serve(tcp::socket socket) {
    struct Connection {
      tcp::socket socket;
      asio::steady_timer timer;
      std::array<char, kReadBuffer> buffer{};
      std::string answer;
    };
    auto conn = std::make_shared<Connection>(Connection{std::move(socket), asio::steady_timer(io), {}, {}});
    conn->timer.expires_after(options.read_timeout);
    conn->timer.async_wait([conn](boost::system::error_code ec) {
      if (!ec) {
        boost::system::error_code ignored;
        conn->socket.close(ignored);
      }
    });
    conn->socket.async_read_some(
        asio::buffer(conn->buffer), [self = shared_from_this(), conn](boost::system::error_code ec, size_t n) {
          conn->timer.cancel();
          if (ec || n == 0) return;  // closes without an answer
          conn->answer = handle_request(std::string_view(conn->buffer.data(), n), self->address(), self->handlers);
          asio::async_write(conn->socket, asio::buffer(conn->answer), [conn](boost::system::error_code, size_t) {
            boost::system::error_code ignored;
            conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
            conn->socket.close(ignored);
          });
        });
  }
};

CallbackServer::CallbackServer(asio::io_context& io, ServerOptions options, CallbackHandlers handlers)
    : impl_(std::make_shared<Impl>(io, std::move(options), std::move(handlers))) {}

CallbackServer::~CallbackServer() {
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

std::expected<void, std::string> CallbackServer::start() { return impl_->start(); }
std::uint16_t CallbackServer::port() const { return impl_->port; }
std::string CallbackServer::listen_address() const { return impl_->address(); }

}  // namespace orvalo::oauth_server
