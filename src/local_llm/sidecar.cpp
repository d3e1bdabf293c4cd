#include "local_llm/sidecar.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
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
  if (pid <= 1 || pid == ::getpid()) return false;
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

void stop_leftover_from_pid_file(const fs::path& pack_dir, const fs::path& runtime_dir) {
  const fs::path file = pack_dir / kPidFileName;
  std::ifstream in(file);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  if (auto pid = parse_pid_text(text.str()); pid && *pid <= static_cast<std::uint32_t>(INT32_MAX))
    stop_leftover_sidecar(static_cast<pid_t>(*pid), runtime_dir);
  std::error_code ec;
  fs::remove(file, ec);
}

std::vector<pid_t> stop_orphaned_servers(const fs::path& runtime_dir) {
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
    if (orphan && stop_leftover_sidecar(pid, runtime_dir)) killed.push_back(pid);
  }
  return killed;
}

void clean_up_leftovers(const std::optional<fs::path>& pack_dir, const std::optional<fs::path>& runtime_dir) {
  if (pack_dir && runtime_dir) {
    stop_leftover_from_pid_file(*pack_dir, *runtime_dir);
  } else if (pack_dir) {
    std::error_code ec;  // the file goes even when nothing can be compared against it
    fs::remove(*pack_dir / kPidFileName, ec);
  }
  if (runtime_dir) stop_orphaned_servers(*runtime_dir);
}

void clean_up_leftovers() {
  std::optional<fs::path> pack, runtime;
  if (auto dir = local_llm::model_dir()) pack = *dir;
  if (auto dir = runtime_dir()) runtime = *dir;
  clean_up_leftovers(pack, runtime);
}

}  // namespace orvalo::local_llm
