#include "local_llm/sidecar.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "local_llm/pack.h"
#include "logging/log.h"
#include "platform/process_list.h"

namespace orvalo::local_llm {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::local_llm";
std::optional<fs::path> exe_of(pid_t pid) { return platform::process_executable(pid); }

}  // namespace

std::optional<std::uint32_t> parse_pid_text(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool stop_leftover_sidecar(pid_t pid, const fs::path& runtime_dir) {
  if (pid <= 1 || pid == ::getpid() || runtime_dir.empty()) return false;
  auto exe = exe_of(pid);
  std::error_code ec;
  fs::path expected = fs::weakly_canonical(runtime_dir / kServerName, ec);
  if (ec) expected = runtime_dir / kServerName;
  if (!exe || *exe != expected) return false;
  auto info = platform::process_status(pid);
  if (!info || info->uid != ::geteuid()) return false;
  if (::kill(pid, SIGKILL) != 0) return false;
  logging::warn(kTarget, "stopped an on-device model left over from a previous run (pid {})", pid);
  return true;
}

std::vector<fs::path> path_server_programs(std::string_view path_value) {
  std::vector<fs::path> out;
  for (;;) {
    const auto colon = path_value.find(':');
    const std::string_view entry = path_value.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      const fs::path candidate = fs::path(entry) / kServerName;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) out.push_back(candidate);
    }
    if (colon == std::string_view::npos) break;
    path_value = path_value.substr(colon + 1);
  }
  return out;
}

bool has_own_server_marks(const std::vector<std::string>& args) {
  bool alias = false, origin = false;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--alias" && args[i + 1] == "orvalo-local") alias = true;
    if (args[i] == "--cors-origins" && args[i + 1].starts_with("https://") && args[i + 1].ends_with(".invalid"))
      origin = true;
  }
  return alias && origin;
}

bool stop_leftover_shared_sidecar(pid_t pid, const std::vector<fs::path>& programs) {
  if (pid <= 1 || pid == ::getpid() || programs.empty()) return false;
  auto exe = exe_of(pid);
  if (!exe) return false;
  bool known = false;
  for (const auto& program : programs) {
    std::error_code ec;
    fs::path expected = fs::weakly_canonical(program, ec);
    if (ec) expected = program;
    known = known || *exe == expected;
  }
  if (!known) return false;
  auto info = platform::process_status(pid);
  if (!info || info->uid != ::geteuid()) return false;
  auto args = platform::process_arguments(pid);
  if (!args || !has_own_server_marks(*args)) return false;
  if (::kill(pid, SIGKILL) != 0) return false;
  logging::warn(kTarget, "stopped an on-device model left over from a previous run (pid {})", pid);
  return true;
}

void stop_leftover_from_pid_file(const fs::path& pack_dir, const fs::path& runtime_dir,
                                 const std::vector<fs::path>& shared_programs) {
  const fs::path file = pack_dir / kPidFileName;
  std::ifstream in(file);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  if (auto pid = parse_pid_text(text.str()); pid && *pid <= static_cast<std::uint32_t>(INT32_MAX)) {
    if (!stop_leftover_sidecar(static_cast<pid_t>(*pid), runtime_dir))
      stop_leftover_shared_sidecar(static_cast<pid_t>(*pid), shared_programs);
  }
  std::error_code ec;
  fs::remove(file, ec);
}

std::vector<pid_t> stop_orphaned_servers(const fs::path& runtime_dir, const std::vector<fs::path>& shared_programs) {
  std::vector<pid_t> killed;
  const auto self_exe = exe_of(::getpid());
  for (const pid_t pid : platform::process_ids()) {
    if (pid <= 1) continue;
    auto info = platform::process_status(pid);
    if (!info || info->uid != ::geteuid()) continue;
    bool orphan = info->ppid == 1;
    if (!orphan) {
      auto parent_exe = exe_of(info->ppid);
      orphan = !parent_exe || !self_exe || *parent_exe != *self_exe;
      if (info->ppid == ::getpid()) orphan = false;  // our own child is not left over
    }
    if (orphan && (stop_leftover_sidecar(pid, runtime_dir) || stop_leftover_shared_sidecar(pid, shared_programs)))
      killed.push_back(pid);
  }
  return killed;
}

void clean_up_leftovers(const std::optional<fs::path>& pack_dir, const std::optional<fs::path>& runtime_dir) {
  const char* path = std::getenv("PATH");
  const auto shared = path_server_programs(path ? path : "");
  // Without a runtime folder only PATH's programs can match; an empty folder path names no program.
  const fs::path folder = runtime_dir.value_or(fs::path());
  if (pack_dir && (runtime_dir || !shared.empty())) {
    stop_leftover_from_pid_file(*pack_dir, folder, shared);
  } else if (pack_dir) {
    std::error_code ec;  // the file goes even when nothing can be compared against it
    fs::remove(*pack_dir / kPidFileName, ec);
  }
  if (runtime_dir || !shared.empty()) stop_orphaned_servers(folder, shared);
}

void clean_up_leftovers() {
  std::optional<fs::path> pack, runtime;
  if (auto dir = local_llm::model_dir()) pack = *dir;
  if (auto dir = runtime_dir()) runtime = *dir;
  clean_up_leftovers(pack, runtime);
}

}  // namespace orvalo::local_llm
