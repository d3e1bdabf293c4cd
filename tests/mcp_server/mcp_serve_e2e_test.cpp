// `orvalo --mcp-serve` as an outside assistant starts it: the built executable with its standard
// input and output as the MCP connection.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <set>
#include <sqlite3.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp_server/archive_fixture.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::mcp_server {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::ProcessResult;
using orvalo::testing::TempEnv;

// Id 0 leaves 1 and up to the tests' own calls. It asks for a protocol version other than the one
// the server answers with, 2025-06-18.
const std::string kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// The arguments go in as raw text, so a test can send what a JSON object could not hold, such as
// the same key twice.
std::string call_line(int id, const std::string& tool, const std::string& arguments_json) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + arguments_json + "}}";
}


// `orvalo --mcp-serve` held open: lines written one at a time, answers read as they come.
class LiveServer {
 public:
  // args[0] must be the path of the executable, since execv does not search PATH. If it cannot be
  // started the child exits with 127, which finish() returns.
  explicit LiveServer(const std::vector<std::string>& args) {
    int in[2], out[2];
    // Close-on-exec lets the server keep just the two ends copied to 0 and 1, because dup2 clears
    // the flag on the copies. If it kept the write end of its own input, closing to_ would never
    // give it end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed in this process by now: with a copy of its output's write end
    // still open here, next() would not see end of file when the server exits.
    to_ = in[1];
    from_ = out[0];
  }
  ~LiveServer() {
    if (to_ >= 0) ::close(to_);
    ::close(from_);
    // Reached with a live child when a test leaves before finish(). The check on pid_ matters:
    // kill with -1 signals every process it may, and a pid already waited for can belong to
    // another process.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void send(const std::string& line) {
    const std::string bytes = line + "\n";
    ASSERT_EQ(::write(to_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The next answer line, or null when none comes within 30 s.
  nlohmann::json next() {
    // The deadline is set once for the whole call, so output that trickles in without a newline
    // cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      // One read can bring several lines, so the buffer is searched before polling; otherwise
      // next() would wait for output it already holds.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        auto v = nlohmann::json::parse(buffer_.substr(0, nl), nullptr, false);
        buffer_.erase(0, nl + 1);
        return v;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd fd{from_, POLLIN, 0};
      // A timeout gives 0 and an interrupting signal -1; both go back to the deadline test above,
      // which decides whether to stop.
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(from_, chunk, sizeof(chunk));
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Closes our end of its input and returns its exit status.
  int finish() {
    ::close(to_);
    // Keeps the destructor from closing the number again, which may by then stand for another open
    // file.
    to_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    // Death by a signal is given as 128 plus its number, as shells do: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

// One finished run. by_id serves lookups, with JSON keys because ids may be numbers or strings;
// lines keeps every output line in order, also those without an id or that are not JSON.
struct Served {
  ProcessResult process;
  std::map<nlohmann::json, nlohmann::json> by_id;  // answers by id
  std::vector<nlohmann::json> lines;
};

// Each test starts with an empty data folder in a temporary home. serve() hands over all input at
// once and waits for the process to end, so a call cannot build on an earlier answer; where it has
// to, a test uses LiveServer.
class McpServe : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TZ", "UTC");
    data_ = env_.data_home() / "com.tesk.orvalo";
    fs::create_directories(data_);
  }

  Served serve(const std::vector<std::string>& lines, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{orvalo::testing::orvalo_binary().string(), "--mcp-serve"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    Served s;
    s.process = orvalo::testing::run_process(argv, {.stdin_data = input, .timeout = std::chrono::seconds(60)});
    EXPECT_FALSE(s.process.timed_out);
    std::size_t start = 0;
    // start moves past each newline, so text after the last one leaves it short of the output's
    // size and fails the check below.
    for (std::size_t nl; (nl = s.process.out.find('\n', start)) != std::string::npos; start = nl + 1) {
      auto v = nlohmann::json::parse(s.process.out.substr(start, nl - start), nullptr, false);
      EXPECT_TRUE(v.is_object() && v.value("jsonrpc", "") == "2.0") << s.process.out.substr(start, nl - start);
      // The copy into by_id has to come before the move into lines, which empties v.
      if (v.is_object() && v.contains("id")) s.by_id[v["id"]] = v;
      s.lines.push_back(std::move(v));
    }
    EXPECT_EQ(start, s.process.out.size()) << "stdout holds more than whole JSON-RPC lines";
    return s;
  }
  Served session(const std::vector<std::string>& calls, const std::vector<std::string>& args = {}) {
    std::vector<std::string> lines{kInit, kInitialized};
    lines.insert(lines.end(), calls.begin(), calls.end());
    return serve(lines, args);
  }

  // Two accounts with their own archives, the registry naming b as active.
  void two_accounts(const std::string& migration = "done") {
    testing::write_registry(data_, {{"sa", "Ana@Example.com"}, {"sb", "bo@example.com"}}, "sb", migration);
    for (const char* slot : {"sa", "sb"}) {
      const auto folder = data_ / "accounts" / slot;
      auto db = testing::make_history_db(folder);
      // Each archive has one meeting named after its slot, so the id that get_meeting finds tells
      // which database was read.
      testing::add_meeting(db, {.id = std::string("mtg-") + slot});
      testing::write_store(folder, {{"mcp_server_enabled", true}});
    }
  }
  // Which archive the server read: the id of the one meeting that answers.
  std::string served_archive(const std::vector<std::string>& args = {}) {
    // Asks for all three ids in one session. An id missing from the archive gives an error and no
    // result, and were two found, the joined text, such as sa,sb, would match no expectation.
    auto s = session({call_line(1, "get_meeting", R"({"id":"mtg-sa"})"), call_line(2, "get_meeting", R"({"id":"mtg-sb"})"),
                      call_line(3, "get_meeting", R"({"id":"mtg-root"})")},
                     args);
    EXPECT_EQ(s.process.exit_code, 0) << s.process.err;
    EXPECT_EQ(s.process.err, "");
    std::string found;
    for (int id : {1, 2, 3})
      if (s.by_id[id].contains("result")) found += (found.empty() ? "" : ",") + std::string(id == 1 ? "sa" : id == 2 ? "sb" : "root");
    return found;
  }

  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(data_)) {
      // The -shm index is shared memory that every reader updates; the data is in the others.
      if (e.is_regular_file() && !e.path().string().ends_with("-shm"))
        files[e.path().string()] = orvalo::testing::read_file(e.path());
    }
    return files;
  }

  TempEnv env_;
  fs::path data_;
};

TEST_F(McpServe, EnableGate) {
  two_accounts();
  auto refused_line = std::string("Orvalo MCP is not enabled. Turn it on in Orvalo's settings.\n");
  struct Case {
    nlohmann::json account_store;  // null: no file
    nlohmann::json root_store;
    int exit_code;
  };
  // The account's store is asked first and the root store just when the key or the file is absent:
  // false over true gives 2, a missing key over true gives 0. The text "true" and the number 1 do
  // not enable; it takes a JSON true.
  const Case cases[] = {
      {{{"mcp_server_enabled", false}}, {{"mcp_server_enabled", true}}, 2},
      {{{"other", 1}}, {{"mcp_server_enabled", true}}, 0},
      {nullptr, {{"mcp_server_enabled", true}}, 0},
      {{{"mcp_server_enabled", "true"}}, nullptr, 2},
      {{{"mcp_server_enabled", 1}}, {{"mcp_server_enabled", "true"}}, 2},
      {nullptr, nullptr, 2},
  };
  const auto account = data_ / "accounts" / "sb";
  for (const auto& c : cases) {
    // Both files go before each case, or a null entry would run with the store of the case before.
    fs::remove(account / "settings_store.json");
    fs::remove(data_ / "settings_store.json");
    if (!c.account_store.is_null()) testing::write_store(account, c.account_store);
    if (!c.root_store.is_null()) testing::write_store(data_, c.root_store);
    auto s = session({});
    EXPECT_EQ(s.process.exit_code, c.exit_code) << c.account_store << " / " << c.root_store << ": " << s.process.err;
    EXPECT_EQ(s.process.err, c.exit_code == 2 ? refused_line : "");
    // Standard output is the protocol channel, so a refusal must leave it empty.
    if (c.exit_code == 2) EXPECT_EQ(s.process.out, "");
  }
  // A store that is not JSON counts as absent as well.
  orvalo::testing::write_file(account / "settings_store.json", "{not json");
  testing::write_store(data_, {{"mcp_server_enabled", true}});
  EXPECT_EQ(session({}).process.exit_code, 0);
}

TEST_F(McpServe, TheGateComesBeforeTheDatabaseCheck) {
  auto s = session({});
  EXPECT_EQ(s.process.exit_code, 2);
  EXPECT_EQ(s.process.err, "Orvalo MCP is not enabled. Turn it on in Orvalo's settings.\n");
  // With the switch now on, the run gets to the next check. Both refusals exit with 2, so the text
  // on standard error tells them apart.
  testing::write_store(data_, {{"mcp_server_enabled", true}});
  s = session({});
  EXPECT_EQ(s.process.exit_code, 2);
  EXPECT_EQ(s.process.err, "No Orvalo data found at " + (data_ / "history.db").string() + "\n");
  // SQLite by default creates a database it is asked to open; the failed start must not leave one
  // behind.
  EXPECT_FALSE(fs::exists(data_ / "history.db"));
}

TEST_F(McpServe, AccountChoice) {
  two_accounts();
  // A third archive in the data folder itself, so that falling back there would show as root and
  // not be mistaken for the active slot.
  testing::add_meeting(testing::make_history_db(data_), {.id = "mtg-root"});
  testing::write_store(data_, {{"mcp_server_enabled", true}});
  EXPECT_EQ(served_archive(), "sb");                                   // the active slot
  EXPECT_EQ(served_archive({"--account", "sa"}), "sa");                // a slot id
  EXPECT_EQ(served_archive({"--account", "ANA@example.COM"}), "sa");   // an e-mail in any letter case
  EXPECT_EQ(served_archive({"--account", "nobody@example.com"}), "sb");  // no match: the active slot, silently
  EXPECT_EQ(served_archive({"--account", ""}), "sb");
}

TEST_F(McpServe, UnmigratedRegistryServesTheDataFolder) {
  two_accounts("pending");
  testing::add_meeting(testing::make_history_db(data_), {.id = "mtg-root"});
  testing::write_store(data_, {{"mcp_server_enabled", true}});
  // The account folders exist and are enabled, yet until the migration state is done they are
  // passed over, even when --account names one.
  EXPECT_EQ(served_archive({"--account", "sa"}), "root");
  // An active slot that cannot name a folder serves the data folder too.
  orvalo::testing::write_file(data_ / "accounts.json",
                              R"({"version":1,"active":"..","accounts":[],"pending_deletions":[],"migration":{"state":"done"}})");
  EXPECT_EQ(served_archive(), "root");
}

TEST_F(McpServe, ActionToolsFollowTheLayeredSwitch) {
  two_accounts();
  // The account stores have no mcp_actions_enabled, so this value in the root store applies to
  // them until the account sets its own below.
  testing::write_store(data_, {{"mcp_server_enabled", true}, {"mcp_actions_enabled", true}});
  // Held open: an action tool's answer comes after the application's, and no application runs here.
  auto tools_of = [&] {
    LiveServer server({orvalo::testing::orvalo_binary().string(), "--mcp-serve"});
    server.send(kInit);
    EXPECT_EQ(server.next()["id"], 0);
    server.send(kInitialized);
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    std::vector<std::string> names;
    const auto listed = server.next();
    EXPECT_EQ(listed["id"], 1) << listed;
    for (const auto& t : listed["result"]["tools"]) names.push_back(t["name"]);
    server.send(call_line(2, "narrate", R"({"text":"hi"})"));
    auto narrated = server.next();
    EXPECT_EQ(server.finish(), 0);
    return std::pair{names, narrated};
  };
  auto [on, narrate_on] = tools_of();
  ASSERT_EQ(on.size(), 6u);
  EXPECT_EQ(on.front(), "add_recording");
  EXPECT_EQ(on.back(), "search_meetings");
  EXPECT_EQ(narrate_on["result"]["isError"], true);  // reached the tool, which found no application
  EXPECT_EQ(narrate_on["result"]["content"][0]["text"],
            "Orvalo isn't open. Ask the user to open the Orvalo app on this computer and sign in, then try again.");
  testing::write_store(data_ / "accounts" / "sb", {{"mcp_server_enabled", true}, {"mcp_actions_enabled", false}});
  auto [off, narrate_off] = tools_of();
  EXPECT_EQ(off, (std::vector<std::string>{"get_meeting", "list_meetings", "search_meetings"}));
  // Off is not the same as failing: the call is refused as an unknown tool, a protocol error,
  // where the enabled tool gave a result with isError set.
  EXPECT_EQ(narrate_off["error"], nlohmann::json::parse(R"({"code":-32602,"message":"tool not found"})"));
}

TEST_F(McpServe, HandshakeFailuresExitWithOne) {
  two_accounts();
  // In the first three cases input ends too early: before anything, after a ping that does not
  // count as initialize, and before the initialized notification. The last is refused for its
  // first request though a handshake follows. Exit code 1 keeps these apart from the 2 of a
  // refused start.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "MCP serve failed: connection closed: initialize request\n"},
      {{R"({"jsonrpc":"2.0","id":1,"method":"ping"})"}, "MCP serve failed: connection closed: initialize request\n"},
      {{kInit}, "MCP serve failed: connection closed: initialized notification\n"},
      {{R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", kInit, kInitialized},
       "MCP serve failed: expected initialize request, got tools/list\n"},
  };
  for (const auto& [lines, err] : cases) {
    auto s = serve(lines);
    EXPECT_EQ(s.process.exit_code, 1) << err;
    EXPECT_EQ(s.process.err, err);
  }
  // The refused first request is answered before the process ends; nothing after it is.
  auto s = serve({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", kInit, kInitialized});
  ASSERT_EQ(s.lines.size(), 1u);
  EXPECT_EQ(s.lines[0]["error"]["code"], -32600);
}

TEST_F(McpServe, ServesToolsThenEndsWithZeroAndChangesNothing) {
  two_accounts();
  testing::write_store(data_, {{"mcp_server_enabled", true}});
  testing::MeetingRow m{.id = "mtg-1786560198190", .title = "Roadmap", .user_notes = "ask about Q3"};
  // Speaker, start and end in milliseconds, text. Start 2'000 and them:1 become [00:02 Speaker 1]
  // in the transcript expected below.
  m.segments = {{"you", 0, 2'000, "Let's start."}, {"them:1", 2'000, 5'000, "Sure."}};
  testing::add_meeting(data_ / "accounts" / "sb" / "history.db", m);
  // Taken after the test's last write and before the server starts, so any difference at the end
  // is the server's doing.
  const auto before = snapshot();

  const std::string get = R"({"id":"mtg-1786560198190"})";
  // These calls mix good arguments with bad ones: a limit as text, null, negative, fractional or
  // 4294967296, one more than 32 bits can hold, then a repeated key, absent arguments and a task.
  // They share one process, so the later answers also show that a bad call does not end the
  // session.
  auto s = session({R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})",
                    R"({"jsonrpc":"2.0","id":"p","method":"ping"})",
                    call_line(1, "get_meeting", get),
                    call_line(2, "search_meetings", "{}"),
                    call_line(3, "search_meetings", R"({"query":"x","limit":"10"})"),
                    call_line(4, "search_meetings", R"({"query":"x","limit":null})"),
                    call_line(5, "search_meetings", R"({"query":"x","limit":-1})"),
                    call_line(6, "search_meetings", R"({"query":"x","limit":1.5})"),
                    call_line(7, "search_meetings", R"({"query":"x","limit":4294967296})"),
                    call_line(8, "search_meetings", R"({"query":"x","query":"y"})"),
                    call_line(9, "list_narration_voices", R"({"color":"red"})"),
                    call_line(10, "get_meeting", R"({"id":"mtg-1786560198190","start_minute":60.5})"),
                    R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"search_meetings"}})",
                    R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"get_meeting","arguments":{"id":"x"},"task":{}}})",
                    call_line(13, "get_meeting", R"({"id":"mtg-unknown"})"),
                    R"({"jsonrpc":"2.0","id":14,"method":"resources/read","params":{}})",
                    R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
                    "this is no JSON"});
  EXPECT_EQ(s.process.exit_code, 0) << s.process.err;
  EXPECT_EQ(s.process.err, "");
  EXPECT_EQ(s.by_id[0]["result"]["protocolVersion"], "2025-06-18");  // id 0 is the initialize answer
  EXPECT_EQ(s.by_id["list"]["result"]["tools"].size(), 3u);

  const auto& got = s.by_id[1]["result"];
  ASSERT_EQ(got["content"].size(), 1u);
  // The tool's reply is JSON written as text inside the JSON-RPC answer, so it is parsed a second
  // time. The answer is there although a later line cancels request 1.
  auto reply = nlohmann::json::parse(got["content"][0]["text"].get<std::string>());
  EXPECT_EQ(reply["title"], "Roadmap");
  EXPECT_EQ(reply["user_notes"], "ask about Q3");
  EXPECT_EQ(reply["transcript"], "[00:00 You] Let's start.\n[00:02 Speaker 1] Sure.\n");
  EXPECT_EQ(got["isError"], false);

  auto error_of = [&](int id) { return s.by_id[id]["error"]; };
  auto message_of = [&](int id) { return error_of(id)["message"].get<std::string>(); };
  // Left out are 4 and 10, whose arguments are accepted, and 12 and 13, which carry the same code
  // with another message.
  for (int id : {2, 3, 5, 6, 7, 8, 11}) {
    EXPECT_EQ(error_of(id)["code"], -32602) << id;
    EXPECT_TRUE(message_of(id).starts_with("failed to deserialize parameters: ")) << message_of(id);
  }
  EXPECT_NE(message_of(2).find("`query`"), std::string::npos);
  EXPECT_NE(message_of(8).find("duplicate field `query`"), std::string::npos);
  EXPECT_NE(message_of(7).find("4294967296"), std::string::npos);
  // Accepted arguments reach the tool.
  EXPECT_EQ(s.by_id[4]["result"]["isError"], false);
  EXPECT_EQ(error_of(9)["code"], -32602);  // the action tools are off
  EXPECT_EQ(s.by_id[10]["result"]["isError"], false);
  EXPECT_EQ(error_of(12), nlohmann::json::parse(R"({"code":-32602,"message":"Tool does not support task-based invocation"})"));
  EXPECT_EQ(error_of(13), nlohmann::json::parse(R"({"code":-32602,"message":"no meeting with id mtg-unknown"})"));
  EXPECT_EQ(error_of(14), nlohmann::json::parse(R"({"code":-32601,"message":"resources/read"})"));
  // The line that is no JSON is answered with a parse error; the notification is not answered.
  EXPECT_EQ(s.lines.size(), 18u);
  EXPECT_EQ(s.by_id["p"]["result"], nlohmann::json::object());
  EXPECT_EQ(s.lines.back()["error"]["code"], -32700);

  EXPECT_EQ(snapshot(), before);  // registry, stores and databases as they were
}

// A database whose write-ahead log was folded in and removed (the state a clean close leaves,
// or a copied file): serving from it makes no log or shared-memory file beside it, and a
// database whose log holds commits still shows them.
TEST_F(McpServe, ReadingMakesNoFileBesideTheDatabase) {
  two_accounts();
  testing::write_store(data_, {{"mcp_server_enabled", true}});
  const fs::path db = data_ / "accounts" / "sb" / "history.db";
  testing::add_meeting(db, {.id = "mtg-clean", .title = "Folded in"});
  {
    sqlite3* handle = nullptr;
    // TRUNCATE copies the log into the database file and cuts the log to zero bytes, so the
    // meeting just added is in the main file before the log goes.
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);  // the last connection: the log and its index go
  }
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(db.string() + suffix);
  // Names are compared as well, since snapshot() leaves out -shm files and would not notice one
  // being made.
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(db.parent_path())) names.insert(e.path().filename().string());
    return names;
  };
  const auto before = listing();
  const auto contents = snapshot();
  auto s = session({call_line(1, "get_meeting", R"({"id":"mtg-clean"})")});
  EXPECT_EQ(s.process.exit_code, 0) << s.process.err;
  EXPECT_EQ(nlohmann::json::parse(s.by_id[1]["result"]["content"][0]["text"].get<std::string>())["title"], "Folded in");
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(snapshot(), contents);

  // Commits still in a log are read through it.
  testing::add_meeting(db, {.id = "mtg-logged", .title = "In the log"});
  // Without a log here the rest of the test would prove nothing about reading through one.
  ASSERT_TRUE(fs::exists(db.string() + "-wal"));
  auto later = session({call_line(1, "get_meeting", R"({"id":"mtg-logged"})")});
  EXPECT_EQ(nlohmann::json::parse(later.by_id[1]["result"]["content"][0]["text"].get<std::string>())["title"],
            "In the log");
}

// The reading tools' replies as text contents, by request id.
nlohmann::json reply_of(Served& s, int id) {
  const auto& result = s.by_id[id]["result"];
  EXPECT_EQ(result["isError"], false) << s.by_id[id].dump();
  if (!result.contains("content")) return nullptr;
  return nlohmann::json::parse(result["content"][0]["text"].get<std::string>());
}

TEST_F(McpServe, ListingNeedsFullArchiveAccessAndWalksByCursor) {
  testing::write_registry(data_, {{"s1", "ana@example.com"}}, "s1");
  const auto account = data_ / "accounts" / "s1";
  const auto db = testing::make_history_db(account);
  for (int i = 1; i <= 3; ++i) testing::add_meeting(db, {.id = "mtg-" + std::to_string(i), .started_at = i * 1'000});
  testing::add_meeting(db, {.id = "mtg-live", .started_at = 9'000, .status = "recording"});
  testing::write_store(account, {{"mcp_server_enabled", true}});
  auto off = session({call_line(1, "list_meetings", "{}")});
  EXPECT_EQ(off.by_id[1]["error"]["code"], -32600);
  EXPECT_EQ(off.by_id[1]["error"]["message"],
            "Full archive access is off. The user can turn it on in Orvalo → Settings → MCP → Full archive access. "
            "Until then, use search_meetings to find meetings by keyword.");

  testing::write_store(account, {{"mcp_server_enabled", true}, {"mcp_full_archive", true}});
  // All lines are sent before an answer is read, so call 2 writes out the cursor that call 1 is
  // expected to return. Its offset of 9 would skip everything if it counted beside the cursor. In
  // call 3 the colon and id are missing.
  auto on = session({call_line(1, "list_meetings", R"({"limit":2})"),
                     call_line(2, "list_meetings", R"({"limit":2,"cursor":"2000:mtg-2","offset":9})"),
                     call_line(3, "list_meetings", R"({"cursor":"2000"})")});
  EXPECT_EQ(on.process.exit_code, 0) << on.process.err;
  auto first = reply_of(on, 1);
  EXPECT_EQ(first["returned"], 2);
  EXPECT_EQ(first["total"], 3);
  EXPECT_EQ(first["meetings"][0]["id"], "mtg-3");
  EXPECT_EQ(first["next_cursor"], "2000:mtg-2");
  EXPECT_EQ(first["next_offset"], 2);
  auto second = reply_of(on, 2);
  EXPECT_EQ(second["meetings"].size(), 1u);
  EXPECT_EQ(second["meetings"][0]["id"], "mtg-1");
  EXPECT_TRUE(second["next_cursor"].is_null());
  EXPECT_FALSE(second.contains("offset"));
  EXPECT_EQ(on.by_id[3]["error"], nlohmann::json::parse(
                                      R"({"code":-32602,"message":"cursor 2000 is not one this server issued — pass next_cursor unchanged"})"));
}

TEST_F(McpServe, SearchFindsMeetingsAndItsCursorOpensTheHit) {
  testing::write_registry(data_, {{"s1", "ana@example.com"}}, "s1");
  const auto account = data_ / "accounts" / "s1";
  const auto db = testing::make_history_db(account);
  testing::MeetingRow m{.id = "mtg-7", .title = "Pricing", .started_at = 7'000};
  // Segments start one second apart, so number 20 is at 00:20. Its capital R against the query's
  // renewal shows that the search ignores letter case.
  m.segments = testing::segments(30, 1'000, [](std::size_t i) { return i == 20 ? std::string("the Renewal date") : "chat"; });
  testing::add_meeting(db, m);
  // The title matches, but a meeting still recording is not searched, so the total stays 1.
  testing::add_meeting(db, {.id = "mtg-rec", .title = "renewal", .status = "recording"});
  testing::write_store(account, {{"mcp_server_enabled", true}});
  // An offset of 3 would pass over the single match if search used it; the match comes back,
  // together with a text under paging.
  auto s = session({call_line(1, "search_meetings", R"({"query":"renewal","limit":50,"offset":3})"),
                    call_line(2, "get_meeting", R"({"id":"mtg-7","cursor":"19"})")});
  EXPECT_EQ(s.process.exit_code, 0) << s.process.err;
  auto found = reply_of(s, 1);
  EXPECT_EQ(found["total"], 1);
  ASSERT_EQ(found["matches"].size(), 1u);
  const auto& match = found["matches"][0];
  EXPECT_EQ(match["matched_in"], nlohmann::json::parse(R"(["transcript"])"));
  // The cursor is the number of the segment before the hit, 20 - 1, so get_meeting opens with one
  // segment of lead-in.
  EXPECT_EQ(match["hits"][0]["cursor"], "19");
  EXPECT_EQ(match["hits"][0]["at"], "00:20");
  EXPECT_EQ(match["hits"][0]["excerpt"], "[00:19 Speaker 1] chat\n[00:20 You] the Renewal date\n[00:21 Speaker 1] chat");
  EXPECT_TRUE(found["paging"].is_string());
  auto opened = reply_of(s, 2);
  EXPECT_TRUE(opened["transcript"].get<std::string>().starts_with("[00:19 Speaker 1] chat\n[00:20 You] the Renewal date\n"));
}

TEST_F(McpServe, SilentOnStandardErrorWithAnUnmatchedAccount) {
  two_accounts();
  auto s = session({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"}, {"--account", "nobody"});
  EXPECT_EQ(s.process.exit_code, 0);
  EXPECT_EQ(s.process.err, "");
  EXPECT_EQ(s.lines.size(), 2u);
  // No log folder appears either.
  EXPECT_FALSE(fs::exists(data_ / "logs"));
}


TEST_F(McpServe, ADatabaseDeletedWhileServingIsAnErrorAndStaysDeleted) {
  two_accounts();
  const auto db = data_ / "accounts" / "sb" / "history.db";
  // The deletion has to fall between two answers, so the server is held open instead of given all
  // its input at once.
  LiveServer server({orvalo::testing::orvalo_binary().string(), "--mcp-serve"});
  server.send(kInit);
  EXPECT_EQ(server.next()["result"]["serverInfo"]["name"], "orvalo");
  server.send(kInitialized);
  server.send(call_line(1, "get_meeting", R"({"id":"mtg-sb"})"));
  EXPECT_EQ(server.next()["result"]["isError"], false);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
  // On POSIX an open handle still reads a file that was removed, so an error here means the server
  // opened the database again by its path.
  server.send(call_line(2, "get_meeting", R"({"id":"mtg-sb"})"));
  auto answer = server.next();
  EXPECT_EQ(answer["id"], 2);
  EXPECT_EQ(answer["error"]["code"], -32603);
  EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with("open corpus db: ")) << answer;
  // The failed call does not end the session: the process runs until its input closes and then
  // exits with 0.
  EXPECT_EQ(server.finish(), 0);
  EXPECT_FALSE(fs::exists(db));
}

}  // namespace
}  // namespace orvalo::mcp_server
