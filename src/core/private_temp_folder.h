// A folder of our own under the system's temporary folder (or a folder the caller names): a
// unique name made by mkdtemp (mode 0700, so no other user reads what is put there), removed with
// everything in it when its owner goes, unless the owner lets it go first.
//
//   auto folder = core::PrivateTempFolder::create("orvalo-pdf-pages-");
//   if (!folder) return std::unexpected(folder.error());   // the system's text
//   write_into(folder->path());
//   auto run = core::PrivateTempFolder::create_in(runtime, "orvalo-agent-");
//   hand_over(run->release());                             // stays for whoever was given it
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace orvalo::core {

class PrivateTempFolder {
 public:
  // `prefix` starts the folder's name; six random characters follow it.
  static std::expected<PrivateTempFolder, std::string> create(std::string_view prefix);
  // The same in `base` (which must exist) instead of the temporary folder.
  static std::expected<PrivateTempFolder, std::string> create_in(const std::filesystem::path& base,
                                                                  std::string_view prefix);

  PrivateTempFolder(PrivateTempFolder&& other) noexcept;
  PrivateTempFolder& operator=(PrivateTempFolder&&) = delete;
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  ~PrivateTempFolder();

  const std::filesystem::path& path() const { return path_; }
  // Stops owning the folder, which stays where it is; its path.
  std::filesystem::path release() { return std::exchange(path_, {}); }

 private:
  explicit PrivateTempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace orvalo::core
