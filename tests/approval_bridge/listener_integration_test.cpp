#include "approval_bridge/listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "approval_bridge/approval_fakes.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::approval_bridge {
namespace {

using namespace std::chrono_literals;
using testing::FakePrompt;
using testing::MemorySettings;
using orvalo::testing::eventually;

constexpr const char* kAllowed = "{\"approved\":true}\n";
constexpr const char* kDenied = "{\"approved\":false}\n";

std::string bash(const std::string& token, const std::string& command) {
  return nlohmann::json{{"token", token}, {"tool_name", "Bash"}, {"input", {{"command", command}}}}.dump() + "\n";
}

class ApprovalListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { start_listener(); }
  void TearDown() override {
    (void)withdraw_pending_approvals();  // none is left waiting for a person
    prompt.release();
    prompt.finish();
    listener.reset();
    runtime.reset();
  }
  void start_listener(std::chrono::milliseconds read_limit = 5000ms, EndpointCell* where = nullptr) {
    if (where == nullptr) where = &cell;
    ListenerOptions options;
    options.settings = store;
    options.prompt = prompt.prompter();
    options.cell = where;
    options.read_limit = read_limit;
    auto started = start_approval_listener(*runtime, nullptr, std::move(options));
    ASSERT_TRUE(started) << started.error();
    listener = *started;
    endpoint = *where->get();
  }
  std::string send(const std::string& line, bool end = true) {
    auto answer = testing::exchange(endpoint.port, line, end);
    EXPECT_TRUE(answer.has_value()) << "could not connect";
    return answer.value_or("");
  }

  std::unique_ptr<runtime::Runtime> runtime = std::make_unique<runtime::Runtime>();
  std::shared_ptr<MemorySettings> store = std::make_shared<MemorySettings>();
  FakePrompt prompt;
  EndpointCell cell;
  EndpointCell second_cell;
  ApprovalEndpoint endpoint;
  std::shared_ptr<ApprovalListener> listener;
};

struct Case {
  const char* name;
  std::string line;  // "$TOKEN" stands for the listener's token
  bool remember = true;
  std::vector<std::string> before;
  bool user_allows = true;
  const char* answer;
  std::optional<ApprovalAsk> asked;  // nullopt: no prompt
  std::vector<std::string> after;
  std::string log;  // a message expected; empty: no warning at all
};

std::string request(const std::string& tool, const nlohmann::json& input) {
  return nlohmann::json{{"token", "$TOKEN"}, {"tool_name", tool}, {"input", input}}.dump() + "\n";
}

const std::string kCurl = "curl https://Api.Example.com/v1";
// The card of each kind of request, asked once or with an Allow remembered from now on.
constexpr std::string_view kCommand = "run_command";
constexpr std::string_view kCommandTitle = "overlay.permission.agentCommand.title";
constexpr std::string_view kCommandOnceTitle = "overlay.permission.agentCommandOnce.title";
constexpr std::string_view kFetch = "fetch_url";
constexpr std::string_view kFetchTitle = "overlay.permission.agentFetch.title";
constexpr std::string_view kFetchOnceTitle = "overlay.permission.agentFetchOnce.title";
const std::string kCurlKey = "command:" + kCurl;

std::vector<Case> cases() {
  std::vector<std::string> full;
  for (int i = 0; i < 500; ++i) full.push_back("command:k" + std::to_string(i));
  std::vector<std::string> full_after(full.begin() + 1, full.end());
  full_after.push_back("command:ls -la");
  return {
      {"curl is asked, allowed and kept", request("Bash", {{"command", kCurl}}), true, {}, true, kAllowed,
       ApprovalAsk{kCommand, kCommandTitle, "api.example.com", kCurl}, {kCurlKey}, "approval: Bash allowed"},
      {"the same request again is remembered", request("Bash", {{"command", "  " + kCurl + "\t"}}), true, {kCurlKey},
       false, kAllowed, std::nullopt, {kCurlKey}, "approval: Bash allowed (remembered)"},
      {"a doubled space is a new key", request("Bash", {{"command", "curl  https://Api.Example.com/v1"}}), true,
       {kCurlKey}, true, kAllowed,
       ApprovalAsk{kCommand, kCommandTitle, "api.example.com", "curl  https://Api.Example.com/v1"},
       {kCurlKey, "command:curl  https://Api.Example.com/v1"}, "approval: Bash allowed"},
      {"a program and one option", request("Bash", {{"command", "ls -la"}}), true, {}, true, kAllowed,
       ApprovalAsk{kCommand, kCommandTitle, "ls", "ls -la"}, {"command:ls -la"}, ""},
      {"a risky command is asked once and never kept", request("Bash", {{"command", "curl -d a=1 https://h.example/x"}}),
       true, {}, true, kAllowed,
       ApprovalAsk{kCommand, kCommandOnceTitle, "h.example", "curl -d a=1 https://h.example/x"}, {},
       "approval: Bash allowed"},
      {"a command that removes a folder is asked once, shown whole", request("Bash", {{"command", " rm -rf ~/old-builds "}}),
       true, {}, false, kDenied, ApprovalAsk{kCommand, kCommandOnceTitle, "rm", "rm -rf ~/old-builds"}, {},
       "approval: Bash denied"},
      {"an angle-bracketed upper-case host", request("WebFetch", {{"url", " <https://DOCS.Example.ORG/a?b=1> "}}), true,
       {}, true, kAllowed,
       ApprovalAsk{kFetch, kFetchTitle, "docs.example.org", "<https://DOCS.Example.ORG/a?b=1>"},
       {"fetch:docs.example.org"}, ""},
      {"an internationalised host in its ASCII form", request("WebFetch", {{"url", "https://b\u00dccher.example/"}}),
       true, {}, true, kAllowed,
       ApprovalAsk{kFetch, kFetchTitle, "xn--bcher-kva.example", "https://b\u00dccher.example/"},
       {"fetch:xn--bcher-kva.example"}, ""},
      {"ftp is asked and never kept", request("WebFetch", {{"url", "ftp://files.example/x"}}), true, {}, true,
       kAllowed, ApprovalAsk{kFetch, kFetchOnceTitle, "ftp://files.example/x", "ftp://files.example/x"}, {}, ""},
      {"a blank command", request("Bash", {{"command", "  \t "}}), true, {}, true, kDenied, std::nullopt, {},
       "approval: Bash is not a tool Orvalo asks about; denied"},
      {"no command", request("Bash", {{"cmd", "ls"}}), true, {}, true, kDenied, std::nullopt, {},
       "approval: Bash is not a tool Orvalo asks about; denied"},
      {"a command that is no string", request("Bash", {{"command", 5}}), true, {}, true, kDenied, std::nullopt, {},
       "approval: Bash is not a tool Orvalo asks about; denied"},
      {"lower-case bash", request("bash", {{"command", "ls"}}), true, {}, true, kDenied, std::nullopt, {},
       "approval: bash is not a tool Orvalo asks about; denied"},
      {"Read", request("Read", {{"file_path", "/etc/passwd"}}), true, {}, true, kDenied, std::nullopt, {},
       "approval: Read is not a tool Orvalo asks about; denied"},
      {"the last character of the token off", R"({"token":"$TOKEN_LAST_OFF","tool_name":"Bash","input":{"command":"ls"}})" "\n",
       true, {}, true, kDenied, std::nullopt, {}, "approval: a request without the right secret was denied"},
      {"a token one shorter", R"({"token":"$TOKEN_SHORT","tool_name":"Bash","input":{"command":"ls"}})" "\n", true, {},
       true, kDenied, std::nullopt, {}, "approval: a request without the right secret was denied"},
      {"an empty line", "\n", true, {}, true, kDenied, std::nullopt, {}, ""},
      {"not JSON", "hello\n", true, {}, true, kDenied, std::nullopt, {}, ""},
      {"no token", R"({"tool_name":"Bash","input":{"command":"ls"}})" "\n", true, {}, true, kDenied, std::nullopt, {}, ""},
      {"text after the object", R"({"token":"$TOKEN","tool_name":"Bash","input":{"command":"ls"}} x)" "\n", true, {}, true,
       kDenied, std::nullopt, {}, ""},
      {"a repeated member", R"({"token":"$TOKEN","tool_name":"Bash","tool_name":"Bash","input":{"command":"ls"}})" "\n",
       true, {}, true, kDenied, std::nullopt, {}, ""},
      {"remembering off asks every time and keeps nothing", request("Bash", {{"command", kCurl}}), false, {kCurlKey},
       true, kAllowed, ApprovalAsk{kCommand, kCommandOnceTitle, "api.example.com", kCurl}, {kCurlKey}, ""},
      {"remembering off asks for a page once", request("WebFetch", {{"url", "https://docs.example.org/a"}}), false,
       {"fetch:docs.example.org"}, true, kAllowed,
       ApprovalAsk{kFetch, kFetchOnceTitle, "docs.example.org", "https://docs.example.org/a"}, {"fetch:docs.example.org"},
       ""},
      {"the 500th key pushes the oldest out", request("Bash", {{"command", "ls -la"}}), true, full, true, kAllowed,
       ApprovalAsk{kCommand, kCommandTitle, "ls", "ls -la"}, full_after, ""},
      {"a denial keeps nothing", request("Bash", {{"command", kCurl}}), true, {}, false, kDenied,
       ApprovalAsk{kCommand, kCommandTitle, "api.example.com", kCurl}, {}, "approval: Bash denied"},
      {"the end of the connection completes the line", R"({"token":"$TOKEN","tool_name":"Bash","input":{"command":"ls"}})",
       true, {}, true, kAllowed, ApprovalAsk{kCommand, kCommandTitle, "ls", "ls"},
       {"command:ls"}, ""},
  };
}

TEST_F(ApprovalListenerTest, AnswersEachRequestAsTheTableSays) {
  const std::string token = endpoint.token;
  std::string last_off = token;
  last_off.back() = last_off.back() == '0' ? '1' : '0';
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    logging::LogCapture log;
    store->change([&](settings::AppSettings& s) {
      s.agent_remember_approvals = c.remember;
      s.agent_allowed_requests = c.before;
    });
    const int writes_before = store->writes();
    prompt.clear();
    prompt.answer = [&](const ApprovalAsk&) { return c.user_allows; };
    std::string line = c.line;
    line = std::regex_replace(line, std::regex("\\$TOKEN_LAST_OFF"), last_off);
    line = std::regex_replace(line, std::regex("\\$TOKEN_SHORT"), token.substr(0, 63));
    line = std::regex_replace(line, std::regex("\\$TOKEN"), token);

    EXPECT_EQ(send(line), c.answer);
    const auto asks = prompt.asks();
    if (c.asked) {
      ASSERT_EQ(asks.size(), 1u);
      EXPECT_EQ(asks[0].kind, c.asked->kind);
      EXPECT_EQ(asks[0].title_key, c.asked->title_key);
      EXPECT_EQ(asks[0].primary, c.asked->primary);
      EXPECT_EQ(asks[0].secondary, c.asked->secondary);
    } else {
      EXPECT_TRUE(asks.empty());
    }
    EXPECT_EQ(store->list(), c.after);
    if (c.after == c.before) EXPECT_EQ(store->writes(), writes_before) << "nothing to keep, nothing written";
    if (c.log.empty()) {
      EXPECT_TRUE(log.messages(logging::Level::Warn).empty());
    } else {
      EXPECT_TRUE(log.contains(c.log)) << c.log;
    }
    for (const auto& r : log.records()) EXPECT_EQ(r.message.find(token), std::string::npos) << r.message;
  }
}

TEST_F(ApprovalListenerTest, ARequestLongerThanTheCapIsDeniedUnread) {
  logging::LogCapture log;
  std::string line = R"({"token":")" + endpoint.token + R"(","tool_name":"Bash","input":{"command":"ls )";
  const std::string tail = "\"}}";
  // A 65,537-byte object: its last brace lies past the cap.
  line += std::string(kMaxRequestBytes + 1 - line.size() - tail.size(), 'a');
  line += tail;
  ASSERT_EQ(line.size(), 65537u);
  line += "\n";
  EXPECT_EQ(send(line), kDenied);
  EXPECT_TRUE(prompt.asks().empty());
  EXPECT_TRUE(log.messages(logging::Level::Warn).empty());
  // Exactly at the cap with its line feed it is read whole.
  std::string exact = R"({"token":")" + endpoint.token + R"(","tool_name":"Bash","input":{"command":"ls )";
  exact += std::string(kMaxRequestBytes - 1 - exact.size() - tail.size(), 'a') + tail + "\n";
  ASSERT_EQ(exact.size(), kMaxRequestBytes);
  EXPECT_EQ(send(exact), kAllowed);
}

TEST_F(ApprovalListenerTest, ARequestThatNeverArrivesIsDeniedAfterTheLimit) {
  listener.reset();
  start_listener(300ms, &second_cell);
  // The line is never finished and the sending side stays open.
  EXPECT_EQ(send(R"({"token":")" + endpoint.token + R"(","tool_name":"Bash")", /*end=*/false), kDenied);
  EXPECT_TRUE(prompt.asks().empty());
}

TEST_F(ApprovalListenerTest, AKeyAddedWhileThePromptWasOpenIsNotWrittenAgain) {
  prompt.answer = [&](const ApprovalAsk&) {
    store->change([](settings::AppSettings& s) { s.agent_allowed_requests.push_back("command:ls"); });
    return true;
  };
  EXPECT_EQ(send(bash(endpoint.token, "ls")), kAllowed);
  EXPECT_EQ(store->list(), std::vector<std::string>{"command:ls"});
  EXPECT_EQ(store->writes(), 0);
}

TEST_F(ApprovalListenerTest, TwoConnectionsWaitForTheirOwnAnswers) {
  std::mutex m;
  std::condition_variable cv;
  int waiting = 0;
  prompt.answer = [&](const ApprovalAsk& ask) {
    std::unique_lock lock(m);
    ++waiting;
    cv.notify_all();
    // Neither is answered before both are open.
    cv.wait_for(lock, 20s, [&] { return waiting == 2; });
    return ask.primary == "yes";
  };
  auto a = std::async(std::launch::async, [&] { return send(bash(endpoint.token, "yes please")); });
  auto b = std::async(std::launch::async, [&] { return send(bash(endpoint.token, "no thanks")); });
  EXPECT_EQ(a.get(), kAllowed);
  EXPECT_EQ(b.get(), kDenied);
  EXPECT_EQ(waiting, 2);
  EXPECT_EQ(prompt.asks().size(), 2u);
}

TEST_F(ApprovalListenerTest, UnansweredRequestsLeaveTheBlockingPoolFree) {
  // A pool of two threads, and four requests nobody answers: none of them holds a thread.
  listener.reset();
  runtime = std::make_unique<runtime::Runtime>(runtime::Runtime::Options{.workers = 2, .max_blocking_threads = 2});
  start_listener(5000ms, &second_cell);
  prompt.hold = true;
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 4; ++i)
    answers.push_back(std::async(std::launch::async, [this, i] { return send(bash(endpoint.token, "ls " + std::to_string(i))); }));
  EXPECT_TRUE(eventually([&] { return prompt.asks().size() == 4; }, 10s)) << "every request is asked at once";
  std::atomic<bool> ran{false};
  runtime->spawn_blocking([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }, 10s)) << "an unrelated task waited behind the prompts";
  for (auto& a : answers) EXPECT_EQ(a.wait_for(0s), std::future_status::timeout) << "still waiting for the person";
  EXPECT_EQ(withdraw_pending_approvals(), 4u);
  for (auto& a : answers) EXPECT_EQ(a.get(), kDenied);
}

TEST_F(ApprovalListenerTest, ARequestStillWaitingWhenTheAgentEndsIsDenied) {
  logging::LogCapture log;
  prompt.hold = true;
  auto answer = std::async(std::launch::async, [this] { return send(bash(endpoint.token, "curl https://a.example")); });
  ASSERT_TRUE(eventually([&] { return prompt.asks().size() == 1; }, 10s));
  EXPECT_EQ(withdraw_pending_approvals(), 1u);
  EXPECT_EQ(answer.get(), kDenied);
  EXPECT_EQ(prompt.withdrawals(), 1) << "the card is closed with it";
  EXPECT_TRUE(eventually([&] { return log.contains("approval: Bash denied"); }, 10s));
  EXPECT_TRUE(store->list().empty());
  EXPECT_EQ(withdraw_pending_approvals(), 0u) << "nothing is left waiting";
  // An answered request is not withdrawn afterwards.
  prompt.hold = false;
  EXPECT_EQ(send(bash(endpoint.token, "ls")), kAllowed);
  EXPECT_EQ(withdraw_pending_approvals(), 0u);
  EXPECT_EQ(prompt.withdrawals(), 1);
}

TEST_F(ApprovalListenerTest, ASecondStartFailsAndLeavesTheFirstInService) {
  logging::LogCapture log;
  ListenerOptions options;
  options.settings = store;
  options.prompt = prompt.prompter();
  options.cell = &cell;
  auto second = start_approval_listener(*runtime, nullptr, std::move(options));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "the approval listener is already running");
  EXPECT_EQ(cell.get()->port, endpoint.port);
  EXPECT_EQ(cell.get()->token, endpoint.token);
  EXPECT_EQ(send(bash(endpoint.token, "ls")), kAllowed);
}

TEST(ApprovalListenerStart, PublishesAFreshTokenAndLogsOnlyThePort) {
  logging::LogCapture log;
  runtime::Runtime runtime;
  EndpointCell a, b;
  ListenerOptions options;
  options.settings = std::make_shared<MemorySettings>();
  options.cell = &a;
  auto first = start_approval_listener(runtime, nullptr, options);
  options.cell = &b;
  auto second = start_approval_listener(runtime, nullptr, options);
  ASSERT_TRUE(first && second);
  EXPECT_NE(a.get()->token, b.get()->token);
  EXPECT_NE(a.get()->port, 0);
  EXPECT_TRUE(log.contains("approval: listening on 127.0.0.1:" + std::to_string(a.get()->port)));
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.message.find(a.get()->token), std::string::npos);
    EXPECT_EQ(r.message.find(b.get()->token), std::string::npos);
  }
}

// A whole request cut off by a connection error (no line feed, the read not good) never passes the
// secret check, even with the right token.
TEST(DecideRequest, AReadThatEndedInAnErrorFailsTheSecretCheck) {
  MemorySettings store;
  FakePrompt prompt;
  const std::string token(64, 'a');
  const std::string line = R"({"token":")" + token + R"(","tool_name":"Bash","input":{"command":"ls"}})";
  {
    logging::LogCapture log;
    EXPECT_FALSE(decide_request(line, /*read_good=*/false, token, store, prompt.prompter()));
    EXPECT_TRUE(log.contains("approval: a request without the right secret was denied"));
    EXPECT_TRUE(prompt.asks().empty());
  }
  EXPECT_TRUE(decide_request(line, /*read_good=*/true, token, store, prompt.prompter()));
  EXPECT_EQ(prompt.asks().size(), 1u);
}

TEST(HttpUrlHost, GivesTheSerialisedHostOfHttpAddressesOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> host;
  } cases[] = {
      {"https://Example.COM/a", "example.com"},
      {"(\"'<http://example.com:8080/x>'\")", "example.com"},
      {"http://[::1]:3000/", "[::1]"},
      {"http://127.1/", "127.0.0.1"},
      {"https://m\u00fcnchen.example", "xn--mnchen-3ya.example"},
      {"https://M\u00dcNCHEN.example", "xn--mnchen-3ya.example"},
      {"ftp://example.com/", std::nullopt},
      {"example.com", std::nullopt},
      {"https://", std::nullopt},
      {"", std::nullopt},
      {"<>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http_url_host(c.text), c.host) << c.text;
}

// Two Allows at the same moment: the second one's key is written between the first one's read and
// its write, and both stay.
TEST(RememberAllowedRequest, AnAllowBetweenAnotherOnesReadAndWriteIsKept) {
  orvalo::testing::TempEnv env;
  settings::StoreSettingsAccess store;
  settings::set_next_read_hook_for_tests([&] { remember_allowed_request(store, "command:b"); });
  remember_allowed_request(store, "command:a");
  const auto list = settings::get_settings().agent_allowed_requests;
  EXPECT_EQ(list, (std::vector<std::string>{"command:b", "command:a"}));
}

// The settings seam as the store offers it: update_settings changes the record under its lock;
// a plain write is counted, as a read-change-write outside the update would make one.
class UpdateOnlySettings final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override {
    std::lock_guard lock(mutex_);
    return record_;
  }
  void write_settings(settings::AppSettings s) override {
    std::lock_guard lock(mutex_);
    record_ = std::move(s);
    ++plain_writes;
  }
  std::expected<void, std::string> update_settings(const std::function<void(settings::AppSettings&)>& change) override {
    std::lock_guard lock(mutex_);
    change(record_);
    ++updates;
    return {};
  }
  std::mutex mutex_;
  settings::AppSettings record_;
  std::atomic<int> plain_writes{0};
  std::atomic<int> updates{0};
};

TEST(RememberAllowedRequest, TwoAllowsAtOnceKeepBothKeys) {
  UpdateOnlySettings store;
  auto allow = [&](const std::string& prefix) {
    for (int i = 0; i < 100; ++i) remember_allowed_request(store, prefix + std::to_string(i));
  };
  std::thread a(allow, "command:a"), b(allow, "fetch:b");
  a.join();
  b.join();
  EXPECT_EQ(store.plain_writes.load(), 0) << "every key goes in through one settings update";
  EXPECT_EQ(store.updates.load(), 200);
  const auto list = store.get_settings().agent_allowed_requests;
  EXPECT_EQ(list.size(), 200u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_NE(std::find(list.begin(), list.end(), "command:a" + std::to_string(i)), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), "fetch:b" + std::to_string(i)), list.end());
  }
}

TEST(RememberAllowedRequest, KeepsTheNewestFiveHundred) {
  MemorySettings store;
  for (int i = 0; i < 502; ++i) remember_allowed_request(store, "command:" + std::to_string(i));
  const auto list = store.list();
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front(), "command:2");
  EXPECT_EQ(list.back(), "command:501");
  const int writes = store.writes();
  remember_allowed_request(store, "command:300");
  EXPECT_EQ(store.writes(), writes);
}

}  // namespace
}  // namespace orvalo::approval_bridge
