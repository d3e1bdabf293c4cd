#include "logging/sinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/files.h"

namespace orvalo::logging {
namespace {

struct Utc {
  long long year;
  unsigned month, day, hour, minute, second;
};

// Civil date and time of a UTC time point (proleptic Gregorian calendar).
Utc to_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(when).time_since_epoch().count();
  long long days = secs / 86400;
  long long rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem % 3600 / 60), static_cast<unsigned>(rem % 60)};
}

int open_log(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

std::uint64_t size_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message) {
  const Utc t = to_utc(when);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, target, level_label(level), message);
}

std::string rotated_name(std::chrono::system_clock::time_point when) {
  const Utc t = to_utc(when);
  return fmt::format("orvalo_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

// ---- console ----

ConsoleSink::ConsoleSink(ConsoleFilter filter, const core::Clock& clock, int fd)
    : filter_(std::move(filter)), clock_(clock), fd_(fd) {}

bool ConsoleSink::accepts(Level level, std::string_view target) const { return filter_.enabled(level, target); }

std::optional<Level> ConsoleSink::most_verbose() const { return filter_.most_verbose(); }

void ConsoleSink::write(const Record& record) {
  const std::string line = format_line(clock_.now(), record.level, record.target, record.message);
  std::lock_guard lock(mutex_);
  core::write_all(fd_, line);
}

// ---- file ----

std::expected<std::shared_ptr<FileSink>, std::string> FileSink::open(const FileSinkOptions& options) {
  std::error_code ec;
  if (!std::filesystem::is_directory(options.folder, ec)) {
    std::filesystem::create_directories(options.folder, ec);
    if (ec) return std::unexpected("cannot create " + options.folder.string() + ": " + ec.message());
    ::chmod(options.folder.c_str(), 0700);
  }
  const auto path = options.folder / kLogFileName;
  const int fd = open_log(path);
  if (fd < 0) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  std::shared_ptr<FileSink> sink(new FileSink(options, fd, size_of(fd)));
  {
    std::lock_guard lock(sink->mutex_);
    if (sink->size_ >= options.limit) sink->rotate_locked();
    sink->prune_locked();
  }
  return sink;
}

FileSink::FileSink(FileSinkOptions options, int fd, std::uint64_t size)
    : options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : core::Clock::system()),
      fd_(fd),
      size_(size) {}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path FileSink::path() const { return options_.folder / kLogFileName; }

bool FileSink::accepts(Level level, std::string_view) const { return file_level_accepts(level); }

std::optional<Level> FileSink::most_verbose() const {
  const int n = std::min<int>(file_level(), 5);
  if (n <= 0) return std::nullopt;
  return static_cast<Level>(5 - n);
}

void FileSink::write(const Record& record) {
  const std::string line = format_line(clock_.now(), record.level, record.target, record.message);
  std::lock_guard lock(mutex_);
  if (fd_ < 0) {  // a reopen after rotation failed: try again
    fd_ = open_log(path());
    if (fd_ < 0) return;
    size_ = size_of(fd_);
  }
  if (size_ > 0 && size_ + line.size() > options_.limit) rotate_locked();
  if (fd_ < 0) return;
  if (core::write_all(fd_, line)) size_ += line.size();
  else size_ = size_of(fd_);
}

std::expected<bool, std::string> FileSink::rewrite_live(
    const std::filesystem::path& temp, const std::function<bool(const std::filesystem::path& live)>& rewrite) {
  const auto live = path();
  std::lock_guard lock(mutex_);
  if (!rewrite(live)) return false;
  std::error_code ec;
  std::filesystem::rename(temp, live, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(ec.message());
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = open_log(live);
  size_ = fd_ >= 0 ? size_of(fd_) : 0;
  return true;
}

void FileSink::rotate_locked() {
  const auto current = path();
  const auto moved = options_.folder / rotated_name(clock_.now());
  if (fd_ >= 0) ::close(fd_);
  std::error_code ec;
  if (std::filesystem::exists(moved, ec)) {
    auto bak = moved;
    bak += ".bak";
    std::filesystem::rename(moved, bak, ec);
  }
  std::filesystem::rename(current, moved, ec);
  fd_ = open_log(current);
  size_ = fd_ >= 0 ? size_of(fd_) : 0;
  prune_locked();
}

void FileSink::prune_locked() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(options_.folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("orvalo_") && !name.ends_with(".scrubbing")) names.push_back(std::move(name));
  }
  if (names.size() <= 2) return;
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i + 2 < names.size(); ++i) {
    std::filesystem::remove(options_.folder / names[i], ec);
  }
}

}  // namespace orvalo::logging
