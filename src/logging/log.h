// The one logger of the application: every record has a level, a target (the module path, for
// example "orvalo_app_lib::signal_handle") and a message. Records go to the sinks installed by
// the shell assembly (console and file); until then they go to standard error at info and above.
//
//   logging::info("orvalo_app_lib::settings", "Loaded {} keys", n);
//   logging::warn(kTarget, "cloud auth: refresh failed: {}", reason);
//
// Never log a secret, a token, an authorization code or a whole URL query.
// All functions are safe from any thread.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::logging {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

struct Record {
  Level level;
  std::string target;
  std::string message;
};

// True when a record of `level` for `target` would reach at least one sink (cheap; use it to
// skip building expensive messages).
bool enabled(Level level, std::string_view target);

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
};

// Installs `sink` for the life of the returned handle. The default standard-error sink stays
// only while no other sink is installed.
std::shared_ptr<void> install_sink(std::shared_ptr<Sink> sink);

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
