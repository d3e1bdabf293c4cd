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
#include <vector>

namespace orvalo::platform {

inline constexpr std::size_t kMaxListedProcesses = 16384;  // further process ids are not looked at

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
// The base name of the executable, else /proc/<pid>/comm without its line break; none when both
// are unreadable or empty.
std::optional<std::string> process_name(std::int32_t pid);

}  // namespace orvalo::platform
