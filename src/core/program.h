// Runs a system program to its end and captures what it prints: argv[0] is looked up on PATH
// when it has no slash, the arguments are passed as they are (never through a shell), standard
// input is /dev/null. Blocking; safe from any thread.
//
//   auto ran = core::run_program({"sqlite3", db.string(), query});
//   if (!ran) report(ran.error());                        // could not be started
//   else if (ran->exit_code != 0) use(ran->err);
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace orvalo::core {

struct ProgramOutput {
  int exit_code = -1;  // the exit status, or 128 + the signal number
  std::string out;
  std::string err;
  bool timed_out = false;  // the deadline form killed it
  bool output_exceeded = false;  // the bounded form killed it for printing more than its bound
};

// The operating system's description when the program cannot be started.
std::expected<ProgramOutput, std::string> run_program(const std::vector<std::string>& argv);

// The same with a time limit: a program still running after `limit` is killed with its whole
// process group (it runs in a group of its own) and reaped; the output read until then is kept,
// exit_code is 128 + SIGKILL and timed_out is set.
std::expected<ProgramOutput, std::string> run_program_within(const std::vector<std::string>& argv,
                                                             std::chrono::milliseconds limit);
// The same, and a program that prints more than `max_output` bytes (standard output and error
// together) is killed the same way; what was read is kept, cut to `max_output`, and
// output_exceeded is set.
std::expected<ProgramOutput, std::string> run_program_bounded(const std::vector<std::string>& argv,
                                                              std::chrono::milliseconds limit, std::size_t max_output);

// run_program's shape, for modules that take the runner as a seam.
using ProgramRunner = std::function<std::expected<ProgramOutput, std::string>(const std::vector<std::string>&)>;

}  // namespace orvalo::core
