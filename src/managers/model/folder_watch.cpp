#include "managers/model/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "logging/log.h"
#include "logging/panic.h"

namespace orvalo::managers::model {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::managers::model";
// Bounds on what one look at the folder reads: entries of the models folder, entries of a folder inside it.
constexpr std::size_t kMaxTopEntries = 4096;
constexpr std::size_t kMaxInnerEntries = 256;
constexpr int kIdleTickMs = 1000;

constexpr std::uint32_t kTopMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kInnerMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW;

// What a name in the folder looks like at one moment: a file still being written changes it.
struct Signature {
  bool folder = false;
  std::uint64_t bytes = 0;
  std::int64_t newest_ns = 0;
  std::size_t count = 0;
  bool operator==(const Signature&) const = default;
};

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::map<std::string, Signature, std::less<>> snapshot(const fs::path& folder) {
  std::map<std::string, Signature, std::less<>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (std::size_t n = 0; !ec && it != fs::directory_iterator() && n < kMaxTopEntries; it.increment(ec), ++n) {
    const std::string name = it->path().filename().string();
    if (is_temporary_model_name(name)) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    Signature sig;
    sig.newest_ns = mtime_ns(st);
    if (S_ISDIR(st.st_mode)) {
      sig.folder = true;
      std::error_code inner_ec;
      fs::directory_iterator inner(it->path(), inner_ec);
      for (std::size_t k = 0; !inner_ec && inner != fs::directory_iterator() && k < kMaxInnerEntries;
           inner.increment(inner_ec), ++k) {
        struct stat ist {};
        if (::stat(inner->path().c_str(), &ist) != 0) continue;
        ++sig.count;
        sig.bytes += static_cast<std::uint64_t>(ist.st_size);
        sig.newest_ns = std::max(sig.newest_ns, mtime_ns(ist));
      }
    } else {
      sig.bytes = static_cast<std::uint64_t>(st.st_size);
    }
    out.emplace(name, sig);
  }
  return out;
}

bool ends_with_chunk_suffix(std::string_view name) {
  const auto dot = name.rfind(".chunk");
  if (dot == std::string_view::npos || dot + 6 >= name.size()) return false;
  for (char c : name.substr(dot + 6))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool is_temporary_model_name(std::string_view name) {
  if (name.empty() || name.starts_with('.')) return true;
  if (name.ends_with(".partial") || name.ends_with(".extracting")) return true;
  if (ends_with_chunk_suffix(name)) return true;
  return name.find(".tmp.") != std::string_view::npos;
}

FolderWatch::FolderWatch(fs::path folder, FolderWatchOptions options, std::function<void(const NameSet&)> changed)
    : folder_(std::move(folder)), options_(options), changed_(std::move(changed)) {}

FolderWatch::~FolderWatch() { stop(); }

std::expected<void, std::string> FolderWatch::start() {
  if (thread_.joinable()) return {};
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::inotify_add_watch(inotify_fd, folder_.c_str(), kTopMask) < 0) {
    const int error = errno;
    ::close(inotify_fd);
    return std::unexpected(std::string(std::strerror(error)));
  }
  const int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    const int error = errno;
    ::close(inotify_fd);
    return std::unexpected(std::string(std::strerror(error)));
  }
  stop_fd_ = stop_fd;
  thread_ = logging::spawn_thread("models-folder-watch", [this, inotify_fd, stop_fd] {
    run(inotify_fd, stop_fd);
    ::close(inotify_fd);
  });
  return {};
}

void FolderWatch::stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(stop_fd_);
  stop_fd_ = -1;
}

void FolderWatch::run(int inotify_fd, int stop_fd) {
  using Clock = std::chrono::steady_clock;
  // Watch descriptors of the folders inside, by the name they have in the models folder.
  std::map<int, std::string> inner_watches;
  const auto watch_inner = [&](const std::string& name) {
    const int wd = ::inotify_add_watch(inotify_fd, (folder_ / name).c_str(), kInnerMask);
    if (wd >= 0) inner_watches[wd] = name;
  };
  const auto unwatch_inner = [&](const std::string& name) {
    for (auto it = inner_watches.begin(); it != inner_watches.end(); ++it) {
      if (it->second != name) continue;
      ::inotify_rm_watch(inotify_fd, it->first);
      inner_watches.erase(it);
      return;
    }
  };
  {
    std::error_code ec;
    fs::directory_iterator it(folder_, ec);
    for (std::size_t n = 0; !ec && it != fs::directory_iterator() && n < kMaxTopEntries; it.increment(ec), ++n) {
      const std::string name = it->path().filename().string();
      std::error_code st_ec;
      if (!is_temporary_model_name(name) && fs::is_directory(fs::symlink_status(it->path(), st_ec))) watch_inner(name);
    }
  }

  // Names open for writing: the name in the models folder -> the files in it being written ("" for itself).
  std::map<std::string, NameSet, std::less<>> writing;
  std::map<std::string, Signature, std::less<>> previous;
  // A first look once the watch runs catches what arrived between the manager's start and now.
  bool dirty = true;
  auto last_change = Clock::now();

  alignas(struct inotify_event) char buffer[64 * 1024];
  for (;;) {
    int timeout = kIdleTickMs;
    if (dirty) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_change);
      timeout = static_cast<int>(std::max<std::int64_t>(0, (options_.quiet - waited).count()));
    }
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      logging::warn(kTarget, "Models folder watch stopped: {}", std::strerror(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    bool folder_gone = false;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      for (;;) {
        const ssize_t got = ::read(inotify_fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (char* at = buffer; at < buffer + got;) {
          const auto* ev = reinterpret_cast<const struct inotify_event*>(at);
          at += sizeof(struct inotify_event) + ev->len;
          if (ev->mask & IN_Q_OVERFLOW) {
            previous.clear();  // every name is looked at afresh
            dirty = true;
            continue;
          }
          const std::string name = ev->len > 0 ? std::string(ev->name) : std::string();
          const auto inner = inner_watches.find(ev->wd);
          if (inner != inner_watches.end()) {
            if (ev->mask & IN_IGNORED) {
              inner_watches.erase(inner);
              continue;
            }
            const std::string top = inner->second;
            if (ev->mask & IN_MODIFY) writing[top].insert(name);
            if (ev->mask & (IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM)) {
              if (auto w = writing.find(top); w != writing.end()) {
                w->second.erase(name);
                if (w->second.empty()) writing.erase(w);
              }
            }
            dirty = true;
            continue;
          }
          if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
            folder_gone = true;
            continue;
          }
          if (is_temporary_model_name(name)) continue;
          if (ev->mask & IN_ISDIR) {
            if (ev->mask & (IN_CREATE | IN_MOVED_TO)) watch_inner(name);
            if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) unwatch_inner(name);
          }
          if (ev->mask & IN_MODIFY) writing[name].insert("");
          if (ev->mask & IN_CLOSE_WRITE) {
            if (auto w = writing.find(name); w != writing.end()) {
              w->second.erase("");
              if (w->second.empty()) writing.erase(w);
            }
          }
          if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) writing.erase(name);
          dirty = true;
        }
      }
      last_change = Clock::now();
    }
    if (folder_gone) {
      logging::warn(kTarget, "The models folder {} went away; no longer watching it", folder_.string());
      changed_({});
      return;
    }
    if (!dirty || Clock::now() - last_change < options_.quiet) continue;

    auto now_seen = snapshot(folder_);
    NameSet unsettled;
    for (const auto& [name, files] : writing) unsettled.insert(name);
    for (const auto& [name, sig] : now_seen) {
      auto before = previous.find(name);
      if (before == previous.end() || !(before->second == sig)) unsettled.insert(name);
    }
    previous = std::move(now_seen);
    changed_(unsettled);
    dirty = !unsettled.empty();
    last_change = Clock::now();
  }
}

}  // namespace orvalo::managers::model
