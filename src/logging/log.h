// The one logger of the application: every record has a level, a target (the module path, for
// example "orvalo_app_lib::signal_handle") and a message. Records go to the sinks installed by
// the shell assembly (console and file, see logging/setup.h); until then they go to standard
// error at info and above.
//
//   logging::info("orvalo_app_lib::settings", "Loaded {} keys", n);
//   logging::warn(kTarget, "cloud auth: refresh failed: {}", reason);
//
// Never log a secret, a token, an authorization code or a whole URL query.
// All functions are safe from any thread. A record below every sink's most verbose level is
// dropped after one relaxed atomic load, before its message is formatted.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::logging {

// From the most verbose to the most severe; the value is the position in that order.
enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR" (the form in log lines).
std::string_view level_label(Level level);
// "trace", "debug", "info", "warn", "error" (the form the `log_level` setting stores).
std::string_view level_name(Level level);
// The level number of the file-log level scale: error 1, warn 2, info 3, debug 4, trace 5.
constexpr int level_number(Level level) { return 5 - static_cast<int>(level); }

struct Record {
  Level level;
  std::string target;
  std::string message;
};

namespace detail {
// The most verbose level (as its position) that any installed sink may accept; 5 = none.
extern std::atomic<int> g_threshold;
bool enabled_slow(Level level, std::string_view target);
}  // namespace detail

// True when a record of `level` for `target` would reach at least one sink (cheap; use it to
// skip building expensive messages). Lock-free for a level no sink wants.
inline bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) < detail::g_threshold.load(std::memory_order_relaxed)) return false;
  return detail::enabled_slow(level, target);
}

// Sends one record to every sink that accepts it.
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { log(Level::Trace, target, f, std::forward<Args>(a)...); }
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { log(Level::Debug, target, f, std::forward<Args>(a)...); }
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { log(Level::Info, target, f, std::forward<Args>(a)...); }
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { log(Level::Warn, target, f, std::forward<Args>(a)...); }
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { log(Level::Error, target, f, std::forward<Args>(a)...); }

// A sink receives every record it accepts; installed and removed through the returned handle.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool accepts(Level level, std::string_view target) const = 0;
  virtual void write(const Record& record) = 0;
  // The most verbose level this sink may accept at present, nullopt when it accepts nothing (a
  // hint for the lock-free check). A sink whose answer can widen later must call
  // refresh_filters() when it does.
  virtual std::optional<Level> most_verbose() const { return Level::Trace; }
};

// Installs `sink` for the life of the returned handle. The default standard-error sink stays
// only while no other sink is installed.
std::shared_ptr<void> install_sink(std::shared_ptr<Sink> sink);

// Recomputes the lock-free threshold from the installed sinks' most_verbose().
void refresh_filters();

// The file-log level: the least severe level number (1 error .. 5 trace; above 5 counts as 5,
// 0 accepts nothing) that the log file accepts. Starts at 4 (debug). One relaxed atomic byte,
// read for every record; setting it takes effect at once.
std::uint8_t file_level();
void set_file_level(std::uint8_t number);
// True when the file-log level lets a record of `level` through.
bool file_level_accepts(Level level);

// For tests: records every record at every level while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<Record> records() const;
  // True when some record's message contains `text`.
  bool contains(std::string_view text) const;
  // Messages of the records at `level`.
  std::vector<std::string> messages(Level level) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<void> handle_;
};

}  // namespace orvalo::logging
