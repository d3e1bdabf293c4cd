#include "local_llm/runtime.h"

#include <cstdlib>
#include <system_error>

namespace orvalo::local_llm {
namespace fs = std::filesystem;

std::expected<fs::path, Error> resource_dir() {
  if (const char* dir = std::getenv("ORVALO_RESOURCE_DIR"); dir && *dir) return fs::path(dir);
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(Error{"no resource dir", "cannot read the running executable's path: " + ec.message()});
  return exe.parent_path().parent_path();
}

std::expected<fs::path, Error> runtime_dir_in(const fs::path& resource_dir) {
  const fs::path dir = resource_dir / "resources" / "llama";
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return dir;
  return std::unexpected(Error{"on-device intelligence runtime missing at " + dir.string() +
                                   ". Stage it by putting a llama-server build (the program named llama-server) "
                                   "in that folder, or point ORVALO_RESOURCE_DIR at a resource folder that has one.",
                               {}});
}

std::expected<fs::path, Error> runtime_dir() {
  auto base = resource_dir();
  if (!base) return std::unexpected(base.error());
  return runtime_dir_in(*base);
}

}  // namespace orvalo::local_llm
