/*
 * Starts real bridges on a temporary data folder and speaks to them over the loopback socket,
 * checking both the file they publish and the exact bytes they answer. The fixture supplies the
 * options: on_published stores the token that the tests then put into their requests, and the
 * enabled flag plays the settings switch. Requests can therefore only be built once the bridge has
 * started. One test at the end calls answer_request directly, for a read error that is hard to
 * bring about through a socket.
 */
#include "agent_bridge/listener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "agent_actions/dispatch.h"
#include "agent_bridge/bridge_info.h"
#include "approval_bridge/approval_fakes.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "support/temp_env.h"

namespace orvalo::agent_bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using approval_bridge::testing::exchange;

// Uses lstat and returns the type bits as well, so that callers can tell a regular file from a
// link with S_ISREG.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

class AgentBridgeTest : public ::testing::Test {
 protected:
  // Stops the bridge before the runtime it runs on goes away. This has to happen here, because the
  // token, flag and mutex used by the callbacks are declared after the runtime and would be
  // destroyed before it. A test may have no listener, so it is checked first.
  void TearDown() override {
    if (listener) listener->stop();
    listener.reset();
    runtime.reset();
  }

  BridgeOptions options(std::chrono::milliseconds read_limit = 5000ms) {
    BridgeOptions o;
    o.data_dir = data_dir;
    o.account_dir = [this]() -> std::expected<fs::path, std::string> { return account_dir; };
    o.on_published = [this](const std::string& t) { token = t; };
    // Read anew at each call, so a test can flip the switch while the bridge is running.
    o.actions_enabled = [this] { return enabled.load(); };
    o.read_limit = read_limit;
    agent_actions::ActionHandlers handlers;
    handlers.add_recording = [this](const nlohmann::json& params) {
      // Requests may be handled at the same time, so the shared list needs the lock.
      std::lock_guard lock(mutex);
      seen_params.push_back(params);
      // Echoes the params, which lets a test see from the answer what the action was given.
      return Reply::success({{"got", params}});
    };
    handlers.narration_voices = [](const nlohmann::json&) { return Reply::success("voices"); };
    // The handlers are captured by copy because this function outlives the local variable.
    o.dispatch = [handlers](const std::string& action, const nlohmann::json& params) {
      return agent_actions::dispatch_action(handlers, action, params);
    };
    return o;
  }
  // ASSERT_TRUE leaves only this helper, not the calling test; the listener then stays null.
  void start_bridge(std::chrono::milliseconds read_limit = 5000ms) {
    auto started = start(*runtime, options(read_limit));
    ASSERT_TRUE(started) << started.error();
    listener = *started;
  }
  // Sends the bytes and returns the whole answer. With `end` false the sending side stays open, so
  // the bridge has to notice by itself that the request is complete.
  std::string send(const std::string& bytes, bool end = true) {
    auto answer = exchange(listener->port(), bytes, end);
    EXPECT_TRUE(answer.has_value()) << "could not connect";
    return answer.value_or("");
  }

  testing::TempEnv env;
  fs::path data_dir = env.root() / "support";
  fs::path account_dir = env.root() / "accounts" / "a1";
  std::unique_ptr<runtime::Runtime> runtime = std::make_unique<runtime::Runtime>();
  std::shared_ptr<BridgeListener> listener;
  std::string token;
  std::atomic<bool> enabled{true};
  std::mutex mutex;
  std::vector<nlohmann::json> seen_params;
};

TEST_F(AgentBridgeTest, PublishesACompactPrivateInfoFile) {
  start_bridge();
  const fs::path file = data_dir / "agent_bridge.json";
  const std::string text = testing::read_file(file);
  // Compared as text because the layout matters: no spaces, and port, token, account_dir in that
  // order, which is not the sorted one.
  const std::string expected = "{\"port\":" + std::to_string(listener->port()) + ",\"token\":\"" + token +
                               "\",\"account_dir\":\"" + account_dir.string() + "\"}";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_TRUE(S_ISREG(mode_of(file)));
  EXPECT_EQ(mode_of(file) & 0777, 0600u);
  // The file is written under a temporary name and then renamed, so nothing may be left under that
  // name.
  EXPECT_FALSE(fs::exists(data_dir / "agent_bridge.json.tmp"));
  auto info = BridgeInfo::from_json(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->port, listener->port());
  EXPECT_EQ(info->token, token);
}

// Something already sitting at the temporary name must have no influence on the published file, be
// it an ordinary file or a link.
TEST_F(AgentBridgeTest, APlantedTemporaryFileIsReplacedNotFollowed) {
  fs::create_directories(data_dir);
  // A wide-open file at the temporary name.
  testing::write_file(data_dir / "agent_bridge.json.tmp", "old");
  fs::permissions(data_dir / "agent_bridge.json.tmp", fs::perms(0644));
  start_bridge();
  // The leftover had mode 0644. Writing into it would have kept that mode and left the token
  // readable by other users.
  EXPECT_EQ(mode_of(data_dir / "agent_bridge.json") & 0777, 0600u);
  EXPECT_FALSE(fs::exists(data_dir / "agent_bridge.json.tmp"));
  // The second half needs a fresh start, as publishing happens only when a bridge starts.
  listener->stop();
  listener.reset();

  // A link at the temporary name to a file of the user's: the file is never written through it.
  const fs::path victim = env.root() / "victim.txt";
  testing::write_file(victim, "keep me");
  fs::permissions(victim, fs::perms(0644));
  fs::create_symlink(victim, data_dir / "agent_bridge.json.tmp");
  start_bridge();
  EXPECT_EQ(testing::read_file(victim), "keep me");
  // Content alone is not enough, since a chmod through the link would change the mode of the
  // user's file.
  EXPECT_EQ(mode_of(victim) & 0777, 0644u);
  // If the link itself had been renamed into place, lstat would show a link here.
  EXPECT_TRUE(S_ISREG(mode_of(data_dir / "agent_bridge.json")));
  // The second start has stored its own token, which must be the one in the file.
  EXPECT_EQ(BridgeInfo::from_json(data_dir / "agent_bridge.json")->token, token);
}

// Both ways to fail before the bridge is usable: the file cannot be put in place, or there is no
// account to name in it.
TEST_F(AgentBridgeTest, AFailedPublishLeavesNoTemporaryFileAndNoToken) {
  fs::create_directories(data_dir / "agent_bridge.json" / "in-the-way");  // the rename cannot replace a folder
  auto started = start(*runtime, options());
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("could not publish the agent listener: ")) << started.error();
  EXPECT_FALSE(fs::exists(data_dir / "agent_bridge.json.tmp"));
  // on_published may run only after a successful publish; otherwise a token would be given out for
  // a bridge that never started.
  EXPECT_TRUE(token.empty());

  BridgeOptions no_account = options();
  no_account.account_dir = []() -> std::expected<fs::path, std::string> { return std::unexpected("gone"); };
  auto refused = start(*runtime, std::move(no_account));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no account folder: gone");
}

// One request without a line feed; the tests add it where they want the line to end. The path is
// present for every action, also for those that take none.
std::string request(const std::string& token, const std::string& action) {
  return nlohmann::json{{"token", token}, {"action", action}, {"params", {{"path", "/x.mp3"}}}}.dump();
}

constexpr const char* kUnauthorized =
    "{\"status\":\"error\",\"code\":\"unauthorized\",\"message\":\"Orvalo refused a request it could not verify.\"}\n";
constexpr const char* kBadRequest =
    "{\"status\":\"error\",\"code\":\"bad_request\",\"message\":\"Orvalo could not read the request.\"}\n";
const std::string kActionsOff =
    "{\"status\":\"error\",\"code\":\"actions_off\",\"message\":\"Orvalo isn't set to let an assistant add "
    "recordings or narrate. Ask the user to turn on \\\"Let your assistant add recordings and narrate\\\" in Orvalo "
    "\u2192 Settings \u2192 MCP.\"}\n";

struct WireCase {
  const char* name;
  // A function instead of a string, because the token is not known until the bridge has started.
  std::function<std::string(const std::string& token)> bytes;
  bool end;     // the client closes its sending side
  bool enabled;
  std::string answer;
};

// The rows fix the order of the checks: an unreadable request comes first, then the token, then
// the switch, and only then the action name. That is why foo is actions_off with the switch off
// and unknown_action with it on.
TEST_F(AgentBridgeTest, AnswersEachRequestAsTheWireSays) {
  // A short limit, because the silent row has to wait it out.
  start_bridge(300ms);
  const std::vector<WireCase> cases = {
      {"a line ending in a line feed", [](auto& t) { return request(t, "add_recording") + "\n"; }, false, true,
       "{\"status\":\"ok\",\"result\":{\"got\":{\"path\":\"/x.mp3\"}}}\n"},
      {"a half-closed line without a line feed", [](auto& t) { return "  " + request(t, "add_recording") + " "; },
       true, true, "{\"status\":\"ok\",\"result\":{\"got\":{\"path\":\"/x.mp3\"}}}\n"},
      {"262,144 bytes without a line feed are cut and unreadable",
       [](auto& t) {
         // Fills the request to exactly the limit: the start takes 111 characters with a
         // 64-character token, so 262,033 letters follow. The string is never closed, so the cut
         // text is not JSON, and the right token in it does not help.
         std::string s = "{\"token\":\"" + t + "\",\"action\":\"narration_voices\",\"pad\":\"";
         s.append(kMaxRequestBytes - s.size(), 'a');
         return s;
       },
       false, true, kBadRequest},
      {"a silent client, after the read limit", [](auto&) { return std::string(); }, false, true, kBadRequest},
      {"bytes that are not UTF-8", [](auto& t) { return request(t, "narration_voices") + "\xff\n"; }, false, true,
       kBadRequest},
      {"one wrong character in the token",
       [](auto& t) {
         std::string off = t;
         // Changes a character in the middle, so checking only the beginning of the token would
         // not be enough. The replacement always differs from what was there.
         off[10] = off[10] == 'a' ? 'b' : 'a';
         return request(off, "narration_voices") + "\n";
       },
       false, true, kUnauthorized},
      {"a token one character short", [](auto& t) { return request(t.substr(1), "narration_voices") + "\n"; }, false,
       true, kUnauthorized},
      {"a token one character long", [](auto& t) { return request(t + "0", "narration_voices") + "\n"; }, false, true,
       kUnauthorized},
      {"with the setting off an unknown action is actions_off", [](auto& t) { return request(t, "foo") + "\n"; },
       false, false, kActionsOff},
      {"with the setting off a known action is actions_off",
       [](auto& t) { return request(t, "narration_voices") + "\n"; }, false, false, kActionsOff},
      {"with the setting on an unknown action is named", [](auto& t) { return request(t, "foo") + "\n"; }, false,
       true,
       "{\"status\":\"error\",\"code\":\"unknown_action\",\"message\":\"Orvalo has no action called foo.\"}\n"},
      {"action names are compared exactly", [](auto& t) { return request(t, "Add_recording") + "\n"; }, false, true,
       "{\"status\":\"error\",\"code\":\"unknown_action\",\"message\":\"Orvalo has no action called "
       "Add_recording.\"}\n"},
      {"no params hands null to the action; unknown members are ignored",
       [](auto& t) {
         return nlohmann::json{{"token", t}, {"action", "add_recording"}, {"extra", 1}}.dump() + "\n";
       },
       false, true, "{\"status\":\"ok\",\"result\":{\"got\":null}}\n"},
      {"the token given twice",
       [](auto& t) { return "{\"token\":\"" + t + "\",\"token\":\"" + t + "\",\"action\":\"narration_voices\"}\n"; },
       false, true, kBadRequest},
      {"a line that is not JSON", [](auto&) { return std::string("hello\n"); }, false, true, kBadRequest},
  };
  // All rows go to the same bridge, so a refused or cut request must not disturb the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before sending, since the bridge asks for the switch while it handles the request.
    enabled = c.enabled;
    EXPECT_EQ(send(c.bytes(token), c.end), c.answer);
  }
}

TEST_F(AgentBridgeTest, TheSilentClientWaitsForTheWholeReadLimit) {
  start_bridge(300ms);
  const auto begin = std::chrono::steady_clock::now();
  // The connection stays open and no byte is sent, so nothing but the limit can bring the answer.
  EXPECT_EQ(send("", false), kBadRequest);
  // Only the lower bound is checked; how much later the answer comes depends on the load of the
  // machine.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
}

TEST_F(AgentBridgeTest, RequestsRunInParallel) {
  // A slow action does not hold up another connection.
  std::promise<void> release;
  // Shared, because the dispatch function is copied and each copy must be able to wait on the same
  // event.
  auto released = release.get_future().share();
  BridgeOptions o = options();
  o.dispatch = [released](const std::string& action, const nlohmann::json&) {
    if (action == "add_recording") released.wait();
    return Reply::success(action);
  };
  auto started = start(*runtime, std::move(o));
  ASSERT_TRUE(started);
  listener = *started;
  // With std::launch::async the slow request runs in its own thread at once. A deferred one would
  // not start until slow.get().
  auto slow = std::async(std::launch::async, [&] { return send(request(token, "add_recording") + "\n"); });
  // This must return while the slow action may still be waiting. If the bridge handled one request
  // at a time, the slow one could block it for good, as the release comes only afterwards.
  EXPECT_EQ(send(request(token, "narration_voices") + "\n"), "{\"status\":\"ok\",\"result\":\"narration_voices\"}\n");
  // Has to come before slow.get(), which would otherwise wait for an action that is never let go.
  release.set_value();
  EXPECT_EQ(slow.get(), "{\"status\":\"ok\",\"result\":\"add_recording\"}\n");
}

// Covers the decision alone, without socket or runtime. The same line and token are used twice and
// only the second argument differs, so that flag alone turns a valid request into a refused one.
TEST(AgentBridgeAnswer, AReadErrorIsUnauthorizedEvenWithTheRightToken) {
  const std::string token(64, 'a');
  BridgeOptions o;
  o.actions_enabled = [] { return true; };
  o.dispatch = [](const std::string&, const nlohmann::json&) { return Reply::success(1); };
  const std::string line = request(token, "narration_voices");
  // Created before the calls so that it catches what they log.
  logging::LogCapture log;
  EXPECT_EQ(answer_request(line, false, token, o).code, "unauthorized");
  EXPECT_TRUE(answer_request(line, true, token, o).ok);
  EXPECT_TRUE(log.contains("agent bridge: a request without the right secret was refused"));
  // A refusal is logged, but no record may carry the token that came with it.
  for (const auto& r : log.records()) EXPECT_EQ(r.message.find(token), std::string::npos) << r.message;
}

}  // namespace
}  // namespace orvalo::agent_bridge
