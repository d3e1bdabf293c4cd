/*
 * Brings failures from three paths to report_panic(), which runs the current hook. panic_at()
 * reports and then throws Panic, report_current_exception() handles what a guarded body lets out,
 * and on_terminate() handles what nothing caught. The last two skip an exception of type Panic,
 * because its report came before the throw. install_panic_hook() wraps the hook it finds, so hooks
 * form a chain.
 */
#include "logging/panic.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>

#include "logging/log.h"

namespace orvalo::logging {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib";

struct HookState {
  std::mutex mutex;
  std::optional<PanicHook> hook;  // nullopt: the default printer
};

HookState& hook_state() {
  static auto* s = new HookState();  // never destroyed: a panic may come during exit
  return *s;
}

std::terminate_handler g_previous_terminate = nullptr;
std::once_flag g_terminate_once;

thread_local std::string t_name;
// Per thread, so a panic on another thread during a report still reaches the hook.
thread_local bool t_reporting = false;

// Writes straight to the descriptor and not through the logger, because it also serves when a
// hook, which may itself log, has failed.
void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void default_hook(const PanicInfo& info) {
  write_stderr(fmt::format("thread '{}' panicked at {}:\n{}\n", info.thread, info.location, info.message));
}

// The source tree's root as this file's own path shows it ("/src/tree/" or "../").
std::string_view source_root() {
  // Worked out once: "/src/tree/src/logging/panic.cpp" without its last 21 characters leaves
  // "/src/tree/". If the path ends differently the root is empty and format_location() skips that
  // step.
  static const std::string root = [] {
    std::string self = std::source_location::current().file_name();
    constexpr std::string_view kSelf = "src/logging/panic.cpp";
    if (self.ends_with(kSelf)) return self.substr(0, self.size() - kSelf.size());
    return std::string();
  }();
  return root;
}

// What an exception says about itself, as a panic message.
std::string message_of(const std::exception_ptr& e) {
  // An exception_ptr can't be inspected directly, so it is rethrown and sorted by the catch
  // clauses.
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? std::string(s) : std::string("<non-string panic payload>");
  } catch (...) {
    return "<non-string panic payload>";
  }
}

// `e` must not be null, as rethrowing a null exception_ptr is undefined; both callers test for
// that first.
bool is_reported_panic(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Panic&) {
    return true;
  } catch (...) {
    return false;
  }
}

[[noreturn]] void on_terminate() {
  static std::atomic<bool> once{false};
  // Only the first entry reports; a later one, from another thread or from the previous handler,
  // goes straight on to the end.
  if (!once.exchange(true)) {
    const std::exception_ptr e = std::current_exception();
    if (!e) {
      report_panic({"<unknown>", "std::terminate called without an active exception", current_thread_name()});
    } else if (!is_reported_panic(e)) {
      report_panic({"<unknown>", message_of(e), current_thread_name()});
    }
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  // A terminate handler must not return, so this covers both a null previous handler and one that
  // comes back.
  std::abort();
}

}  // namespace

PanicHook take_panic_hook() {
  auto& s = hook_state();
  std::lock_guard lock(s.mutex);
  PanicHook out = s.hook ? std::move(*s.hook) : PanicHook(default_hook);
  // Moving the function out leaves the optional engaged, so without reset() the next panic would
  // run a moved-from hook instead of the default printer.
  s.hook.reset();
  return out;
}

void set_panic_hook(PanicHook hook) {
  auto& s = hook_state();
  std::lock_guard lock(s.mutex);
  s.hook = std::move(hook);
}

void report_panic(const PanicInfo& info) {
  if (t_reporting) {  // a panic inside the hook itself: say it plainly and go on unwinding
    default_hook(info);
    return;
  }
  t_reporting = true;
  PanicHook hook;
  {
    auto& s = hook_state();
    std::lock_guard lock(s.mutex);
    // The hook is copied under the lock and run after it is released, so a hook may itself call
    // take_panic_hook() or set_panic_hook() without deadlock.
    hook = s.hook ? *s.hook : PanicHook(default_hook);
  }
  try {
    hook(info);
  } catch (...) {
    write_stderr("panic hook failed\n");
  }
  t_reporting = false;
}

void install_panic_hook() {
  PanicHook previous = take_panic_hook();
  set_panic_hook([previous = std::move(previous)](const PanicInfo& info) {
    logging::error(kTarget, "PANIC at {}: {}", info.location, info.message);
    previous(info);
  });
  // Registering twice would make on_terminate() its own predecessor, and it would then call itself
  // without end.
  std::call_once(g_terminate_once, [] { g_previous_terminate = std::set_terminate(on_terminate); });
}

std::string format_location(const std::source_location& where) {
  // Builds may name sources absolutely or relative to the build folder ("../src/..."); both
  // are shown relative to the source tree.
  std::string_view file = where.file_name();
  const std::string_view root = source_root();
  if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
  while (file.starts_with("../") || file.starts_with("./")) file.remove_prefix(file.find('/') + 1);
  return fmt::format("{}:{}", file, where.line());
}

std::string current_thread_name() {
  if (!t_name.empty()) return t_name;
  // On Linux the first thread's id equals the process id.
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  char buffer[32] = {};
  if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) == 0 && buffer[0] != '\0') return buffer;
  return "<unnamed>";
}

void panic_at(std::string message, const std::source_location& where) {
  std::string location = format_location(where);
  // Copies go into the report because both strings are moved into the Panic afterwards.
  report_panic({location, message, current_thread_name()});
  throw Panic(std::move(message), std::move(location));
}

namespace detail {

// The old name is saved before it is overwritten, so a guard nested in another gives the outer
// name back when it ends.
ThreadNameScope::ThreadNameScope(std::string_view name) : previous_(t_name) {
  t_name = std::string(name);
  if (::syscall(SYS_gettid) != ::getpid()) {  // the main thread's name is the process's name
    // Linux allows 16 bytes including the terminator and rejects a longer name outright, hence the
    // cut.
    const std::string system_name = t_name.substr(0, 15);
    ::pthread_setname_np(::pthread_self(), system_name.c_str());
  }
}

ThreadNameScope::~ThreadNameScope() { t_name = previous_; }

void report_current_exception(const std::source_location& where) noexcept {
  // Building the report can itself throw, and an exception leaving a noexcept function would end
  // the process.
  try {
    const std::exception_ptr e = std::current_exception();
    if (!e || is_reported_panic(e)) return;
    report_panic({format_location(where), message_of(e), current_thread_name()});
  } catch (...) {
    write_stderr("panic report failed\n");
  }
}

}  // namespace detail

std::thread spawn_thread(std::string name, std::function<void()> body, const std::source_location& where) {
  // The thread may outlive the caller's arguments, so the lambda owns the name and body and holds
  // a copy of `where`.
  return std::thread([name = std::move(name), body = std::move(body), where] { guarded(name, body, where); });
}

}  // namespace orvalo::logging
