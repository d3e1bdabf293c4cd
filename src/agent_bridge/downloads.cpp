#include "agent_bridge/downloads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "core/paths.h"

namespace orvalo::agent_bridge {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

bool owned_folder(const fs::path& path, bool require_private) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return !require_private || (st.st_mode & 077) == 0;
}

fs::path base_folder() {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR"); runtime && owned_folder(*runtime, false)) return *runtime;
  if (auto cache = core::app_cache_dir()) return *cache;
  return core::temp_dir() / ("orvalo-" + std::to_string(::geteuid()));
}

}  // namespace

fs::path agent_downloads_dir() { return base_folder() / kAgentDownloadsFolderName; }

std::expected<fs::path, std::string> make_agent_download_folder() {
  const fs::path dir = agent_downloads_dir();
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + dir.parent_path().string() + ": " + ec.message());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
  if (!owned_folder(dir, true)) return std::unexpected(dir.string() + " is not a private folder of this user");
  std::string pattern = (dir / "dl-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected("cannot create a download folder in " + dir.string() + ": " + std::strerror(errno));
  return fs::path(pattern);
}

}  // namespace orvalo::agent_bridge
