#include "zoom_sign_in/callback.h"

#include <utility>  // before Boost.Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <deque>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/strings.h"
#include "network/url.h"
#include "runtime/private_socket.h"
#include "zoom_sign_in/messages.h"

namespace orvalo::zoom_sign_in {

// The page's assets, carried in the executable (generated from resources/zoom/).
std::string_view wordmark_svg();
std::string_view call_badge_png();

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One document for both pages; the placeholders are replaced in the order of kPlaceholders.
// The typefaces fall back to the system's sans-serif and monospace faces.
constexpr std::string_view kTemplate = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light">
<title>{{title}}</title>
<style>
{{geist-font}}
{{fragment-font}}
* { box-sizing: border-box; }
html, body { margin: 0; min-height: 100%; }
body { min-height: 100vh; display: flex; align-items: center; justify-content: center; padding: 24px;
  background: #e4e4e4; color: #2a2a2a; font-family: "Geist", ui-sans-serif, system-ui, sans-serif; }
.panel { width: 100%; max-width: 560px; padding: 40px; border: 1px solid #d0d0d0; border-radius: 24px;
  background: #ececec; }
.brand svg { display: block; width: 172px; height: 55px; }
.row { display: flex; align-items: center; gap: 12px; margin: 32px 0 28px; }
.row img { width: 40px; height: 40px; border-radius: 50%; }
.pair { flex: 1; font-family: "Fragment Mono", ui-monospace, monospace; font-size: 11px; text-transform: uppercase;
  letter-spacing: 0.08em; color: #6b6b6b; }
.badge { width: 40px; height: 40px; border-radius: 12px; background: #fb4501; display: flex; align-items: center;
  justify-content: center; }
.badge svg { width: 24px; height: 24px; fill: none; stroke: #ffffff; stroke-width: 2; stroke-linecap: round;
  stroke-linejoin: round; }
h1 { margin: 0 0 16px; font-size: 40px; font-weight: 500; line-height: 1.1; }
.message { margin: 0 0 24px; font-size: 18px; line-height: 1.4; }
.detail { margin: 0; padding-top: 16px; border-top: 1px solid #d0d0d0; font-size: 14px; color: #6b6b6b; }
@media (max-width: 480px) {
  body { padding: 12px; }
  .panel { padding: 24px; }
  h1 { font-size: 32px; }
  .message { font-size: 17px; }
}
@media (forced-colors: active) {
  .panel, .detail { border-color: CanvasText; }
  .badge svg { stroke: CanvasText; }
}
</style>
</head>
<body>
<main class="panel">
<header class="brand">{{orvalo-logo}}</header>
<div class="row">
<img src="data:image/png;base64,{{zoom-logo}}" alt="Zoom">
<span class="pair">Zoom + Orvalo</span>
<span class="badge"><svg viewBox="0 0 24 24" aria-hidden="true">{{symbol}}</svg></span>
</div>
<h1>{{heading}}</h1>
<p class="message">{{message}}</p>
<p class="detail">{{detail}}</p>
</main>
</body>
</html>
)html";

struct PageTexts {
  std::string_view title, heading, message, detail, symbol;
};
constexpr PageTexts kReceived{"Zoom authorization received · Orvalo", "Zoom authorization<br>received.",
                              "Return to Orvalo to finish connecting.",
                              "You can close this tab after returning to the app.", R"(<path d="m7 12 3 3 7-7" />)"};
constexpr PageTexts kRetry{"Try Zoom sign-in again · Orvalo", "Let’s try that<br>again.",
                           "This callback could not be verified.",
                           "Return to the Zoom sign-in page or start a fresh connection in Orvalo.",
                           R"(<path d="m8 8 8 8m0-8-8 8" />)"};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// The wordmark with role and label on every <svg opening tag.
std::string labelled_wordmark() {
  std::string svg(wordmark_svg());
  while (!svg.empty() && (svg.back() == '\n' || svg.back() == '\r')) svg.pop_back();
  replace_all(svg, "<svg", R"(<svg role="img" aria-label="Orvalo")");
  return svg;
}

std::string badge_base64() {
  const auto png = call_badge_png();
  return settings_secrets::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
}

// Texts received on the socket, wiped when they go.
struct WipedText {
  std::string text;
  WipedText() = default;
  explicit WipedText(std::string t) : text(std::move(t)) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { settings_secrets::cleanse(text); }
};
struct WipedPairs {
  std::vector<std::pair<std::string, std::string>> pairs;
  ~WipedPairs() {
    for (auto& [name, value] : pairs) {
      settings_secrets::cleanse(name);
      settings_secrets::cleanse(value);
    }
  }
};

std::size_t scalar_count(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool equal_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

CallbackResult refused(std::string_view reason) { return CallbackResult{CallbackKind::Refused, {}, reason}; }

}  // namespace

CallbackResult read_zoom_callback(std::string_view head, std::string_view state) {
  if (!core::is_valid_utf8(head)) return refused(message::kInvalidCallback);
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string_view words[2];
  std::size_t i = 0;
  for (auto& word : words) {
    while (i < line.size() && is_ascii_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_ascii_space(line[i])) ++i;
    word = line.substr(start, i - start);
  }
  if (words[0] != "GET" || words[1].empty()) return refused(message::kInvalidCallback);
  WipedText address("http://127.0.0.1" + std::string(words[1]));
  auto url = network::parse_url(address.text);
  if (!url || url->path != kCallbackPath) {
    if (url && url->query) settings_secrets::cleanse(*url->query);
    return refused(message::kInvalidCallback);
  }
  WipedText query(url->query.value_or(""));
  if (url->query) settings_secrets::cleanse(*url->query);
  if (url->fragment) settings_secrets::cleanse(*url->fragment);
  WipedPairs read{network::parse_form_urlencoded(query.text)};

  auto count = [&](std::string_view name) {
    return std::count_if(read.pairs.begin(), read.pairs.end(), [&](const auto& p) { return p.first == name; });
  };
  auto value = [&](std::string_view name) -> const std::string& {
    return std::find_if(read.pairs.begin(), read.pairs.end(), [&](const auto& p) { return p.first == name; })->second;
  };
  if (count("state") != 1) return refused(message::kInvalidCallback);
  if (!equal_secret(value("state"), state)) return refused(message::kStateMismatch);
  if (count("error") > 0) return CallbackResult{CallbackKind::Canceled, {}, message::kCanceled};
  if (count("code") != 1) return refused(message::kInvalidCallback);
  const std::string& code = value("code");
  const std::size_t length = scalar_count(code);
  if (length < 1 || length > kMaxCodeCharacters) return refused(message::kInvalidCallback);
  return CallbackResult{CallbackKind::Code, SecureBytes(std::vector<std::uint8_t>(code.begin(), code.end())), {}};
}

std::string zoom_callback_page(bool received) {
  const PageTexts& texts = received ? kReceived : kRetry;
  std::string page(kTemplate);
  replace_all(page, "{{title}}", texts.title);
  replace_all(page, "{{heading}}", texts.heading);
  replace_all(page, "{{message}}", texts.message);
  replace_all(page, "{{detail}}", texts.detail);
  replace_all(page, "{{symbol}}", texts.symbol);
  replace_all(page, "{{orvalo-logo}}", labelled_wordmark());
  replace_all(page, "{{zoom-logo}}", badge_base64());
  // No typeface is carried: no @font-face rule is inserted and the fallbacks apply.
  replace_all(page, "{{geist-font}}", "");
  replace_all(page, "{{fragment-font}}", "");
  return page;
}

std::string zoom_callback_answer(bool received) {
  const std::string page = zoom_callback_page(received);
  std::string answer = received ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n";
  answer +=
      "Content-Type: text/html; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; font-src data:; img-src data:; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
      "Connection: close\r\n"
      "Content-Length: ";
  answer += std::to_string(page.size());
  answer += "\r\n\r\n";
  answer += page;
  return answer;
}

namespace {

// One callback connection: its head within the head wait, one answer within the write wait,
// close; then its outcome is handed on (write errors and the write wait passing are ignored).
class CallbackConnection : public std::enable_shared_from_this<CallbackConnection> {
 public:
  using Outcome = std::function<void(CallbackResult)>;
  CallbackConnection(tcp::socket socket, std::string_view state, CallbackLimits limits, Outcome on_outcome)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        state_(std::string(state)),
        limits_(limits),
        on_outcome_(std::move(on_outcome)) {}

  void start() {
    timer_.expires_after(limits_.head_wait);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec && !self->answering_) self->respond(refused(message::kCallbackTimedOut));
    });
    read();
  }

  // Ends the connection without handing anything on.
  void close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }
  bool closed() const { return closed_; }

 private:
  void read() {
    const std::size_t room = std::min(kHeadReadChunk, kMaxHeadBytes - used_);
    socket_.async_read_some(asio::buffer(head_.data() + used_, room),
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t got) {
                              if (self->closed_ || self->answering_) return;
                              self->used_ += got;
                              const std::string_view so_far(self->head_.view().data(), self->used_);
                              if (ec == asio::error::eof)
                                self->respond(read_zoom_callback(so_far, self->state_.text));
                              else if (ec)
                                self->respond(refused(message::kInvalidCallback));
                              else if (so_far.find("\r\n\r\n") != std::string_view::npos || self->used_ >= kMaxHeadBytes)
                                self->respond(read_zoom_callback(so_far, self->state_.text));
                              else
                                self->read();
                            });
  }

  void respond(CallbackResult outcome) {
    answering_ = true;
    result_ = std::move(outcome);
    answer_ = zoom_callback_answer(result_.kind == CallbackKind::Code);
    timer_.cancel();
    timer_.expires_after(limits_.write_wait);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->finish();
    });
    asio::async_write(socket_, asio::buffer(answer_),
                      [self = shared_from_this()](boost::system::error_code, std::size_t) { self->finish(); });
  }

  void finish() {
    if (closed_) return;
    close();
    on_outcome_(std::move(result_));
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  SecureBytes head_{kMaxHeadBytes};
  std::size_t used_ = 0;
  WipedText state_;
  CallbackLimits limits_;
  Outcome on_outcome_;
  bool answering_ = false;
  bool closed_ = false;
  CallbackResult result_;
  std::string answer_;
};

}  // namespace

struct ZoomCallbackListener::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

ZoomCallbackListener::ZoomCallbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZoomCallbackListener::ZoomCallbackListener(ZoomCallbackListener&&) noexcept = default;
ZoomCallbackListener& ZoomCallbackListener::operator=(ZoomCallbackListener&&) noexcept = default;
ZoomCallbackListener::~ZoomCallbackListener() { close(); }

std::expected<ZoomCallbackListener, std::string> ZoomCallbackListener::open(std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4(std::string(kCallbackHost)), port);
  ec = runtime::listen_privately(impl->acceptor, endpoint, {.reuse_address = true});
  if (ec) return std::unexpected(std::string(message::kCallbackUnavailable));
  return ZoomCallbackListener(std::move(impl));
}

std::uint16_t ZoomCallbackListener::port() const {
  boost::system::error_code ec;
  const auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void ZoomCallbackListener::close() {
  if (!impl_) return;
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

std::expected<SecureBytes, std::string> ZoomCallbackListener::wait_for_code(std::string_view state,
                                                                            Clock::time_point deadline,
                                                                            CallbackLimits limits) {
  // Connections are served side by side, each within its own waits: one that sends nothing holds
  // only its own slot. At most kMaxCallbackConnections are open; a further one closes the oldest.
  std::optional<std::expected<SecureBytes, std::string>> ending;
  std::deque<std::shared_ptr<CallbackConnection>> open;
  std::function<void()> accept_next;
  auto& io = impl_->io;
  auto& acceptor = impl_->acceptor;
  const std::string_view attempt_state = state;
  accept_next = [&] {
    runtime::async_accept_privately(acceptor, [&](boost::system::error_code ec, tcp::socket socket) {
      if (ending) return;
      if (ec) {
        if (ec != asio::error::operation_aborted) ending = std::unexpected(std::string(message::kAcceptFailed));
        return;
      }
      std::erase_if(open, [](const auto& c) { return c->closed(); });
      if (open.size() >= kMaxCallbackConnections) {
        open.front()->close();
        open.pop_front();
      }
      auto connection = std::make_shared<CallbackConnection>(std::move(socket), attempt_state, limits, [&](CallbackResult result) {
        if (ending) return;
        if (result.kind == CallbackKind::Code) ending = std::move(result.code);
        else if (result.kind == CallbackKind::Canceled) ending = std::unexpected(std::string(message::kCanceled));
      });
      open.push_back(connection);
      connection->start();
      accept_next();
    });
  };
  io.restart();
  accept_next();
  bool timed_out = false;
  while (!ending) {
    if (Clock::now() >= deadline || io.run_one_until(deadline) == 0) {
      if (!ending) timed_out = true;
      break;
    }
  }
  // Whatever is still open ends here; the aborted handlers are drained.
  boost::system::error_code ignored;
  acceptor.cancel(ignored);
  for (auto& c : open) c->close();
  io.restart();
  io.run();
  open.clear();
  if (timed_out) return std::unexpected(std::string(message::kTimedOut));
  return std::move(*ending);
}

}  // namespace orvalo::zoom_sign_in
