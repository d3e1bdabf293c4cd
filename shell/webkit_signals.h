// The signal WebKitGTK's JavaScript engine takes for itself. JavaScriptCore stops its threads for
// the garbage collector with a signal of its own, SIGUSR1 unless the environment variable
// JSC_SIGNAL_FOR_GC names another. A handler of ours on that signal swallows the collector's stop:
// the stopped thread never answers, the collector and the main loop wait for ever. So the process
// moves the engine off the signals it handles itself (SIGUSR1 and SIGUSR2 for remote control,
// SIGTERM and SIGINT for quitting) before WebKit is loaded, and never installs a handler on the
// engine's signal.
//
//   int main(...) { shell::reserve_webkit_gc_signal(); ... }   // first, before any thread
//   if (signo == shell::webkit_gc_signal()) skip it;            // when installing handlers
//
// reserve_webkit_gc_signal changes the environment: call it while the process has one thread
// (it is called again, as a no-op, right before WebKit is loaded). webkit_gc_signal only reads.
#pragma once

#include <optional>

namespace orvalo::shell {

inline constexpr const char* kWebKitGcSignalEnv = "JSC_SIGNAL_FOR_GC";

// The signal given to the engine when the environment names none: the seventh real-time signal,
// which nothing in this process or the libraries it loads takes.
int default_webkit_gc_signal();

// Sets JSC_SIGNAL_FOR_GC to default_webkit_gc_signal() unless it is already set (a value the user
// set is kept as it is). Returns the signal the engine will use.
int reserve_webkit_gc_signal();

// The signal the engine suspends threads with in this process: the number JSC_SIGNAL_FOR_GC holds
// (a decimal signal number, read as the engine reads it), else SIGUSR1.
int webkit_gc_signal();

// The value of JSC_SIGNAL_FOR_GC as a signal number, or nullopt when it is unset or not one.
std::optional<int> parse_webkit_gc_signal(const char* value);

}  // namespace orvalo::shell
