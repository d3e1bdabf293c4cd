/*
 * Writes a script, spawns it with a pipe as its standard input, and keeps the write end so that a
 * script reading a line blocks until the destructor closes the pipe, kills the child and reaps it.
 */
#include "support/script_child.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process_list.h"
#include "support/temp_env.h"

extern char** environ;

namespace orvalo::testing {

ScriptChild::ScriptChild(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
  std::filesystem::create_directories(folder);
  const auto script = folder / name;
  write_file(script, "#!/bin/sh\n" + body);
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  int fds[2];
  if (::pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // If the child kept a copy of the write end, closing the parent's would not bring it end of
  // file.
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  const std::string path = script.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  // Zero means no child. The destructor tests for it, since kill with pid 0 would signal the
  // test's own process group.
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  write_end_ = fds[1];
}

ScriptChild::~ScriptChild() {
  if (write_end_ >= 0) ::close(write_end_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool ScriptChild::running_as(const std::string& name) const {
  auto stat = platform::process_stat(pid_);
  return stat && stat->comm == name;
}

}  // namespace orvalo::testing
