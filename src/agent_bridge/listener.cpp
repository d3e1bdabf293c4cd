#include "agent_bridge/listener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <cerrno>
#include <cstring>

#include "accounts/bootstrap.h"
#include "agent_bridge/bridge_info.h"
#include "agent_bridge/token.h"
#include "core/paths.h"
#include "core/strings.h"
#include "logging/log.h"
#include "runtime/private_socket.h"
#include "runtime/runtime.h"
#include "settings/store_switches.h"

namespace orvalo::agent_bridge {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;

constexpr std::string_view kTarget = "orvalo_app_lib::agent_bridge";
constexpr std::string_view kTempName = "agent_bridge.json.tmp";

std::string errno_text() { return std::strerror(errno); }

// One accepted connection: read one line, answer on the blocking pool, write, close.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, runtime::Runtime& runtime, std::string token, std::shared_ptr<const BridgeOptions> options)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        runtime_(runtime),
        token_(std::move(token)),
        options_(std::move(options)) {}

  void start() {
    auto self = shared_from_this();
    timer_.expires_after(options_->read_limit);
    timer_.async_wait([self](const boost::system::error_code& ec) {
      if (ec || self->read_done_) return;
      self->timed_out_ = true;
      boost::system::error_code ignored;
      self->socket_.cancel(ignored);
    });
    read_more();
  }

 private:
  void read_more() {
    auto self = shared_from_this();
    const std::size_t room = std::min(kReadBufferBytes, kMaxRequestBytes - data_.size());
    socket_.async_read_some(asio::buffer(buffer_.data(), room),
                            [self](const boost::system::error_code& ec, std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(const boost::system::error_code& ec, std::size_t n) {
    if (read_done_) return;
    data_.append(buffer_.data(), n);
    if (auto nl = data_.find('\n'); nl != std::string::npos) {
      data_.resize(nl + 1);
      return finish(true);
    }
    if (ec == asio::error::eof || data_.size() >= kMaxRequestBytes) return finish(true);
    if (ec) return finish(false);
    read_more();
  }

  void finish(bool completed) {
    read_done_ = true;
    timer_.cancel();
    bool good = completed && !timed_out_;
    std::string text;
    if (timed_out_) {
      good = false;
    } else if (core::is_valid_utf8(data_)) {
      text = std::move(data_);  // after a read error: what arrived, which is never authorised
    } else {
      good = false;
    }
    auto self = shared_from_this();
    runtime_.spawn_blocking([self, text = std::move(text), good] {
      std::string line;
      try {
        line = answer_request(text, good, self->token_, *self->options_).to_line();
      } catch (const std::exception& e) {
        logging::error(kTarget, "agent bridge: the action failed: {}", e.what());
        line = "{}\n";
      }
      asio::post(self->socket_.get_executor(), [self, line = std::move(line)]() mutable {
        self->answer(std::move(line));
      });
    });
  }

  void answer(std::string line) {
    answer_ = std::move(line);
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(answer_), [self](const boost::system::error_code&, std::size_t) {
      boost::system::error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
      self->socket_.close(ignored);
    });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  runtime::Runtime& runtime_;
  std::string token_;
  std::shared_ptr<const BridgeOptions> options_;
  std::array<char, kReadBufferBytes> buffer_{};
  std::string data_;
  std::string answer_;
  bool read_done_ = false;
  bool timed_out_ = false;
};

class ListenerImpl : public std::enable_shared_from_this<ListenerImpl> {
 public:
  ListenerImpl(runtime::Runtime& runtime, tcp::acceptor acceptor, std::string token,
               std::shared_ptr<const BridgeOptions> options)
      : runtime_(runtime), acceptor_(std::move(acceptor)), token_(std::move(token)), options_(std::move(options)) {}

  void accept_next() {
    auto self = shared_from_this();
    runtime::async_accept_privately(acceptor_, asio::make_strand(runtime_.io()), [self](const boost::system::error_code& ec,
                                                                                        tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
      if (ec) {
        logging::warn(kTarget, "agent bridge: accept failed: {}", ec.message());
      } else {
        std::make_shared<Connection>(std::move(socket), self->runtime_, self->token_, self->options_)->start();
      }
      self->accept_next();
    });
  }

  void stop() {
    auto self = shared_from_this();
    asio::post(acceptor_.get_executor(), [self] {
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
    });
  }

 private:
  runtime::Runtime& runtime_;
  tcp::acceptor acceptor_;
  std::string token_;
  std::shared_ptr<const BridgeOptions> options_;
};

class ListenerHandle final : public BridgeListener {
 public:
  ListenerHandle(std::shared_ptr<ListenerImpl> impl, std::uint16_t port) : impl_(std::move(impl)), port_(port) {}
  ~ListenerHandle() override { impl_->stop(); }
  std::uint16_t port() const override { return port_; }
  void stop() override { impl_->stop(); }

 private:
  std::shared_ptr<ListenerImpl> impl_;
  std::uint16_t port_;
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(errno_text());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> write_private_file(const fs::path& tmp, std::string_view text) {
  // Whatever lies at the temporary name (a planted link or a file with wider access) goes, and the
  // file is made anew, never through a link, private before its first byte.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text());
  std::expected<void, std::string> result;
  if (::fchmod(fd, 0600) != 0) result = std::unexpected(errno_text());
  if (result) result = write_all(fd, text);
  if (result) {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) result = std::unexpected(errno_text());
  }
  if (::close(fd) != 0 && result) result = std::unexpected(errno_text());
  return result;
}

}  // namespace

Reply answer_request(std::string_view text, bool read_good, std::string_view token, const BridgeOptions& options) {
  auto request = parse_bridge_request(text);
  if (!request) return Reply::error("bad_request", "Orvalo could not read the request.");
  if (!read_good || !tokens_match(request->token, token)) {
    logging::warn(kTarget, "agent bridge: a request without the right secret was refused");
    return Reply::error("unauthorized", "Orvalo refused a request it could not verify.");
  }
  logging::info(kTarget, "agent bridge: {}", request->action);
  const bool enabled = options.actions_enabled ? options.actions_enabled() : settings::read_mcp_actions_enabled();
  if (!enabled)
    return Reply::error("actions_off",
                        "Orvalo isn't set to let an assistant add recordings or narrate. Ask the user to turn on "
                        "\"Let your assistant add recordings and narrate\" in Orvalo \u2192 Settings \u2192 MCP.");
  if (!options.dispatch) return Reply::error("unknown_action", "Orvalo has no action called " + request->action + ".");
  return options.dispatch(request->action, request->params);
}

std::expected<void, std::string> publish_bridge_info(const fs::path& dir, const BridgeInfo& info) {
  const fs::path tmp = dir / kTempName;
  const fs::path file = dir / kBridgeFileName;
  auto written = write_private_file(tmp, info.to_json());
  if (written && std::rename(tmp.c_str(), file.c_str()) != 0) written = std::unexpected(errno_text());
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<std::shared_ptr<BridgeListener>, std::string> start(runtime::Runtime& runtime, BridgeOptions options) {
  tcp::acceptor acceptor(asio::make_strand(runtime.io()));
  boost::system::error_code ec;
  const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
  ec = runtime::listen_privately(acceptor, where);
  if (ec) return std::unexpected("could not bind the agent listener: " + ec.message());
  const auto local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected("agent listener has no address: " + ec.message());
  std::string token = generate_loopback_token();

  auto account = options.account_dir ? options.account_dir() : accounts::app_data_folder();
  if (!account) return std::unexpected("no account folder: " + account.error());
  std::optional<fs::path> data_dir = options.data_dir ? options.data_dir : core::app_support_dir();
  if (!data_dir) return std::unexpected(std::string("could not publish the agent listener: no application data folder"));
  std::error_code mk;
  fs::create_directories(*data_dir, mk);  // a failure shows in the write below
  const BridgeInfo info{local.port(), token, core::lossy_utf8(account->string())};
  if (auto published = publish_bridge_info(*data_dir, info); !published)
    return std::unexpected("could not publish the agent listener: " + published.error());

  if (options.on_published) options.on_published(token);
  else set_agent_bridge_token(token);
  logging::info(kTarget, "agent bridge: listening on 127.0.0.1:{}", local.port());
  auto shared = std::make_shared<const BridgeOptions>(std::move(options));
  auto impl = std::make_shared<ListenerImpl>(runtime, std::move(acceptor), std::move(token), std::move(shared));
  impl->accept_next();
  return std::make_shared<ListenerHandle>(std::move(impl), local.port());
}

}  // namespace orvalo::agent_bridge
