#include "approval_bridge/listener.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <vector>

#include "agent_bridge/token.h"
#include "agent_bridge/wire.h"
#include "agent_ladder/risk_ladder.h"
#include "builtin_tools/permission_prompt.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "local_server/url.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"

namespace orvalo::approval_bridge {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view kTarget = "orvalo_app_lib::approval_bridge";
constexpr std::string_view kAgentWebTitle = "overlay.permission.agentWeb.title";
constexpr std::string_view kAgentActionTitle = "overlay.permission.agentAction.title";
// How much of an overlong request is read past the cap (and dropped) before the connection closes.
constexpr std::size_t kMaxDiscardBytes = 1 << 20;

std::mutex g_app_mutex;
shell::App* g_app = nullptr;

void fill_app_handle(shell::App* app) {
  std::lock_guard lock(g_app_mutex);
  if (g_app == nullptr) g_app = app;
}

// How one request is asked about and remembered.
struct Classified {
  std::string primary;
  std::string secondary;
  std::optional<std::string> key;
};

std::optional<Classified> classify(const BridgeRequest& request) {
  const nlohmann::json& input = request.input;
  if (request.tool_name == "Bash") {
    if (!input.is_object()) return std::nullopt;
    auto command = input.find("command");
    if (command == input.end() || !command->is_string()) return std::nullopt;
    const std::string& text = command->get_ref<const std::string&>();
    const std::string trimmed(core::unicode_trim(text));
    if (trimmed.empty()) return std::nullopt;
    Classified c;
    const auto words = core::unicode_split(trimmed);
    c.primary = std::string(words.front());
    for (auto word : words)
      if (auto host = http_url_host(word)) {
        c.primary = *host;
        break;
      }
    c.secondary = trimmed;
    if (!agent_ladder::is_risky_command(text)) c.key = "command:" + trimmed;
    return c;
  }
  if (request.tool_name == "WebFetch") {
    if (!input.is_object()) return std::nullopt;
    auto url = input.find("url");
    if (url == input.end() || !url->is_string()) return std::nullopt;
    const std::string trimmed(core::unicode_trim(url->get_ref<const std::string&>()));
    Classified c;
    auto host = http_url_host(trimmed);
    c.primary = host ? *host : trimmed;
    c.secondary = trimmed;
    if (host) c.key = "fetch:" + *host;
    return c;
  }
  return std::nullopt;
}

bool is_listed(const settings::AppSettings& s, std::string_view key) {
  return std::find(s.agent_allowed_requests.begin(), s.agent_allowed_requests.end(), key) !=
         s.agent_allowed_requests.end();
}

// One accepted connection: read one line, decide on the blocking pool, answer, close.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, runtime::Runtime& runtime, std::string token, ListenerOptions options)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        runtime_(runtime),
        token_(std::move(token)),
        options_(std::move(options)) {}

  void start() {
    auto self = shared_from_this();
    timer_.expires_after(options_.read_limit);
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
    const std::size_t room = over_cap_ ? kReadBufferBytes : std::min(kReadBufferBytes, kMaxRequestBytes - data_.size());
    socket_.async_read_some(asio::buffer(buffer_.data(), room),
                            [self](const boost::system::error_code& ec, std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(const boost::system::error_code& ec, std::size_t n) {
    if (read_done_) return;
    if (over_cap_) {
      // Past the cap the rest of the line is read and dropped, so that the connection is not
      // closed with input unread (which would reset it and could cost the peer its answer).
      discarded_ += n;
      const bool line_ended = std::string_view(buffer_.data(), n).find('\n') != std::string_view::npos;
      if (line_ended || ec || discarded_ >= kMaxDiscardBytes) return finish(!ec || ec == asio::error::eof);
      return read_more();
    }
    data_.append(buffer_.data(), n);
    if (auto nl = data_.find('\n'); nl != std::string::npos) {
      data_.resize(nl + 1);
      return finish(true);
    }
    if (ec == asio::error::eof) return finish(true);
    if (ec) return finish(false);
    if (data_.size() >= kMaxRequestBytes) over_cap_ = true;
    read_more();
  }

  void finish(bool completed) {
    read_done_ = true;
    timer_.cancel();
    bool good = completed && !timed_out_;
    std::string text;
    if (timed_out_) {
      good = false;  // nothing of a late request is used
    } else if (!completed) {
      text = std::move(data_);  // a connection error: what arrived, which never passes the check
    } else if (core::is_valid_utf8(data_)) {
      text = std::move(data_);
    } else {
      good = false;
    }
    auto self = shared_from_this();
    runtime_.spawn_blocking([self, text = std::move(text), good] {
      const bool approved =
          decide_request(text, good, self->token_, *self->options_.settings, self->options_.prompt);
      asio::post(self->socket_.get_executor(), [self, approved] { self->answer(approved); });
    });
  }

  void answer(bool approved) {
    answer_ = approved ? "{\"approved\":true}\n" : "{\"approved\":false}\n";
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
  ListenerOptions options_;
  std::array<char, kReadBufferBytes> buffer_{};
  std::string data_;
  std::string answer_;
  std::size_t discarded_ = 0;
  bool over_cap_ = false;
  bool read_done_ = false;
  bool timed_out_ = false;
};

class ListenerImpl : public std::enable_shared_from_this<ListenerImpl> {
 public:
  ListenerImpl(runtime::Runtime& runtime, tcp::acceptor acceptor, std::string token, ListenerOptions options)
      : runtime_(runtime), acceptor_(std::move(acceptor)), token_(std::move(token)), options_(std::move(options)) {}

  void accept_next() {
    auto self = shared_from_this();
    acceptor_.async_accept(asio::make_strand(runtime_.io()), [self](const boost::system::error_code& ec,
                                                                   tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
      if (ec) {
        logging::warn(kTarget, "approval: accept failed: {}", ec.message());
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
  ListenerOptions options_;
};

class ListenerHandle final : public ApprovalListener {
 public:
  ListenerHandle(std::shared_ptr<ListenerImpl> impl, std::uint16_t port) : impl_(std::move(impl)), port_(port) {}
  ~ListenerHandle() override { impl_->stop(); }
  std::uint16_t port() const override { return port_; }
  void stop() override { impl_->stop(); }

 private:
  std::shared_ptr<ListenerImpl> impl_;
  std::uint16_t port_;
};

}  // namespace

bool EndpointCell::fill(ApprovalEndpoint endpoint) {
  std::lock_guard lock(mutex_);
  if (value_) return false;
  value_ = std::move(endpoint);
  return true;
}

std::optional<ApprovalEndpoint> EndpointCell::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

EndpointCell& process_endpoint_cell() {
  static EndpointCell cell;
  return cell;
}

std::optional<ApprovalEndpoint> approval_endpoint() { return process_endpoint_cell().get(); }

shell::App* approval_app_handle() {
  std::lock_guard lock(g_app_mutex);
  return g_app;
}

Prompter overlay_prompter(shell::App& app) {
  return [&app](const ApprovalAsk& ask) {
    if (ask.kind == "agent_action")
      return builtin_tools::ask_agent_action_permission(ask.primary, ask.secondary, true, app);
    return builtin_tools::request_permission(
        app, {builtin_tools::next_prompt_id(), "open_url", kAgentWebTitle, ask.primary, ask.secondary});
  };
}

std::optional<BridgeRequest> parse_bridge_request(std::string_view line) {
  // Top-level members given twice make the line invalid (the parser would keep the last one).
  auto parsed = agent_bridge::parse_unique_members(core::unicode_trim(line));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& value = *parsed;
  auto token = value.find("token");
  auto tool = value.find("tool_name");
  if (token == value.end() || tool == value.end() || !token->is_string() || !tool->is_string()) return std::nullopt;
  BridgeRequest request{token->get<std::string>(), tool->get<std::string>(), nullptr};
  if (auto input = value.find("input"); input != value.end()) request.input = *input;
  return request;
}

std::optional<std::string> http_url_host(std::string_view text) {
  constexpr std::string_view kWrap = "\"'()<>";
  const auto first = text.find_first_not_of(kWrap);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kWrap) - first + 1);
  auto url = local_server::parse_url(text);
  if (!url || url->host.empty()) return std::nullopt;
  if (url->host_ascii) return url->host;
  // An internationalised name in its ASCII form, as a browser would contact it.
  char* ascii = nullptr;
  if (idn2_to_ascii_8z(url->host.c_str(), &ascii, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK) {
    idn2_free(ascii);
    return std::nullopt;
  }
  std::string host(ascii);
  idn2_free(ascii);
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return host;
}

void remember_allowed_request(settings::SettingsAccess& settings, std::string_view key) {
  if (is_listed(settings.get_settings(), key)) return;
  // One read-change-write, so an Allow given at the same moment is not lost.
  (void)settings.update_settings([&](settings::AppSettings& s) {
    if (is_listed(s, key)) return;
    auto& list = s.agent_allowed_requests;
    list.emplace_back(key);
    if (list.size() > kMaxAllowedRequests)
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxAllowedRequests));
  });
}

bool decide_request(std::string_view text, bool read_good, std::string_view token, settings::SettingsAccess& settings,
                    const Prompter& prompt) {
  auto request = parse_bridge_request(text);
  if (!request) return false;
  if (!read_good || !agent_bridge::tokens_match(request->token, token)) {
    logging::warn(kTarget, "approval: a request without the right secret was denied");
    return false;
  }
  auto classified = classify(*request);
  if (!classified) {
    logging::warn(kTarget, "approval: {} is not a tool Orvalo asks about; denied", request->tool_name);
    return false;
  }
  const bool remembering = settings.get_settings().agent_remember_approvals;
  if (remembering && classified->key && is_listed(settings.get_settings(), *classified->key)) {
    logging::info(kTarget, "approval: {} allowed (remembered)", request->tool_name);
    return true;
  }
  ApprovalAsk ask;
  if (remembering && classified->key) {
    ask.kind = "agent_action";
    ask.title_key = kAgentActionTitle;
  } else {
    ask.kind = "open_url";
    ask.title_key = kAgentWebTitle;
  }
  ask.primary = classified->primary;
  ask.secondary = classified->secondary;
  const bool allowed = prompt ? prompt(ask) : false;
  logging::info(kTarget, "approval: {} {}", request->tool_name, allowed ? "allowed" : "denied");
  if (allowed && remembering && classified->key) remember_allowed_request(settings, *classified->key);
  return allowed;
}

std::expected<std::shared_ptr<ApprovalListener>, std::string> start_approval_listener(runtime::Runtime& runtime,
                                                                                      shell::App* app,
                                                                                      ListenerOptions options) {
  if (app != nullptr) fill_app_handle(app);
  EndpointCell& cell = options.cell != nullptr ? *options.cell : process_endpoint_cell();
  tcp::acceptor acceptor(asio::make_strand(runtime.io()));
  boost::system::error_code ec;
  const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(where.protocol(), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("could not bind the approval listener: " + ec.message());
  const auto local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected("approval listener has no address: " + ec.message());
  std::string token = agent_bridge::generate_loopback_token();
  if (!cell.fill({local.port(), token})) return std::unexpected(std::string("the approval listener is already running"));
  logging::info(kTarget, "approval: listening on 127.0.0.1:{}", local.port());
  if (!options.settings) options.settings = std::make_shared<settings::StoreSettingsAccess>();
  auto impl = std::make_shared<ListenerImpl>(runtime, std::move(acceptor), std::move(token), std::move(options));
  impl->accept_next();
  return std::make_shared<ListenerHandle>(std::move(impl), local.port());
}

}  // namespace orvalo::approval_bridge
