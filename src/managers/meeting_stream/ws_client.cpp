/*
 * Runs a TLS WebSocket connection on one private thread and gives callers blocking calls on top of
 * it. open checks the address, loads the CA certificates, starts the thread, then waits while a
 * coroutine there resolves, connects and does both handshakes; only after that does the read loop
 * start. Sends are handed to that thread and the caller waits on a future, so once the thread runs
 * the stream is used there alone. Closing sets a flag and drops the socket, which ends the pending
 * operations; the destructor then joins the thread.
 */
#include "managers/meeting_stream/ws_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <future>
#include <thread>

#include "runtime/private_socket.h"

namespace orvalo::managers::meeting_stream {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

std::expected<WsEndpoint, std::string> parse_wss_url(std::string_view url) {
  constexpr std::string_view scheme = "wss://";
  if (!url.starts_with(scheme)) return std::unexpected(std::string("wss only: refusing the address's scheme"));
  std::string_view rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  WsEndpoint ep;
  ep.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (authority.find('@') != std::string_view::npos) return std::unexpected(std::string("credentials in the address"));
  const auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    ep.host = std::string(authority.substr(0, colon));
    ep.port = std::string(authority.substr(colon + 1));
  } else {
    ep.host = std::string(authority);
    ep.port = "443";
  }
  if (ep.host.empty() || ep.port.empty()) return std::unexpected(std::string("no host in the address"));
  return ep;
}

struct WsClient::Impl {
  net::io_context ioc{1};
  net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
  ssl::context ctx{ssl::context::tls_client};
  // Declared after ioc and ctx, which it uses, so that it is destroyed before them.
  std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws;
  std::thread thread;
  OnEvent on_event;
  std::atomic<bool> closing{false};
  std::string pcm;  // the audio frame being written

  void drop_socket() {
    beast::error_code ec;
    beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(*ws).socket().close(ec);
  }

  net::awaitable<void> handshake(WsEndpoint ep, std::chrono::seconds timeout) {
    tcp::resolver resolver(ioc);
    auto& tcp_layer = beast::get_lowest_layer(*ws);
    // One deadline, set before the resolve: time spent there or on an address that failed is taken
    // from what the next address and the TLS handshake have left.
    tcp_layer.expires_after(timeout);
    auto results = co_await resolver.async_resolve(ep.host, ep.port, net::use_awaitable);
    // Each address in turn, on a socket opened close-on-exec (Asio's range connect opens its own).
    beast::error_code failed = net::error::host_not_found;
    for (const auto& entry : results) {
      beast::error_code ignored;
      tcp_layer.socket().close(ignored);
      runtime::open_privately(tcp_layer.socket(), entry.endpoint().protocol(), failed);
      if (failed) continue;
      co_await tcp_layer.async_connect(entry.endpoint(), net::redirect_error(net::use_awaitable, failed));
      if (!failed) break;
    }
    // With no address in the results, the host_not_found it started with is still there and is
    // thrown.
    if (failed) throw beast::system_error(failed);
    // The server name must be set before the TLS handshake, because a server with several hosts
    // picks its certificate by it.
    if (!SSL_set_tlsext_host_name(ws->next_layer().native_handle(), ep.host.c_str()))
      throw beast::system_error(beast::error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category()));
    ws->next_layer().set_verify_mode(ssl::verify_peer);
    ws->next_layer().set_verify_callback(ssl::host_name_verification(ep.host));
    co_await ws->next_layer().async_handshake(ssl::stream_base::client, net::use_awaitable);
    // The WebSocket layer has its own timeouts from here on; the TCP deadline left running would
    // cut off the open connection later.
    tcp_layer.expires_never();
    auto options = websocket::stream_base::timeout::suggested(beast::role_type::client);
    options.handshake_timeout = timeout;
    ws->set_option(options);
    const std::string host_header = ep.port == "443" ? ep.host : ep.host + ":" + ep.port;
    co_await ws->async_handshake(host_header, ep.target, net::use_awaitable);
  }

  // An utterance's frames back to back on this thread: each piece converted into the one buffer
  // once the frame before it is written, so the sender waits once for all of them.
  net::awaitable<bool> write_pcm(std::span<const float> samples) {
    ws->binary(true);
    for (std::size_t at = 0; at < samples.size(); at += kFrameSamples) {
      if (closing) co_return false;
      pcm.clear();
      append_pcm_s16le(samples.subspan(at, std::min(kFrameSamples, samples.size() - at)), pcm);
      beast::error_code ec;
      co_await ws->async_write(net::buffer(pcm), net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return false;
    }
    co_return true;
  }

  net::awaitable<void> read_loop() {
    beast::flat_buffer buffer;
    for (;;) {
      // async_read appends, so without this each message would begin with the ones before it.
      buffer.clear();
      StreamEvent event;
      try {
        co_await ws->async_read(buffer, net::use_awaitable);
        event.kind = ws->got_text() ? StreamEventKind::TextFrame : StreamEventKind::BinaryFrame;
        event.data = beast::buffers_to_string(buffer.data());
      } catch (const beast::system_error& e) {
        if (closing) co_return;
        const auto ec = e.code();
        // An end of the connection, orderly or cut, is reported without text; other errors carry
        // their message. Either way it is the last event, since the loop returns.
        if (ec == websocket::error::closed || ec == net::error::eof || ec == ssl::error::stream_truncated ||
            ec == net::error::connection_reset) {
          event.kind = StreamEventKind::ConnectionEnd;
        } else {
          event.kind = StreamEventKind::ReadError;
          event.data = ec.message();
        }
        if (!closing) on_event(std::move(event));
        co_return;
      }
      if (!closing) on_event(std::move(event));
    }
  }
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Order matters: close makes pending reads and writes fail, releasing the guard lets run() return
// once they have finished, and join waits for that before impl_ is freed. Never destroy the client
// from on_event, as its thread cannot join itself.
WsClient::~WsClient() {
  close();
  impl_->work.reset();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::expected<std::unique_ptr<WsClient>, std::string> WsClient::open(std::string_view url, const std::string& ca_file,
                                                                     OnEvent on_event, std::chrono::seconds timeout) {
  auto ep = parse_wss_url(url);
  if (!ep) return std::unexpected(ep.error());
  auto impl = std::make_unique<Impl>();
  impl->on_event = std::move(on_event);
  beast::error_code ec;
  if (ca_file.empty()) impl->ctx.set_default_verify_paths(ec);
  else impl->ctx.load_verify_file(ca_file, ec);
  if (ec) return std::unexpected("CA certificates: " + ec.message());
  impl->ws = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(impl->ioc, impl->ctx);
  // Every message one frame, masked in one pass: a whole audio frame fits the write buffer.
  impl->ws->auto_fragment(false);
  impl->ws->write_buffer_bytes(kFrameSamples * 2);
  impl->thread = std::thread([raw = impl.get()] { raw->ioc.run(); });
  // From here the destructor covers each early return: a failed handshake still drops the socket
  // and joins the thread.
  std::unique_ptr<WsClient> client(new WsClient(std::move(impl)));
  Impl& im = *client->impl_;

  std::promise<std::string> connected;
  auto result = connected.get_future();
  net::co_spawn(im.ioc, im.handshake(*ep, timeout), [&connected](std::exception_ptr failure) {
    std::string why;
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const beast::system_error& e) {
        why = e.code().message();
        // An empty text means success to the waiting thread, so a failure needs some words.
        if (why.empty()) why = "failed";
      } catch (const std::exception& e) {
        why = e.what();
      }
    }
    connected.set_value(std::move(why));
  });
  if (auto why = result.get(); !why.empty()) return std::unexpected(why);
  net::co_spawn(im.ioc, im.read_loop(), net::detached);
  return client;
}

bool WsClient::send(bool text, std::string_view data) {
  if (impl_->closing) return false;
  std::promise<bool> done;
  auto written = done.get_future();
  net::post(impl_->ioc, [this, text, data, &done] {
    if (impl_->closing) return done.set_value(false);
    impl_->ws->text(text);
    impl_->ws->async_write(net::buffer(data.data(), data.size()),
                           [&done](beast::error_code ec, std::size_t) { done.set_value(!ec); });
  });
  // Waiting here keeps data and done alive until the write has finished with them; from on_event
  // it would block the very thread that has to write.
  return written.get();
}

bool WsClient::send_pcm(std::span<const float> samples) {
  if (impl_->closing) return false;
  if (samples.empty()) return true;
  std::promise<bool> done;
  auto written = done.get_future();
  net::co_spawn(impl_->ioc, impl_->write_pcm(samples), [&done](std::exception_ptr failure, bool ok) {
    done.set_value(!failure && ok);
  });
  return written.get();
}

void WsClient::close() {
  if (impl_->closing.exchange(true)) return;
  // The socket is dropped on the client's thread, as the stream is not made for use from two
  // threads at once. The raw pointer holds because the destructor joins before freeing.
  net::post(impl_->ioc, [im = impl_.get()] { im->drop_socket(); });
}

}  // namespace orvalo::managers::meeting_stream
