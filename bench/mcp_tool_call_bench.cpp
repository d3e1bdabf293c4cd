// One MCP tool call through the client manager (`call_tool` on the reference server-everything's
// echo, over its stdio pipes) against the least any client must do: writing the same JSON-RPC
// line into a second server-everything's stdin and reading its answer line from its stdout on the
// calling thread. Prints the ratio. Needs Node and the reference servers (scripts/setup).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "managers/mcp/manager.h"
#include "mcp_server/jsonrpc.h"

#include "ratio_reporter.h"
#include "silent_log.h"
#include "support/build_paths.h"

// Passed to posix_spawnp so that the child gets this process's environment. It is declared outside
// the unnamed namespace because it has to refer to the C library's variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace mcp = orvalo::managers::mcp;
namespace jsonrpc = orvalo::mcp_server::jsonrpc;
using nlohmann::json;

fs::path everything_script() {
  return fs::path(ORVALO_BENCH_FIXTURES_DIR).parent_path() / "mcp_server" / "sdk_client" / "node_modules" /
         "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
}

// The same arguments go through the manager and through the raw pipe, so both servers echo the
// same text.
const json kArguments = {{"message", "a sentence of about the length a spoken request has"}};

// server-everything spoken to by hand: spawned with two pipes, lines written and read here.
class RawServer {
 public:
  // A constructor cannot return an error, so a failed start leaves pid_ at -1 and the caller has
  // to ask ok() before the handshake.
  RawServer() {
    int in[2], out[2];
    // With O_CLOEXEC the child keeps only the copies made onto descriptors 0 and 1 below, as dup2
    // clears the flag on the copy. Otherwise it would also hold the write end of its own stdin and
    // never see it close.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = everything_script().string();
    std::vector<std::string> argv_text{"node", script, "stdio"};
    std::vector<char*> argv;
    // The pointers lead into argv_text, so that vector must be complete before this loop and stay
    // unchanged until the spawn. The null pointer after them marks the end of the list.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // After a failed spawn the value of the pid is unspecified, so it is set back to -1 for ok()
    // and the destructor.
    if (::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~RawServer() {
    ::close(to_);
    ::close(from_);
    // The test matters: kill with -1 would signal every process this user may signal. waitpid then
    // collects the killed child so that no zombie stays behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0; }

  // Writes `line`, then reads lines until the answer with `id` came; its text.
  std::string exchange(const std::string& line, std::int64_t id) {
    const std::string framed = line + "\n";
    // A pipe may accept only part of the data, so writing goes on from `done` until the whole line
    // is out.
    for (std::size_t done = 0; done < framed.size();) {
      const ssize_t n = ::write(to_, framed.data() + done, framed.size() - done);
      if (n <= 0) return {};
      done += static_cast<std::size_t>(n);
    }
    for (;;) {
      // One read can bring several lines or part of one. If "A\nB" arrives, A is examined now and
      // B stays in buffer_, also across calls, until its newline comes.
      const auto nl = buffer_.find('\n');
      if (nl == std::string::npos) {
        char chunk[65536];
        const ssize_t n = ::read(from_, chunk, sizeof chunk);
        // Zero means the server closed its output and a negative value is an error; both give the
        // empty string that callers treat as failure.
        if (n <= 0) return {};
        buffer_.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      std::string answer = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      auto message = jsonrpc::parse_line(answer);
      // Other lines, such as notifications or answers with another id, are dropped and the loop
      // reads on.
      if (message && message->kind == jsonrpc::Kind::Response && message->id == id) return answer;
    }
  }

  // Must run once before any tools/call exchange. It uses id 0, and the benchmark counts from 1,
  // so the ids never meet.
  bool handshake() {
    const json init = {{"protocolVersion", "2025-06-18"},
                       {"capabilities", json::object()},
                       {"clientInfo", {{"name", "bench"}, {"version", "1"}}}};
    if (exchange(jsonrpc::request_line(0, "initialize", init), 0).empty()) return false;
    // Written directly and not through exchange, because a notification gets no answer and
    // exchange would wait for one.
    const std::string note = jsonrpc::notification_line("notifications/initialized", json::object()) + "\n";
    return ::write(to_, note.data(), note.size()) == static_cast<ssize_t>(note.size());
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

void BM_ManagerCallTool(benchmark::State& state) {
  // Declared before the manager and therefore destroyed after it, so it still exists while the
  // manager shuts down.
  const auto silence = silence_logs();
  mcp::McpManager manager;
  const orvalo::settings::McpServerConfig config{"everything", "node", {everything_script().string(), "stdio"}, {}, true, false};
  // Starting the server and connecting happen before the loop, so only the calls are timed.
  if (auto connected = manager.connect(config); !connected) {
    state.SkipWithError(connected.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = manager.call_tool("everything", "echo", kArguments);
    // A call can fail in two ways: no result at all, or a result whose success flag is false.
    if (!r || !r->success) {
      state.SkipWithError("the call failed");
      return;
    }
    benchmark::DoNotOptimize(r->content);
  }
}

void BM_RawPipeExchange(benchmark::State& state) {
  RawServer server;
  if (!server.ok() || !server.handshake()) {
    state.SkipWithError("server-everything did not start (run scripts/setup)");
    return;
  }
  std::int64_t id = 1;
  for (auto _ : state) {
    // Each request needs its own id, so the line is built inside the loop and its cost counts
    // towards the reference.
    const std::string line = jsonrpc::request_line(id, "tools/call", {{"name", "echo"}, {"arguments", kArguments}});
    auto answer = server.exchange(line, id);
    if (answer.empty()) {
      state.SkipWithError("no answer");
      return;
    }
    benchmark::DoNotOptimize(answer);
    ++id;
  }
}

BENCHMARK(BM_ManagerCallTool)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RawPipeExchange)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  // benchmark::Initialize takes the flags it knows out of argv; anything left over ends the
  // program here, before a server is started.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("MCP call_tool / raw pipe exchange", "BM_ManagerCallTool", "BM_RawPipeExchange");
  benchmark::Shutdown();
  return 0;
}
