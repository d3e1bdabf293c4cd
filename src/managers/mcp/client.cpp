#include "managers/mcp/client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/spawn.h"
#include "logging/log.h"
#include "mcp_server/jsonrpc.h"

namespace orvalo::managers::mcp {
namespace {

namespace jsonrpc = ::orvalo::mcp_server::jsonrpc;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "orvalo_app_lib::mcp";
// A line longer than this ends the connection (a server gone wild must not fill our memory).
constexpr std::size_t kMaxLine = std::size_t{64} << 20;

std::string os_text(int err) { return std::error_code(err, std::system_category()).message(); }

ClientError timed_out() { return {ClientError::Kind::TimedOut, "timed out"}; }

int remaining_ms(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, 60'000));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes to a pipe whose reader may be gone without SIGPIPE ending us (the application ignores it;
// a test program may not): the signal is blocked for this thread and a pending one swallowed.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  const ssize_t written = ::write(fd, data, n);
  const int saved = errno;
  if (written < 0 && saved == EPIPE) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return written;
}

std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

std::string ListedTool::name() const {
  const json* n = jsonrpc::member(record, "name");
  return n && n->is_string() ? n->get<std::string>() : std::string();
}

std::optional<std::string> ListedTool::description() const {
  const json* d = jsonrpc::member(record, "description");
  if (!d || !d->is_string()) return std::nullopt;
  return d->get<std::string>();
}

std::expected<std::unique_ptr<McpClient>, ClientError> McpClient::spawn(const settings::McpServerConfig& config) {
  std::vector<std::string> argv{config.command};
  argv.insert(argv.end(), config.args.begin(), config.args.end());
  // Our environment, with each configured pair in place of a variable of the same name.
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  for (const auto& [name, value] : config.env)
    if (!name.empty() && name.find('=') == std::string::npos) changes.emplace_back(name, value);

  std::unique_ptr<McpClient> client(new McpClient());
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return std::unexpected(ClientError{ClientError::Kind::Spawn, os_text(errno)});
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(to_child[0]);
    ::close(to_child[1]);
    return std::unexpected(ClientError{ClientError::Kind::Spawn, os_text(err)});
  }

  // A group of its own, so that ending it also ends what a launcher (npx, uvx, a shell) started.
  const auto spawned = core::spawn_process({.argv = std::move(argv),
                                            .lookup = core::PathLookup::SearchPath,
                                            .environment = core::environment_with(changes),
                                            .input = core::ChildStream::from(to_child[0]),
                                            .output = core::ChildStream::from(from_child[1]),
                                            .group = core::ProcessGroup::OwnGroup});
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (!spawned) {
    for (int fd : {to_child[1], from_child[0]}) ::close(fd);
    return std::unexpected(ClientError{ClientError::Kind::Spawn, os_text(spawned.error())});
  }
  const pid_t pid = *spawned;
  client->name_ = config.name;
  client->pid_ = pid;
  client->to_child_ = to_child[1];
  client->from_child_ = from_child[0];
  client->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  client->child_ = std::make_shared<Child>();
  client->child_->pid = pid;
  // The watcher: the child's end is seen the moment it comes, whoever caused it. It waits without
  // reaping (the pid, and with it the group id, stays ours), kills what is left of the group, then
  // reaps the child under the lock that every signal to the group takes.
  client->watcher_ = std::thread([child = client->child_, name = config.name] {
    siginfo_t info{};
    int r;
    do r = ::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT);
    while (r < 0 && errno == EINTR);
    int status = 0;
    {
      std::lock_guard lock(child->mutex);
      if (r == 0) ::kill(-child->pid, SIGKILL);
      pid_t got;
      do got = ::waitpid(child->pid, &status, 0);
      while (got < 0 && errno == EINTR);
      child->reaped = true;
    }
    child->changed.notify_all();
    logging::info(kTarget, "MCP server '{}' (pid {}) ended ({})", name, child->pid,
                  r == 0 ? exit_text(status) : std::string("already reaped"));
  });
  // Writes wait for room with a deadline of their own, never blocked by a server that stopped reading.
  ::fcntl(client->to_child_, F_SETFL, ::fcntl(client->to_child_, F_GETFL) | O_NONBLOCK);
  return client;
}

McpClient::~McpClient() { shut_down(); }

bool McpClient::ended() const {
  if (!child_) return true;
  std::lock_guard lock(child_->mutex);
  return child_->reaped;
}

void McpClient::abort(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) closed_ = reason;
  }
  answered_.notify_all();
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
}

void McpClient::close_input() {
  std::lock_guard lock(write_mutex_);
  close_fd(to_child_);  // end of the child's input: a well-behaved server leaves now
}

void McpClient::signal_group(int signal) {
  if (!child_) return;
  std::lock_guard lock(child_->mutex);
  if (!child_->reaped) ::kill(-child_->pid, signal);
}

bool McpClient::wait_reaped(Deadline deadline) {
  if (!child_) return true;
  std::unique_lock lock(child_->mutex);
  return child_->changed.wait_until(lock, deadline, [&] { return child_->reaped; });
}

void end_clients(const std::vector<McpClient*>& clients) {
  // A writer waiting for room in a full pipe holds the write lock: it is woken first.
  for (McpClient* c : clients) c->abort("connection closed");
  for (McpClient* c : clients) c->close_input();
  auto all_reaped = [&](Deadline until) {
    bool all = true;
    for (McpClient* c : clients) all = c->wait_reaped(until) && all;
    return all;
  };
  if (all_reaped(Clock::now() + kInputGrace)) return;
  for (McpClient* c : clients) c->signal_group(SIGTERM);
  if (all_reaped(Clock::now() + kTermGrace)) return;
  for (McpClient* c : clients) c->signal_group(SIGKILL);
  (void)all_reaped(Clock::now() + kTermGrace);
}

void McpClient::shut_down() {
  close_fd(from_child_);  // nobody reads any more; a server blocked on its output sees the end too
  if (child_) end_clients({this});
  if (watcher_.joinable()) {
    // A child that outlives SIGKILL (stuck in the kernel) keeps its watcher, which owns what it uses.
    if (ended()) watcher_.join();
    else watcher_.detach();
  }
  close_input();
  close_fd(wake_);
  pid_ = -1;
}

std::expected<void, ClientError> McpClient::write_line(std::string line, Deadline deadline) {
  line.push_back('\n');
  std::lock_guard lock(write_mutex_);
  if (to_child_ < 0 || write_broken_) return std::unexpected(ClientError{ClientError::Kind::Closed, "connection closed"});
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write_no_sigpipe(to_child_, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p[2] = {{to_child_, POLLOUT, 0}, {wake_, POLLIN, 0}};
      const int wait = remaining_ms(deadline);
      if (wait == 0 || ::poll(p, wake_ >= 0 ? 2 : 1, wait) == 0) {
        // Part of a line may be in the pipe: nothing sent later could be read as a message.
        if (done > 0) write_broken_ = true;
        return std::unexpected(timed_out());
      }
      if (p[1].revents & POLLIN) {
        if (done > 0) write_broken_ = true;
        return std::unexpected(ClientError{ClientError::Kind::Closed, "connection closed"});
      }
      continue;
    }
    write_broken_ = done > 0;
    return std::unexpected(ClientError{ClientError::Kind::Closed, "connection closed: " + os_text(errno)});
  }
  return {};
}

std::optional<std::string> McpClient::read_some(Deadline deadline) {
  pollfd p[2] = {{from_child_, POLLIN, 0}, {wake_, POLLIN, 0}};
  const int r = ::poll(p, wake_ >= 0 ? 2 : 1, remaining_ms(deadline));
  if (r < 0) return errno == EINTR ? std::nullopt : std::optional<std::string>("connection closed: " + os_text(errno));
  if (r == 0) return std::nullopt;
  // Woken by abort: the reason is already in `closed_`, which the caller looks at next.
  if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) return std::nullopt;
  char buffer[65536];
  ssize_t n;
  do n = ::read(from_child_, buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    if (!partial_.empty()) on_line(std::exchange(partial_, {}));  // a last line without its line feed
    return n < 0 ? "connection closed: " + os_text(errno) : std::string("connection closed");
  }
  partial_.append(buffer, static_cast<std::size_t>(n));
  std::size_t start = 0;
  for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1)
    on_line(partial_.substr(start, nl - start));
  partial_.erase(0, start);
  if (partial_.size() > kMaxLine) return std::string("connection closed: line too long");
  return std::nullopt;
}

void McpClient::on_line(const std::string& line) {
  if (jsonrpc::is_blank(line)) return;
  auto message = jsonrpc::parse_line(line);
  if (!message) {
    logging::debug(kTarget, "MCP server {} sent a line that is no JSON-RPC message: {}", pid_, message.error().message);
    return;
  }
  switch (message->kind) {
    case jsonrpc::Kind::Notification:
      return;
    case jsonrpc::Kind::Request: {
      // We announce no capabilities; only a liveness check gets a real answer.
      std::string answer;
      try {
        answer = message->method == "ping"
                     ? jsonrpc::result_line(message->id, json::object())
                     : jsonrpc::error_line(message->id, jsonrpc::kMethodNotFound, "Method not found");
      } catch (const json::exception&) {
        return;
      }
      (void)write_line(std::move(answer), Clock::now() + std::chrono::seconds(5));
      return;
    }
    case jsonrpc::Kind::Response:
      break;
  }
  if (!message->id.is_number_integer()) return;
  const std::int64_t id = message->id.get<std::int64_t>();
  std::lock_guard lock(mutex_);
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return;  // an answer nobody waits for any more: its request gave up
  json whole = json::object();
  if (message->result) whole["result"] = std::move(*message->result);
  if (message->error) whole["error"] = std::move(*message->error);
  it->second->answer = std::move(whole);
  waiting_.erase(it);
  answered_.notify_all();
}

std::expected<json, ClientError> McpClient::request(const std::string& method, const json& params,
                                                    Deadline deadline) {
  auto waiter = std::make_shared<Waiter>();
  std::int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(ClientError{ClientError::Kind::Closed, *closed_});
    id = next_id_++;
    waiting_[id] = waiter;
  }
  auto forget = [&] {
    std::lock_guard lock(mutex_);
    waiting_.erase(id);
  };
  std::string line;
  try {
    line = jsonrpc::request_line(id, method, params);
  } catch (const json::exception& e) {
    forget();
    return std::unexpected(ClientError{ClientError::Kind::Protocol, std::string("could not encode the request: ") + e.what()});
  }
  if (auto sent = write_line(std::move(line), deadline); !sent) {
    forget();
    return std::unexpected(sent.error());
  }
  std::unique_lock lock(mutex_);
  while (!waiter->answer) {
    if (closed_ || Clock::now() >= deadline) {
      waiting_.erase(id);
      if (closed_) return std::unexpected(ClientError{ClientError::Kind::Closed, *closed_});
      return std::unexpected(timed_out());
    }
    if (reading_) {
      answered_.wait_until(lock, deadline);
      continue;
    }
    // Nobody reads: this waiter does, for itself and for the others.
    reading_ = true;
    lock.unlock();
    auto ended = read_some(deadline);
    lock.lock();
    reading_ = false;
    if (ended && !closed_) closed_ = std::move(ended);
    answered_.notify_all();
  }
  json answer = std::move(*waiter->answer);
  lock.unlock();
  if (auto e = answer.find("error"); e != answer.end()) {
    const json* code = jsonrpc::member(*e, "code");
    const json* text = jsonrpc::member(*e, "message");
    return std::unexpected(ClientError{
        ClientError::Kind::Remote,
        "MCP error " + (code && code->is_number_integer() ? std::to_string(code->get<long long>()) : std::string("?")) +
            ": " + (text && text->is_string() ? text->get<std::string>() : std::string())});
  }
  auto r = answer.find("result");
  if (r == answer.end()) return std::unexpected(ClientError{ClientError::Kind::Protocol, "the answer has no result"});
  return std::move(*r);
}

std::expected<void, ClientError> McpClient::initialize(Deadline deadline) {
  json params = {{"protocolVersion", kClientProtocolVersion},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", kClientName}, {"version", ORVALO_VERSION}}}};
  auto result = request("initialize", params, deadline);
  if (!result) return std::unexpected(result.error());
  const json* protocol = jsonrpc::member(*result, "protocolVersion");
  if (!result->is_object() || !protocol || !protocol->is_string())
    return std::unexpected(ClientError{ClientError::Kind::Protocol, "the initialize answer is not an initialize result"});
  std::string line;
  try {
    line = jsonrpc::notification_line("notifications/initialized", json::object());
  } catch (const json::exception& e) {
    return std::unexpected(ClientError{ClientError::Kind::Protocol, e.what()});
  }
  return write_line(std::move(line), deadline);
}

std::expected<std::vector<ListedTool>, ClientError> McpClient::list_tools(Deadline deadline) {
  std::vector<ListedTool> tools;
  std::size_t kept_bytes = 0;
  std::optional<std::string> cursor;
  for (int page_number = 1;; ++page_number) {
    json params = json::object();
    if (cursor) params["cursor"] = *cursor;
    auto page = request("tools/list", params, deadline);
    if (!page) return std::unexpected(page.error());
    const json* listed = jsonrpc::member(*page, "tools");
    if (!listed || !listed->is_array())
      return std::unexpected(ClientError{ClientError::Kind::Protocol, "the answer is not a tools/list result"});
    for (const auto& tool : *listed) {
      const json* name = jsonrpc::member(tool, "name");
      if (!name || !name->is_string())
        return std::unexpected(ClientError{ClientError::Kind::Protocol, "a listed tool has no name"});
    }
    bool full = false;
    for (auto& tool : *page->find("tools")) {
      const std::size_t size = tool.dump(-1, ' ', false, json::error_handler_t::replace).size();
      if (tools.size() >= kMaxListedTools || kept_bytes + size > kMaxListedToolBytes) {
        full = true;
        break;
      }
      kept_bytes += size;
      tools.push_back({std::move(tool)});
    }
    if (full) {
      logging::warn(kTarget, "MCP server '{}' listed more tools than are kept ({} tools or {} bytes); keeping the first {}",
                    name_, kMaxListedTools, kMaxListedToolBytes, tools.size());
      break;
    }
    const json* next = jsonrpc::member(*page, "nextCursor");
    if (!next || next->is_null()) break;
    if (!next->is_string())
      return std::unexpected(ClientError{ClientError::Kind::Protocol, "the answer's nextCursor is not text"});
    if (page_number == kMaxListPages) {
      logging::warn(kTarget, "MCP server '{}' still had more tools after {} pages; keeping the {} listed so far", name_,
                    kMaxListPages, tools.size());
      break;
    }
    cursor = next->get<std::string>();
  }
  return tools;
}

std::expected<json, ClientError> McpClient::call_tool(const std::string& name, const std::optional<json>& arguments,
                                                      Deadline deadline) {
  json params = {{"name", name}};
  if (arguments) params["arguments"] = *arguments;
  auto result = request("tools/call", params, deadline);
  if (!result) return std::unexpected(result.error());
  const json* content = jsonrpc::member(*result, "content");
  if (!result->is_object() || !content || !content->is_array())
    return std::unexpected(ClientError{ClientError::Kind::Protocol, "the answer is not a tool-call result"});
  return result;
}

}  // namespace orvalo::managers::mcp
