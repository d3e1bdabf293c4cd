// Shared helpers of the model tests: an in-memory settings store that counts writes, a manager
// built in a temporary data folder, and a .tar.gz writer for archive fixtures.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "managers/model/manager.h"
#include "settings/default_bindings.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"

namespace orvalo::testing {

class MemorySettings final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override {
    std::lock_guard lock(mutex_);
    return current_;
  }
  void write_settings(settings::AppSettings s) override {
    std::lock_guard lock(mutex_);
    current_ = std::move(s);
    ++writes_;
  }
  void set(settings::AppSettings s) {
    std::lock_guard lock(mutex_);
    current_ = std::move(s);
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  settings::AppSettings current_;
  int writes_ = 0;
};

// One entry of a test archive.
struct TarEntry {
  std::string path;
  std::string content;       // regular files
  char kind = 'f';           // 'f' file, 'd' folder, 'l' symbolic link (content = target), 'p' FIFO,
                             // 'h' hard link (content = the linked entry's path)
};

// Writes a gzip-compressed tar archive with `entries` in order.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::vector<char> buffer(8 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    switch (e.kind) {
      case 'd':
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case 'l':
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        archive_entry_set_perm(entry, 0777);
        break;
      case 'h':
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, 0);
        break;
      case 'p':
        archive_entry_set_filetype(entry, AE_IFIFO);
        archive_entry_set_perm(entry, 0644);
        break;
      default:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.kind == 'f' && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

}  // namespace orvalo::testing
