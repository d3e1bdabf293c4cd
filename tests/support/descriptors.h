// What a process holds open: its descriptors as /proc names them, and the reports of the
// fd_report child (tests/support/programs/fd_report.c), which lists the descriptors it was started
// with. Tests compare the two to see whether anything of one process reached another.
//
//   testing::TempEnv env;  env.set("ORVALO_FD_REPORT", (env.root() / "report").string());
//   ... start testing::fd_report_program() as a child ...
//   auto child = testing::read_fd_report(env.root() / "report");   // once the file is there
//   EXPECT_EQ(testing::numbers(*child), (std::set<int>{0, 1, 2}));
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace orvalo::testing {

// Descriptor number -> what /proc/<pid>/fd/<number> links to ("socket:[123]", "/path", "pipe:[9]").
using Descriptors = std::map<int, std::string>;

// The built fd_report program.
std::filesystem::path fd_report_program();

// The descriptors of process `pid` (this process by default); empty when they cannot be read.
Descriptors descriptors_of(pid_t pid = 0);

// The report fd_report wrote to `file`, waiting up to `limit` for it; nullopt when none came.
std::optional<Descriptors> read_fd_report(const std::filesystem::path& file,
                                          std::chrono::milliseconds limit = std::chrono::seconds(30));
// The report text as fd_report prints it.
Descriptors parse_fd_report(const std::string& text);

std::set<int> numbers(const Descriptors& fds);
// The targets both hold, each once ("socket:[123]", "/data/history.db").
std::set<std::string> shared_targets(const Descriptors& a, const Descriptors& b);
// "3 socket:[123], 4 /tmp/x" for a failure message.
std::string describe(const Descriptors& fds);

// The inodes of the TCP sockets in the LISTEN state, from /proc/net/tcp and tcp6 (as "socket:[N]").
std::set<std::string> listening_socket_targets();

}  // namespace orvalo::testing
