// The whole approval path through the built application: the running instance's listener, the
// approval server as Claude Code starts it, and an Allow given on the overlay's card.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::approval_bridge {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::eventually;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::TempEnv;

// `orvalo --approve-serve` held open: lines written one at a time, answers read as they come.
class ApprovalServerProcess {
 public:
  ApprovalServerProcess(std::uint16_t port, const std::string& token) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string binary = orvalo::testing::orvalo_binary().string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::setenv("ORVALO_APPROVAL_PORT", std::to_string(port).c_str(), 1);
      ::setenv("ORVALO_APPROVAL_TOKEN", token.c_str(), 1);
      ::execl(binary.c_str(), binary.c_str(), "--approve-serve", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~ApprovalServerProcess() {
    if (to_ >= 0) ::close(to_);
    ::close(from_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void send(const std::string& line) {
    const std::string bytes = line + "\n";
    ASSERT_EQ(::write(to_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The next answer line, or null when none comes within `limit`.
  nlohmann::json next(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        auto v = nlohmann::json::parse(buffer_.substr(0, nl), nullptr, false);
        buffer_.erase(0, nl + 1);
        return v;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd fd{from_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(from_, chunk, sizeof(chunk));
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  int finish() {
    ::close(to_);
    to_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

std::string approve_call(int id, const std::string& command) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "tools/call"},
                        {"params",
                         {{"name", "approve"},
                          {"arguments", {{"tool_name", "Bash"}, {"input", {{"command", command}}}}}}}}
      .dump();
}

// The prompts the overlay's page was sent, in order (each arrives twice).
std::vector<nlohmann::json> overlay_prompts(const fs::path& record) {
  std::vector<nlohmann::json> out;
  const std::string text = orvalo::testing::read_file(record);
  const std::string marker = "event recording_overlay permission-prompt ";
  for (std::size_t at = 0; (at = text.find(marker, at)) != std::string::npos;) {
    const auto end = text.find('\n', at);
    if (end == std::string::npos) break;
    out.push_back(nlohmann::json::parse(text.substr(at + marker.size(), end - at - marker.size()), nullptr, false));
    at = end;
  }
  return out;
}

// The running instance's listener endpoint {port, token}, asked through the test hook.
nlohmann::json endpoint_of(OrvaloInstance& app, const fs::path& record) {
  EXPECT_EQ(app.second_launch({"orvalo://test-hook/approval-endpoint"}).exit_code, 0);
  nlohmann::json endpoint;
  EXPECT_TRUE(eventually([&] {
    const std::string text = orvalo::testing::read_file(record);
    std::smatch m;
    static const std::regex line("test-hook approval-endpoint ok (\\{[^\n]*\\})");
    if (!std::regex_search(text, m, line)) return false;
    endpoint = nlohmann::json::parse(m[1].str());
    return true;
  })) << orvalo::testing::read_file(record);
  return endpoint;
}

TEST(ApprovalApp, AnAllowFromTheOverlayReachesTheAgentAndIsRemembered) {
  TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(eventually([&] { return app.log_count("approval: listening on 127.0.0.1:") == 1; })) << app.log();

  ASSERT_EQ(app.second_launch({"orvalo://test-hook/approval-endpoint"}).exit_code, 0);
  nlohmann::json endpoint;
  ASSERT_TRUE(eventually([&] {
    const std::string text = orvalo::testing::read_file(record);
    std::smatch m;
    static const std::regex line("test-hook approval-endpoint ok (\\{[^\n]*\\})");
    if (!std::regex_search(text, m, line)) return false;
    endpoint = nlohmann::json::parse(m[1].str());
    return true;
  })) << orvalo::testing::read_file(record);
  const auto port = endpoint["port"].get<std::uint16_t>();
  const auto token = endpoint["token"].get<std::string>();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_NE(app.log().find("approval: listening on 127.0.0.1:" + std::to_string(port)), std::string::npos);

  ApprovalServerProcess server(port, token);
  server.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"claude-code","version":"1"}}})");
  ASSERT_EQ(server.next()["id"], 0);
  server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  const std::string command = "curl https://Docs.Example.com/page";
  server.send(approve_call(1, command));

  // The card is asked on the overlay: the agent's request with its host.
  nlohmann::json prompt;
  ASSERT_TRUE(eventually([&] {
    auto prompts = overlay_prompts(record);
    if (prompts.empty()) return false;
    prompt = prompts.front();
    return true;
  })) << app.log();
  EXPECT_EQ(prompt["kind"], "run_command");
  EXPECT_EQ(prompt["title_key"], "overlay.permission.agentCommand.title");
  EXPECT_EQ(prompt["primary"], "docs.example.com");
  EXPECT_EQ(prompt["secondary"], command);
  EXPECT_TRUE(prompt["id"].get<std::string>().starts_with("prompt-"));

  // Allow on the overlay's card.
  const nlohmann::json allow = {{"event", "permission-response"}, {"payload", {{"id", prompt["id"]}, {"approved", true}}}};
  ASSERT_EQ(app.second_launch({"orvalo://test-hook/overlay-emit?" + allow.dump()}).exit_code, 0);

  auto answer = server.next();
  ASSERT_TRUE(answer.contains("result")) << answer.dump() << app.log();
  auto decision = nlohmann::json::parse(answer["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(decision["behavior"], "allow");
  EXPECT_EQ(decision["updatedInput"], (nlohmann::json{{"command", command}}));
  ASSERT_TRUE(eventually([&] { return orvalo::testing::read_file(record).find("event recording_overlay permission-prompt-close") != std::string::npos; }));

  // The same request again is allowed at once, without a card.
  server.send(approve_call(2, command));
  auto again = server.next();
  ASSERT_TRUE(again.contains("result")) << again.dump();
  EXPECT_EQ(nlohmann::json::parse(again["result"]["content"][0]["text"].get<std::string>())["behavior"], "allow");
  EXPECT_TRUE(eventually([&] { return app.log_count("approval: Bash allowed (remembered)") == 1; })) << app.log();
  EXPECT_EQ(overlay_prompts(record).size(), 2u) << "one prompt, sent twice";
  EXPECT_EQ(server.finish(), 0);

  // The key is kept in the settings; the token is in no log line.
  EXPECT_EQ(app.log().find(token), std::string::npos);
  EXPECT_EQ(app.output().find(token), std::string::npos);
  app.stop();
  std::string stored;
  for (const auto& entry : fs::recursive_directory_iterator(app.data_dir()))
    if (entry.path().filename() == "settings_store.json") stored += orvalo::testing::read_file(entry.path());
  EXPECT_NE(stored.find("command:" + command), std::string::npos) << stored;
}

TEST(ApprovalApp, ApprovalsNobodyAnswersLeaveOtherCommandsFree) {
  TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(eventually([&] { return app.log_count("approval: listening on 127.0.0.1:") == 1; })) << app.log();
  const auto endpoint = endpoint_of(app, record);
  ASSERT_TRUE(endpoint.is_object());

  // More requests than the runtime has threads for blocking work, none of them answered.
  constexpr int kRequests = 70;
  ApprovalServerProcess server(endpoint["port"].get<std::uint16_t>(), endpoint["token"].get<std::string>());
  server.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"claude-code","version":"1"}}})");
  ASSERT_EQ(server.next()["id"], 0);
  server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  for (int i = 1; i <= kRequests; ++i) server.send(approve_call(i, "curl https://host" + std::to_string(i) + ".example/"));
  EXPECT_TRUE(eventually([&] { return app.log_count("permission-prompt emitted") == kRequests; }, std::chrono::seconds(60)))
      << app.log_count("permission-prompt emitted") << " of " << kRequests << " asked";
  // A command that runs as a task answers meanwhile.
  EXPECT_TRUE(orvalo::testing::invoke_test_hook(app, record, R"(change_ptt_setting?{"enabled":true})", "ok null",
                                                std::chrono::seconds(20)));
}

}  // namespace
}  // namespace orvalo::approval_bridge
