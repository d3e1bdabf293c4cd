#include "local_llm/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "core/http.h"
#include "core/spawn.h"
#include "core/unicode.h"
#include "local_llm/duration_text.h"
#include "local_llm/pack.h"
#include "logging/log.h"

namespace orvalo::local_llm {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::local_llm";
constexpr const char* kCorsOrigin = "https://orvalo-local.invalid";
constexpr std::string_view kHealthRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
// The longest standard-error line kept; the rest of a longer line is dropped.
constexpr std::size_t kMaxKeptLine = 8192;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool os_random_bytes(std::span<unsigned char> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

// One attempt at GET /health. Ready: the answer begins with a 200 status line. Error: the
// connection, the write or the read failed.
std::expected<bool, std::string> probe_health(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(errno_text(errno));
    pollfd p{fd, POLLOUT, 0};
    int r;
    do r = ::poll(&p, 1, 2000);
    while (r < 0 && errno == EINTR);
    if (r == 0) return std::unexpected(std::string("connection timed out"));
    if (r < 0) return std::unexpected(errno_text(errno));
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) return std::unexpected(errno_text(so_error));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval five{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five);
  std::size_t sent = 0;
  while (sent < kHealthRequest.size()) {
    const ssize_t n = ::send(fd, kHealthRequest.data() + sent, kHealthRequest.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    sent += static_cast<std::size_t>(n);
  }
  char buf[128];
  ssize_t n;
  do n = ::recv(fd, buf, sizeof buf, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(errno_text(errno));
  const std::string_view answer(buf, static_cast<std::size_t>(n));
  return answer.size() >= 12 && (answer.starts_with("HTTP/1.1 200") || answer.starts_with("HTTP/1.0 200"));
}

// The inodes of the sockets listening on `port` at an address that takes connections to 127.0.0.1
// (127.0.0.1 or any, IPv4 or a dual-stack IPv6 socket).
std::vector<unsigned long> loopback_listeners(std::uint16_t port) {
  std::vector<unsigned long> out;
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, "%04X", port);
  const std::set<std::string> addresses = {"0100007F", "00000000", "00000000000000000000000000000000",
                                           "0000000000000000FFFF00000100007F"};
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      if (state != "0A") continue;  // LISTEN
      const auto colon = local.find(':');
      if (colon == std::string::npos || local.substr(colon + 1) != port_hex) continue;
      if (!addresses.contains(local.substr(0, colon))) continue;
      out.push_back(inode);
    }
  }
  return out;
}

// The socket inodes among the open files of `pid`.
std::set<unsigned long> socket_inodes_of(pid_t pid) {
  std::set<unsigned long> out;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(it->path(), link_ec).string();
    if (link_ec || !target.starts_with("socket:[")) continue;
    out.insert(std::strtoul(target.c_str() + 8, nullptr, 10));
  }
  return out;
}

// True when something listens on the port for 127.0.0.1 and every such listener is the child's.
bool port_belongs_to(pid_t pid, std::uint16_t port) {
  const auto listeners = loopback_listeners(port);
  if (listeners.empty()) return false;
  const auto own = socket_inodes_of(pid);
  for (auto inode : listeners)
    if (!own.contains(inode)) return false;
  return true;
}

}  // namespace

// Standard error as it arrives: the line being read and the last complete non-blank one.
struct LocalLlmServer::StderrTail {
  int fd = -1;
  std::atomic<bool> closing{false};  // the process has been reaped: read what is left, then end
  mutable std::mutex mutex;
  std::string current;
  std::string last;

  void end_line() {
    if (!current.empty() && current.back() == '\r') current.pop_back();
    if (!core::unicode_trim(current).empty()) {
      std::lock_guard lock(mutex);
      last = current;
    }
    current.clear();
  }

  void feed(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\n')
        end_line();
      else if (current.size() < kMaxKeptLine)
        current.push_back(c);
    }
  }

  void run() {
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, closing.load() ? 0 : 200);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (r == 0) {
        if (closing.load()) break;  // reaped, and nothing more is waiting (a grandchild may hold the pipe)
        continue;
      }
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    end_line();  // a last line without a line end counts too
    ::close(fd);
    fd = -1;
  }
};

std::expected<std::uint16_t, Error> free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Error{"no free loopback port", errno_text(errno)});
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(Error{"no free loopback port", errno_text(err)});
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(Error{errno_text(err), {}});
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::vector<std::string> server_arguments(const fs::path& model, std::uint16_t port, const std::optional<fs::path>& projector) {
  std::vector<std::string> args = {
      "--model",       model.string(), "--host",      "127.0.0.1", "--port",         std::to_string(port),
      "--cors-origins", kCorsOrigin,   "--no-cors-credentials",   "--ctx-size",     "8192",
      "--reasoning",   "off",          "--parallel",  "1",         "--cache-ram",    "1024",
      "--n-gpu-layers", "999",         "--no-webui",  "--jinja",   "--alias",        kModelAlias,
  };
  if (projector) {
    args.push_back("--mmproj");
    args.push_back(projector->string());
  }
  return args;
}

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* name = ::sigabbrev_np(sig)) text += std::string(" (SIG") + name + ")";
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "wait status: " + std::to_string(status);
}

std::expected<std::unique_ptr<LocalLlmServer>, Error> LocalLlmServer::start(const fs::path& runtime_dir,
                                                                            const fs::path& model_path,
                                                                            const std::optional<fs::path>& projector,
                                                                            const StartOptions& options) {
  if (!is_regular(model_path)) return std::unexpected(Error{"model pack missing at " + model_path.string(), {}});
  if (projector && !is_regular(*projector))
    return std::unexpected(Error{"vision projector missing at " + projector->string(), {}});
  const fs::path program = runtime_dir / kServerName;
  if (!is_regular(program)) return std::unexpected(Error{"llama-server missing at " + program.string(), {}});

  auto port = options.pick_port ? options.pick_port() : free_loopback_port();
  if (!port) return std::unexpected(port.error());

  unsigned char key_bytes[16];
  const bool random_ok = options.random_bytes ? options.random_bytes(key_bytes) : os_random_bytes(key_bytes);
  if (!random_ok) return std::unexpected(Error{"OS random source unavailable", {}});
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : key_bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  OPENSSL_cleanse(key_bytes, sizeof key_bytes);

  const auto started = std::chrono::steady_clock::now();

  // The command line, and the environment with the key in place of any inherited one.
  core::SpawnRequest request{.argv = {program.string()},
                             .environment = core::environment_with({{"LLAMA_API_KEY", key}})};
  for (auto& a : server_arguments(model_path, *port, projector)) request.argv.push_back(std::move(a));

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0)
    return std::unexpected(Error{"could not start " + program.string(), errno_text(errno)});
  request.input = core::ChildStream::null();
  request.output = core::ChildStream::null();
  request.error = core::ChildStream::from(err_pipe[1]);
  const auto spawned = core::spawn_process(request);
  ::close(err_pipe[1]);
  for (auto& e : *request.environment)
    if (e.starts_with("LLAMA_API_KEY=")) OPENSSL_cleanse(e.data(), e.size());
  if (!spawned) {
    ::close(err_pipe[0]);
    return std::unexpected(Error{"could not start " + program.string(), errno_text(spawned.error())});
  }
  const pid_t pid = *spawned;

  std::unique_ptr<LocalLlmServer> server(new LocalLlmServer());
  server->model_path_ = model_path;
  server->api_key_ = std::move(key);
  server->pid_ = pid;
  server->port_ = *port;
  server->vision_ = projector.has_value();
  server->tail_ = std::make_shared<StderrTail>();
  server->tail_->fd = err_pipe[0];
  server->reader_ = std::thread([tail = server->tail_] { tail->run(); });

  try {
    server->client_ = std::make_shared<core::http::Client>();
  } catch (...) {
    server->stop();
    return std::unexpected(Error{"could not build the sidecar http client", {}});
  }

  // The readiness loop; on failure the process is killed and its last words are added.
  auto fail = [&](Error error) -> std::expected<std::unique_ptr<LocalLlmServer>, Error> {
    server->stop();
    server->finish_stderr();
    if (auto line = server->last_stderr_line(); !line.empty()) error.message += ": " + line;
    return std::unexpected(std::move(error));
  };
  const auto deadline = std::chrono::steady_clock::now() + options.ready_timeout;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(Error{"llama-server did not become ready within " + std::to_string(options.ready_timeout.count()) + "s", {}});
    if (options.cancelled && options.cancelled()) return fail(Error{"llama-server start cancelled", {}});
    auto ended = server->poll_exit();
    if (!ended) return fail(Error{ended.error(), {}});
    if (*ended) return fail(Error{"llama-server exited during startup (" + describe_wait_status(*server->exit_status()) + ")", {}});
    auto ready = probe_health(*port);
    if (ready && *ready) {
      if (port_belongs_to(pid, *port)) break;
      logging::debug(kTarget, "local llm port {} is answered by another process, not serving yet", *port);
    } else if (ready) {
      logging::debug(kTarget, "local llm loading, not serving yet");
    } else {
      logging::debug(kTarget, "local llm not listening yet: {}", ready.error());
    }
    std::this_thread::sleep_for(options.probe_interval);
  }

  logging::info(kTarget, "local llm ready on 127.0.0.1:{} in {} ({})", *port,
                detail::duration_text(std::chrono::steady_clock::now() - started), model_path.filename().string());
  return server;
}

LocalLlmServer::~LocalLlmServer() {
  stop();
  finish_stderr();
}

std::expected<bool, std::string> LocalLlmServer::poll_exit() {
  std::lock_guard lock(mutex_);
  if (status_) return true;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno_text(errno));
  if (r == 0) return false;
  status_ = status;
  return true;
}

void LocalLlmServer::stop() {
  if (pid_ <= 0) return;
  std::lock_guard lock(mutex_);
  if (status_) return;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == pid_) {
    status_ = status;
    return;
  }
  if (r < 0) logging::warn(kTarget, "could not check local llm status: {}", errno_text(errno));
  if (::kill(pid_, SIGKILL) != 0) logging::warn(kTarget, "could not stop local llm: {}", errno_text(errno));
  do r = ::waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? status : W_EXITCODE(0, SIGKILL);
  logging::info(kTarget, "local llm stopped");
}

void LocalLlmServer::finish_stderr() {
  if (!reader_.joinable()) return;
  tail_->closing.store(true);
  reader_.join();
}

std::optional<int> LocalLlmServer::exit_status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::string LocalLlmServer::last_stderr_line() const {
  if (!tail_) return {};
  std::lock_guard lock(tail_->mutex);
  return tail_->last;
}

void write_pid_file(std::uint32_t pid) {
  auto dir = local_llm::model_dir();
  if (!dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  std::ofstream out(*dir / kPidFileName, std::ios::binary | std::ios::trunc);
  out << pid;
}

}  // namespace orvalo::local_llm
