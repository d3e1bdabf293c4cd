/*
 * Checks the client side of the bridge: finding the published file, comparing accounts, sending
 * one line and turning the answer into a tool result. In most tests a small scripted server plays
 * the application, and the fixture publishes its port so that bridge_request finds it the way it
 * would find the real one. A server therefore has to exist before publish is called. The last test
 * replaces the script with a real bridge to show that both ends agree.
 */
#include "agent_bridge/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent_bridge/bridge_info.h"
#include "agent_bridge/listener.h"
#include "runtime/runtime.h"
#include "support/fake_http_server.h"
#include "support/temp_env.h"

namespace orvalo::agent_bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A one-connection server on 127.0.0.1: accepts, reads the request line, answers `reply` (unless
// it is told to stay silent) and closes.
class ScriptedServer {
 public:
  // The port stays zero in the zeroed address, so the system picks a free one and getsockname
  // reads it back. Since listen has run before the constructor returns, a client can connect even
  // if the thread has not reached accept yet.
  explicit ScriptedServer(std::string reply, bool silent = false) : reply_(std::move(reply)), silent_(silent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is listening and all members exist, because serve uses them
    // from the other thread.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the socket down wakes a thread still waiting in accept, so the join also returns in
  // tests where no client ever connects. After request() the thread is already joined, hence the
  // joinable check.
  ~ScriptedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  // The join makes it sound to read request_, which the thread writes. It waits until a client has
  // been served and can be called only once, because joining a second time throws.
  std::string request() {
    thread_.join();
    return request_;
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    const int c = ::accept(fd_, nullptr, nullptr);
    // A failed accept, such as after the destructor's shutdown, is not counted as a connection.
    if (c < 0) return;
    ++connections_;
    char buf[4096];
    // A request can arrive in several pieces, so reading goes on until a line feed, the end of the
    // stream or an error.
    for (;;) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
      if (request_.find('\n') != std::string::npos) break;
    }
    // In the answering branch MSG_NOSIGNAL keeps a client that has already left from ending the
    // test process with SIGPIPE.
    if (silent_) {
      // Holds the connection open until the client gives up.
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
    } else {
      ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }

  std::string reply_;
  bool silent_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
  // Atomic because a test reads it while the thread may still be running.
  std::atomic<int> connections_{0};
};

class BridgeClientTest : public ::testing::Test {
 protected:
  // Writes the file with the production function and a fixed token of 64 characters. Calling it
  // again replaces the port, which the tables below rely on.
  void publish(std::uint16_t port, const fs::path& account) {
    fs::create_directories(data_dir);
    ASSERT_TRUE(publish_bridge_info(data_dir, {port, std::string(64, 'c'), account.string()}));
  }
  // Declared first because the initialisers of the two folders below use it.
  testing::TempEnv env;
  fs::path data_dir = env.root() / "support";
  fs::path account = env.root() / "accounts" / "a1";
  void SetUp() override { fs::create_directories(account); }
};

// The reply lists "b" before "a" and the expected text has them sorted, so the client must write
// the result anew rather than cut it out of the line. The request is sorted too: action, params,
// token.
TEST_F(BridgeClientTest, SendsOneSortedRequestLineAndAnswersTheResult) {
  ScriptedServer server("{\"status\":\"ok\",\"result\":{\"b\":1,\"a\":[true]}}\n");
  publish(server.port(), account);
  const auto result = bridge_request(data_dir, account, "narration_voices", nlohmann::json::object());
  EXPECT_EQ(result, (ToolCallResult{"{\"a\":[true],\"b\":1}", false}));
  EXPECT_EQ(server.request(),
            "{\"action\":\"narration_voices\",\"params\":{},\"token\":\"" + std::string(64, 'c') + "\"}\n");
}

struct ReplyCase {
  const char* name;
  // The raw bytes the server sends, including the line feed where there is one.
  std::string line;
  ToolCallResult expected;
};

TEST_F(BridgeClientTest, TurnsEachReplyIntoItsToolResult) {
  const std::string actions_off =
      "Orvalo isn't set to let an assistant add recordings or narrate. Ask the user to turn on \"Let your assistant "
      "add recordings and narrate\" in Orvalo \u2192 Settings \u2192 MCP.";
  // Two failures are kept apart: a line that arrives but makes no sense is bad_reply, while
  // nothing or only blanks counts as no answer. An error reply becomes its message followed by the
  // code in brackets.
  const std::vector<ReplyCase> cases = {
      {"an error reply", nlohmann::json{{"status", "error"}, {"code", "actions_off"}, {"message", actions_off}}.dump() + "\n",
       {actions_off + " [actions_off]", true}},
      {"an unknown status", "{\"status\":\"maybe\",\"result\":1}\n",
       {"Orvalo sent an answer this connection could not read. [bad_reply]", true}},
      {"an ok reply without result", "{\"status\":\"ok\"}\n",
       {"Orvalo sent an answer this connection could not read. [bad_reply]", true}},
      {"not JSON", "hello\n", {"Orvalo sent an answer this connection could not read. [bad_reply]", true}},
      {"a closed connection without a line", "", {std::string(kNoAnswerText), true}},
      {"only white space", "  \n", {std::string(kNoAnswerText), true}},
      {"a reply without a final line feed, extra members ignored", "{\"status\":\"ok\",\"result\":null,\"x\":2}",
       {"null", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row, since one serves a single connection.
    ScriptedServer server(c.line);
    publish(server.port(), account);
    EXPECT_EQ(bridge_request(data_dir, account, "add_recording", {{"path", "/a.mp3"}}), c.expected);
  }
}

// SetUp creates only the account folder, so there is no file to read a port from.
TEST_F(BridgeClientTest, WithoutAFileItIsNotOpenAndConnectsNowhere) {
  const auto result = bridge_request(data_dir, account, "narration_voices", nlohmann::json::object());
  EXPECT_EQ(result, (ToolCallResult{std::string(kNotOpenText), true}));
}

TEST_F(BridgeClientTest, AStalePortIsNotOpen) {
  // Nothing listens on this port, as after an application that ended without removing its file.
  // The user gets the same text as with no file at all.
  publish(static_cast<std::uint16_t>(testing::unused_loopback_port()), account);
  EXPECT_EQ(bridge_request(data_dir, account, "narration_voices", {}), (ToolCallResult{std::string(kNotOpenText), true}));
}

TEST_F(BridgeClientTest, AnotherAccountIsRefusedWithoutConnecting) {
  ScriptedServer server("{\"status\":\"ok\",\"result\":1}\n");
  const fs::path other = env.root() / "accounts" / "a2";
  fs::create_directories(other);
  publish(server.port(), other);
  EXPECT_EQ(bridge_request(data_dir, account, "narration_voices", {}),
            (ToolCallResult{std::string(kOtherAccountText), true}));
  // The account must be compared before connecting; otherwise the token would go to an application
  // serving another account.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(BridgeClientTest, TheSameFolderThroughALinkOrWithATrailingSlashIsAccepted) {
  const fs::path link = env.root() / "link-to-a1";
  fs::create_directory_symlink(account, link);
  // The published path stays the plain one and only the client's spelling varies, so equality must
  // be judged by the folder and not by the text.
  for (const fs::path& served : {link, fs::path(account.string() + "/"), fs::path(account.string() + "//"),
                                 fs::path(env.root().string() + "//accounts/a1")}) {
    SCOPED_TRACE(served.string());
    ScriptedServer server("{\"status\":\"ok\",\"result\":7}\n");
    publish(server.port(), account);
    EXPECT_EQ(bridge_request(data_dir, served, "narration_voices", {}), (ToolCallResult{"7", false}));
  }
  // A folder that does not exist is compared as written.
  EXPECT_TRUE(same_folder("/no/such/dir/", "/no//such/dir"));
  // One path begins with the other here, so a mere prefix comparison would wrongly accept it.
  EXPECT_FALSE(same_folder("/no/such/dir", "/no/such/dir2"));
}

TEST_F(BridgeClientTest, GivesUpWhenNoReplyComesWithinTheLimit) {
  // The server keeps the connection open, so only the client's limit can end the call. When the
  // client closes, the server thread gets out of its read and can be joined.
  ScriptedServer server("", /*silent=*/true);
  publish(server.port(), account);
  ClientOptions options;
  options.reply_limit = 200ms;
  EXPECT_EQ(bridge_request(data_dir, account, "add_recording", {}, options),
            (ToolCallResult{std::string(kNoAnswerText), true}));
}

TEST_F(BridgeClientTest, TalksToTheRealBridge) {
  runtime::Runtime runtime;
  BridgeOptions o;
  o.data_dir = data_dir;
  o.account_dir = [this]() -> std::expected<fs::path, std::string> { return account; };
  o.on_published = [](const std::string&) {};
  // With actions off the request is answered before anything is dispatched, which is why no
  // dispatch function is set and the action name does not matter.
  o.actions_enabled = [] { return false; };
  auto bridge = start(runtime, std::move(o));
  ASSERT_TRUE(bridge) << bridge.error();
  const auto result = bridge_request(data_dir, account, "narrate", {});
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(result.text.ends_with("Settings \u2192 MCP. [actions_off]")) << result.text;
  (*bridge)->stop();
}

}  // namespace
}  // namespace orvalo::agent_bridge
