// Test isolation: a temporary folder that HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR point at
// for the life of the object; the previous values come back and the folder is removed after.
// Every test runs in its own process under ctest, so changing the environment is safe there.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvalo::testing {

class TempEnv {
 public:
  TempEnv();
  ~TempEnv();
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  std::filesystem::path runtime_dir() const { return root_ / "run"; }
  std::filesystem::path tmp_dir() const { return root_ / "tmp"; }

  // Sets (or with nullopt unsets) a variable until the end of this object.
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh empty folder under the system temporary folder.
std::filesystem::path make_temp_folder(const std::string& prefix);

// Writes `bytes` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
// The whole file, or empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// The permission bits (and set-id/sticky bits) of `path` itself, not following a link; 0xFFFF
// when it does not exist.
unsigned file_mode(const std::filesystem::path& path);
// The first file named `name` anywhere below `folder`.
std::optional<std::filesystem::path> find_file(const std::filesystem::path& folder, const std::string& name);

}  // namespace orvalo::testing
