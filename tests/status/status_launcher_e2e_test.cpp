// `orvalo status` is answered by the program itself, before the core library is opened: a copy of
// bin/orvalo with no library beside it still answers, while every other run of that copy fails
// with the reason. And the mode ends through SIGPIPE on a closed output even when the caller left
// that signal ignored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::status {
namespace {

namespace fs = std::filesystem;
using testing::run_process;
using testing::TempEnv;

TEST(StatusLauncherE2e, AProgramWithoutItsCoreLibraryStillAnswersStatusAndNothingElse) {
  TempEnv env;
  const fs::path alone = env.root() / "opt" / "bin" / "orvalo";
  fs::create_directories(alone.parent_path());
  fs::copy_file(testing::orvalo_binary(), alone);

  auto status = run_process({alone.string(), "status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out,
            "{\"text\":\"\xf3\xb0\x8d\xad\",\"alt\":\"stopped\",\"class\":\"stopped\",\"tooltip\":\"Orvalo is not "
            "running\"}\n");
  EXPECT_EQ(status.err, "");

  auto text = run_process({alone.string(), "status", "--format", "text"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "stopped\n");
  auto usage = run_process({alone.string(), "status", "--bogus"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.err.rfind("orvalo status: unknown option '--bogus'", 0), 0u) << usage.err;

  for (const char* args : {"--help", "ax-probe"}) {
    SCOPED_TRACE(args);
    auto other = run_process({alone.string(), args});
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_EQ(other.err.rfind("orvalo: cannot load liborvalo_core.so: ", 0), 0u) << other.err;
    EXPECT_EQ(other.out, "");
  }
}

TEST(StatusLauncherE2e, AClosedOutputEndsTheModeThroughSigpipeThoughTheCallerIgnoredIt) {
  TempEnv env;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  const std::string program = testing::orvalo_binary().string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_IGN);  // inherited through exec, as from a bar that ignores it
    ::dup2(pipe_fds[1], 1);
    ::execl(program.c_str(), program.c_str(), "status", "--watch", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  pid_t ended = 0;
  // The first write fails at once; the watch loop would otherwise run on.
  for (int waited = 0; waited < 300 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++waited) ::usleep(100'000);
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "status --watch did not end within 30 s of its output closing";
  }
  ASSERT_EQ(ended, pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

}  // namespace
}  // namespace orvalo::status
