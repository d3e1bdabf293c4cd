// A shell script under a name of the test's choosing, started as a child process in a folder of
// its choosing: the kernel names the process after the script, so it stands in for a program of
// that name (a coding agent in a project folder) in the process table.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace orvalo::testing {

class ScriptChild {
 public:
  // Writes `folder`/`name` with `body` after "#!/bin/sh" (by default it waits on its standard
  // input, a pipe this object holds) and starts it with `folder` as its working directory.
  ScriptChild(const std::filesystem::path& folder, const std::string& name, const std::string& body = "read line\n");
  ~ScriptChild();  // closes the pipe, kills and reaps the child
  ScriptChild(const ScriptChild&) = delete;
  ScriptChild& operator=(const ScriptChild&) = delete;

  pid_t pid() const { return pid_; }
  // The child's /proc name is `name` (the shell has replaced the spawned copy of the test).
  bool running_as(const std::string& name) const;

 private:
  pid_t pid_ = 0;
  int write_end_ = -1;
};

}  // namespace orvalo::testing
