// The `status` answer in-process: the strict reading of runtime-state.json (types, ranges,
// repeated keys, trailing text), the liveness probe, the labels and tooltips, the 4096-byte limit
// at its exact boundary, the option words, and the watch poll writing only on a change.
#include "status/status_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "status/live_state.h"
#include "status/runtime_state.h"
#include "status/status_command.h"
#include "support/temp_env.h"

namespace orvalo::status {
namespace {

namespace fs = std::filesystem;

// The eight required keys with `rest` spliced in before the closing brace.
std::string record(const std::string& pid, const std::string& rest = "") {
  return "{\"schema\":1,\"pid\":" + pid +
         ",\"version\":\"1.2.3\",\"phase\":\"idle\",\"meeting_active\":false,\"meeting_paused\":false,"
         "\"meeting_recorded_ms\":0,\"updated_at\":1767225600000" +
         rest + "}";
}

TEST(RuntimeStateReading, StrictRulesOfTheRecord) {
  struct Row {
    const char* what;
    std::string text;
    bool readable;
  };
  const std::string req = record("7");
  const Row rows[] = {
      {"the eight required keys", req, true},
      {"every key the writer writes, nulls included",
       record("7", ",\"phase_since\":1,\"last_text\":null,\"last_text_at\":null,\"next_meeting\":null,"
                   "\"next_meeting_link\":null"),
       true},
      {"optional keys with values", record("7", ",\"last_text\":\"hi\",\"last_text_at\":5,\"next_meeting\":\"Sync\""), true},
      {"an unknown key", record("7", ",\"future\":{\"a\":[1,2]}"), true},
      {"white space after the record", req + " \n\t", true},
      {"text after the record", req + "x", false},
      {"a second record after it", req + req, false},
      {"a repeated required key", record("7", ",\"phase\":\"recording\""), false},
      {"a repeated optional key", record("7", ",\"last_text\":\"a\",\"last_text\":\"b\""), false},
      {"pid negative", record("-5"), false},
      {"pid above 32 bits", record("4294967296"), false},
      {"pid as text", record("\"7\""), false},
      {"pid as a fraction", record("7.0"), false},
      {"pid null", record("null"), false},
      {"meeting_recorded_ms negative",
       "{\"schema\":1,\"pid\":7,\"version\":\"\",\"phase\":\"idle\",\"meeting_active\":false,"
       "\"meeting_paused\":false,\"meeting_recorded_ms\":-1,\"updated_at\":0}",
       false},
      {"meeting_active as a number",
       "{\"schema\":1,\"pid\":7,\"version\":\"\",\"phase\":\"idle\",\"meeting_active\":1,"
       "\"meeting_paused\":false,\"meeting_recorded_ms\":0,\"updated_at\":0}",
       false},
      {"missing updated_at",
       "{\"schema\":1,\"pid\":7,\"version\":\"\",\"phase\":\"idle\",\"meeting_active\":false,"
       "\"meeting_paused\":false,\"meeting_recorded_ms\":0}",
       false},
      {"missing version",
       "{\"schema\":1,\"pid\":7,\"phase\":\"idle\",\"meeting_active\":false,"
       "\"meeting_paused\":false,\"meeting_recorded_ms\":0,\"updated_at\":0}",
       false},
      {"last_text_at as text", record("7", ",\"last_text_at\":\"soon\""), false},
      {"an array", "[" + req + "]", false},
      {"empty", "", false},
      {"cut short", req.substr(0, req.size() - 1), false},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_runtime_state(row.text).has_value(), row.readable) << row.what;

  auto state = parse_runtime_state(record("7", ",\"last_text\":\"hi\",\"last_text_at\":5,\"ignored\":true"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->pid, 7u);
  EXPECT_EQ(state->version, "1.2.3");
  EXPECT_EQ(state->updated_at, 1767225600000u);
  EXPECT_EQ(state->phase_since, 0u);
  EXPECT_EQ(state->last_text, "hi");
  EXPECT_EQ(state->last_text_at, 5u);
  EXPECT_FALSE(state->next_meeting.has_value());
}

TEST(RuntimeStateReading, LivenessOfTheWriter) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(process_is_alive(static_cast<std::uint32_t>(::getpid())));
  EXPECT_TRUE(process_is_alive(1));
  if (::geteuid() == 0) {
    // As another user, the probe of this (root's) process is refused with EPERM: it still exists.
    const pid_t parent = ::getpid();
    const pid_t probe = ::fork();
    if (probe == 0) {
      if (::setuid(65534) != 0) ::_exit(2);
      ::_exit(process_is_alive(static_cast<std::uint32_t>(parent)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_FALSE(process_is_alive(static_cast<std::uint32_t>(child)));
  EXPECT_FALSE(process_is_alive(0));
  // kill() would read these as process groups (-1 is every process we may signal).
  EXPECT_FALSE(process_is_alive(UINT32_MAX));
  EXPECT_FALSE(process_is_alive(static_cast<std::uint32_t>(INT_MAX) + 1));
}

TEST(RuntimeStateReading, FileRules) {
  testing::TempEnv env;
  const fs::path file = runtime_state_paths().front();
  const std::string me = std::to_string(::getpid());
  EXPECT_FALSE(read_live_runtime_state());  // no file
  testing::write_file(file, record(me));
  ASSERT_TRUE(read_live_runtime_state());
  EXPECT_EQ(read_live_runtime_state()->pid, static_cast<std::uint32_t>(::getpid()));
  testing::write_file(file, "{\"schema\":2" + record(me).substr(std::string("{\"schema\":1").size()));
  EXPECT_FALSE(read_live_runtime_state()) << "schema 2";
  testing::write_file(file, record(me, ",\"last_text\":\"caf\xE9\""));
  EXPECT_FALSE(read_live_runtime_state()) << "not UTF-8";
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(read_live_runtime_state()) << "a FIFO is not waited on";
}

RuntimeState live(std::string phase, bool active = false, bool paused = false, std::uint64_t ms = 0) {
  RuntimeState s;
  s.pid = 7;
  s.phase = std::move(phase);
  s.meeting_active = active;
  s.meeting_paused = paused;
  s.meeting_recorded_ms = ms;
  return s;
}

TEST(StatusAnswer, LabelsIconsAndTooltips) {
  const std::string mic(kIconMicrophone), off(kIconMicrophoneOff), busy(kIconBusy);
  struct Row {
    const char* what;
    std::optional<RuntimeState> state;
    std::string text_answer;
    std::string json_answer;
  };
  const Row rows[] = {
      {"no live state", std::nullopt, "stopped",
       R"({"text":")" + off + R"(","alt":"stopped","class":"stopped","tooltip":"Orvalo is not running"})"},
      {"idle", live("idle"), "idle", R"({"text":")" + mic + R"(","alt":"idle","class":"idle","tooltip":"Orvalo — ready"})"},
      {"idle meeting 12:34", live("idle", true, false, 754000), "meeting",
       R"({"text":")" + mic + R"(","alt":"meeting","class":"meeting","tooltip":"Orvalo — ready\nmeeting recording — 12:34"})"},
      {"idle meeting paused at 0", live("idle", true, true, 0), "meeting_paused",
       R"({"text":")" + mic +
           R"(","alt":"meeting_paused","class":"meeting_paused","tooltip":"Orvalo — ready\nmeeting paused"})"},
      {"recording, meeting paused", live("recording", true, true, 65000), "recording",
       R"({"text":")" + mic + R"(","alt":"recording","class":"recording","tooltip":"Orvalo — recording\nmeeting paused — 1:05"})"},
      {"a phase of its own", live("polishing"), "polishing",
       R"({"text":")" + busy + R"(","alt":"polishing","class":"polishing","tooltip":"Orvalo — polishing"})"},
      {"a live stopped phase with a meeting", live("stopped", true, false, 5000), "stopped",
       R"({"text":")" + off + R"(","alt":"stopped","class":"stopped","tooltip":"Orvalo is not running"})"},
      {"a meeting flag without idle keeps the phase", live("transcribing", true, false, 999), "transcribing",
       R"({"text":")" + busy +
           R"(","alt":"transcribing","class":"transcribing","tooltip":"Orvalo — transcribing\nmeeting recording — 0:00"})"},
      {"escaping", live("a\"b\\c\td"), "a\"b\\c\td",
       R"({"text":")" + busy + R"(","alt":"a\"b\\c\td","class":"a\"b\\c\td","tooltip":"Orvalo — a\"b\\c\td"})"},
      {"empty phase", live(""), "", R"({"text":")" + busy + R"(","alt":"","class":"","tooltip":"Orvalo — "})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(render_status(row.state, true), row.text_answer) << row.what;
    EXPECT_EQ(render_status(row.state, false), row.json_answer) << row.what;
  }
}

TEST(StatusAnswer, MeetingTimes) {
  struct Row {
    std::uint64_t ms;
    const char* line;
  } rows[] = {{0, "\nmeeting recording"},          {999, "\nmeeting recording — 0:00"},
              {1000, "\nmeeting recording — 0:01"}, {65000, "\nmeeting recording — 1:05"},
              {3725000, "\nmeeting recording — 62:05"}, {754999, "\nmeeting recording — 12:34"},
              {6000000000, "\nmeeting recording — 100000:00"}};
  for (const auto& row : rows) EXPECT_EQ(status_tooltip(live("idle", true, false, row.ms)), std::string("Orvalo — ready") + row.line);
}

TEST(StatusAnswer, SizeLimitAtItsBoundary) {
  const RuntimeState s = live("x");
  // {"text":"<4 bytes>","alt":"x","class":"x","tooltip":"<t>"} is 50 bytes plus the tooltip.
  const std::size_t frame = status_line_json(s, "x", "")->size();
  ASSERT_EQ(frame, 50u);
  EXPECT_EQ(status_line_json(s, "x", std::string(kMaxStatusLineBytes - frame, 'a'))->size(), kMaxStatusLineBytes);
  EXPECT_FALSE(status_line_json(s, "x", std::string(kMaxStatusLineBytes - frame + 1, 'a')));

  // A meeting tooltip that makes the whole record exactly 4096 bytes is printed as it is; one
  // more phase byte drops the tooltip; a phase that is too long even then gives the error record.
  const std::string exact = render_status(live(std::string(1336, 'p'), true, false, 754000), false);
  EXPECT_EQ(exact.size(), kMaxStatusLineBytes);
  EXPECT_NE(exact.find("meeting recording — 12:34"), std::string::npos);
  const std::string dropped = render_status(live(std::string(1337, 'p'), true, false, 754000), false);
  EXPECT_TRUE(dropped.ends_with(",\"tooltip\":\"\"}")) << dropped.substr(dropped.size() - 40);
  EXPECT_EQ(dropped.size(), 48u + 2 * 1337);
  // Without a tooltip: 48 bytes and the label twice, so 2024 bytes of phase still fit.
  EXPECT_EQ(render_status(live(std::string(2024, 'p')), false).size(), kMaxStatusLineBytes);
  EXPECT_EQ(render_status(live(std::string(2025, 'p')), false), kStatusErrorLine);
  EXPECT_EQ(render_status(live(std::string(2025, 'p')), true), std::string(2025, 'p'));  // no limit on text
}

TEST(StatusOptions, WordsLeftToRight) {
  const std::string unknown_tail = "'\n\n" + std::string(kStatusHelp) + "\n";
  struct Row {
    std::vector<std::string> words;
    std::optional<StatusRequest> request;
    std::string error;
  };
  const Row rows[] = {
      {{}, StatusRequest{}, ""},
      {{"-w", "--watch", "-w"}, StatusRequest{.watch = true}, ""},
      {{"--format", "text"}, StatusRequest{.text_format = true}, ""},
      {{"--format", "text", "--format", "json"}, StatusRequest{}, ""},
      {{"--format", "json", "-w", "--format", "text"}, StatusRequest{.watch = true, .text_format = true}, ""},
      {{"-h", "--bogus"}, StatusRequest{.help = true}, ""},
      {{"--watch", "--help", "--format"}, StatusRequest{.watch = true, .help = true}, ""},
      {{"--format"}, std::nullopt, "orvalo status: --format expects 'json' or 'text', got nothing\n"},
      {{"--format", "--help"}, std::nullopt, "orvalo status: --format expects 'json' or 'text', got --help\n"},
      {{"--format", "JSON"}, std::nullopt, "orvalo status: --format expects 'json' or 'text', got JSON\n"},
      {{"--format", ""}, std::nullopt, "orvalo status: --format expects 'json' or 'text', got \n"},
      {{"--format=json"}, std::nullopt, "orvalo status: unknown option '--format=json" + unknown_tail},
      {{"-wh"}, std::nullopt, "orvalo status: unknown option '-wh" + unknown_tail},
      {{"--Watch"}, std::nullopt, "orvalo status: unknown option '--Watch" + unknown_tail},
      {{"--bogus", "--help"}, std::nullopt, "orvalo status: unknown option '--bogus" + unknown_tail},
      {{"-w", "status"}, std::nullopt, "orvalo status: unknown option 'status" + unknown_tail},
  };
  for (const auto& row : rows) {
    auto got = parse_status_arguments(row.words);
    const std::string what = ::testing::PrintToString(row.words);
    if (row.request) {
      ASSERT_TRUE(got) << what << ": " << got.error();
      EXPECT_EQ(got->watch, row.request->watch) << what;
      EXPECT_EQ(got->text_format, row.request->text_format) << what;
      EXPECT_EQ(got->help, row.request->help) << what;
    } else {
      ASSERT_FALSE(got) << what;
      EXPECT_EQ(got.error(), row.error) << what;
    }
  }
}

// The rest of a pipe's content that is there now.
std::string drain(int fd) {
  std::string out;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(StatusWatchPoll, WritesOnlyWhenTheAnswerChanges) {
  testing::TempEnv env;
  const fs::path file = runtime_state_paths().front();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  std::string last;
  ASSERT_TRUE(print_status_if_changed(last, true, fds[1]));
  ASSERT_TRUE(print_status_if_changed(last, true, fds[1]));
  EXPECT_EQ(drain(fds[0]), "stopped\n");
  EXPECT_EQ(last, "stopped");
  testing::write_file(file, record(std::to_string(::getpid())));
  ASSERT_TRUE(print_status_if_changed(last, true, fds[1]));
  ASSERT_TRUE(print_status_if_changed(last, true, fds[1]));
  EXPECT_EQ(drain(fds[0]), "idle\n");
  // The JSON answer of the same state is another text, so it is printed.
  ASSERT_TRUE(print_status_if_changed(last, false, fds[1]));
  EXPECT_EQ(drain(fds[0]), render_status(read_live_runtime_state(), false) + "\n");

  // A failed write answers false and keeps the last printed answer.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_FALSE(print_status_if_changed(last, true, full));
  EXPECT_EQ(last, render_status(read_live_runtime_state(), false));
  ::close(full);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace orvalo::status
