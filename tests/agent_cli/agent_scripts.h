// Stand-ins for the agent programs and login shells in these tests: small /bin/sh scripts the
// tests write, and checks on the processes they start.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::testing {

// Writes an executable /bin/sh script with `body` and returns its path.
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// The pid a script wrote into `file` (waits up to 10 s for it).
inline std::optional<pid_t> wait_for_pid_file(const std::filesystem::path& file) {
  std::optional<pid_t> pid;
  eventually(
      [&] {
        const auto text = read_file(file);
        if (text.empty() || text.back() != '\n') return false;
        pid = static_cast<pid_t>(std::stol(text));
        return true;
      },
      std::chrono::seconds(10));
  return pid;
}

// The process exists and is not a zombie waiting for its (new) parent.
inline bool process_alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Until the process is gone (a killed orphan may take a moment to be collected).
inline bool process_gone(pid_t pid) {
  return eventually([&] { return !process_alive(pid); }, std::chrono::seconds(10));
}

}  // namespace orvalo::testing
