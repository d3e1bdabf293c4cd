// Panics: a panic is an uncaught exception, a fatal error (std::terminate), or an explicit
// logging::panic(). Every panic is reported once through the process-wide panic hook; the hook
// installed by install_panic_hook() logs "PANIC at {location}: {message}" at error level (target
// "orvalo_app_lib") and then runs the hook that was installed before it (by default one that
// prints "thread '<name>' panicked at <location>:" and the message to standard error).
//
//   logging::install_panic_hook();                       // once, first thing in app::run
//   std::thread t = logging::spawn_thread("recorder", [] { ... });   // long-lived threads
//   logging::guarded("coordinator", [&] { loop(); });    // or wrap a body yourself
//   logging::panic("invariant broken: {}", why);         // report, then unwind as Panic
//
// Location: file:line of the logging::panic() call; for an exception that is not a Panic, the
// file:line where the guarded body was started (the exception carries no location of its own);
// "<unknown>" for std::terminate outside any guard. Message: the exception's what(), a thrown
// const char* or std::string, else "<non-string panic payload>".
//
// After the report the panic takes its normal course: a guarded body returns (its thread
// ends), an exception that escapes everything reaches std::terminate, whose previous handler
// then runs (by default it prints the exception and aborts). All functions are thread-safe.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

namespace orvalo::logging {

struct PanicInfo {
  std::string location;  // "src/managers/recorder.cpp:120"
  std::string message;
  std::string thread;    // the guarded name, "main", or the system thread name
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Removes and returns the current panic hook (the default printer when none was set).
PanicHook take_panic_hook();
// Makes `hook` the current panic hook.
void set_panic_hook(PanicHook hook);
// Runs the current panic hook with `info` (the hook never throws out of here).
void report_panic(const PanicInfo& info);

// Takes the current hook and installs one that logs "PANIC at {}: {}" and then runs it; also
// installs the std::terminate handler (once per process) that reports uncaught exceptions and
// fatal errors before the previous terminate handler runs.
void install_panic_hook();

// Thrown by logging::panic() after the panic was reported, so that guards and the terminate
// handler do not report it twice.
class Panic final : public std::runtime_error {
 public:
  Panic(std::string message, std::string location) : std::runtime_error(std::move(message)), location_(std::move(location)) {}
  const std::string& location() const { return location_; }

 private:
  std::string location_;
};

// "file:line" of `where`, the file relative to the source tree when it lies inside it.
std::string format_location(const std::source_location& where);

// The name panics report for this thread.
std::string current_thread_name();

// Reports `message` at `where` as a panic, then throws Panic.
[[noreturn]] void panic_at(std::string message, const std::source_location& where);

// A format string that remembers where it was written (the caller of logging::panic).
template <typename... Args>
struct LocatedFormat {
  template <typename S>
  consteval LocatedFormat(const S& text, std::source_location here = std::source_location::current())
      : format(text), where(here) {}
  fmt::format_string<Args...> format;
  std::source_location where;
};

// logging::panic("text {}", arg): a formatted panic at the caller's location.
template <typename... Args>
[[noreturn]] void panic(LocatedFormat<std::type_identity_t<Args>...> format, Args&&... args) {
  panic_at(fmt::format(format.format, std::forward<Args>(args)...), format.where);
}

namespace detail {
// Names this thread for panic reports (and, cut to 15 bytes, for the system) while alive.
class ThreadNameScope {
 public:
  explicit ThreadNameScope(std::string_view name);
  ~ThreadNameScope();

 private:
  std::string previous_;
};
// Reports the exception being handled (call only inside a catch block) as a panic at `where`,
// unless it is a Panic that was reported already.
void report_current_exception(const std::source_location& where) noexcept;
}  // namespace detail

// Runs `body` as the body of the thread named `name`: any exception it lets out is reported as a
// panic and swallowed, so the thread ends instead of the process.
template <typename F>
void guarded(std::string_view name, F&& body, const std::source_location& where = std::source_location::current()) {
  detail::ThreadNameScope scope(name);
  try {
    std::forward<F>(body)();
  } catch (...) {
    detail::report_current_exception(where);
  }
}

// A std::thread named `name` whose body runs under guarded().
std::thread spawn_thread(std::string name, std::function<void()> body,
                         const std::source_location& where = std::source_location::current());

}  // namespace orvalo::logging
