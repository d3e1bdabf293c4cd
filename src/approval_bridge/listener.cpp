#include "approval_bridge/listener.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <future>
#include <set>
#include <boost/asio.hpp>
#include <vector>

#include "agent_bridge/token.h"
#include "agent_bridge/wire.h"
#include "agent_ladder/risk_ladder.h"
#include "builtin_tools/permission_prompt.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "network/url.h"
#include "runtime/private_socket.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"

namespace orvalo::approval_bridge {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view kTarget = "orvalo_app_lib::approval_bridge";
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
  builtin_tools::AgentRequest request = builtin_tools::AgentRequest::Other;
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
    c.request = builtin_tools::AgentRequest::Command;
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
    c.request = builtin_tools::AgentRequest::Page;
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

// What a request needs: an answer now (`decided`), or the question for the user.
struct Assessment {
  std::optional<bool> decided = false;  // reset when the user is to be asked
  ApprovalAsk ask;
  std::optional<std::string> key;  // remembered on an Allow
  std::string tool_name;
};

Assessment assess_request(std::string_view text, bool read_good, std::string_view token,
                          settings::SettingsAccess& settings);
// Logs the user's answer and remembers an Allow; returns it.
bool settle_request(const Assessment& a, bool allowed, settings::SettingsAccess& settings);

// A request waiting for the user, which the end of the agent's run withdraws.
struct PendingApproval {
  std::mutex mutex;
  Withdraw withdraw;       // once the prompt is open
  bool answered = false;   // the prompt has called back
  bool withdrawn = false;  // withdrawn before the prompt was open
};
std::mutex g_pending_mutex;
std::set<std::shared_ptr<PendingApproval>> g_pending;

// Whether the listener's runtime may still be given work: a prompt answered after the listener
// stopped (the application is going, and its runtime with it) touches nothing.
struct RuntimeGate {
  std::mutex mutex;
  bool open = true;
};

// One accepted connection: read one line, decide on the blocking pool, answer, close.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, runtime::Runtime& runtime, std::shared_ptr<RuntimeGate> gate, std::string token,
             ListenerOptions options)
      : socket_(std::move(socket)),
        gate_(std::move(gate)),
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
      Assessment a = assess_request(text, good, self->token_, *self->options_.settings);
      if (a.decided || !self->options_.prompt) {
        const bool approved = a.decided.value_or(false);
        if (!a.decided) settle_request(a, false, *self->options_.settings);
        asio::post(self->socket_.get_executor(), [self, approved] { self->answer(approved); });
        return;
      }
      self->ask(std::move(a));
    });
  }

  // Asks the user; the answer comes back through the prompt's call, on no thread of the pool.
  void ask(Assessment a) {
    auto self = shared_from_this();
    auto pending = std::make_shared<PendingApproval>();
    {
      std::lock_guard lock(g_pending_mutex);
      g_pending.insert(pending);
    }
    auto assessed = std::make_shared<const Assessment>(std::move(a));
    Withdraw withdraw = options_.prompt(assessed->ask, [self, pending, assessed](bool allowed) {
      {
        std::lock_guard lock(pending->mutex);
        if (pending->answered) return;
        pending->answered = true;
      }
      {
        std::lock_guard lock(g_pending_mutex);
        g_pending.erase(pending);
      }
      // Remembering writes the settings: a short task of the pool, not the prompt's thread.
      std::lock_guard gate(self->gate_->mutex);
      if (!self->gate_->open) return;
      self->runtime_.spawn_blocking([self, assessed, allowed] {
        const bool approved = settle_request(*assessed, allowed, *self->options_.settings);
        asio::post(self->socket_.get_executor(), [self, approved] { self->answer(approved); });
      });
    });
    bool withdraw_now = false;
    {
      std::lock_guard lock(pending->mutex);
      if (!pending->answered) {
        pending->withdraw = withdraw;
        withdraw_now = pending->withdrawn;
      }
    }
    // The run ended while the prompt was being opened.
    if (withdraw_now && withdraw) withdraw();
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
  std::shared_ptr<RuntimeGate> gate_;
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
    runtime::async_accept_privately(acceptor_, asio::make_strand(runtime_.io()), [self](const boost::system::error_code& ec,
                                                                                        tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
      if (ec) {
        logging::warn(kTarget, "approval: accept failed: {}", ec.message());
      } else {
        std::make_shared<Connection>(std::move(socket), self->runtime_, self->gate_, self->token_, self->options_)->start();
      }
      self->accept_next();
    });
  }

  // From now on an answer that comes leaves the runtime alone (it may be going).
  void close_gate() {
    std::lock_guard lock(gate_->mutex);
    gate_->open = false;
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
  std::shared_ptr<RuntimeGate> gate_ = std::make_shared<RuntimeGate>();
  tcp::acceptor acceptor_;
  std::string token_;
  ListenerOptions options_;
};

class ListenerHandle final : public ApprovalListener {
 public:
  ListenerHandle(std::shared_ptr<ListenerImpl> impl, std::uint16_t port) : impl_(std::move(impl)), port_(port) {}
  // The application keeps the listener for as long as its runtime: once the listener goes, a
  // prompt answered later gives the runtime no more work.
  ~ListenerHandle() override {
    impl_->close_gate();
    impl_->stop();
  }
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
  return [&app](const ApprovalAsk& ask, Answer answer) -> Withdraw {
    builtin_tools::PermissionPrompt prompt{builtin_tools::next_prompt_id(), ask.kind, ask.title_key, ask.primary,
                                           ask.secondary};
    const std::string id = builtin_tools::open_permission_prompt(app, std::move(prompt), std::move(answer));
    return [id] { (void)builtin_tools::withdraw_permission_prompt(id); };
  };
}

std::size_t withdraw_pending_approvals() {
  std::vector<std::shared_ptr<PendingApproval>> all;
  {
    std::lock_guard lock(g_pending_mutex);
    all.assign(g_pending.begin(), g_pending.end());
  }
  std::size_t withdrawn = 0;
  for (const auto& pending : all) {
    Withdraw withdraw;
    {
      std::lock_guard lock(pending->mutex);
      if (pending->answered) continue;
      withdraw = pending->withdraw;
      pending->withdrawn = true;
    }
    ++withdrawn;
    if (withdraw) withdraw();
  }
  if (withdrawn > 0) logging::info(kTarget, "approval: {} request(s) still waiting were denied: the agent has ended", withdrawn);
  return withdrawn;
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
  auto url = network::parse_url(text);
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

namespace {

Assessment assess_request(std::string_view text, bool read_good, std::string_view token,
                          settings::SettingsAccess& settings) {
  Assessment a;
  auto request = parse_bridge_request(text);
  if (!request) return a;
  if (!read_good || !agent_bridge::tokens_match(request->token, token)) {
    logging::warn(kTarget, "approval: a request without the right secret was denied");
    return a;
  }
  auto classified = classify(*request);
  if (!classified) {
    logging::warn(kTarget, "approval: {} is not a tool Orvalo asks about; denied", request->tool_name);
    return a;
  }
  const bool remembering = settings.get_settings().agent_remember_approvals;
  if (remembering && classified->key && is_listed(settings.get_settings(), *classified->key)) {
    logging::info(kTarget, "approval: {} allowed (remembered)", request->tool_name);
    a.decided = true;
    return a;
  }
  // An Allow is remembered only with remembering on and for a request that has a key; the card's
  // title says which, and what kind of request it is.
  const bool rememberable = remembering && classified->key.has_value();
  if (rememberable) a.key = classified->key;
  const builtin_tools::AgentPromptKind kind = builtin_tools::agent_prompt_kind(classified->request, rememberable);
  a.ask.kind = kind.kind;
  a.ask.title_key = kind.title_key;
  a.ask.primary = classified->primary;
  a.ask.secondary = classified->secondary;
  a.tool_name = request->tool_name;
  a.decided.reset();
  return a;
}

bool settle_request(const Assessment& a, bool allowed, settings::SettingsAccess& settings) {
  logging::info(kTarget, "approval: {} {}", a.tool_name, allowed ? "allowed" : "denied");
  if (allowed && a.key) remember_allowed_request(settings, *a.key);
  return allowed;
}

}  // namespace

bool decide_request(std::string_view text, bool read_good, std::string_view token, settings::SettingsAccess& settings,
                    const Prompter& prompt) {
  const Assessment a = assess_request(text, read_good, token, settings);
  if (a.decided) return *a.decided;
  bool allowed = false;
  if (prompt) {
    auto answered = std::make_shared<std::promise<bool>>();
    auto answer = answered->get_future();
    auto once = std::make_shared<std::once_flag>();
    (void)prompt(a.ask, [answered, once](bool yes) { std::call_once(*once, [&] { answered->set_value(yes); }); });
    allowed = answer.get();
  }
  return settle_request(a, allowed, settings);
}

std::expected<std::shared_ptr<ApprovalListener>, std::string> start_approval_listener(runtime::Runtime& runtime,
                                                                                      shell::App* app,
                                                                                      ListenerOptions options) {
  if (app != nullptr) fill_app_handle(app);
  EndpointCell& cell = options.cell != nullptr ? *options.cell : process_endpoint_cell();
  tcp::acceptor acceptor(asio::make_strand(runtime.io()));
  boost::system::error_code ec;
  const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
  ec = runtime::listen_privately(acceptor, where);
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
