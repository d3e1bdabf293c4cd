// The MCP client manager against real child processes: a scripted Python server for the protocol
// and failure cases (tests/fixtures/mcp_client/fake_mcp_server.py) and the reference MCP servers
// that scripts/setup installs (memory and everything, under Node).
#include <gtest/gtest.h>

#include <signal.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "logging/log.h"
#include "managers/mcp/manager.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::managers::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::eventually;

fs::path fake_server() { return testing::fixtures_dir() / "mcp_client" / "fake_mcp_server.py"; }
fs::path node_servers() { return testing::fixtures_dir().parent_path() / "mcp_server" / "sdk_client" / "node_modules" / "@modelcontextprotocol"; }

// The interpreter is the command, so the script has to be the first argument and the options
// follow it. The environment is left empty; a test that needs variables sets env on the result.
settings::McpServerConfig fake(const std::string& name, std::vector<std::string> options = {}) {
  std::vector<std::string> args{fake_server().string()};
  args.insert(args.end(), options.begin(), options.end());
  return {name, "/usr/bin/python3", args, {}, true, false};
}

// Signal 0 delivers nothing and only checks that the pid can be signalled. Because a zombie still
// passes, a false result for a child of this process shows that it was reaped, not merely that it
// ended.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }  // a zombie (not yet reaped) counts

// Whether `pid` runs: it exists and is not a zombie.
bool running(pid_t pid) {
  const std::string stat = testing::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  // The stat line reads "pid (command) state ...", and the command may itself hold spaces or
  // parentheses, so the last ')' is the one to look for. In "42 (a) b) Z 1" the state Z stands two
  // characters after it. An empty text has no parenthesis and counts as not running.
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Whether a running (not yet reaped) process has `arg` among its arguments. For a child that may be
// ended before it wrote its pid file: without the file its pid is unknown, so the process table is read.
bool a_process_carries(const std::string& arg) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes; others, such as "self" or "meminfo", are
    // passed over.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = testing::read_file(entry.path() / "cmdline");
    std::size_t start = 0;
    while (start < cmdline.size()) {
      // The arguments in cmdline are each ended by a NUL. For "py\0a.py\0" the first argument
      // spans 0 to 2, the next starts at 3 and ends at 7, and start then becomes 8, the size,
      // which ends the loop. The min covers a last argument without its NUL, where find returns
      // npos.
      const std::size_t end = std::min(cmdline.find('\0', start), cmdline.size());
      // The whole argument has to match, so a longer one that merely contains the text does not
      // count. A zombie has an empty cmdline and is never found here.
      if (cmdline.compare(start, end - start, arg) == 0) return true;
      start = end + 1;
    }
  }
  return false;
}

// Polls for up to 10 s, since the child writes its pid file some time after it is spawned. If the
// file stays empty or absent the result is -1, which callers must rule out before signalling: kill
// with -1 addresses every process the user may signal.
pid_t pid_in(const fs::path& file) {
  pid_t pid = -1;
  eventually([&] {
    const auto text = testing::read_file(file);
    if (text.empty()) return false;
    pid = std::stoi(text);
    return true;
  }, 10s);
  return pid;
}

std::vector<std::string> names(const std::vector<McpToolInfo>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.name);
  return out;
}

// The fixture is built anew for each test, so log lines and pid files of one test are not seen by
// the next. Managers are locals of the test bodies and are therefore destroyed before the
// directory and the log capture.
class McpManagerTest : public ::testing::Test {
 protected:
  testing::TempEnv env_;
  logging::LogCapture logs_;
};

TEST_F(McpManagerTest, HandshakeListingAndToolResultsAsTheServerGaveThem) {
  const fs::path log = env_.root() / "received.jsonl";
  auto config = fake("fake", {"--log", log.string()});
  // One variable that is new to the child and one that normally exists already; the env tool reads
  // both back below.
  config.env = {{"ORVALO_FAKE_TOKEN", "tok-123"}, {"HOME", "/replaced/home"}};
  McpManager mcp;
  ASSERT_TRUE(mcp.connect(config)) << testing::read_file(log);

  // initialize with our protocol version, empty capabilities and our own name, then initialized.
  std::vector<json> received;
  std::istringstream lines(testing::read_file(log));
  for (std::string line; std::getline(lines, line);) received.push_back(json::parse(line));
  // connect does the listing itself, so these three messages are in the file once it has returned.
  // The size is asserted first because the checks below index into the vector.
  ASSERT_GE(received.size(), 3u);
  EXPECT_EQ(received[0]["method"], "initialize");
  EXPECT_EQ(received[0]["params"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(received[0]["params"]["capabilities"], json::object());
  EXPECT_EQ(received[0]["params"]["clientInfo"], (json{{"name", "orvalo-mcp-client"}, {"version", ORVALO_VERSION}}));
  // The whole message is compared, which also proves that it carries no id: with one it would be a
  // request and not a notification.
  EXPECT_EQ(received[1], (json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", json::object()}}));
  EXPECT_EQ(received[2]["method"], "tools/list");

  const auto info = mcp.list_mcp_tools();
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].name, "fake");
  EXPECT_TRUE(info[0].connected);
  EXPECT_EQ(names(info[0].tools), (std::vector<std::string>{"echo", "bare", "two_texts", "picture", "refuse", "vanish",
                                                            "hang", "late", "env", "arguments"}));
  EXPECT_EQ(info[0].tools[0].description, "Echoes the message back");
  EXPECT_EQ(info[0].tools[1].description, "");  // no description given

  const auto tools = mcp.server_tools("fake");
  ASSERT_EQ(tools.size(), 10u);
  EXPECT_EQ(tools[0].input_schema, json::parse(R"({"type":"object","properties":{"message":{"type":"string"}}})"));
  // read_only has three states. The tool at index 1 gives no value, and that must stay distinct
  // from the explicit false at index 2.
  EXPECT_EQ(tools[0].read_only, true);
  EXPECT_EQ(tools[2].read_only, false);
  EXPECT_EQ(tools[1].read_only, std::nullopt);
  EXPECT_EQ(tools[3].input_schema, std::nullopt);  // a schema that is no object
  EXPECT_TRUE(mcp.server_tools("ghost").empty());

  struct Case {
    std::string tool;
    std::optional<json> arguments;
    std::string content;
    bool success;
  };
  // A tool that refuses still makes a completed call, with success false and its text as content.
  // The arguments tool tells absent arguments from an object; json keeps its keys sorted, so b and
  // a given in that order come back as a, b.
  const std::vector<Case> cases = {
      {"echo", json{{"message", "hi there"}}, "Echo: hi there", true},
      {"two_texts", std::nullopt, "first\nsecond", true},  // the picture between and the structured content left out
      {"picture", std::nullopt, "", true},
      {"refuse", std::nullopt, "not allowed", false},
      {"arguments", std::nullopt, "absent", true},
      {"arguments", json{{"b", 2}, {"a", "x"}}, R"({"a": "x", "b": 2})", true},
      {"env", json{{"name", "ORVALO_FAKE_TOKEN"}}, "tok-123", true},
      {"env", json{{"name", "HOME"}}, "/replaced/home", true},               // a pair replaces our variable
      {"env", json{{"name", "XDG_RUNTIME_DIR"}}, env_.runtime_dir().string(), true},  // ours are inherited
  };
  for (const auto& c : cases) {
    auto r = mcp.call_tool("fake", c.tool, c.arguments);
    ASSERT_TRUE(r) << c.tool << ": " << r.error();
    EXPECT_EQ(*r, (McpToolResult{"fake", c.tool, c.success, c.content})) << c.tool;
  }
  EXPECT_TRUE(logs_.contains("Calling MCP tool 'refuse' on server 'fake'"));
  EXPECT_TRUE(logs_.contains("MCP tool 'refuse' on 'fake' completed (success=false)"));

  // A JSON-RPC error answer makes the call itself fail, unlike the refuse case above, which yields
  // a result. A server name without an entry gets its own message without the call prefix.
  EXPECT_EQ(mcp.call_tool("fake", "nope", std::nullopt).error(),
            "MCP tool call 'nope' on 'fake' failed: MCP error -32602: Unknown tool nope");
  EXPECT_EQ(mcp.call_tool("ghost", "echo", std::nullopt).error(), "MCP server 'ghost' not connected");
}

TEST_F(McpManagerTest, FailuresAreLoggedOnceEachAndTheOtherServersStillConnect) {
  const fs::path nolist_pid = env_.root() / "nolist.pid";
  // The working server comes last, so it connects only if none of the failures before it stops the
  // loop. The expected log lines below follow this order.
  std::vector<settings::McpServerConfig> servers = {
      {"missing", "/nonexistent/mcp-server", {"--token", "hunter2"}, {}, true, false},
      fake("refused", {"--handshake", "error"}),
      fake("garbled", {"--handshake", "garbage"}),
      fake("nolist", {"--list", "error", "--pid-file", nolist_pid.string()}),
      fake("off"),
      fake("paged", {"--list", "pages", "--secret-arg-value"}),
  };
  // Index 4 is the entry named "off"; reordering the list above would disable another server.
  servers[4].enabled = false;
  McpManager mcp;
  mcp.connect_all(servers);

  // The complete list of error lines is compared, so a second line for the same failure, or any
  // error for "off" or "paged", fails here. connect_all returns nothing, which leaves the log as
  // the place where its failures show.
  EXPECT_EQ(logs_.messages(logging::Level::Error),
            (std::vector<std::string>{
                "Failed to connect MCP server 'missing': Failed to spawn MCP server 'missing': No such file or directory",
                "Failed to connect MCP server 'refused': Failed to connect to MCP server 'refused': MCP error -32603: not today",
                "Failed to connect MCP server 'garbled': Failed to connect to MCP server 'garbled': the initialize answer "
                "is not an initialize result",
                "Failed to connect MCP server 'nolist': Failed to list tools from 'nolist': MCP error -32603: listing broke",
            }));
  EXPECT_TRUE(logs_.contains("MCP server 'off' is disabled, skipping"));
  // The arguments appear only as a count: --token and its value make 2.
  EXPECT_TRUE(logs_.contains("Connecting to MCP server 'missing': /nonexistent/mcp-server [2 arguments]"));
  EXPECT_TRUE(logs_.contains("Connected to MCP server 'paged' with 3 tools"));
  EXPECT_TRUE(logs_.contains("  Tool: bare - (no description)"));
  // No argument value reaches the log at any level.
  for (const auto& r : logs_.records()) {
    EXPECT_EQ(r.message.find("hunter2"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("--secret-arg-value"), std::string::npos) << r.message;
  }

  // The child whose listing failed is gone; only the paged server has an entry, its pages joined.
  const pid_t gone = pid_in(nolist_pid);
  ASSERT_GT(gone, 0);
  // Checked once and without polling: the child must already be reaped when connect_all returns,
  // and alive would still be true for a zombie.
  EXPECT_FALSE(alive(gone));
  const auto info = mcp.list_mcp_tools();
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].name, "paged");
  // The three tools come from several pages and have to appear in the order in which the server
  // listed them.
  EXPECT_EQ(names(info[0].tools), (std::vector<std::string>{"echo", "bare", "two_texts"}));

  McpManager empty;
  empty.connect_all({});
  EXPECT_TRUE(empty.list_mcp_tools().empty());
}

// The first call is cut by the server's exit while it waits for the answer; the second is made
// when the connection is already closed. Both report the same reason.
TEST_F(McpManagerTest, AServerThatExitsMidCallKeepsItsEntryAndLaterCallsFail) {
  McpManager mcp;
  ASSERT_TRUE(mcp.connect(fake("fake")));
  EXPECT_EQ(mcp.call_tool("fake", "vanish", std::nullopt).error(), "MCP tool call 'vanish' on 'fake' failed: connection closed");
  EXPECT_EQ(mcp.call_tool("fake", "echo", json{{"message", "x"}}).error(),
            "MCP tool call 'echo' on 'fake' failed: connection closed");
  ASSERT_EQ(mcp.list_mcp_tools().size(), 1u);
  // connected stays true although the process has gone: it tells that the server has an entry, not
  // that it still answers.
  EXPECT_TRUE(mcp.list_mcp_tools()[0].connected);
}

TEST_F(McpManagerTest, AServerThatEndsOnItsOwnIsReapedAtOnceWithWhatItStarted) {
  struct Case {
    std::string name;
    bool killed_outside;  // killed by someone else while idle, else exits in the middle of a call
    std::string ended;    // the log line's end
  };
  // The first server ends itself with code 3 through the vanish tool; the second is ended by
  // SIGKILL, which is signal 9.
  const std::vector<Case> cases = {{"crashing", false, "ended (exit code 3)"}, {"killed", true, "ended (signal 9)"}};
  McpManager mcp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pid_file = env_.root() / (c.name + ".pid"), grandchild_file = env_.root() / (c.name + ".child");
    ASSERT_TRUE(mcp.connect(fake(c.name, {"--pid-file", pid_file.string(), "--grandchild", grandchild_file.string()})));
    const pid_t server = pid_in(pid_file), grandchild = pid_in(grandchild_file);
    ASSERT_GT(server, 0);
    ASSERT_GT(grandchild, 0);
    // Without this check a grandchild that never started would pass the later expectation that it
    // no longer runs.
    ASSERT_TRUE(running(grandchild));
    if (c.killed_outside) ASSERT_EQ(::kill(server, SIGKILL), 0);
    else EXPECT_EQ(mcp.call_tool(c.name, "vanish", std::nullopt).error(), "MCP tool call 'vanish' on '" + c.name + "' failed: connection closed");
    // Reaped while its entry stays (no zombie left until a disconnect), and its group went with it.
    EXPECT_TRUE(eventually([&] { return !alive(server); }, 10s)) << "the ended server is left a zombie";
    // Here running is used and not alive: an orphan is reaped by the process that adopts it, not
    // by its grandparent, so a leftover zombie is accepted.
    EXPECT_TRUE(eventually([&] { return !running(grandchild); }, 10s)) << "what the server started still runs";
    EXPECT_TRUE(logs_.contains(fmt::format("MCP server '{}' (pid {}) {}", c.name, server, c.ended)));
    const auto later = mcp.call_tool(c.name, "echo", json{{"message", "x"}});
    ASSERT_FALSE(later);
    EXPECT_TRUE(later.error().starts_with("MCP tool call 'echo' on '" + c.name + "' failed: connection closed")) << later.error();
  }
  // Both servers have ended, yet both entries remain because neither was disconnected.
  EXPECT_EQ(mcp.list_mcp_tools().size(), 2u);
}

TEST_F(McpManagerTest, ToolListingsAreBounded) {
  struct Case {
    std::string list;
    std::size_t kept;
    std::string first, last;
    std::string warning;
    std::size_t list_requests;
  };
  // The tool count cuts 1500 to 1000. The byte bound cuts 20 to 15; for tools of equal size that
  // means each counts for more than 16777216 / 16 = 1048576 bytes, so a 16th would go past it. The
  // endless listing gives one tool a page and stops after 20 requests, p0 to p19. The last number
  // is how many tools/list requests the server may receive, so a cut listing must not ask for
  // more.
  const std::vector<Case> cases = {
      {"many:1500", 1000, "t0", "t999",
       "MCP server 'many:1500' listed more tools than are kept (1000 tools or 16777216 bytes); keeping the first 1000", 1},
      {"big:20", 15, "b0", "b14",
       "MCP server 'big:20' listed more tools than are kept (1000 tools or 16777216 bytes); keeping the first 15", 1},
      {"endless", 20, "p0", "p19", "MCP server 'endless' still had more tools after 20 pages; keeping the 20 listed so far", 20},
      {"many:1000", 1000, "t0", "t999", "", 1},  // exactly the bound: everything, no warning
  };
  // The connect includes the listing, which for the big case runs to many megabytes, so it gets a
  // wide limit.
  McpManager mcp({.connect_timeout = 60s, .call_timeout = 10s});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const fs::path log = env_.root() / "received.jsonl";
    // The cases share one log path; removing the file keeps the requests of an earlier case out of
    // the count below.
    fs::remove(log);
    auto connected = mcp.connect(fake(c.list, {"--list", c.list, "--log", log.string()}));
    ASSERT_TRUE(connected) << connected.error();
    const auto tools = mcp.server_tools(c.list);
    ASSERT_EQ(tools.size(), c.kept);
    EXPECT_EQ(tools.front().name, c.first);
    EXPECT_EQ(tools.back().name, c.last);
    EXPECT_EQ(testing::count_of(testing::read_file(log), "\"tools/list\""), c.list_requests);
    // The capture holds the warnings of all cases so far. The case without a warning therefore
    // looks for its own quoted server name, and the others count their exact line.
    const auto warnings = logs_.messages(logging::Level::Warn);
    if (c.warning.empty()) {
      EXPECT_TRUE(std::none_of(warnings.begin(), warnings.end(), [&](const std::string& w) { return w.find("'" + c.list + "'") != std::string::npos; }));
    } else {
      EXPECT_EQ(std::count(warnings.begin(), warnings.end(), c.warning), 1) << ::testing::PrintToString(warnings);
    }
    mcp.disconnect(c.list);
  }
}

TEST_F(McpManagerTest, TheExitCutsACallAndAConnectShortAndEndsEveryServerAndWhatItStarted) {
  // The limits are far beyond the test: only the exit can end the call and the connect.
  McpManager mcp({.connect_timeout = 60s, .call_timeout = 60s});
  const fs::path busy_pid = env_.root() / "busy.pid", stubborn_pid = env_.root() / "stubborn.pid",
                 stubborn_child = env_.root() / "stubborn.child", silent_pid = env_.root() / "silent.pid";
  ASSERT_TRUE(mcp.connect(fake("busy", {"--pid-file", busy_pid.string()})));
  ASSERT_TRUE(mcp.connect(fake("stubborn", {"--ignore-term", "--pid-file", stubborn_pid.string(), "--grandchild",
                                            stubborn_child.string()})));
  // The hang tool never answers, so this call blocks its own thread until the exit cuts it. The
  // connect below blocks in the same way on a handshake that stays silent.
  auto call = std::async(std::launch::async, [&] { return mcp.call_tool("busy", "hang", std::nullopt); });
  auto connect = std::async(std::launch::async, [&] {
    return mcp.connect(fake("silent", {"--handshake", "silent", "--pid-file", silent_pid.string()}));
  });
  // Waiting for every pid file also orders the test: the silent server is then known to be
  // spawned, so its connect is cut during the handshake and not refused at the spawn.
  const std::vector<pid_t> children = {pid_in(busy_pid), pid_in(stubborn_pid), pid_in(stubborn_child), pid_in(silent_pid)};
  for (pid_t pid : children) ASSERT_GT(pid, 0);
  // The call must be under way before the exit starts; otherwise it could find no connected server
  // and fail with a different message.
  ASSERT_TRUE(eventually([&] { return logs_.contains("Calling MCP tool 'hang' on server 'busy'"); }));

  // Run on a thread of its own so that the wait can be bounded. The 30 s are shorter than the 60 s
  // limits, so an exit that waited for the call or the connect to time out would be caught.
  auto quit = std::async(std::launch::async, [&] { mcp.disconnect_all(); });
  ASSERT_EQ(quit.wait_for(30s), std::future_status::ready) << "the exit waits behind the call";
  ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(call.get().error(), "MCP tool call 'hang' on 'busy' failed: the application is quitting");
  ASSERT_EQ(connect.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(connect.get().error(), "Failed to connect to MCP server 'silent': the application is quitting");
  // The list mixes servers with a grandchild, which this process does not have to reap, so the
  // check is for running processes and it polls.
  for (pid_t pid : children) EXPECT_TRUE(eventually([&] { return !running(pid); }, 10s)) << pid;
  EXPECT_TRUE(mcp.list_mcp_tools().empty());
  // Nothing starts after the exit.
  EXPECT_EQ(mcp.connect(fake("late")).error(), "Failed to spawn MCP server 'late': the application is quitting");
}

TEST_F(McpManagerTest, WaitsAreBoundedAndALateAnswerIsDropped) {
  // A server that never answers the handshake: the connect gives up at its limit, the child ends.
  const fs::path silent_pid = env_.root() / "silent.pid";
  // The short limits keep the silent handshake from holding up the test; connect_all returns only
  // after it has given up.
  McpManager quick({.connect_timeout = 500ms, .call_timeout = 500ms});
  quick.connect_all({fake("silent", {"--handshake", "silent", "--pid-file", silent_pid.string()})});
  EXPECT_EQ(logs_.messages(logging::Level::Error),
            (std::vector<std::string>{"Failed to connect MCP server 'silent': Failed to connect to MCP server 'silent': timed out"}));
  EXPECT_TRUE(quick.list_mcp_tools().empty());
  // On a loaded machine the limit can pass before the child has even written its pid file.
  EXPECT_FALSE(a_process_carries(silent_pid.string()));

  // A tool call that is never answered, and one answered after its limit.
  const fs::path log = env_.root() / "received.jsonl";
  // The late tool below is asked to answer after 2500 ms, so its answer comes about 1000 ms after
  // this limit has passed.
  McpManager mcp({.connect_timeout = 20s, .call_timeout = 1500ms});
  ASSERT_TRUE(mcp.connect(fake("fake", {"--log", log.string()})));
  EXPECT_EQ(mcp.call_tool("fake", "hang", std::nullopt).error(), "MCP tool call 'hang' on 'fake' failed: timed out");
  // A call that timed out leaves the connection usable: the same server answers the next one.
  EXPECT_EQ(mcp.call_tool("fake", "echo", json{{"message", "still here"}})->content, "Echo: still here");
  EXPECT_EQ(mcp.list_mcp_tools().size(), 1u);

  EXPECT_EQ(mcp.call_tool("fake", "late", json{{"ms", 2500}}).error(), "MCP tool call 'late' on 'fake' failed: timed out");
  // Waits until the server has logged its late answer, so that this answer precedes the one to the
  // next call. Taking whichever answer comes next, without matching it to its request, would then
  // give echo the wrong text.
  ASSERT_TRUE(eventually([&] { return testing::count_of(testing::read_file(log), "answered late") == 1; }));
  auto after = mcp.call_tool("fake", "echo", json{{"message", "after"}});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->content, "Echo: after");
}

TEST_F(McpManagerTest, ReplacedAndDisconnectedServersEndTheirChildren) {
  const fs::path first = env_.root() / "first.pid", second = env_.root() / "second.pid";
  McpManager mcp;
  // Both entries have the same name, so the second connect replaces the first. Separate pid files
  // keep the two children apart.
  mcp.connect_all({fake("dup", {"--pid-file", first.string()}), fake("dup", {"--pid-file", second.string()})});
  const pid_t one = pid_in(first), two = pid_in(second);
  ASSERT_GT(one, 0);
  // No polling here: the replaced child has to be reaped, not just signalled, by the time
  // connect_all returns.
  EXPECT_FALSE(alive(one));
  EXPECT_EQ(mcp.server_pid("dup"), two);
  EXPECT_TRUE(alive(two));

  // One that ignores SIGTERM and its closed input still goes, and so does what it started.
  const fs::path stubborn_pid = env_.root() / "stubborn.pid", stubborn_child = env_.root() / "stubborn.child";
  ASSERT_TRUE(mcp.connect(fake("stubborn", {"--ignore-term", "--pid-file", stubborn_pid.string(), "--grandchild",
                                            stubborn_child.string()})));
  const pid_t stubborn = pid_in(stubborn_pid), grandchild = pid_in(stubborn_child);
  ASSERT_TRUE(running(grandchild));
  // disconnect returns only when the server itself has been reaped, as the single check after it
  // demands. The grandchild may take a little longer to vanish, so that one is polled.
  mcp.disconnect("stubborn");
  EXPECT_FALSE(alive(stubborn));
  EXPECT_TRUE(eventually([&] { return !running(grandchild); }, 10s));
  EXPECT_TRUE(logs_.contains("Disconnected MCP server 'stubborn'"));

  // Disconnecting an unknown name does nothing and logs nothing.
  mcp.disconnect("never-connected");
  EXPECT_FALSE(logs_.contains("Disconnected MCP server 'never-connected'"));
  // Only "dup" is left: the disconnect removed the stubborn server's entry and did not touch the
  // other.
  ASSERT_EQ(mcp.list_mcp_tools().size(), 1u);

  mcp.disconnect_all();
  EXPECT_FALSE(alive(two));
  EXPECT_TRUE(mcp.list_mcp_tools().empty());
}

TEST_F(McpManagerTest, ReferenceServersConnectListAndAnswer) {
  ASSERT_TRUE(fs::exists(node_servers() / "server-memory")) << "the reference servers are not installed: run scripts/setup";
  // The memory server's file is placed under the test's temporary root, so a run neither finds nor
  // leaves data elsewhere.
  const settings::McpServerConfig memory{
      "memory", "node", {(node_servers() / "server-memory" / "dist" / "index.js").string()},
      {{"MEMORY_FILE_PATH", (env_.root() / "memory.jsonl").string()}}, true, false};
  const settings::McpServerConfig everything{
      "everything", "node", {(node_servers() / "server-everything" / "dist" / "index.js").string(), "stdio"}, {}, true, false};
  McpManager mcp;
  mcp.connect_all({memory, everything});
  // connect_all reports a failure only through the log, so this is where a missing node or a
  // broken server first shows.
  EXPECT_TRUE(logs_.messages(logging::Level::Error).empty());
  auto info = mcp.list_mcp_tools();
  ASSERT_EQ(info.size(), 2u);
  // Although memory is configured first, its 9 tools are at index 1 and the 13 of everything at
  // index 0: the listing does not follow the order of configuration. The counts, like the indexes
  // used below, belong to the installed packages and may change with them.
  EXPECT_EQ(info[0].tools.size(), 13u);
  EXPECT_EQ(info[1].tools.size(), 9u);

  const auto tools = mcp.server_tools("memory");
  ASSERT_EQ(tools.size(), 9u);
  EXPECT_EQ(tools[6].name, "read_graph");
  EXPECT_EQ(tools[6].read_only, true);
  EXPECT_EQ(tools[0].read_only, false);
  // The schema is optional, so its presence is tested before it is dereferenced.
  EXPECT_TRUE(tools[0].input_schema && tools[0].input_schema->contains("properties"));

  auto echo = mcp.call_tool("everything", "echo", json{{"message", "hello"}});
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ(*echo, (McpToolResult{"everything", "echo", true, "Echo: hello"}));
}

}  // namespace
}  // namespace orvalo::managers::mcp
