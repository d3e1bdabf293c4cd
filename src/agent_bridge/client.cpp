#include "agent_bridge/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "agent_bridge/bridge_info.h"
#include "agent_bridge/wire.h"
#include "core/unicode.h"

namespace orvalo::agent_bridge {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for `events` on `fd` until `deadline`; false on a time-out or an error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool connect_loopback(int fd, std::uint16_t port, std::chrono::milliseconds limit) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINPROGRESS) return false;
  if (!wait_for(fd, POLLOUT, Clock::now() + limit)) return false;
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

// The reply line (up to and including the first line feed, or to the end of the stream);
// nullopt after a read error or when the deadline passes.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string line;
  std::array<char, 8192> buffer{};
  for (;;) {
    if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return line;
    const std::string_view got(buffer.data(), static_cast<std::size_t>(n));
    if (auto nl = got.find('\n'); nl != std::string_view::npos) {
      line.append(got.substr(0, nl + 1));
      return line;
    }
    line.append(got);
  }
}

fs::path comparable(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::canonical(p, ec);
  if (ec) out = p;
  out = out.lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

ToolCallResult failure(std::string_view text) { return {std::string(text), true}; }

}  // namespace

bool same_folder(const fs::path& a, const fs::path& b) { return comparable(a) == comparable(b); }

ToolCallResult bridge_request(const fs::path& app_data_dir, const fs::path& served_account_dir, std::string_view action,
                              const nlohmann::json& params, const ClientOptions& options) {
  auto info = BridgeInfo::from_json(app_data_dir / kBridgeFileName);
  if (!info) return failure(kNotOpenText);
  if (!same_folder(fs::path(info->account_dir), served_account_dir)) return failure(kOtherAccountText);

  Fd sock{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0 || !connect_loopback(sock.fd, info->port, options.connect_limit)) return failure(kNotOpenText);

  nlohmann::ordered_json request;
  request["action"] = std::string(action);
  request["params"] = params;
  request["token"] = info->token;
  std::string line;
  try {
    line = request.dump() + "\n";
  } catch (const nlohmann::json::exception&) {
    return failure(kNotOpenText);
  }
  if (!send_all(sock.fd, line, Clock::now() + options.connect_limit)) return failure(kNotOpenText);

  auto answer = read_line(sock.fd, Clock::now() + options.reply_limit);
  if (!answer) return failure(kNoAnswerText);
  const std::string_view text = core::unicode_trim(*answer);
  if (text.empty()) return failure(kNoAnswerText);
  std::optional<Reply> reply;
  if (auto value = nlohmann::json::parse(text, nullptr, false); !value.is_discarded()) reply = parse_reply(value);
  if (!reply) reply = Reply::error("bad_reply", "Orvalo sent an answer this connection could not read.");
  if (reply->ok) {
    try {
      return {reply->result.dump(), false};
    } catch (const nlohmann::json::exception&) {
      reply = Reply::error("bad_reply", "Orvalo sent an answer this connection could not read.");
    }
  }
  return failure(reply->message + " [" + reply->code + "]");
}

}  // namespace orvalo::agent_bridge
