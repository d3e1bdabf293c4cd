// The signal WebKitGTK's JavaScript engine takes for itself. JavaScriptCore stops its threads for
// the garbage collector with a signal of its own, SIGUSR1 unless the process chose another before
// the engine started (the engine's JSConfigureSignalForGC call, or the environment variable
// JSC_SIGNAL_FOR_GC). A handler of ours on that signal swallows the collector's stop: the stopped
// thread never answers, the collector and the main loop wait for ever. So the process moves the
// engine off the signals it handles itself (SIGUSR1 and SIGUSR2 for remote control, SIGTERM and
// SIGINT for quitting) before WebKit is loaded, and never installs a handler on the engine's signal.
//
// The move is made through the engine's call, not the environment: the engine reads every JSC_
// variable of the environment as one of its options and prints "ERROR: invalid option:
// JSC_SIGNAL_FOR_GC=…" for this one, in this process and in each web process it starts (they
// inherit the environment). The web processes keep the engine's SIGUSR1: nothing of ours runs there.
// A JSC_SIGNAL_FOR_GC the user set is left to the engine as it is.
//
//   int main(...) { shell::reserve_webkit_gc_signal(); ... }   // first, before any thread
//   if (signo == shell::webkit_gc_signal()) skip it;            // when installing handlers
//   give_webkit_its_gc_signal(library);                          // WebKit opened, not yet called
//
// reserve_webkit_gc_signal is called while the process has one thread (it is called again, as a
// no-op, right before WebKit is loaded). webkit_gc_signal only reads.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace orvalo::platform {
class SharedLibrary;
}

namespace orvalo::shell {

inline constexpr const char* kWebKitGcSignalEnv = "JSC_SIGNAL_FOR_GC";

// The signal given to the engine when the environment names none: the seventh real-time signal,
// which nothing in this process or the libraries it loads takes.
int default_webkit_gc_signal();

// Chooses the engine's signal for this process: default_webkit_gc_signal() unless the environment
// names one (a value the user set is kept as it is). Changes nothing the engine or a child process
// sees. Returns the signal the engine will use.
int reserve_webkit_gc_signal();

// The signal the engine suspends threads with in this process: the number JSC_SIGNAL_FOR_GC holds
// (a decimal signal number, read as the engine reads it) when it is set, else the one
// reserve_webkit_gc_signal chose, else SIGUSR1.
int webkit_gc_signal();

// The value of JSC_SIGNAL_FOR_GC as a signal number, or nullopt when it is unset or not one.
std::optional<int> parse_webkit_gc_signal(const char* value);

// Hands the reserved signal to the engine in `webkit` (WebKitGTK just opened, none of its
// functions called yet) through its JSConfigureSignalForGC. Nothing to do when the environment
// names the signal (the engine reads it there). An engine without that call gets the signal in
// the environment instead, as older ones read it. Fails, naming why, when the engine had already
// started: it then keeps SIGUSR1, which webkit_gc_signal() reports from then on.
std::expected<void, std::string> give_webkit_its_gc_signal(const platform::SharedLibrary& webkit);

}  // namespace orvalo::shell
