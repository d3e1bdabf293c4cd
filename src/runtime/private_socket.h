// TCP sockets that no child process inherits. Boost.Asio opens and accepts sockets without
// close-on-exec, so a program started meanwhile (a web content process, a helper) would hold the
// application's listening sockets and connections: these open, listen and accept with the flag
// set from the socket's first instant.
//
//   tcp::acceptor acceptor(executor);
//   if (auto ec = runtime::listen_privately(acceptor, {address, port}, {.reuse_address = true})) fail(ec);
//   runtime::async_accept_privately(acceptor, executor, [](error_code ec, tcp::socket socket) { ... });
//
//   tcp::socket socket(executor);
//   runtime::open_privately(socket, endpoint.protocol(), ec);   // before socket.connect(endpoint)
//
// The acceptor (and the socket) must outlive the operation, as with Asio's own calls; the
// completion runs on the acceptor's executor. Not thread-safe beyond what Asio's objects are.
#pragma once

#include <utility>  // before Boost.Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio/ip/tcp.hpp>

namespace orvalo::runtime {

struct ListenOptions {
  bool reuse_address = false;
};

// Opens `acceptor` close-on-exec and non-blocking, binds it to `where` and listens; on failure
// the acceptor is left closed and the error returned (empty error: listening).
boost::system::error_code listen_privately(boost::asio::ip::tcp::acceptor& acceptor,
                                           const boost::asio::ip::tcp::endpoint& where, ListenOptions options = {});

// Opens `socket` close-on-exec for `protocol` (it must be closed); the error when it cannot.
void open_privately(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp& protocol,
                    boost::system::error_code& ec);

namespace detail {
// One accept on the non-blocking `acceptor` into `socket`, close-on-exec; false when no
// connection is waiting (wait again), true when done (`ec` says how).
bool accept_one(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket,
                boost::system::error_code& ec);
}  // namespace detail

// Accepts the next connection into a socket on `executor`, close-on-exec from its creation, and
// calls `handler(error_code, tcp::socket)`, as acceptor.async_accept(executor, handler) does
// (operation_aborted when the acceptor is closed or cancelled meanwhile).
template <class Executor, class Handler>
void async_accept_privately(boost::asio::ip::tcp::acceptor& acceptor, Executor executor, Handler handler) {
  acceptor.async_wait(boost::asio::ip::tcp::acceptor::wait_read,
                      [&acceptor, executor, handler = std::move(handler)](const boost::system::error_code& waited) mutable {
                        boost::asio::ip::tcp::socket socket(executor);
                        boost::system::error_code ec = waited;
                        if (!ec && !detail::accept_one(acceptor, socket, ec)) {
                          async_accept_privately(acceptor, std::move(executor), std::move(handler));
                          return;
                        }
                        handler(ec, std::move(socket));
                      });
}

// The same on the acceptor's own executor.
template <class Handler>
void async_accept_privately(boost::asio::ip::tcp::acceptor& acceptor, Handler handler) {
  async_accept_privately(acceptor, acceptor.get_executor(), std::move(handler));
}

}  // namespace orvalo::runtime
