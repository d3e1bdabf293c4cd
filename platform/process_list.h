// The process table as /proc shows it: the ids of the running processes, each one's executable,
// parent and real owner, and the name it is known by (the base name of its executable, else its
// `comm`). A process that ends while it is read simply gives nothing. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::platform {

inline constexpr std::size_t kMaxListedProcesses = 16384;  // further process ids are not looked at

// The fields of /proc/<pid>/stat the process tree and the terminal's foreground test need.
struct ProcessStat {
  std::string comm;           // the kernel's name for it (at most 15 bytes)
  std::int32_t ppid = 0;
  std::int32_t pgrp = 0;      // its process group
  std::int32_t tty_pgrp = 0;  // the foreground process group of its controlling terminal; -1 without one
  bool operator==(const ProcessStat&) const = default;
};

struct ProcessStatus {
  std::int32_t ppid = 0;
  uid_t uid = 0;
};

// The numeric entries of /proc in directory order, at most `limit`; empty when /proc is unreadable.
std::vector<std::int32_t> process_ids(std::size_t limit = kMaxListedProcesses);
// The target of /proc/<pid>/exe (" (deleted)" removed), or none.
std::optional<std::filesystem::path> process_executable(std::int32_t pid);
// Parent and real owner from /proc/<pid>/status; none when it cannot be read in full.
std::optional<ProcessStatus> process_status(std::int32_t pid);
// /proc/<pid>/stat read in one go; none when it cannot be read or parsed.
std::optional<ProcessStat> process_stat(std::int32_t pid);
// The fields of a /proc/<pid>/stat line (the name may hold spaces and parentheses).
std::optional<ProcessStat> parse_process_stat(std::string_view line);
// The target of /proc/<pid>/cwd, as bytes; none when it cannot be read (another owner's process).
std::optional<std::string> process_working_directory(std::int32_t pid);
// The arguments of /proc/<pid>/cmdline (the program first), read up to 64 KiB; none when it cannot
// be read.
std::optional<std::vector<std::string>> process_arguments(std::int32_t pid);
// The base name of the executable, else /proc/<pid>/comm without its line break; none when both
// are unreadable or empty.
std::optional<std::string> process_name(std::int32_t pid);

}  // namespace orvalo::platform
