// A folder of our own under the system's temporary folder: a unique name made by mkdtemp (mode
// 0700, so no other user reads what is put there), removed with everything in it when its owner
// goes.
//
//   auto folder = core::PrivateTempFolder::create("orvalo-pdf-pages-");
//   if (!folder) return std::unexpected(folder.error());   // the system's text
//   write_into(folder->path());
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalo::core {

class PrivateTempFolder {
 public:
  // `prefix` starts the folder's name; six random characters follow it.
  static std::expected<PrivateTempFolder, std::string> create(std::string_view prefix);

  PrivateTempFolder(PrivateTempFolder&& other) noexcept;
  PrivateTempFolder& operator=(PrivateTempFolder&&) = delete;
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  ~PrivateTempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace orvalo::core
