// The real `orvalo` under a private Xvfb: the web engine's processes (every WebKitWebProcess and
// WebKitNetworkProcess below the application) hold no socket and no file of the core. The web
// engine hands its processes every descriptor that is not close-on-exec, so a listener or a file
// opened without the flag would show up in them: the sign-in callback's port, the agent bridge's
// and the approval listener's (with which a taken-over page could answer an agent's request), the
// hand-off socket, the history database, the log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/descriptors.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/xvfb.h"

#include <nlohmann/json.hpp>

namespace orvalo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Descriptors;
using testing::eventually;
using testing::OrvaloInstance;
using testing::TempEnv;
using testing::Xvfb;

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
};

std::optional<ProcessInfo> process_info(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  ProcessInfo info;
  info.pid = pid;
  info.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  // After the name: state, then the parent's pid.
  if (fields.size() < 2) return std::nullopt;
  info.parent = std::stoi(fields[1]);
  return info;
}

// Every process below `root`, at any depth.
std::vector<ProcessInfo> descendants_of(pid_t root) {
  std::vector<ProcessInfo> all;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto info = process_info(std::stoi(name))) all.push_back(*info);
  }
  std::set<pid_t> below{root};
  std::vector<ProcessInfo> out;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all)
      if (below.contains(p.parent) && !below.contains(p.pid)) {
        below.insert(p.pid);
        out.push_back(p);
        grew = true;
      }
  }
  return out;
}

std::vector<ProcessInfo> web_engine_processes(pid_t app) {
  std::vector<ProcessInfo> out;
  for (const auto& p : descendants_of(app))
    if (p.name.starts_with("WebKitWebProces") || p.name.starts_with("WebKitNetworkP")) out.push_back(p);
  return out;
}

// The open flags of descriptor `fd` of process `pid`, from /proc/<pid>/fdinfo (octal there).
std::optional<int> descriptor_flags(pid_t pid, int fd) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("flags:")) return std::stoi(line.substr(6), nullptr, 8);
  return std::nullopt;
}

// The inodes of the Unix sockets that listen (the hand-off socket among them), from /proc/net/unix.
std::set<std::string> listening_unix_sockets() {
  std::set<std::string> out;
  std::ifstream in("/proc/net/unix");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode;
    fields >> slot >> refs >> protocol >> flags >> type >> state >> inode;
    if (flags == "00010000") out.insert("socket:[" + inode + "]");  // accepts connections
  }
  return out;
}

// The TCP sockets in every state, from /proc/net/tcp and tcp6.
std::set<std::string> tcp_sockets() {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (!inode.empty() && inode != "0") out.insert("socket:[" + inode + "]");
    }
  }
  return out;
}

// A client socket connected to 127.0.0.1:`port`; -1 when it could not connect.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

// Whether process `pid` holds the accepted end of the connection `client` made.
bool accepted_by(pid_t pid, int client) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len) != 0) return false;
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", ntohs(local.sin_port));
  std::set<std::string> accepted;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local_address >> remote_address >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (remote_address.ends_with(wanted)) accepted.insert("socket:[" + inode + "]");
  }
  for (const auto& [_, target] : testing::descriptors_of(pid))
    if (accepted.contains(target)) return true;
  return false;
}

TEST(WebProcessDescriptorsE2e, NoWebEngineProcessHoldsASocketOrAFileOfTheCore) {
  TempEnv env;
  Xvfb x;
  ASSERT_TRUE(x.start()) << x.error();
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", std::nullopt},
                                   {"DISPLAY", x.display()},
                                   {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                   {"ORVALO_WEBVIEW_CONSOLE", "1"}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready(60s)) << app.output() << app.log();
  // The listeners are up.
  ASSERT_TRUE(eventually([&] {
    const std::string log = app.log();
    return log.find("approval: listening on 127.0.0.1:") != std::string::npos &&
           log.find("agent bridge: listening on 127.0.0.1:") != std::string::npos &&
           (log.find("OAuth callback server listening on") != std::string::npos ||
            log.find("Failed to bind OAuth callback server") != std::string::npos);
  }, 60s)) << app.log();
  // The web process the main window's page and the panels' pages share, and the network process.
  // Whether one of them started after the listeners opened depends on the machine: the flags below
  // say what every process started later would get.
  std::vector<ProcessInfo> engine;
  EXPECT_TRUE(eventually([&] { return (engine = web_engine_processes(app.pid())).size() >= 2; }, 60s))
      << engine.size() << " web engine processes\n" << app.log();
  ASSERT_FALSE(engine.empty()) << app.log();

  // A connection the agent bridge accepted and holds (it waits for a request line).
  const auto info = nlohmann::json::parse(testing::read_file(app.data_dir() / "agent_bridge.json"), nullptr, false);
  ASSERT_TRUE(info.is_object() && info.contains("port")) << info.dump();
  const int client = connect_to(info["port"].get<std::uint16_t>());
  ASSERT_GE(client, 0);
  ASSERT_TRUE(eventually([&] { return accepted_by(app.pid(), client); }, 30s)) << "the bridge did not accept";

  // The core's own: its TCP sockets, its listening Unix sockets, the files it holds below the
  // test's folders (the database, its log and index, the log file, the published state).
  const Descriptors core = testing::descriptors_of(app.pid());
  const auto tcp = tcp_sockets();
  const auto unix_listeners = listening_unix_sockets();
  const auto tcp_listeners = testing::listening_socket_targets();
  std::set<std::string> own, standard;  // standard: the output file the test gave the core
  for (const auto& [n, target] : core) {
    if (n <= 2) standard.insert(target);
    if (tcp.contains(target) || unix_listeners.contains(target)) own.insert(target);
    if (target.starts_with(env.root().string() + "/")) own.insert(target);
  }
  for (const auto& t : standard) own.erase(t);
  std::size_t listeners = 0;
  for (const auto& t : own) listeners += tcp_listeners.contains(t) ? 1 : 0;
  const auto history = testing::find_history_database(app.data_dir());
  ASSERT_TRUE(history) << "no history database below " << app.data_dir();
  EXPECT_TRUE(own.contains(history->string())) << "the core does not hold " << *history << "\n" << testing::describe(core);
  EXPECT_TRUE(own.contains((app.data_dir() / "logs" / "orvalo.log").string())) << testing::describe(core);
  // The approval listener, the agent bridge and the sign-in callback (when its port was free).
  EXPECT_GE(listeners, 2u) << testing::describe(core);

  // Each of them is close-on-exec, so no process the web engine starts later gets it either.
  for (const auto& [n, target] : core) {
    if (!own.contains(target)) continue;
    const auto flags = descriptor_flags(app.pid(), n);
    ASSERT_TRUE(flags) << "no flags for descriptor " << n;
    EXPECT_NE(*flags & O_CLOEXEC, 0) << "the core's " << target << " (descriptor " << n << ") is not close-on-exec";
  }

  std::size_t read = 0;
  for (const auto& p : engine) {
    const Descriptors held = testing::descriptors_of(p.pid);
    if (held.empty()) continue;  // gone meanwhile
    ++read;
    for (const auto& [n, target] : held)
      EXPECT_FALSE(own.contains(target)) << p.name << " (pid " << p.pid << ") holds the core's " << target
                                         << " as descriptor " << n;
  }
  EXPECT_GE(read, 1u);
  ::close(client);
  app.stop();
}

}  // namespace
}  // namespace orvalo::app
