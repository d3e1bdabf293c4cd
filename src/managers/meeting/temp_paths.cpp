#include "managers/meeting/temp_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "agent_bridge/downloads.h"

namespace orvalo::managers::meeting {
namespace fs = std::filesystem;
namespace {

// True when `inner` lies below `outer`, component by component, and is not `outer` itself.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  if (o != outer.end()) return false;
  // A trailing separator of `outer` shows as one empty last component.
  return i != inner.end() && !i->empty();
}

bool real_folder_of_this_user(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

TempPathRegistry& temp_path_registry() {
  static TempPathRegistry registry;
  return registry;
}

void register_temp_path(const fs::path& path) {
  auto& registry = temp_path_registry();
  std::lock_guard lock(registry.mutex);
  if (!registry.paths) registry.paths.emplace();
  registry.paths->insert(path);
}

void release_temp_path(const fs::path& path) {
  {
    auto& registry = temp_path_registry();
    std::lock_guard lock(registry.mutex);
    if (!registry.paths) return;
    auto found = registry.paths->find(path);
    if (found == registry.paths->end()) return;
    registry.paths->erase(found);
  }
  std::error_code ec;
  const fs::path parent = path.lexically_normal().parent_path();
  const fs::path downloads = agent_bridge::agent_downloads_dir().lexically_normal();
  if (path.has_parent_path() && strictly_inside(parent, downloads) && real_folder_of_this_user(parent)) {
    fs::remove_all(parent, ec);
    return;
  }
  fs::remove(path, ec);
}

}  // namespace orvalo::managers::meeting
