#include "local_llm/runtime.h"

#include <system_error>

#include "core/paths.h"

namespace orvalo::local_llm {
namespace fs = std::filesystem;

std::expected<fs::path, Error> resource_dir() {
  auto dir = core::resource_dir();
  if (!dir) return std::unexpected(Error{"no resource dir", dir.error()});
  return *dir;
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
