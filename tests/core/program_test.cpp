// Running helper programs: output and status, and the time-limited form that kills what hangs.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "core/program.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::core {
namespace {

using namespace std::chrono_literals;

// Gone, or dead and waiting for a parent to reap it.
bool ended(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

TEST(RunProgram, OutputStatusAndAProgramThatCannotStart) {
  auto ran = run_program({"sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "out");
  EXPECT_EQ(ran->err, "err");
  EXPECT_EQ(ran->exit_code, 3);
  EXPECT_FALSE(ran->timed_out);
  auto limited = run_program_within({"sh", "-c", "printf quick"}, 5000ms);
  ASSERT_TRUE(limited) << limited.error();
  EXPECT_EQ(limited->out, "quick");
  EXPECT_EQ(limited->exit_code, 0);
  EXPECT_FALSE(limited->timed_out);
  EXPECT_FALSE(run_program_within({"/nonexistent/helper"}, 1000ms));
}

TEST(RunProgram, AHelperPastItsLimitIsKilledWithWhatItStarted) {
  // The shell prints its background child's pid, then waits on it with its output still open.
  auto ran = run_program_within({"sh", "-c", "sleep 60 & echo $!; wait"}, 300ms);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->timed_out);
  EXPECT_EQ(ran->exit_code, 128 + SIGKILL);
  const pid_t child = std::stoi(ran->out);
  EXPECT_TRUE(testing::eventually([&] { return ended(child); }, 10s));

  // A helper that closes its output but does not exit is ended too.
  auto quiet = run_program_within({"sh", "-c", "exec >/dev/null 2>&1; sleep 60"}, 300ms);
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_TRUE(quiet->timed_out);
}

}  // namespace
}  // namespace orvalo::core
