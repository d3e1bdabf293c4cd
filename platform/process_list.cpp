#include "platform/process_list.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

namespace orvalo::platform {
namespace fs = std::filesystem;
namespace {

fs::path proc_entry(std::int32_t pid, const char* leaf) { return fs::path("/proc") / std::to_string(pid) / leaf; }

}  // namespace

std::vector<std::int32_t> process_ids(std::size_t limit) {
  std::vector<std::int32_t> ids;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end && ids.size() < limit; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::int32_t pid = 0;
    auto [p, perr] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (perr != std::errc() || p != name.data() + name.size() || pid <= 0) continue;
    ids.push_back(pid);
  }
  return ids;
}

std::optional<fs::path> process_executable(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  auto target = fs::read_symlink(proc_entry(pid, "exe"), ec);
  if (ec) return std::nullopt;
  // A program replaced on disk while running reads "name (deleted)".
  std::string text = target.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return fs::path(text);
}

std::optional<ProcessStatus> process_status(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in(proc_entry(pid, "status"));
  if (!in) return std::nullopt;
  std::string line;
  std::optional<std::int32_t> ppid;
  std::optional<uid_t> uid;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "PPid:") {
      long v;
      if (fields >> v) ppid = static_cast<std::int32_t>(v);
    } else if (key == "Uid:") {
      unsigned long v;
      if (fields >> v) uid = static_cast<uid_t>(v);
    }
  }
  if (!ppid || !uid) return std::nullopt;
  return ProcessStatus{*ppid, *uid};
}

std::optional<ProcessStat> parse_process_stat(std::string_view line) {
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcessStat stat;
  stat.comm = std::string(line.substr(open + 1, close - open - 1));
  // After the name: state ppid pgrp session tty_nr tpgid ...
  std::istringstream rest{std::string(line.substr(close + 1))};
  std::string state;
  long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
  if (!(rest >> state >> ppid >> pgrp >> session >> tty >> tpgid)) return std::nullopt;
  stat.ppid = static_cast<std::int32_t>(ppid);
  stat.pgrp = static_cast<std::int32_t>(pgrp);
  stat.tty_pgrp = static_cast<std::int32_t>(tpgid);
  return stat;
}

std::optional<ProcessStat> process_stat(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in(proc_entry(pid, "stat"));
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return parse_process_stat(line);
}

std::optional<std::string> process_working_directory(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  auto target = fs::read_symlink(proc_entry(pid, "cwd"), ec);
  if (ec) return std::nullopt;
  return target.string();
}

std::optional<std::vector<std::string>> process_arguments(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in(proc_entry(pid, "cmdline"), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(64 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    args.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

std::optional<std::string> process_name(std::int32_t pid) {
  if (auto exe = process_executable(pid)) {
    std::string name = exe->filename().string();
    if (!name.empty()) return name;
  }
  std::ifstream in(proc_entry(pid, "comm"));
  std::string comm;
  if (!in || !std::getline(in, comm) || comm.empty()) return std::nullopt;
  return comm;
}

}  // namespace orvalo::platform
