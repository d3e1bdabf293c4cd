// The JSON store files of the application data folder: one shared in-memory object per file
// (a map of top-level key to JSON value), the file layout and the safe write.
//
//   auto store = settings::settings_store_at("settings_store.json");   // opens and loads once
//   auto value = settings::store_get(*store, "kokoro_gpu_broken_version");
//   store->set("agent_disk_prompt_dismissed", true);
//   if (auto saved = settings::save_store(*store); !saved) log(saved.error());
//
// Files are written whole, as pretty JSON (two-blank indentation, members in ascending byte order
// at every level, no final line break), through a temporary file beside the target (0600), a full
// flush, a hard-linked ".bak" of the previous file when it held "settings", a rename over the target
// and a flush of the folder: the target always exists, as the old or the new file. Folders the
// write creates are 0700. Nothing saves a store automatically.
//
// Thread-safety: each store operation is atomic under the store's own lock; every file write of
// the process holds one process-wide write lock.
#pragma once

#include <sys/types.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::settings {

class Store {
 public:
  explicit Store(std::filesystem::path path);
  ~Store();
  const std::filesystem::path& path() const { return path_; }

  // Merges the file's top-level keys into the map (file keys replace, others stay). Fails when the
  // file is missing, unreadable or not a JSON object; the map is then unchanged.
  std::expected<void, std::string> reload();
  std::optional<nlohmann::json> get(std::string_view key) const;
  bool has(std::string_view key) const;
  void set(std::string key, nlohmann::json value);
  void erase(std::string_view key);
  // A copy of all entries, sorted by key.
  std::map<std::string, nlohmann::json> entries() const;

  // What identifies one version of the file on disk: a write by anyone (ours rename a new file
  // into place) changes at least one of these.
  struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileVersion&) const = default;
  };

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::unique_ptr<std::map<std::string, nlohmann::json>> map_;
  // The file version last merged, while the map has not changed since: merging that same file
  // again would change nothing, so reload() leaves the parse out.
  std::optional<FileVersion> merged_;
};

inline constexpr std::string_view kTopStoreName = "settings_store.json";

// The application data folder, or the reason it is unknown.
std::expected<std::filesystem::path, std::string> app_data_dir();
// The store for a path relative to the application data folder: made and loaded on first use, the
// same object afterwards. Fails with "Failed to initialize settings store" when the folder is unknown.
std::expected<std::shared_ptr<Store>, std::string> settings_store_at(std::string_view relative);
// The active account's relative store path: "accounts/<slot>/settings_store.json", or
// "settings_store.json" without an account context, with the legacy layout or an empty slot.
std::string active_store_relative();
bool is_account_store_active();
std::expected<std::shared_ptr<Store>, std::string> active_settings_store();
std::optional<std::filesystem::path> top_store_path();
std::optional<std::filesystem::path> account_store_path();

// Removes what a killed writer left beside the store file `path`: "<name>.tmp.<pid>.<n>" and
// "<name>.bak.tmp.<pid>.<n>" whose process is not a running one of this program (another
// instance's write in progress is left alone). Runs once for each store, when it is first opened in
// the process. The number removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& path);

// A copy of one top-level key, or nullopt.
std::optional<nlohmann::json> store_get(const Store& store, std::string_view key);
// Writes the whole map to `path` in the file layout.
std::expected<void, std::string> write_store_file(const Store& store, const std::filesystem::path& path);
// write_store_file to the computer-wide file; "no app data dir" when the folder is unknown.
std::expected<void, std::string> save_store(const Store& store);
// The safe write described above.
std::expected<void, std::string> atomic_write_json(const std::filesystem::path& path, std::string_view bytes);
// Parses `bytes` as one JSON object with a top-level "settings" member.
std::optional<nlohmann::json> valid_settings_object(std::string_view bytes);

// Reads a whole file; nullopt on any error.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
// Writes a private file (0600) in one go, creating or truncating it; no temporary file.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes);
// Creates `folder` and its missing ancestors with mode 0700.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);
// Local time as "%Y%m%d-%H%M%S".
std::string local_timestamp();

// Whether writes are flushed to the device (on by default). Only tests and benchmarks that write
// thousands of files turn it off.
void set_flush_writes(bool flush);

// For tests: forget every open store object and reset the write counter, as in a new process.
void reset_stores_for_tests();

}  // namespace orvalo::settings
