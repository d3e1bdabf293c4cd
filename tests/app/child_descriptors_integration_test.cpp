// Nothing of the core reaches a child process. With the core's listeners up (the approval
// listener, the agent bridge, the sign-in callback servers), a connection accepted on two of them,
// the history database and the log open, and two descriptors left without close-on-exec as a
// careless library would, each kind of child the application starts (a coding agent, an MCP
// server, the model server, the link opener, a helper program) holds its three streams and nothing
// else; and a program started the way the web engine starts its processes (every descriptor
// inherited that is not close-on-exec) gets none of the core's sockets or files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>  // before Boost.Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "agent_bridge/listener.h"
#include "agent_cli/process.h"
#include "approval_bridge/listener.h"
#include "core/program.h"
#include "core/spawn.h"
#include "local_llm/server.h"
#include "logging/sinks.h"
#include "managers/history/database.h"
#include "managers/mcp/client.h"
#include "oauth_server/callback_server.h"
#include "platform/opener.h"
#include "runtime/runtime.h"
#include "support/descriptors.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "zoom_sign_in/callback.h"

namespace orvalo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Descriptors;

// A connected client socket to 127.0.0.1:`port` that sends nothing (the listener holds its end).
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// The target of the far end of a local TCP connection: the socket the listener accepted.
std::optional<std::string> accepted_peer_of(int client, const Descriptors& ours) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  // The accepted socket's remote port is the client's local port: find it in /proc/net/tcp.
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", ntohs(local.sin_port));
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local_address >> remote_address >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (remote_address.ends_with(wanted) && state == "01") {
      const std::string target = "socket:[" + inode + "]";
      for (const auto& [_, t] : ours)
        if (t == target) return target;
    }
  }
  return std::nullopt;
}

class ChildDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("ORVALO_FD_REPORT", std::nullopt);
    // The listeners.
    approval_bridge::ListenerOptions approval;
    approval.cell = &approval_cell;
    approval.read_limit = 120s;  // the test's idle connection stays accepted
    auto approval_started = approval_bridge::start_approval_listener(runtime, nullptr, std::move(approval));
    ASSERT_TRUE(approval_started) << approval_started.error();
    approval_listener = *approval_started;

    agent_bridge::BridgeOptions bridge;
    bridge.data_dir = env.root() / "data";
    bridge.account_dir = [this]() -> std::expected<fs::path, std::string> { return env.root() / "account"; };
    bridge.on_published = [](const std::string&) {};
    bridge.read_limit = 120s;
    auto bridge_started = agent_bridge::start(runtime, std::move(bridge));
    ASSERT_TRUE(bridge_started) << bridge_started.error();
    bridge_listener = *bridge_started;

    oauth_server::ServerOptions oauth;
    oauth.port = 0;
    oauth_server = std::make_unique<oauth_server::CallbackServer>(io, oauth, oauth_server::CallbackHandlers{});
    auto bound = oauth_server->start();
    ASSERT_TRUE(bound) << bound.error();
    io_thread = std::thread([this] { io.run(); });

    auto zoom = zoom_sign_in::ZoomCallbackListener::open(0);
    ASSERT_TRUE(zoom) << zoom.error();
    zoom_listener.emplace(std::move(*zoom));

    // A connection accepted by each bridge.
    approval_client = connect_to(approval_cell.get()->port);
    bridge_client = connect_to(bridge_listener->port());

    // The history database (with its write-ahead log) and the log file.
    fs::create_directories(env.root() / "account");
    auto db = managers::history::open_connection(env.root() / "account" / "history.db");
    ASSERT_TRUE(db) << db.error().message;
    database.emplace(std::move(*db));
    ASSERT_TRUE(database->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
    auto sink = logging::FileSink::open({.folder = env.root() / "logs"});
    ASSERT_TRUE(sink) << sink.error();
    log_sink = *sink;

    // What a library might leave without close-on-exec.
    careless_file = ::open((env.root() / "careless.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    careless_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(careless_file, 0);
    ASSERT_GE(careless_socket, 0);

    const Descriptors ours = testing::descriptors_of();
    const auto listening = testing::listening_socket_targets();
    for (const auto& [n, target] : ours) {
      if (listening.contains(target)) core.insert(target);
      if (target.ends_with("history.db") || target.ends_with("history.db-wal") || target.ends_with("history.db-shm") ||
          target.ends_with("orvalo.log"))
        core.insert(target);
    }
    for (int client : {approval_client, bridge_client}) {
      auto accepted = std::optional<std::string>();
      ASSERT_TRUE(testing::eventually([&] { return (accepted = accepted_peer_of(client, testing::descriptors_of())).has_value(); }))
          << "the listener did not accept the connection";
      core.insert(*accepted);
    }
    careless.insert(ours.at(careless_file));
    careless.insert(ours.at(careless_socket));
    // Four listeners, two accepted connections, the database, its log and index, the log file.
    ASSERT_GE(core.size(), 9u) << testing::describe(ours);
  }

  void TearDown() override {
    for (int fd : {approval_client, bridge_client, careless_file, careless_socket})
      if (fd >= 0) ::close(fd);
    if (approval_listener) approval_listener->stop();
    if (bridge_listener) bridge_listener->stop();
    oauth_server.reset();
    io.stop();
    if (io_thread.joinable()) io_thread.join();
  }

  // The report file of one child, named in its environment.
  fs::path report(const std::string& kind) const { return env.root() / ("report-" + kind); }

  // A child of the core holds its three streams and nothing of ours, not even the careless ones.
  void expect_nothing_of_ours(const std::string& kind) {
    SCOPED_TRACE(kind);
    auto child = testing::read_fd_report(report(kind));
    ASSERT_TRUE(child) << "the " << kind << " child wrote no report";
    EXPECT_EQ(testing::numbers(*child), (std::set<int>{0, 1, 2})) << testing::describe(*child);
    for (const auto& [n, target] : *child) {
      EXPECT_FALSE(core.contains(target)) << kind << " holds the core's " << target << " as " << n;
      EXPECT_FALSE(careless.contains(target)) << kind << " holds " << target << " as " << n;
    }
  }

  testing::TempEnv env;
  runtime::Runtime runtime;
  approval_bridge::EndpointCell approval_cell;
  std::shared_ptr<approval_bridge::ApprovalListener> approval_listener;
  std::shared_ptr<agent_bridge::BridgeListener> bridge_listener;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::unique_ptr<oauth_server::CallbackServer> oauth_server;
  std::thread io_thread;
  std::optional<zoom_sign_in::ZoomCallbackListener> zoom_listener;
  int approval_client = -1, bridge_client = -1;
  std::optional<core::sqlite::Database> database;
  std::shared_ptr<logging::FileSink> log_sink;
  int careless_file = -1, careless_socket = -1;
  std::set<std::string> core;      // the core's listeners, connections and files
  std::set<std::string> careless;  // ours without close-on-exec
};

TEST_F(ChildDescriptors, EveryKindOfChildHoldsItsStreamsAndNothingOfTheCore) {
  const std::string program = testing::fd_report_program().string();

  // A coding agent.
  auto agent = agent_cli::ChildProcess::spawn(
      {.program = program, .environment = {{"ORVALO_FD_REPORT", report("agent").string()}}});
  ASSERT_TRUE(agent) << agent.error();
  expect_nothing_of_ours("agent");
  EXPECT_TRUE(agent->wait());

  // An MCP server.
  settings::McpServerConfig server{.name = "reporter", .command = program, .args = {},
                                   .env = {{"ORVALO_FD_REPORT", report("mcp").string()}}};
  auto mcp = managers::mcp::McpClient::spawn(server);
  ASSERT_TRUE(mcp) << mcp.error().message;
  expect_nothing_of_ours("mcp");
  mcp->reset();

  // The model server: the reporter in the runtime folder under the server's name.
  const fs::path runtime_dir = env.root() / "llama";
  fs::create_directories(runtime_dir);
  fs::copy_file(program, runtime_dir / "llama-server");
  testing::write_file(env.root() / "model.gguf", "model");
  env.set("ORVALO_FD_REPORT", report("model-server").string());
  auto model = local_llm::LocalLlmServer::start(runtime_dir, env.root() / "model.gguf", std::nullopt,
                                                {.ready_timeout = 60s, .probe_interval = 20ms});
  EXPECT_FALSE(model);  // the reporter ends at once: "exited during startup"
  expect_nothing_of_ours("model-server");

  // The link opener.
  env.set("ORVALO_FD_REPORT", report("opener").string());
  auto opened = platform::make_program_opener(program)->open_path(env.root());
  ASSERT_TRUE(opened) << opened.error();
  expect_nothing_of_ours("opener");

  // A helper program run to its end.
  env.set("ORVALO_FD_REPORT", report("helper").string());
  auto ran = core::run_program({program});
  ASSERT_TRUE(ran) << ran.error();
  expect_nothing_of_ours("helper");
  env.set("ORVALO_FD_REPORT", std::nullopt);
}

TEST_F(ChildDescriptors, AProgramThatInheritsWhatIsNotCloseOnExecGetsNoneOfTheCoresSocketsOrFiles) {
  // The web engine starts its processes so: every descriptor that is not close-on-exec goes along.
  GError* error = nullptr;
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_INHERIT_FDS);
  g_subprocess_launcher_setenv(launcher, "ORVALO_FD_REPORT", report("inheriting").c_str(), TRUE);
  const std::string program = testing::fd_report_program().string();
  const gchar* argv[] = {program.c_str(), nullptr};
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher, argv, &error);
  ASSERT_NE(child, nullptr) << (error ? error->message : "");
  EXPECT_TRUE(g_subprocess_wait(child, nullptr, nullptr));
  g_object_unref(child);
  g_object_unref(launcher);

  auto inherited = testing::read_fd_report(report("inheriting"));
  ASSERT_TRUE(inherited);
  for (const auto& [n, target] : *inherited)
    EXPECT_FALSE(core.contains(target)) << "the child holds the core's " << target << " as " << n;
  // The careless descriptors did go along: the child is one that inherits.
  std::set<std::string> seen;
  for (const auto& [_, target] : *inherited) seen.insert(target);
  for (const auto& target : careless) EXPECT_TRUE(seen.contains(target)) << target << "\n" << testing::describe(*inherited);
}

}  // namespace
}  // namespace orvalo::app
