// The action tools against a stand-in for the application's bridge listener on 127.0.0.1: what
// each request line carries, every outcome the tool result can take, and the serving loop going
// on while a tool waits for the application.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "mcp_server/fake_bridge.h"
#include "mcp_server/meeting_server.h"
#include "mcp_server/piped_session.h"
#include "mcp_server/tool_table.h"
#include "support/temp_env.h"

namespace orvalo::mcp_server {
namespace {

namespace fs = std::filesystem;
using testing::FakeBridge;
using namespace std::chrono_literals;

// Runs the action tools in process against a fake bridge and compares request lines and tool
// results word for word. The fixture describes a server reading account s1 in a temporary data
// folder, and the tools find the application through the bridge file there, which names a port, a
// token and an account folder. Tests of single outcomes go straight through call(), while those
// about ordering, cancelling and protocol errors run the real handler on a piped session through
// LiveSession. Where timing matters, the bridge is put on hold before the request is sent and
// released once the state under test is reached.
constexpr const char* kNotOpen =
    "Orvalo isn't open. Ask the user to open the Orvalo app on this computer and sign in, then try again.";
constexpr const char* kOtherAccount =
    "Orvalo is open as a different account than this connection reads. Ask the user to switch Orvalo to that "
    "account, or connect again from the account they want to use.";
constexpr const char* kNoAnswer =
    "Orvalo didn't finish in time. Ask the user to check the Orvalo app; the work may still be running there.";

class ActionTools : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = env_.root() / "data";
    account_ = data_ / "accounts" / "s1";
    fs::create_directories(account_);
    server_.data_dir = data_;
    server_.account_dir = account_;
    server_.db_path = account_ / "history.db";
    server_.tools = read_tools_table();
    add_action_tools(server_.tools);
    // Generous limits, so a slow machine does not turn an ordinary answer into a timeout. Tests
    // about the limits lower them after SetUp and before their call.
    server_.bridge_limits.connect_limit = 2s;
    server_.bridge_limits.reply_limit = 20s;
  }

  // The tools/call result ({content, isError}) of one call.
  nlohmann::json call(const std::string& name, const nlohmann::json& arguments) {
    // Two kinds of failure are kept apart: an error in r means the call itself was refused and
    // fails the test here, while a tool that ran and failed is a normal value with isError true.
    // The message is evaluated only when the check fails, so r.error() is not touched on success.
    auto r = call_tool(server_.tools, server_, {{"name", name}, {"arguments", arguments}});
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : nlohmann::json();
  }
  static std::string text_of(const nlohmann::json& result) { return result["content"][0]["text"]; }

  orvalo::testing::TempEnv env_;
  fs::path data_, account_;
  MeetingServer server_;
};

TEST_F(ActionTools, RequestLinesCarryTheTokenActionAndSortedParams) {
  FakeBridge bridge(data_, account_);
  call("add_recording", nlohmann::json::object());
  call("narrate", {{"text", "Hello there"}, {"speed", 1.1}, {"voice", "Adrian"}});
  call("narrate", {{"text", "Plain"}});
  call("list_narration_voices", nlohmann::json::object());
  const auto lines = bridge.requests();
  // The indexes below rely on exactly four lines, in the order of the calls.
  ASSERT_EQ(lines.size(), 4u);
  std::vector<nlohmann::json> sent;
  for (const auto& l : lines) sent.push_back(nlohmann::json::parse(l));
  for (const auto& s : sent) EXPECT_EQ(s["token"], bridge.token());
  EXPECT_EQ(sent[0]["action"], "add_recording");
  // Optional arguments the caller left out are sent as explicit nulls, not dropped.
  EXPECT_EQ(sent[0]["params"].dump(), R"({"path":null,"title":null,"url":null})");
  EXPECT_EQ(sent[1]["action"], "narrate");
  // The speed passes through a 32-bit float: the nearest one to 1.1, written out as a double, is
  // 1.100000023841858. The raw line is searched because the digits themselves are what is checked.
  EXPECT_NE(lines[1].find(R"("speed":1.100000023841858)"), std::string::npos) << lines[1];
  EXPECT_EQ(sent[1]["params"].dump(),
            R"({"format":null,"language":null,"output_path":null,"speed":1.100000023841858,"text":"Hello there",)"
            R"("tone":null,"voice":"Adrian"})");
  EXPECT_TRUE(sent[2]["params"]["speed"].is_null());
  // The action name differs from the tool name list_narration_voices. This tool has no parameters,
  // so it sends an empty object instead of nulls.
  EXPECT_EQ(sent[3]["action"], "narration_voices");
  EXPECT_EQ(sent[3]["params"], nlohmann::json::object());
}

TEST_F(ActionTools, EveryOutcomeOfTheBridgeIsTheToolResult) {
  struct Case {
    // nullopt closes the connection without a line, whereas a blank string is a line with nothing
    // in it; both end as kNoAnswer.
    std::optional<std::string> answer;
    std::string text;
    bool is_error;
  };
  // A successful result becomes compact JSON text, so an object comes back with sorted keys and a
  // plain string keeps its quotes. A refusal becomes its message followed by the code in brackets.
  // Text that is not JSON and JSON with an unknown status both give bad_reply.
  const Case cases[] = {
      {R"({"status":"ok","result":{"voices":[{"name":"Adrian"}],"default":"Adrian"}})",
       R"({"default":"Adrian","voices":[{"name":"Adrian"}]})", false},
      {R"({"status":"ok","result":"/home/u/Downloads/a.mp3"})", R"("/home/u/Downloads/a.mp3")", false},
      {R"({"status":"error","code":"actions_off","message":"The user has not let assistants act."})",
       "The user has not let assistants act. [actions_off]", true},
      {"this is no answer", "Orvalo sent an answer this connection could not read. [bad_reply]", true},
      {R"({"status":"maybe"})", "Orvalo sent an answer this connection could not read. [bad_reply]", true},
      {"   ", kNoAnswer, true},
      {std::nullopt, kNoAnswer, true},  // the connection closed without an answer
  };
  FakeBridge bridge(data_, account_);
  for (const auto& c : cases) {
    // The answer stays in force for all three tools, so the seven cases make 21 calls and show
    // that the outcome does not depend on the tool.
    bridge.answer_with(c.answer);
    for (const auto& [name, args] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"list_narration_voices", nlohmann::json::object()},
             {"narrate", {{"text", "x"}}},
             {"add_recording", {{"path", "/tmp/a.wav"}}}}) {
      const auto r = call(name, args);
      EXPECT_EQ(text_of(r), c.text) << name << " " << c.answer.value_or("(closed)");
      EXPECT_EQ(r["isError"], c.is_error) << name << " " << c.answer.value_or("(closed)");
    }
  }
}

TEST_F(ActionTools, ALongScriptIsForwardedUnchangedAndTheRefusalComesBack) {
  std::string script;
  // The accented letters take two bytes each in UTF-8, so the finished script is 6,000 characters
  // but 8,000 bytes, and a cut or a re-encoding along the way would show.
  for (int i = 0; i < 1'000; ++i) script += "Ünï. ";  // 5 characters each: 5,000 characters
  script += std::string(1'000, 'z');                  // 6,000 in all, above the application's limit
  FakeBridge bridge(data_, account_);
  bridge.answer_with(R"({"status":"error","code":"bad_request","message":"The script is longer than 5,000 characters."})");
  const auto r = call("narrate", {{"text", script}});
  EXPECT_EQ(text_of(r), "The script is longer than 5,000 characters. [bad_request]");
  EXPECT_EQ(r["isError"], true);
  const auto sent = bridge.requests();
  ASSERT_EQ(sent.size(), 1u);
  // The tool applies no length limit of its own: the full text reaches the bridge, and the refusal
  // is the bridge's.
  EXPECT_EQ(nlohmann::json::parse(sent[0])["params"]["text"], script);
}

TEST_F(ActionTools, AnotherAccountIsToldWithoutConnecting) {
  // The bridge belongs to s2 while server_ reads s1.
  FakeBridge bridge(data_, data_ / "accounts" / "s2");
  const auto r = call("narrate", {{"text", "x"}});
  EXPECT_EQ(text_of(r), kOtherAccount);
  EXPECT_EQ(r["isError"], true);
  // The mismatch is settled from the bridge file alone, so the request never reaches the other
  // account's application.
  EXPECT_EQ(bridge.connections(), 0u);
}

TEST_F(ActionTools, NoApplicationIsNotOpen) {
  // No bridge file at all.
  for (const char* name : {"list_narration_voices", "narrate", "add_recording"}) {
    // narrate needs its text even here; without it the arguments would not decode, and the call
    // would fail before looking for the application.
    const auto r = call(name, name == std::string("narrate") ? nlohmann::json{{"text", "x"}} : nlohmann::json::object());
    EXPECT_EQ(text_of(r), kNotOpen) << name;
    EXPECT_EQ(r["isError"], true) << name;
  }
  // A bridge file naming a port nobody listens on (the fake's, once it is gone).
  { FakeBridge gone(data_, account_); }
  // A refused connection gives the same message as a missing bridge file.
  EXPECT_EQ(text_of(call("list_narration_voices", nlohmann::json::object())), kNotOpen);
}

// A listener whose queue of connections is full takes no more: the connect waits for the
// configured limit, not the default 5 seconds.
TEST_F(ActionTools, AnUnansweredConnectGivesUpAtTheConfiguredLimit) {
  FakeBridge bridge(data_, account_);
  const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  // The port stays zero from the initializer, so the system picks a free one; getsockname reads it
  // back for the fillers and the bridge file.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Linux still queues one connection at a backlog of 0, and nothing here accepts, so four fillers
  // are more than enough to fill it.
  ASSERT_EQ(::listen(full, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(full, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so that connects which cannot complete return at once instead of stalling the
    // test. The sockets stay open until after the call to keep the queue full.
    const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    (void)::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(f);
  }
  // Written after the fake bridge is constructed, so that this port is the one in the file. The
  // port goes in as a plain number, hence the conversion from network byte order.
  orvalo::testing::write_file(
      data_ / "agent_bridge.json",
      nlohmann::json{{"port", ntohs(addr.sin_port)}, {"token", "t"}, {"account_dir", account_.string()}}.dump());
  // Shorter than the fixture's two seconds and set before the clock starts. The bound checked
  // below is loose on purpose: it leaves room for a slow machine yet still excludes the 5-second
  // default.
  server_.bridge_limits.connect_limit = 200ms;
  const auto started = std::chrono::steady_clock::now();
  const auto r = call("list_narration_voices", nlohmann::json::object());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(text_of(r), kNotOpen);
  EXPECT_LT(took, 4s);  // well below the 5-second default
  for (int f : fillers) ::close(f);
  ::close(full);
}

TEST_F(ActionTools, NoAnswerWithinTheConfiguredLimit) {
  FakeBridge bridge(data_, account_);
  // With the answer held back, the connection succeeds and only the reply limit can end the call.
  bridge.hold();
  server_.bridge_limits.reply_limit = 300ms;
  const auto r = call("narrate", {{"text", "x"}});
  EXPECT_EQ(text_of(r), kNoAnswer);
  EXPECT_EQ(r["isError"], true);
  bridge.release();
}

// The server's handler on a piped session, past the handshake.
class LiveSession {
 public:
  // Finishes the handshake before a test sends anything. The initialize answer is read here and
  // the notification gets none, so the first read_answer() belongs to the test's own request.
  explicit LiveSession(const MeetingServer& server) : handler_(server), session_(handler_) {
    session_.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
    EXPECT_EQ(session_.next()["id"], 0);
    session_.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  void send(const std::string& line) { session_.send(line); }
  // Answers come in the order the server writes them, which need not be the order of the requests.
  nlohmann::json read_answer() { return session_.next(); }

 private:
  // Must be declared before session_, which is built from it and is destroyed first.
  MeetingHandler handler_;
  testing::PipedSession session_;
};

TEST_F(ActionTools, ThePingSentWhileNarrateWaitsIsAnsweredFirst) {
  FakeBridge bridge(data_, account_);
  bridge.answer_with(R"({"status":"ok","result":{"path":"/tmp/n.mp3"}})");
  // Holding before the request is sent rules out narrate finishing ahead of the ping.
  bridge.hold();
  LiveSession live(server_);
  live.send(R"({"jsonrpc":"2.0","id":"n1","method":"tools/call","params":{"name":"narrate","arguments":{"text":"Hi"}}})");
  // Without this wait the ping could be answered before narrate had reached the bridge, and the
  // test would prove nothing about waiting.
  ASSERT_EQ(bridge.wait_for_requests(1).size(), 1u);  // the application has it and works
  live.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  live.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
  const auto ping = live.read_answer();
  EXPECT_EQ(ping["id"], 2);
  EXPECT_EQ(ping["result"], nlohmann::json::object());
  // Sent as n1, 2, 3 but answered as 2, 3, n1: the waiting tool blocks neither the ping nor the
  // tool list.
  EXPECT_EQ(live.read_answer()["id"], 3);
  bridge.release();
  const auto narrated = live.read_answer();
  EXPECT_EQ(narrated["id"], "n1");
  EXPECT_EQ(narrated["result"]["content"][0]["text"], R"({"path":"/tmp/n.mp3"})");
  EXPECT_EQ(narrated["result"]["isError"], false);
  // A failed wait leaves the session serving.
  bridge.answer_with(std::nullopt);
  // The arguments member is left out altogether, which a tool without parameters accepts.
  live.send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"list_narration_voices"}})");
  const auto failed = live.read_answer();
  EXPECT_EQ(failed["id"], 4);
  EXPECT_EQ(failed["result"]["content"][0]["text"], kNoAnswer);
  EXPECT_EQ(failed["result"]["isError"], true);
  live.send(R"({"jsonrpc":"2.0","id":5,"method":"ping"})");
  EXPECT_EQ(live.read_answer()["id"], 5);
}

TEST_F(ActionTools, ArgumentsThatDoNotDecodeFailBeforeTheBridge) {
  FakeBridge bridge(data_, account_);
  LiveSession live(server_);
  // The required text is missing. That is reported as the JSON-RPC error for invalid params, not
  // as a tool result with isError.
  live.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"narrate","arguments":{"speed":1}}})");
  const auto a = live.read_answer();
  EXPECT_EQ(a["id"], 1);
  EXPECT_EQ(a["error"]["code"], -32602);
  EXPECT_EQ(bridge.connections(), 0u);
}

// A request the client cancels while the application works gets no answer; the session goes on.
TEST_F(ActionTools, ACancelledWaitIsNotAnswered) {
  FakeBridge bridge(data_, account_);
  bridge.hold();
  LiveSession live(server_);
  live.send(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"narrate","arguments":{"text":"Hi"}}})");
  // The cancel must meet a tool already waiting on the bridge, not one that has yet to start.
  ASSERT_EQ(bridge.wait_for_requests(1).size(), 1u);
  live.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"reason":"user"}})");
  // Lines are taken in order: once this ping is answered the cancel has been taken too, so the
  // answer released below comes after it (a client's cancel that arrives later may be too late).
  live.send(R"({"jsonrpc":"2.0","id":"after-cancel","method":"ping"})");
  EXPECT_EQ(live.read_answer()["id"], "after-cancel");
  bridge.release();
  // From here on the cancelled call has a result that could be sent by mistake, so the checks
  // below mean something.
  ASSERT_TRUE(bridge.wait_for_finished(1));  // the tool has its answer and closed the connection
  // The next request's answer is its own; the cancelled one never follows.
  live.send(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"list_narration_voices"}})");
  // The count covers the whole life of the bridge: one for the cancelled call and one for this.
  ASSERT_TRUE(bridge.wait_for_finished(2));
  const auto next = live.read_answer();
  EXPECT_EQ(next["id"], 8);
  // Catches a stray answer that comes late: if the one for 7 had followed 8, it would be read here
  // in place of 9.
  live.send(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
  EXPECT_EQ(live.read_answer()["id"], 9);
}

}  // namespace
}  // namespace orvalo::mcp_server
