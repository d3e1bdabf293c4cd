/*
 * Turns meeting ids into folder paths and makes the folders on disk. An id becomes a path only
 * after the name check, and both create functions make the parents first and then rely on one
 * mkdir call, differing in how they treat a name that is already taken.
 */
#include "managers/meeting/meeting_id.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/json/codec.h"

namespace orvalo::managers::meeting {
namespace fs = std::filesystem;

std::expected<void, std::string> check_meeting_id(std::string_view id) {
  const bool refused = id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
                       id.find('\\') != std::string_view::npos || id.find('\0') != std::string_view::npos;
  if (!refused) return {};
  // JSON encoding quotes the id and escapes a NUL, so even an empty id is visible in the message.
  return std::unexpected("not a meeting id: " + core::json::encode(id));
}

std::expected<fs::path, std::string> meeting_dir(const fs::path& dir, std::string_view id) {
  if (auto ok = check_meeting_id(id); !ok) return std::unexpected(std::move(ok).error());
  return dir / fs::path(std::string(id));
}

std::expected<void, std::string> create_meeting_dir(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) {
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  // EEXIST passes here because the name may already be a folder; the next check tells a folder
  // from a file.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  if (!fs::is_directory(folder, ec)) return std::unexpected(folder.string() + " exists and is not a folder");
  return {};
}

std::expected<bool, std::string> create_new_meeting_dir(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) {
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  // mkdir tests and creates in one step, so of two calls racing for one name only one gets true.
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  return std::unexpected(std::string(std::strerror(errno)));
}

bool entry_present(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow a final link; a status that cannot be read is reported as not
  // present.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool is_real_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
}

}  // namespace orvalo::managers::meeting
