#include "support/pulse_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/build_paths.h"
#include "support/temp_env.h"

namespace orvalo::testing {

namespace {

bool wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

PulseDaemon::PulseDaemon() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) throw std::runtime_error("PulseDaemon needs XDG_RUNTIME_DIR (use TempEnv)");
  std::filesystem::create_directories(runtime);
  ::chmod(runtime, 0700);
  folder_ = make_temp_folder("orvalo-pulse");
  ::unsetenv("PULSE_SERVER");
  ::unsetenv("PULSE_RUNTIME_PATH");
  const std::string log = (folder_ / "pulseaudio.log").string();
  // The computer's pulseaudio, else the private one scripts/setup unpacked.
  std::string program = "pulseaudio";
  if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0) program = ORVALO_TEST_PRIVATE_PULSEAUDIO;
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::setpgid(0, 0);
    const std::string log_target = "--log-target=file:" + log;
    ::execlp(program.c_str(), "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--disallow-exit",
             "--use-pid-file=no", "--system=no", log_target.c_str(), "--load=module-native-protocol-unix",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // A generous deadline: beside a loaded machine the daemon can take many seconds to answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pactl({"info"}).exit_code == 0) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("pulseaudio exited at start; log: " + read_file(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("pulseaudio did not answer within 60 s; log: " + read_file(log));
}

PulseDaemon::~PulseDaemon() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!wait_exit(pid_, std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      wait_exit(pid_, std::chrono::seconds(5));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

std::string PulseDaemon::log() const { return read_file(folder_ / "pulseaudio.log"); }

ProcessResult PulseDaemon::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"/usr/bin/pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.timeout = std::chrono::seconds(10);
  return run_process(argv, options);
}

int PulseDaemon::load_module(const std::string& module_and_args) const {
  std::vector<std::string> args{"load-module"};
  std::string rest = module_and_args;
  std::size_t start = 0;
  while (start < rest.size()) {
    const auto space = rest.find(' ', start);
    const auto end = space == std::string::npos ? rest.size() : space;
    if (end > start) args.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  auto result = pactl(args);
  if (result.exit_code != 0) throw std::runtime_error("load-module failed: " + module_and_args + ": " + result.err);
  return std::stoi(result.out);
}

std::filesystem::path PulseDaemon::add_pipe_source(const std::string& name, const std::string& description, int rate,
                                                   int channels) const {
  const auto fifo = folder_ / (name + ".fifo");
  load_module("module-pipe-source source_name=" + name + " file=" + fifo.string() + " format=s16le rate=" +
              std::to_string(rate) + " channels=" + std::to_string(channels) +
              " source_properties=device.description=" + description);
  return fifo;
}

std::filesystem::path PulseDaemon::add_default_speakers_and_pipe_microphone(int rate, int channels) const {
  load_module("module-null-sink sink_name=spk sink_properties=device.description=Speakers");
  const auto fifo = add_pipe_source("pmic", "PipeMic", rate, channels);
  pactl({"set-default-sink", "spk"});
  pactl({"set-default-source", "pmic"});
  return fifo;
}

}  // namespace orvalo::testing
