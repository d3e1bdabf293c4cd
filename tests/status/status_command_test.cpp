// `orvalo status` as built, in a temporary HOME: fixture files of runtime-state.json and the exact
// bytes and exit codes of the answer, the option words, watch mode through a pipe (one line per
// change, the closed reader, a full device) and the one-shot answer to a full device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "status/status_command.h"
#include "support/build_paths.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace orvalo::status {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::run_process;
using testing::TempEnv;

// The icons as the answer carries them.
const std::string kMic = "\xF3\xB0\x8D\xAC";
const std::string kMicOff = "\xF3\xB0\x8D\xAD";
const std::string kBusy = "\xF3\xB0\x94\x9F";
const std::string kStoppedJson =
    "{\"text\":\"" + kMicOff + "\",\"alt\":\"stopped\",\"class\":\"stopped\",\"tooltip\":\"Orvalo is not running\"}\n";

std::string me() { return std::to_string(::getpid()); }

// A record as the application writes it, for `pid`, with the fields given.
std::string state_file(const std::string& phase, bool active = false, bool paused = false, std::uint64_t ms = 0,
                       const std::string& pid = me()) {
  return "{\"schema\":1,\"pid\":" + pid + ",\"version\":\"1.2.3\",\"phase\":\"" + phase +
         "\",\"meeting_active\":" + (active ? "true" : "false") + ",\"meeting_paused\":" + (paused ? "true" : "false") +
         ",\"meeting_recorded_ms\":" + std::to_string(ms) +
         ",\"updated_at\":1767225600000,\"phase_since\":1767225600000,\"last_text\":null,\"last_text_at\":null,"
         "\"next_meeting\":null,\"next_meeting_link\":null}";
}

std::string json_line(const std::string& icon, const std::string& label, const std::string& tooltip) {
  return "{\"text\":\"" + icon + "\",\"alt\":\"" + label + "\",\"class\":\"" + label + "\",\"tooltip\":\"" + tooltip +
         "\"}\n";
}

// The pid of a child that has ended and been reaped.
std::string reaped_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return std::to_string(child);
}

class StatusCommand : public ::testing::Test {
 protected:
  fs::path data_dir() const { return env_.data_home() / "com.tesk.orvalo"; }
  fs::path file() const { return data_dir() / "runtime-state.json"; }
  // Replaces the file as the application does: a temporary file renamed over it.
  void publish(const std::string& text) const {
    fs::create_directories(data_dir());
    const fs::path tmp = data_dir() / "runtime-state.test.tmp";
    testing::write_file(tmp, text);
    fs::rename(tmp, file());
  }
  testing::ProcessResult status(std::vector<std::string> args) const {
    args.insert(args.begin(), {ORVALO_BIN, "status"});
    return run_process(args);
  }

  TempEnv env_;
};

TEST_F(StatusCommand, NoFileIsTheStoppedAnswer) {
  auto json = status({});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.out, kStoppedJson);
  EXPECT_EQ(json.err, "");
  // The exact bytes of the icon: U+F036D.
  EXPECT_EQ(json.out.substr(9, 4), "\xf3\xb0\x8d\xad");
  auto text = status({"--format", "text"});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.out, "stopped\n");
  EXPECT_FALSE(fs::exists(data_dir())) << "a one-shot answer makes nothing";
}

TEST_F(StatusCommand, FixtureFilesAndTheirAnswers) {
  const std::string req_prefix = "{\"schema\":1,\"pid\":" + me() + ",\"version\":\"1\",\"phase\":\"idle\","
                                 "\"meeting_active\":false,\"meeting_paused\":false,\"meeting_recorded_ms\":0";
  const std::string idle_json = json_line(kMic, "idle", "Orvalo — ready");
  const std::string long_phase(1400, 'p'), longer_phase(2100, 'p');
  struct Row {
    const char* what;
    std::string file;
    std::vector<std::string> args;
    std::string out;
  };
  const Row rows[] = {
      {"the writer has ended", state_file("idle", false, false, 0, reaped_pid()), {}, kStoppedJson},
      {"pid 0", state_file("idle", false, false, 0, "0"), {}, kStoppedJson},
      {"a negative pid", state_file("idle", false, false, 0, "-1"), {}, kStoppedJson},
      {"pid -1 as an unsigned value", state_file("idle", false, false, 0, "4294967295"), {}, kStoppedJson},
      {"schema 2", "{\"schema\":2" + state_file("idle").substr(11), {}, kStoppedJson},
      {"missing updated_at", req_prefix + "}", {}, kStoppedJson},
      {"a repeated key", req_prefix + ",\"updated_at\":1,\"updated_at\":2}", {}, kStoppedJson},
      {"text after the record", state_file("idle") + "\n{}", {}, kStoppedJson},
      {"not JSON", "idle", {}, kStoppedJson},
      {"an extra unknown key with a live pid", req_prefix + ",\"updated_at\":1,\"window\":{\"x\":[1]}}", {}, idle_json},
      {"idle", state_file("idle"), {}, idle_json},
      {"an idle meeting at 12:34", state_file("idle", true, false, 754000), {},
       json_line(kMic, "meeting", "Orvalo — ready\\nmeeting recording — 12:34")},
      {"65 s", state_file("idle", true, false, 65000), {},
       json_line(kMic, "meeting", "Orvalo — ready\\nmeeting recording — 1:05")},
      {"62 min 5 s", state_file("idle", true, false, 3725000), {},
       json_line(kMic, "meeting", "Orvalo — ready\\nmeeting recording — 62:05")},
      {"a meeting at 0 ms", state_file("idle", true, false, 0), {},
       json_line(kMic, "meeting", "Orvalo — ready\\nmeeting recording")},
      {"recording, meeting paused", state_file("recording", true, true, 65000), {},
       json_line(kMic, "recording", "Orvalo — recording\\nmeeting paused — 1:05")},
      {"phase polishing", state_file("polishing"), {}, json_line(kBusy, "polishing", "Orvalo — polishing")},
      {"a live stopped phase with a meeting", state_file("stopped", true, false, 754000), {},
       json_line(kMicOff, "stopped", "Orvalo is not running")},
      {"a long phase", state_file(long_phase), {}, json_line(kBusy, long_phase, "")},
      {"a longer phase", state_file(longer_phase), {}, "{\"text\":\"\",\"alt\":\"error\",\"class\":\"error\",\"tooltip\":\"\"}\n"},
      {"text: an idle meeting", state_file("idle", true, false, 5000), {"--format", "text"}, "meeting\n"},
      {"text: a paused idle meeting", state_file("idle", true, true, 5000), {"--format", "text"}, "meeting_paused\n"},
      {"text: recording", state_file("recording", true, true), {"--format", "text"}, "recording\n"},
      {"text: the writer has ended", state_file("idle", false, false, 0, reaped_pid()), {"--format", "text"}, "stopped\n"},
      {"text: a longer phase", state_file(longer_phase), {"--format", "text"}, longer_phase + "\n"},
  };
  for (const auto& row : rows) {
    publish(row.file);
    auto r = status(row.args);
    EXPECT_EQ(r.exit_code, 0) << row.what;
    EXPECT_EQ(r.out, row.out) << row.what;
    EXPECT_EQ(r.err, "") << row.what;
  }
}

TEST_F(StatusCommand, OptionWords) {
  const std::string help = std::string(kStatusHelp) + "\n";
  ASSERT_EQ(std::count(help.begin(), help.end(), '\n'), 17);
  EXPECT_TRUE(help.starts_with("orvalo status \xE2\x80\x94 machine-readable app state for status bars\n\nUSAGE:\n"));
  EXPECT_TRUE(help.ends_with("    successful answer, not an error.\n"));
  const std::string format_error = "orvalo status: --format expects 'json' or 'text', got ";
  struct Row {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  };
  const Row rows[] = {
      {{"--help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{"--help", "--bogus"}, 0, help, ""},
      {{"--bogus"}, 2, "", "orvalo status: unknown option '--bogus'\n\n" + help},
      {{"--bogus", "--help"}, 2, "", "orvalo status: unknown option '--bogus'\n\n" + help},
      {{"--format=json"}, 2, "", "orvalo status: unknown option '--format=json'\n\n" + help},
      {{"--format"}, 2, "", format_error + "nothing\n"},
      {{"--format", "--help"}, 2, "", format_error + "--help\n"},
      {{"--format", "yaml", "--help"}, 2, "", format_error + "yaml\n"},
      {{"--format", "json", "--format", "text"}, 0, "stopped\n", ""},
  };
  for (const auto& row : rows) {
    auto r = status(row.args);
    const std::string what = ::testing::PrintToString(row.args);
    EXPECT_EQ(r.exit_code, row.exit_code) << what;
    EXPECT_EQ(r.out, row.out) << what;
    EXPECT_EQ(r.err, row.err) << what;
  }
}

// Counts the openings of runtime-state.json in its folder, so a test knows that watch mode has
// read a file without waiting for a fixed time.
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    fs::create_directories(folder);
    ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
  }
  ~OpenWatch() { ::close(fd_); }
  // Waits until the file has been opened `more` times after this call; false after 10 s.
  bool wait_for_opens(int more) {
    int seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (seen < more) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      alignas(inotify_event) char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && std::string(e->name) == "runtime-state.json") ++seen;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return true;
  }

 private:
  int fd_;
};

// `orvalo status <args>` with its standard output on `out_fd` (-1: a pipe we read) and its
// standard error on a pipe.
class StatusChild {
 public:
  StatusChild(const std::vector<std::string>& args, int out_fd = -1) {
    int out[2] = {-1, -1}, err[2];
    if (out_fd < 0 && ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out_fd < 0 ? out[1] : out_fd, 1);
      ::dup2(err[1], 2);
      std::vector<std::string> argv = {ORVALO_BIN, "status"};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    if (out_fd < 0) ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~StatusChild() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    close_output();
    ::close(err_);
  }

  // The next line of standard output without its line feed; nullopt after 10 s or at its end.
  std::optional<std::string> next_line() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[8192];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // What is left unread once the process has ended.
  std::string rest() {
    std::string out = std::exchange(buffer_, {});
    char buf[8192];
    for (ssize_t n; out_ >= 0 && (n = ::read(out_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  void close_output() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  // The exit status (128 + signal when killed) once it has ended, nullopt after 10 s.
  std::optional<int> wait_for_exit() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      ::usleep(10'000);
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string error_output() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

TEST_F(StatusCommand, WatchPrintsOneLinePerChange) {
  OpenWatch opens(data_dir());
  StatusChild watch({"-w"});
  EXPECT_EQ(watch.next_line(), kStoppedJson.substr(0, kStoppedJson.size() - 1));
  struct Step {
    const char* what;
    std::optional<std::string> file;  // nullopt: removed
    std::string line;
  };
  const Step steps[] = {
      {"idle", state_file("idle"), "{\"text\":\"" + kMic + "\",\"alt\":\"idle\",\"class\":\"idle\",\"tooltip\":\"Orvalo — ready\"}"},
      {"recording", state_file("recording"),
       "{\"text\":\"" + kMic + "\",\"alt\":\"recording\",\"class\":\"recording\",\"tooltip\":\"Orvalo — recording\"}"},
      {"a meeting", state_file("idle", true, false, 61000),
       "{\"text\":\"" + kMic + "\",\"alt\":\"meeting\",\"class\":\"meeting\",\"tooltip\":\"Orvalo — ready\\nmeeting recording — 1:01\"}"},
      {"removed", std::nullopt, kStoppedJson.substr(0, kStoppedJson.size() - 1)},
  };
  for (const auto& step : steps) {
    if (step.file) publish(*step.file);
    else fs::remove(file());
    EXPECT_EQ(watch.next_line(), step.line) << step.what;
    if (step.file) {
      // A rewrite with the same answer prints nothing: after two polls have read it, the next
      // line is still the one of the next change.
      publish(*step.file + "\n");
      ASSERT_TRUE(opens.wait_for_opens(2)) << step.what;
    }
  }

  // Once nobody reads the output, the next change ends the process through SIGPIPE, silently.
  watch.close_output();
  publish(state_file("thinking"));
  EXPECT_EQ(watch.wait_for_exit(), 128 + SIGPIPE);
  EXPECT_EQ(watch.error_output(), "");
}

TEST_F(StatusCommand, WatchTextFormatWaitsForAPhase) {
  publish(state_file(""));
  OpenWatch opens(data_dir());
  StatusChild watch({"--watch", "--format", "text"});
  ASSERT_TRUE(opens.wait_for_opens(2));  // two polls read the empty phase and printed nothing
  publish(state_file("analyzing"));
  EXPECT_EQ(watch.next_line(), "analyzing");
  publish(state_file("idle", true, true, 1000));
  EXPECT_EQ(watch.next_line(), "meeting_paused");
}

TEST_F(StatusCommand, WatchMakesThePrivateDataFolder) {
  const mode_t old_mask = ::umask(0);  // the folder is 0700 whatever the umask
  const fs::path parent = env_.data_home();
  fs::remove_all(parent);
  StatusChild watch({"-w"});
  ASSERT_TRUE(watch.next_line());
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(parent.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_empty(data_dir()));
}

TEST_F(StatusCommand, FullDeviceEndsOneShotWithOneAndWatchWithZero) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const auto& [args, code] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{}, 1}, {{"--format", "text"}, 1}, {{"-w"}, 0}, {{"-w", "--format", "text"}, 0}}) {
    StatusChild child(args, full);
    EXPECT_EQ(child.wait_for_exit(), code) << ::testing::PrintToString(args);
    EXPECT_EQ(child.error_output(), "") << ::testing::PrintToString(args);
  }
  ::close(full);
}

}  // namespace
}  // namespace orvalo::status
