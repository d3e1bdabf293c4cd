// The two sinks of the application logger and the line they write.
//
// Line (console and file alike), time in UTC:
//   [2026-01-31][13:45:07][orvalo_app_lib::signal_handle][WARN] message
//
// ConsoleSink writes to a file descriptor (standard output) what its ConsoleFilter passes.
// FileSink appends to <folder>/orvalo.log what the file-log level passes (logging/log.h) and
// rotates by size:
//   - at open, a file already at or above the limit, and before a write that would take a
//     non-empty file past the limit, is moved aside as orvalo_YYYY-MM-DD_HH-MM-SS.log (UTC); an
//     existing file of that name is first moved to the same name with ".bak" appended;
//   - after each rotation, and once at open, the folder's entries whose names begin with
//     "orvalo_" are sorted by name and all but the last two are deleted (a rewrite's temporary
//     "*.scrubbing" file is never counted).
// Both sinks write each line with one unbuffered write, so a line is on its way to the file
// before the call returns (the panic hook relies on this before the process aborts). Both are
// safe from any thread; the folder is created 0700 and the files 0600.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "logging/console_filter.h"
#include "logging/log.h"

namespace orvalo::logging {

inline constexpr std::uint64_t kLogFileLimit = 5'000'000;
inline constexpr const char* kLogFileName = "orvalo.log";

// One log line with its trailing newline.
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message);

// The moved-aside name for a rotation at `when`: "orvalo_2026-01-31_13-45-07.log".
std::string rotated_name(std::chrono::system_clock::time_point when);

class ConsoleSink final : public Sink {
 public:
  // `clock` must outlive the sink. `fd` is not closed by the sink.
  ConsoleSink(ConsoleFilter filter, const core::Clock& clock, int fd = 1);
  bool accepts(Level level, std::string_view target) const override;
  void write(const Record& record) override;
  std::optional<Level> most_verbose() const override;

 private:
  const ConsoleFilter filter_;
  const core::Clock& clock_;
  const int fd_;
  std::mutex mutex_;
};

struct FileSinkOptions {
  std::filesystem::path folder;                 // created when missing
  std::uint64_t limit = kLogFileLimit;           // bytes
  const core::Clock* clock = nullptr;            // nullptr: the system clock; must outlive the sink
};

class FileSink final : public Sink {
 public:
  // Opens (creating) <folder>/orvalo.log, rotating and pruning as described above.
  // Fails with a reason when the folder or the file cannot be created.
  static std::expected<std::shared_ptr<FileSink>, std::string> open(const FileSinkOptions& options);
  ~FileSink() override;

  bool accepts(Level level, std::string_view target) const override;
  void write(const Record& record) override;
  std::optional<Level> most_verbose() const override;

  std::filesystem::path path() const;

  // Replaces the live orvalo.log with a rewritten copy while no line can be written: under the
  // sink's lock, `rewrite` writes the new content to `temp` (a path beside the log) and answers
  // whether it should take the log's place. When it should, `temp` is renamed over orvalo.log and
  // the sink reopens its descriptor on the new file and takes its size, so later lines land in the
  // new file. When it should not, nothing is renamed (`rewrite` removes what it wrote); when the
  // rename fails, `temp` is deleted; either way the log stays as it was.
  // Returns what `rewrite` answered, or the rename's error text. `rewrite` must not log: the lock
  // that every write takes is held while it runs.
  std::expected<bool, std::string> rewrite_live(const std::filesystem::path& temp,
                                                const std::function<bool(const std::filesystem::path& live)>& rewrite);

 private:
  FileSink(FileSinkOptions options, int fd, std::uint64_t size);
  void rotate_locked();
  void prune_locked();

  const FileSinkOptions options_;
  const core::Clock& clock_;
  std::mutex mutex_;
  int fd_;               // -1 after a failed reopen; writes are then dropped
  std::uint64_t size_;   // bytes in the current file as this process sees them
};

}  // namespace orvalo::logging
