/*
 * Exercises the line protocol in three layers: parsing and writing single lines, whole sessions
 * over pipes, and the channel on regular files. Where the input is known beforehand, run_session
 * feeds it in one go, lets the session run until the input ends, and returns the outcome, the
 * parsed answers and the methods that reached the handler. Where a test must act between answers,
 * PipedSession runs the session on its own thread, while SlowJobs holds jobs back until the test
 * releases them. Those tests use answers and job counts as sync points, so the order of their
 * sends and waits matters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mcp_server/jsonrpc.h"
#include "mcp_server/line_channel.h"
#include "mcp_server/piped_session.h"
#include "mcp_server/session.h"
#include "support/temp_env.h"

namespace orvalo::mcp_server {
namespace {

// Each row gives a line and what parse_line must make of it. The kind is compared only for lines
// that parse and the code only for lines that don't, so the other column is a filler in each row.
TEST(JsonRpc, ParsesLines) {
  struct Case {
    std::string line;
    bool ok;
    jsonrpc::Kind kind;
    int code;
    nlohmann::json id;
  };
  // A refused message still reports its id where that id is usable: the line without "jsonrpc"
  // gives 4, while an object as id gives null. Text that isn't JSON is a parse error; valid JSON
  // of the wrong shape, such as 17 or a batch array, is an invalid request.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":0,"method":"ping"})", true, jsonrpc::Kind::Request, 0, 0},
      {R"({"jsonrpc":"2.0","id":"a-1","method":"tools/list","params":{}})", true, jsonrpc::Kind::Request, 0, "a-1"},
      {"{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"x\"}\r", true, jsonrpc::Kind::Request, 0, 7},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", true, jsonrpc::Kind::Notification, 0, nullptr},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", true, jsonrpc::Kind::Response, 0, 3},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"m"}})", true, jsonrpc::Kind::Response, 0, 3},
      {"not json", false, jsonrpc::Kind::Request, jsonrpc::kParseError, nullptr},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", false, jsonrpc::Kind::Request, jsonrpc::kInvalidRequest, nullptr},
      {R"({"id":4,"method":"ping"})", false, jsonrpc::Kind::Request, jsonrpc::kInvalidRequest, 4},
      {R"({"jsonrpc":"1.0","id":4,"method":"ping"})", false, jsonrpc::Kind::Request, jsonrpc::kInvalidRequest, 4},
      {R"({"jsonrpc":"2.0","id":5,"method":3})", false, jsonrpc::Kind::Request, jsonrpc::kInvalidRequest, 5},
      {R"({"jsonrpc":"2.0","id":{"x":1},"method":"ping"})", false, jsonrpc::Kind::Request, jsonrpc::kInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":"p"})", false, jsonrpc::Kind::Request, jsonrpc::kInvalidRequest, 6},
      {R"(17)", false, jsonrpc::Kind::Request, jsonrpc::kInvalidRequest, nullptr},
  };
  for (const auto& c : cases) {
    auto m = jsonrpc::parse_line(c.line);
    // Fatal on a mismatch, because the branches below read the value or the error that c.ok
    // promises.
    ASSERT_EQ(m.has_value(), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(m->kind, c.kind) << c.line;
      EXPECT_EQ(m->id, c.id) << c.line;
    } else {
      EXPECT_EQ(m.error().code, c.code) << c.line;
      EXPECT_EQ(m.error().id, c.id) << c.line;
    }
  }
  // The id comes back exactly as sent.
  EXPECT_EQ(jsonrpc::result_line(0, nlohmann::json::object()), R"({"id":0,"jsonrpc":"2.0","result":{}})");
  // Bytes that aren't valid UTF-8 come out as U+FFFD (EF BF BD) in both the id and the message, so
  // an error line can be written whatever text it carries. The keys are in alphabetical order
  // because nlohmann::json keeps its objects sorted.
  EXPECT_EQ(jsonrpc::error_line("x\xff", -32601, "m\xfe"), "{\"error\":{\"code\":-32601,\"message\":\"m\xef\xbf\xbd\"},"
                                                            "\"id\":\"x\xef\xbf\xbd\",\"jsonrpc\":\"2.0\"}");
}

// Input lines written to a pipe (then closed), the session run to its end, the answers collected.
class ScriptedSession : public RequestHandler {
 public:
  // Echoes the parameters so that a test can see in the answer what the session passed on.
  nlohmann::json initialize(const nlohmann::json& params) override {
    return {{"protocolVersion", "2025-06-18"}, {"echo", params}};
  }
  std::expected<nlohmann::json, RpcError> handle(const std::string& method, const nlohmann::json& params) override {
    // Recorded before the method is looked at, so refused methods are listed too.
    methods.push_back(method);
    if (method == "ping") return nlohmann::json::object();
    // The string can be held in a json value, but dump() throws on the invalid byte. The failure
    // therefore comes up only when the session turns the result into a line.
    if (method == "bad_utf8") return nlohmann::json{{"text", "\xff"}};
    if (method == "echo") return params;
    return std::unexpected(RpcError{-32601, method});
  }
  std::vector<std::string> methods;
};

// What is left of a session once its channel, handler and pipes are gone.
struct Run {
  SessionOutcome outcome;
  std::vector<nlohmann::json> answers;
  std::vector<std::string> methods;
};

// Runs one session over the given input and returns when it has ended. The end of the input is
// what ends it, so no test needs to stop it.
Run run_session(const std::string& input) {
  int in[2], out[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // Nothing reads this pipe yet, so the input has to fit its capacity or the write would block for
  // good. Closing the write end afterwards gives the session its end of input.
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  std::string written;
  // Reads alongside the session, so that a long output can't fill the pipe and block the session's
  // writes. The loop ends when read returns 0, once the write end is closed.
  std::thread drain([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof(buf))) > 0) written.append(buf, static_cast<std::size_t>(n));
  });
  Run run;
  ScriptedSession handler;
  // Taken before the channel exists, to compare with the flags after it is destroyed.
  const int flags_before = ::fcntl(in[0], F_GETFL);
  {
    // The inner scope destroys the session, then the channel, then the io_context, so the flag
    // check below sees the descriptor as the channel leaves it.
    boost::asio::io_context io(1);
    LineChannel channel(io, in[0], out[1]);
    ServerSession session(channel, handler);
    session.start();
    io.run();
    run.outcome = session.outcome();
  }
  EXPECT_EQ(::fcntl(in[0], F_GETFL), flags_before);  // not left non-blocking
  ::close(out[1]);
  // Joined only after the write end is closed, since the thread waits for that; until then
  // `written` belongs to the thread.
  drain.join();
  ::close(in[0]);
  ::close(out[0]);
  std::size_t start = 0;
  // start always stands just past the last line feed found. It equals the size of the output only
  // if the output is empty or ends with a line feed.
  for (std::size_t nl; (nl = written.find('\n', start)) != std::string::npos; start = nl + 1)
    run.answers.push_back(nlohmann::json::parse(written.substr(start, nl - start)));
  EXPECT_EQ(start, written.size()) << "a partial line was written";
  run.methods = handler.methods;
  return run;
}

// Ends with its line feed, ready to be joined into a script. The id is 0, so an id that counts as
// false must still be answered.
const std::string kInit = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})" "\n";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";

// Nine non-blank lines go in and six answers come out: the two notifications and the response get
// none, and neither do the blank lines. The garbage line is answered with a null id and the
// session carries on.
TEST(ServerSession, HandshakeThenOneAnswerPerRequest) {
  auto run = run_session(R"({"jsonrpc":"2.0","id":"p","method":"ping"})" "\n" + kInit + kInitialized +
                         "\n   \n" R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"a":1}})" "\n"
                         R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})" "\n"
                         R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n"
                         "garbage\n"
                         R"({"jsonrpc":"2.0","id":3,"method":"bad_utf8"})" "\n"
                         R"({"jsonrpc":"2.0","id":4,"method":"nope"})");  // the last line has no line feed
  EXPECT_TRUE(run.outcome.established);
  ASSERT_EQ(run.answers.size(), 6u);
  EXPECT_EQ(run.answers[0]["id"], "p");
  EXPECT_EQ(run.answers[0]["result"], nlohmann::json::object());
  EXPECT_EQ(run.answers[1]["id"], 0);
  EXPECT_EQ(run.answers[1]["result"]["echo"]["protocolVersion"], "2025-11-25");
  EXPECT_EQ(run.answers[2]["result"], nlohmann::json::parse(R"({"a":1})"));
  EXPECT_EQ(run.answers[3]["error"]["code"], -32700);
  EXPECT_TRUE(run.answers[3]["id"].is_null());
  // The result that can't be serialized is replaced by an error, so the request still gets its one
  // answer.
  EXPECT_EQ(run.answers[4]["error"], nlohmann::json::parse(R"({"code":-32603,"message":"fail to serialize response to json"})"));
  EXPECT_EQ(run.answers[5]["error"], nlohmann::json::parse(R"({"code":-32601,"message":"nope"})"));
  // The ping sent ahead of initialize isn't here: the session answers it without calling handle().
  EXPECT_EQ(run.methods, (std::vector<std::string>{"echo", "bad_utf8", "nope"}));
}

TEST(ServerSession, HandshakeFailures) {
  // A ping before initialize doesn't advance the handshake, so it ends with the same failure as
  // empty input. Any other request, or a line that doesn't parse, fails the handshake at once,
  // even if the right lines follow.
  const std::pair<std::string, std::string> cases[] = {
      {"", "connection closed: initialize request"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n", "connection closed: initialize request"},
      {kInit, "connection closed: initialized notification"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n" + kInit + kInitialized,
       "expected initialize request, got tools/list"},
      {kInit + R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n" + kInitialized,
       "expected initialized notification, got request tools/list"},
      {"{oops\n" + kInit + kInitialized, "expected initialize request, got a line that is no JSON-RPC message"},
  };
  for (const auto& [input, why] : cases) {
    auto run = run_session(input);
    EXPECT_FALSE(run.outcome.established) << input;
    EXPECT_EQ(run.outcome.failure, why) << input;
    EXPECT_TRUE(run.methods.empty()) << input;  // nothing after the failure is served
  }
}

// A handler whose `slow` requests become jobs that wait until the test lets them finish.
class SlowJobs : public RequestHandler {
 public:
  nlohmann::json initialize(const nlohmann::json&) override { return nlohmann::json::object(); }
  // Serves what deferred() declines: ping gets an empty object and other methods get their
  // parameters back.
  std::expected<nlohmann::json, RpcError> handle(const std::string& method, const nlohmann::json& params) override {
    if (method == "ping") return nlohmann::json::object();
    return params;
  }
  // nullopt leaves the request to handle(). The job captures the shared state and a copy of the
  // parameters, not `this`, so it may outlive both the request and the handler.
  std::optional<Job> deferred(const std::string& method, const nlohmann::json& params) override {
    if (method != "slow") return std::nullopt;
    return Job([state = state_, params]() -> std::expected<nlohmann::json, RpcError> {
      std::unique_lock lock(state->mutex);
      // Counted under the mutex, which the job gives up only inside wait(). Once wait_started(n)
      // has seen the count, those n jobs are really waiting.
      ++state->started;
      state->changed.notify_all();
      // The predicate also covers a release that came before this point: the job then doesn't
      // wait.
      state->changed.wait(lock, [&] { return state->released; });
      // The exception's text becomes the message of a -32603 answer.
      if (params.value("fail", false)) throw std::runtime_error("the job broke");
      return nlohmann::json{{"done", params.value("n", 0)}};
    });
  }
  // Waits for at least n jobs, but no longer than 20 s, so a job that never starts can't hang the
  // test.
  void wait_started(int n) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state_->started >= n; });
  }
  // One-way: released is never reset, so jobs that start later run straight through.
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  // The mutex guards both the count and the flag.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(ServerSession, RequestsGoOnWhileAJobWaits) {
  SlowJobs handler;
  testing::PipedSession s(handler);
  // send() adds a line feed of its own, so the one in kInit is cut off.
  s.send(kInit.substr(0, kInit.size() - 1));
  EXPECT_EQ(s.next()["id"], 0);
  s.send(kInitialized.substr(0, kInitialized.size() - 1));
  s.send(R"({"jsonrpc":"2.0","id":"a","method":"slow","params":{"n":1}})");
  s.send(R"({"jsonrpc":"2.0","id":"b","method":"slow","params":{"n":2}})");
  s.send(R"({"jsonrpc":"2.0","id":"c","method":"slow","params":{"fail":true}})");
  // Holds until the three jobs are waiting at the same time; the next two requests are thus sent
  // while none of them can finish.
  handler.wait_started(3);
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  s.send(R"({"jsonrpc":"2.0","id":2,"method":"echo","params":{"x":1}})");
  EXPECT_EQ(s.next()["id"], 1);  // answered while three jobs wait
  EXPECT_EQ(s.next()["result"], nlohmann::json::parse(R"({"x":1})"));
  // "b" is cancelled: its answer is dropped; the others come, in whatever order they finish.
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"b"}})");
  // Lines are read in order, so the answer to this ping comes after the cancellation. Without the
  // round trip, release() could let "b" finish first and be answered.
  s.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(s.next()["id"], 3);  // the cancellation has been read
  handler.release();
  std::map<std::string, nlohmann::json> answers;
  for (int i = 0; i < 2; ++i) {
    auto a = s.next();
    // next() gives null on a time-out, which has no id to read below.
    ASSERT_TRUE(a.is_object());
    answers[a["id"].get<std::string>()] = a;
  }
  EXPECT_EQ(answers["a"]["result"], nlohmann::json::parse(R"({"done":1})"));
  EXPECT_EQ(answers["c"]["error"], nlohmann::json::parse(R"({"code":-32603,"message":"the job broke"})"));
  EXPECT_FALSE(answers.contains("b"));
  s.end_input();
  EXPECT_TRUE(s.next().is_null());  // nothing more: "b" never answered
}

// The input ending while a job still waits ends the session at once; the job's answer is dropped.
TEST(ServerSession, EndOfInputDoesNotWaitForJobs) {
  // Declared outside the block, so that it outlives the session and can release the job
  // afterwards.
  SlowJobs handler;
  {
    testing::PipedSession s(handler);
    s.send(kInit.substr(0, kInit.size() - 1));
    EXPECT_EQ(s.next()["id"], 0);
    s.send(kInitialized.substr(0, kInitialized.size() - 1));
    s.send(R"({"jsonrpc":"2.0","id":"a","method":"slow","params":{}})");
    // The input must end with the job already running, or the test would not cover a waiting job.
    handler.wait_started(1);
    s.end_input();
    EXPECT_TRUE(s.next().is_null());  // the output closed without an answer
  }  // the session is gone; the job ends after it
  // Lets the job's thread end. The handler may be destroyed before the job wakes, which is fine
  // because the job shares ownership of the state.
  handler.release();
}

// On Linux epoll refuses regular files, so the channel has to work where readiness can't be waited
// for. The end of the file plays the part of the closed pipe.
TEST(LineChannel, ReadsARegularFileAndWritesToOne) {
  orvalo::testing::TempEnv env;
  const auto in_path = env.root() / "in.txt";
  orvalo::testing::write_file(in_path, kInit + kInitialized + R"({"jsonrpc":"2.0","id":9,"method":"ping"})" "\n");
  const int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  const auto out_path = env.root() / "out.txt";
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ScriptedSession handler;
  SessionOutcome outcome;
  {
    boost::asio::io_context io(1);
    LineChannel channel(io, in, out);
    ServerSession session(channel, handler);
    session.start();
    io.run();
    outcome = session.outcome();
  }
  ::close(in);
  ::close(out);
  EXPECT_TRUE(outcome.established);
  const std::string written = orvalo::testing::read_file(out_path);
  // Searched for rather than compared whole, because the answer to initialize is in the file too.
  EXPECT_NE(written.find(R"({"id":9,"jsonrpc":"2.0","result":{}})" "\n"), std::string::npos) << written;
}

}  // namespace
}  // namespace orvalo::mcp_server
