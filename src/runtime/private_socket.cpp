#include "runtime/private_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace orvalo::runtime {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

boost::system::error_code last_error() { return {errno, boost::system::system_category()}; }

}  // namespace

void open_privately(tcp::socket& socket, const tcp& protocol, boost::system::error_code& ec) {
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) {
    ec = last_error();
    return;
  }
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

boost::system::error_code listen_privately(tcp::acceptor& acceptor, const tcp::endpoint& where, ListenOptions options) {
  boost::system::error_code ec;
  const tcp protocol = where.protocol();
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol.protocol());
  if (fd < 0) return last_error();
  acceptor.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  // Asio then knows it is non-blocking and never waits inside an accept.
  acceptor.non_blocking(true, ec);
  if (!ec && options.reuse_address) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

namespace detail {

bool accept_one(tcp::acceptor& acceptor, tcp::socket& socket, boost::system::error_code& ec) {
  for (;;) {
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      const tcp protocol = acceptor.local_endpoint(ec).protocol();
      if (!ec) socket.assign(protocol, fd, ec);
      if (ec) ::close(fd);
      return true;
    }
    if (errno == EINTR) continue;
    // Gone before it was taken (reset by the peer), or taken already: wait for the next one.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return false;
    ec = last_error();
    return true;
  }
}

}  // namespace detail

}  // namespace orvalo::runtime
