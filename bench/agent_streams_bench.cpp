// The coding-agent runner's streamed road against plain references, with the ratios printed
// after the runs:
// - a fake agent (cat of a recorded Claude Code stream) writing 200,000 JSON lines, read through
//   run_agent_streamed and the Claude reader, against a loop reading the same program's pipe with
//   getline and parsing each line with nlohmann::json;
// - 100,000 against 10,000 one-character text deltas through the Claude reader and the agent
//   panel's sink (about 10 when both grow linearly).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "agent_cli/agent_progress.h"
#include "agent_cli/runner.h"
#include "agent_cli/search_path.h"
#include "agent_cli/streams.h"
#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

namespace fs = std::filesystem;
using namespace orvalo::agent_cli;

// Counts the opening and closing lines too: the loop in fixture() writes 199,998 lines between
// them.
constexpr int kStreamLines = 200'000;

struct Fixture {
  fs::path folder;
  fs::path agent;   // prints the recorded stream
  fs::path stream;  // the recorded stream
};

// Built on the first call and shared by both pipe benchmarks, so they read identical bytes. The
// process id in the folder name keeps simultaneous runs apart. Nothing here deletes the folder;
// main does so at the end.
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    out.folder = fs::temp_directory_path() / ("orvalo-agent-bench-" + std::to_string(::getpid()));
    fs::create_directories(out.folder);
    out.stream = out.folder / "stream.jsonl";
    std::ofstream s(out.stream);
    s << R"({"type":"system","subtype":"init","session_id":"bench-session"})" << "\n";
    const char* words[] = {"The ", "tests ", "pass ", "now. ", "I ", "changed ", "two ", "files.\n"};
    for (int i = 1; i < kStreamLines - 1; ++i) {
      // Every fiftieth line is a tool call, 3,999 in all, each with its own number in the command;
      // the rest are short text deltas that cycle through the eight words.
      if (i % 50 == 0) {
        s << R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"npm test -- --grep case)"
          << i << R"("}}]}})" << "\n";
      } else {
        s << nlohmann::json{{"type", "stream_event"},
                            {"event", {{"type", "content_block_delta"}, {"index", 0},
                                       {"delta", {{"type", "text_delta"}, {"text", words[i % 8]}}}}}}
                 .dump()
          << "\n";
      }
    }
    s << R"({"type":"result","is_error":false,"result":"done"})" << "\n";
    // Closing flushes the buffered end of the stream; without it the agent could print a file that
    // lacks its last lines.
    s.close();
    out.agent = out.folder / "fake-agent";
    std::ofstream a(out.agent);
    // exec replaces the shell with cat, so no extra shell process stays between the reader and the
    // data.
    a << "#!/bin/sh\nexec /bin/cat '" << out.stream.string() << "'\n";
    a.close();
    // The execute permission is needed by both benchmarks, since each starts the script by its
    // path.
    fs::permissions(out.agent, fs::perms::owner_all);
    return out;
  }();
  return f;
}

void BM_StreamedClaudeRun(benchmark::State& state) {
  const auto& f = fixture();
  RunOptions options;
  options.working_directory = f.folder;
  std::size_t events = 0;
  for (auto _ : state) {
    // A new state for each run keeps an earlier run's result from satisfying the check below.
    ClaudeStreamState claude;
    const EventSink sink = [&](const AgentStreamEvent&) { ++events; };
    auto ended = run_agent_streamed(f.agent.string(), {}, [&](const std::string& line) {
      parse_claude_stream_line(claude, line, sink);
    }, options);
    // Only the last line of the stream carries "done", so this also shows that the reader got to
    // the end.
    if (!ended || !ended->success || claude.result != "done") {
      state.SkipWithError("the streamed run failed");
      break;
    }
  }
  benchmark::DoNotOptimize(events);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStreamLines);
}

// Reference: the same program's pipe read line by line, each line parsed into a DOM.
void BM_PipeGetlineParse(benchmark::State& state) {
  const auto& f = fixture();
  std::size_t objects = 0;
  for (auto _ : state) {
    FILE* pipe = ::popen(f.agent.c_str(), "r");
    // getline allocates this buffer, enlarges it when needed and reuses it for every line, so one
    // free after the loop is enough.
    char* line = nullptr;
    std::size_t cap = 0;
    for (ssize_t n; (n = ::getline(&line, &cap, pipe)) > 0;) {
      // With exceptions turned off, a malformed line yields a discarded value, which is not an
      // object and adds 0 to the count. The newline getline keeps is white space to the parser.
      auto doc = nlohmann::json::parse(std::string_view(line, static_cast<std::size_t>(n)), nullptr, false);
      objects += doc.is_object();
    }
    std::free(line);
    ::pclose(pipe);
  }
  benchmark::DoNotOptimize(objects);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStreamLines);
}

// Hands out each finished sentence; it looks only at the text appended since its last look.
class SentenceSplitter final : public SpeechSplitter {
 public:
  void append(std::string_view text) override { pending_ += text; }
  std::vector<std::string> take_speakable(bool final) override {
    std::vector<std::string> out;
    // Characters before scanned_ are already known not to end a sentence, so a long unfinished one
    // is not searched again for every delta. With "Hi. Yo" pending, "Hi." goes out, " Yo" stays
    // and scanned_ stops at 3; appending "." resumes there and gives " Yo.".
    for (; scanned_ < pending_.size(); ++scanned_) {
      const char c = pending_[scanned_];
      if (c == '.' || c == '\n') {
        out.push_back(pending_.substr(0, scanned_ + 1));
        pending_.erase(0, scanned_ + 1);
        scanned_ = static_cast<std::size_t>(-1);  // the loop's ++ makes it 0
      }
    }
    if (final && !pending_.empty()) out.push_back(std::exchange(pending_, {}));
    return out;
  }

 private:
  std::string pending_;
  std::size_t scanned_ = 0;
};

// Lines are made once per count and kept. A std::map never moves its elements, so a returned
// reference stays valid when another count is added.
const std::vector<std::string>& delta_lines(int count) {
  static std::map<int, std::vector<std::string>> made;
  auto& lines = made[count];
  if (lines.empty()) {
    const std::string text = "Running the tests now. Two of them fail, so I look at the parser first.\n";
    for (int i = 0; i < count; ++i) {
      // The text is plain ASCII, so one byte is always a whole character; half of a multi-byte
      // character would make dump throw.
      lines.push_back(nlohmann::json{{"type", "stream_event"},
                                     {"event", {{"type", "content_block_delta"},
                                                {"delta", {{"type", "text_delta"}, {"text", std::string(1, text[i % text.size()])}}}}}}
                          .dump());
    }
  }
  return lines;
}

void BM_DeltasThroughReaderAndSink(benchmark::State& state) {
  // Fetched before the timed loop, so building the JSON is not part of the measurement.
  const auto& lines = delta_lines(static_cast<int>(state.range(0)));
  std::size_t spoken = 0, panel = 0;
  for (auto _ : state) {
    // The answer gathers state as deltas arrive, so each pass starts with a new one, along with a
    // new splitter and reader state; otherwise later passes would work on what earlier ones left.
    auto answer = std::make_shared<SharedAgentAnswer>();
    answer->value.splitter = std::make_unique<SentenceSplitter>();
    const AgentProgressSink progress{answer, [&](const nlohmann::json&) { ++panel; },
                                     [&](const std::string& piece) { spoken += piece.size(); }};
    const EventSink sink = [&](const AgentStreamEvent& e) { report_agent_progress(progress, e); };
    ClaudeStreamState claude;
    for (const auto& line : lines) parse_claude_stream_line(claude, line, sink);
  }
  benchmark::DoNotOptimize(spoken + panel);
  // Counting deltas rather than passes makes the items-per-second figures of the two sizes
  // directly comparable.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_StreamedClaudeRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeGetlineParse)->Unit(benchmark::kMillisecond);
// The library appends each argument to the benchmark's name, giving the "/10000" and "/100000"
// that main looks up; change them together.
BENCHMARK(BM_DeltasThroughReaderAndSink)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto silence = silence_logs();
  (void)refresh_login_shell_path();  // the one login-shell question belongs to start-up, not to a run
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("streamed run + Claude reader / getline + parse", "BM_StreamedClaudeRun", "BM_PipeGetlineParse");
  // Cost that grew with the square of the delta count would show up here as a ratio near 100.
  reporter.print_ratio("100,000 / 10,000 deltas through reader and sink", "BM_DeltasThroughReaderAndSink/100000",
                       "BM_DeltasThroughReaderAndSink/10000");
  // Runs after all rounds because the agent script and its stream live in this folder. The
  // error_code overload keeps a failed removal from throwing. If no pipe benchmark ran, this call
  // to fixture() first creates the files it then removes.
  std::error_code ec;
  fs::remove_all(fixture().folder, ec);
  return 0;
}
