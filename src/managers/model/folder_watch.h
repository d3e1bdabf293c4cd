// A watch on the models folder: tells its owner when what is in the folder may have changed,
// once the changes have settled, and which names are still being written.
//
//   FolderWatch watch(models_dir, {}, [&](const NameSet& unsettled) { manager.sync_with_folder(unsettled); });
//   watch.start();    // an inotify thread of its own
//   watch.stop();     // wakes and joins it (also done by the destructor)
//
// The folder and each folder directly inside it are watched (a model folder copied in is written
// file by file). Temporary names are never reported: hidden names (".…"), and the ".partial",
// ".chunkN", ".extracting" and ".tmp.…" names of downloads and atomic writes. After a change the
// watch waits for `quiet` without further events, then calls `changed` with the names that are
// open for writing or whose size or time changed since the previous call (a file still growing);
// while any name is unsettled it checks again every `quiet`. `changed` runs on the watch thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace orvalo::managers::model {

using NameSet = std::set<std::string, std::less<>>;

// Whether `name` (an entry of the models folder) is a temporary that no listing shows.
bool is_temporary_model_name(std::string_view name);

struct FolderWatchOptions {
  std::chrono::milliseconds quiet{500};
};

class FolderWatch {
 public:
  FolderWatch(std::filesystem::path folder, FolderWatchOptions options, std::function<void(const NameSet&)> changed);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Starts the thread; an error (no inotify, folder not watchable) is the system's text and
  // leaves nothing running. Calling it again while running does nothing.
  std::expected<void, std::string> start();
  // Ends the thread and waits for it; safe to call twice and from any thread but the watch's own.
  void stop();

 private:
  void run(int inotify_fd, int stop_fd);

  std::filesystem::path folder_;
  FolderWatchOptions options_;
  std::function<void(const NameSet&)> changed_;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace orvalo::managers::model
