// Watching the session's secure keyboard input: while some application holds it, key-event
// observers see no letter chords, whereas the shell's global-shortcut service still does. The
// monitor checks every 5 s (the first time 20 s after start), names the holder, tells the main
// window ("secure-input-changed" {"active", "app"}) and, while it lasts and the keyboard backend
// is the own key hook, serves every binding the shell's service can take through that service
// too; when it ends those extra registrations are removed again.
//
//   secure_input::start_secure_input_monitor(app);   // start-up: a detached thread
//
// On X11 there is no session-wide secure-input state: the probe of this platform always answers
// off, so the monitor only ever sleeps. The probe, the sleeps and the process names are seams.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>
#include <functional>

#include "core/clock.h"
#include "core/poisonable_mutex.h"
#include "settings/records.h"

namespace orvalo::shell {
class App;
class Emitter;
}  // namespace orvalo::shell

namespace orvalo::secure_input {

// The bindings registered with the shell's service on behalf of the monitor; empty while secure
// input is off.
inline core::PoisonableMutex<std::vector<settings::ShortcutBinding>> SECURE_INPUT_FALLBACK;

struct SecureInputProbe {
  bool enabled = false;
  std::optional<pid_t> holder;  // the process that holds it, when the system says
};

struct SecureInputDeps {
  std::function<SecureInputProbe()> probe;
  std::shared_ptr<core::Sleeper> sleeper;
  // The command name of a process ("/proc/<pid>/comm"); none when it cannot be read.
  std::function<std::optional<std::string>(pid_t)> process_name;
};
// This platform's: the probe always off, real sleeps, /proc.
SecureInputDeps real_secure_input_deps();

// The holder's name from a process name: the part after the last "/", without a trailing ".app";
// none when that is empty.
std::optional<std::string> holder_name(std::string_view process_name);

class SecureInputMonitor {
 public:
  SecureInputMonitor(shell::App& app, std::shared_ptr<shell::Emitter> emitter, SecureInputDeps deps);
  // One check: probe, and on a change handle it and emit the event.
  void check();
  // Sleeps 20 s, checks, then sleeps 5 s between checks; returns only when a sleep is interrupted.
  void run();

 private:
  void became_active();
  void released();

  shell::App& app_;
  std::shared_ptr<shell::Emitter> emitter_;
  SecureInputDeps deps_;
  bool previous_ = false;
};

// The thread body: the monitor on `deps`, emitting through `emitter`, until its sleeper is
// interrupted.
void secure_input_monitor(shell::App& app, std::shared_ptr<shell::Emitter> emitter, SecureInputDeps deps);
// Starts the body on a detached thread with this platform's seams; its sleep is interrupted when
// the application's state map goes away.
void start_secure_input_monitor(shell::App& app);

}  // namespace orvalo::secure_input
