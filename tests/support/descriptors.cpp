#include "support/descriptors.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "support/build_paths.h"
#include "support/temp_env.h"

namespace orvalo::testing {

namespace fs = std::filesystem;

fs::path fd_report_program() { return fs::path(ORVALO_TEST_BINARY_DIR) / "fd_report"; }

Descriptors descriptors_of(pid_t pid) {
  const fs::path folder = pid == 0 ? fs::path("/proc/self/fd") : fs::path("/proc") / std::to_string(pid) / "fd";
  Descriptors out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int number = 0;
    try {
      number = std::stoi(name);
    } catch (...) {
      continue;
    }
    std::error_code link_ec;
    const auto target = fs::read_symlink(it->path(), link_ec);
    if (!link_ec) out[number] = target.string();
  }
  // The listing's own descriptor was open while it was read: it names the folder itself.
  if (pid == 0)
    std::erase_if(out, [](const auto& entry) { return entry.second.find("/fd") != std::string::npos &&
                                                      entry.second.starts_with("/proc/"); });
  return out;
}

Descriptors parse_fd_report(const std::string& text) {
  Descriptors out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    out[std::stoi(line.substr(0, space))] = line.substr(space + 1);
  }
  return out;
}

std::optional<Descriptors> read_fd_report(const fs::path& file, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::error_code ec;
    if (fs::exists(file, ec)) return parse_fd_report(read_file(file));
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::set<int> numbers(const Descriptors& fds) {
  std::set<int> out;
  for (const auto& [n, _] : fds) out.insert(n);
  return out;
}

std::set<std::string> shared_targets(const Descriptors& a, const Descriptors& b) {
  std::set<std::string> in_a, out;
  for (const auto& [_, t] : a) in_a.insert(t);
  for (const auto& [_, t] : b)
    if (in_a.contains(t)) out.insert(t);
  return out;
}

std::string describe(const Descriptors& fds) {
  std::string out;
  for (const auto& [n, t] : fds) out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + t;
  return out.empty() ? "(none)" : out;
}

std::set<std::string> listening_socket_targets() {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && !inode.empty() && inode != "0") out.insert("socket:[" + inode + "]");
    }
  }
  return out;
}

}  // namespace orvalo::testing
