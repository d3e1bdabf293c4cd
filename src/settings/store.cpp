#include "settings/store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "accounts/active_account.h"
#include "core/files.h"
#include "core/paths.h"
#include "settings/app_settings.h"
#include "settings_secrets/secrets.h"

namespace orvalo::settings {

namespace fs = std::filesystem;
using Json = nlohmann::json;

Store::Store(fs::path path) : path_(std::move(path)), map_(std::make_unique<std::map<std::string, Json>>()) {}
Store::~Store() = default;

namespace {
std::optional<Store::FileVersion> file_version(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Store::FileVersion{st.st_dev, st.st_ino, st.st_size,
                            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}
}  // namespace

std::expected<void, std::string> Store::reload() {
  // Taken before the read: a change made while reading gives another version next time.
  const auto version = file_version(path_);
  if (version) {
    std::lock_guard lock(mutex_);
    if (merged_ == version) return {};
  }
  auto bytes = read_whole_file(path_);
  if (!bytes) return std::unexpected(path_.string() + ": cannot be read");
  Json value = Json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::unexpected(path_.string() + ": not a JSON object");
  std::lock_guard lock(mutex_);
  for (auto& [k, v] : value.items()) (*map_)[k] = std::move(v);
  merged_ = version;
  return {};
}

std::optional<Json> Store::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = map_->find(std::string(key));
  if (it == map_->end()) return std::nullopt;
  return it->second;
}

bool Store::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return map_->contains(std::string(key));
}

void Store::set(std::string key, Json value) {
  std::lock_guard lock(mutex_);
  (*map_)[std::move(key)] = std::move(value);
  merged_.reset();
}

void Store::erase(std::string_view key) {
  std::lock_guard lock(mutex_);
  map_->erase(std::string(key));
  merged_.reset();
}

std::map<std::string, Json> Store::entries() const {
  std::lock_guard lock(mutex_);
  return *map_;
}

namespace {
std::mutex g_stores_mutex;
std::map<fs::path, std::shared_ptr<Store>>& stores() {
  static std::map<fs::path, std::shared_ptr<Store>> s;
  return s;
}
std::mutex g_write_mutex;
std::atomic<std::uint64_t> g_write_counter{0};
std::atomic<bool> g_flush{true};

std::string errno_text(int err) { return std::strerror(err); }

// The target path with ".json" replaced by `json_suffix` ("json.bak", "json.tmp.1.0", ...).
fs::path with_extension(const fs::path& target, std::string_view json_suffix) {
  fs::path out = target;
  out.replace_extension(std::string(".") + std::string(json_suffix));
  return out;
}

// The previous file's bytes for its backup: as they are, or, when its settings still hold a
// credential in clear (a file from before sealing) and no credential store can seal it (the backup
// sweep seals backups when one can), with those fields blanked, so no backup keeps a clear
// credential. nullopt: the bytes can be linked as they are.
std::optional<std::string> backup_without_clear_credentials(std::string_view current) {
  try {
    Json object = Json::parse(current.begin(), current.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    auto it = object.find("settings");
    if (it == object.end() || !it->is_object() || settings_secrets::extract_secret_fields(*it).empty())
      return std::nullopt;
    if (settings_secrets::credential_store_usable(accounts::active_slot())) return std::nullopt;
    settings_secrets::blank_secret_fields(*it);
    return store_layout_text(object);
  } catch (const std::exception&) {
    return std::string("{}");
  }
}
}  // namespace

std::expected<fs::path, std::string> app_data_dir() {
  if (auto dir = core::app_support_dir()) return *dir;
  return std::unexpected(std::string("unknown home directory"));
}

namespace {

// Whether `pid` may be a process of this program that is writing now: this process, or a running
// one whose executable is ours (or cannot be told, kept to be safe). A process that has ended but
// is not yet reaped has no executable any more and writes nothing.
bool may_be_running_writer(long pid) {
  if (pid <= 0) return false;
  if (pid == static_cast<long>(::getpid())) return true;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  std::error_code ec;
  const fs::path theirs = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec == std::errc::no_such_file_or_directory) return false;
  if (ec) return true;
  const fs::path ours = fs::read_symlink("/proc/self/exe", ec);
  return ec || theirs == ours;
}

}  // namespace

std::size_t remove_stale_temporaries(const fs::path& path) {
  const std::string base = with_extension(path, "json").filename().string();
  const std::string backup = with_extension(path, "json.bak").filename().string();
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto pid = core::atomic_temporary_pid(name, base);
    if (!pid) pid = core::atomic_temporary_pid(name, backup);
    if (!pid || may_be_running_writer(*pid)) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind) && !it->is_symlink(kind)) continue;  // only files we could have made
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::expected<std::shared_ptr<Store>, std::string> settings_store_at(std::string_view relative) {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(std::string("Failed to initialize settings store"));
  fs::path path = *dir / fs::path(std::string(relative));
  std::lock_guard lock(g_stores_mutex);
  auto& s = stores()[path];
  if (!s) {
    // First use in this process: what a killed writer left beside the file goes, before any write.
    // (Temporaries of this process are never touched, so no write lock is needed.)
    remove_stale_temporaries(path);
    s = std::make_shared<Store>(path);
    (void)s->reload();
  }
  return s;
}

std::string active_store_relative() {
  auto ctx = accounts::active_account();
  if (!ctx || ctx->legacy_layout || ctx->slot.empty()) return std::string(kTopStoreName);
  return "accounts/" + ctx->slot + "/" + std::string(kTopStoreName);
}

bool is_account_store_active() { return active_store_relative() != kTopStoreName; }

std::expected<std::shared_ptr<Store>, std::string> active_settings_store() {
  return settings_store_at(active_store_relative());
}

std::optional<fs::path> top_store_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / std::string(kTopStoreName);
}

std::optional<fs::path> account_store_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / active_store_relative();
}

std::optional<Json> store_get(const Store& store, std::string_view key) { return store.get(key); }

std::expected<void, std::string> write_store_file(const Store& store, const fs::path& path) {
  Json object = Json::object();
  for (auto& [k, v] : store.entries()) object[k] = std::move(v);
  std::string text;
  try {
    text = store_layout_text(object);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return atomic_write_json(path, text);
}

std::expected<void, std::string> save_store(const Store& store) {
  auto path = top_store_path();
  if (!path) return std::unexpected(std::string("no app data dir"));
  return write_store_file(store, *path);
}

std::optional<Json> valid_settings_object(std::string_view bytes) {
  Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object() || !value.contains("settings")) return std::nullopt;
  return value;
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::expected<void, std::string> create_private_folders(const fs::path& folder) {
  return core::create_private_folders(folder);
}

std::expected<void, std::string> write_private_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  while (g_flush && ::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  if (::close(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> atomic_write_json(const fs::path& path, std::string_view bytes) {
  std::lock_guard lock(g_write_mutex);
  const fs::path folder = path.parent_path();
  if (auto made = create_private_folders(folder); !made) return made;

  const std::uint64_t n = g_write_counter.fetch_add(1);
  core::AtomicWriteOptions options{.mode = 0600, .exact_mode = true};
  options.temporary = with_extension(path, "json.tmp." + std::to_string(::getpid()) + "." + std::to_string(n));
  options.flush = g_flush;
  // A stale file of this name (an earlier process with this process id was killed mid-write) would
  // refuse the exclusive creation.
  if (struct stat st {}; ::lstat(options.temporary.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    ::unlink(options.temporary.c_str());
  // The previous file becomes the backup through a second name (a hard link, or a copy where links
  // are not possible) moved over the old backup, so the target never goes missing.
  options.before_move = [&] {
    auto current = read_whole_file(path);
    if (!current || !valid_settings_object(*current)) return;
    const fs::path bak = with_extension(path, "json.bak");
    const fs::path bak_tmp = with_extension(path, "json.bak.tmp." + std::to_string(::getpid()) + "." + std::to_string(n));
    ::unlink(bak_tmp.c_str());
    const auto blanked = backup_without_clear_credentials(*current);
    bool staged = !blanked && ::link(path.c_str(), bak_tmp.c_str()) == 0;
    if (!staged) staged = write_private_file(bak_tmp, blanked ? *blanked : *current).has_value();
    if (staged && ::rename(bak_tmp.c_str(), bak.c_str()) != 0) ::unlink(bak_tmp.c_str());
  };
  auto written = core::write_file_atomically(path, bytes, options);
  if (written) return {};
  using Step = core::WriteFailure::Step;
  const auto& failure = written.error();
  if (failure.step == Step::Write) return std::unexpected(failure.message);
  return std::unexpected(failure.file.string() + ": " + failure.message);
}

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

void set_flush_writes(bool flush) { g_flush = flush; }

void reset_stores_for_tests() {
  {
    std::lock_guard lock(g_stores_mutex);
    stores().clear();
  }
  g_write_counter = 0;
}

}  // namespace orvalo::settings
