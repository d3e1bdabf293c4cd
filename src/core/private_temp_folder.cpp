#include "core/private_temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace orvalo::core {

namespace fs = std::filesystem;

std::expected<PrivateTempFolder, std::string> PrivateTempFolder::create(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  return create_in(base, prefix);
}

std::expected<PrivateTempFolder, std::string> PrivateTempFolder::create_in(const fs::path& base,
                                                                          std::string_view prefix) {
  const std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return std::unexpected(std::string(std::strerror(errno)));
  return PrivateTempFolder(fs::path(buffer.data()));
}

PrivateTempFolder::PrivateTempFolder(PrivateTempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateTempFolder::~PrivateTempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace orvalo::core
