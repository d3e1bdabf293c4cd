// Runs a program as a child process and captures what it prints, for process-level tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvalo::testing {

struct ProcessResult {
  int exit_code = -1;   // the exit status, or 128 + signal number when killed by a signal
  std::string out;      // standard output
  std::string err;      // standard error
  bool timed_out = false;
};

struct ProcessOptions {
  std::map<std::string, std::optional<std::string>> env;  // overrides; nullopt unsets
  std::optional<std::filesystem::path> cwd;
  std::string stdin_data;
  std::chrono::milliseconds timeout{30000};  // killed with SIGKILL after this
};

// Runs argv[0] (a path) with argv; never throws for the child's own failures.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Whether process `pid` has a handler on signal `signo` (the SigCgt mask of /proc/<pid>/status);
// false when the process is gone.
bool catches_signal(int pid, int signo);

}  // namespace orvalo::testing
