// The own key hook as a keyboard backend, used while `keyboard_implementation` is "nimbo_keys".
// One manager thread owns the HotkeyManager and the tables that tie binding ids to hotkey ids;
// other threads reach it only through the command channel of NimboKeysState and wait for the
// one reply of their request. Every press and release of a registered binding becomes one call of
// the dispatcher, on the manager thread, with the binding id and the shortcut text as registered.
//
//   if (auto e = shortcut::init_nimbo_keys_shortcuts(app); !e) ... e.error() ...
//   shortcut::register_nimbo_keys_binding(app, binding);      // blocks until the manager answers
//   shortcut::validate_nimbo_keys_shortcut("fn+space");         // the hook's parser decides
//
// The recording of a new shortcut (start_nimbo_keys_recording) opens a second key source that
// only observes and sends every key event to the windows as "nimbo-keys-event".
//
// Requests must not come from the manager thread itself (it would wait on itself); such a request
// is refused with an error. The state lives as long as the process once it is started.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "core/channel.h"
#include "core/poisonable_mutex.h"
#include "nimbo_keys/event_tap.h"
#include "nimbo_keys/hotkey_manager.h"
#include "settings/records.h"

namespace orvalo::shell {
class App;
class Emitter;
class StateMap;
}  // namespace orvalo::shell

namespace orvalo::shortcut {

using NimboKeysResult = std::expected<void, std::string>;

struct NimboKeysCommand {
  struct Register {
    std::string binding_id;
    std::string hotkey_string;
    core::Sender<NimboKeysResult> response;
  };
  struct Unregister {
    std::string binding_id;
    core::Sender<NimboKeysResult> response;
  };
  struct Shutdown {};
  // A press or release of a registered hotkey, sent from the key hook's tap thread.
  struct Fired {
    nimbo_keys::HotkeyEvent event;
  };
  std::variant<Register, Unregister, Shutdown, Fired> value;
};

struct NimboKeysState {
  explicit NimboKeysState(core::Sender<NimboKeysCommand> sender) : command_sender(std::move(sender)) {}

  core::PoisonableMutex<core::Sender<NimboKeysCommand>> command_sender;
  core::PoisonableMutex<std::optional<nimbo_keys::EventTapListener>> recording_listener;
  core::PoisonableMutex<std::optional<std::string>> recording_binding_id;
  std::atomic<bool> recording_active{false};
  std::shared_ptr<std::atomic<bool>> recording_loop_running = std::make_shared<std::atomic<bool>>(false);
  // Set by the manager thread when it starts.
  std::shared_ptr<std::atomic<std::thread::id>> manager_thread_id = std::make_shared<std::atomic<std::thread::id>>();
  // The sender the hotkey events come through; the manager thread holds it weakly, so the command
  // channel still closes when the state goes.
  std::shared_ptr<core::Sender<NimboKeysCommand>> hotkey_relay;

  // Sends Register (the binding's id and current_binding) and waits for the reply.
  NimboKeysResult register_binding(const settings::ShortcutBinding& binding);
  NimboKeysResult unregister(const std::string& binding_id);
};

// Starts the manager thread when there is no state yet (waiting up to 5 s for it), then registers
// every binding of the built-in table but "cancel", blank ones and those whose feature is off
// (binding_feature_on: the transform slots 1 to 5 while transforms are off, "quick_ask" unless
// both the experimental and the agent switch are on). Registration failures are joined with "; ".
NimboKeysResult init_nimbo_keys_shortcuts(shell::App& app);

// "NimboKeysState not initialized" before the backend started.
NimboKeysResult register_nimbo_keys_binding(shell::App& app, settings::ShortcutBinding binding);
NimboKeysResult unregister_nimbo_keys_binding(shell::App& app, settings::ShortcutBinding binding);

// The cancel binding, each as its own task; failures are logged ("Failed to register cancel
// shortcut: {}"), the caller does not wait.
void register_nimbo_keys_cancel_binding(shell::App& app);
void unregister_nimbo_keys_cancel_binding(shell::App& app);

// "Shortcut cannot be empty" or "Invalid shortcut for NimboKeys: {}" with the parser's message; a
// piece between the "+" signs that is empty ("ctrl+alt+", "+a", "ctrl++a") is refused too, though
// the parser itself skips it (so bindings stored that way still register).
NimboKeysResult validate_nimbo_keys_shortcut(std::string_view text);

// The body of the manager thread (started by init_nimbo_keys_shortcuts). `thread_id` receives
// the thread's id first. The thread sleeps until a request or a hotkey event comes: the hotkey
// manager hands each event to `relay` (while it still exists) as a Fired command.
void nimbo_keys_manager_thread(shell::App& app, core::Receiver<NimboKeysCommand> commands,
                               core::Sender<NimboKeysResult> ready,
                               std::shared_ptr<std::atomic<std::thread::id>> thread_id,
                               std::weak_ptr<core::Sender<NimboKeysCommand>> relay);

// ---- Shortcut recording ----

// The payload of "nimbo-keys-event" for one tap event: {"modifiers", "key", "is_key_down",
// "hotkey_string"} in that order.
nlohmann::ordered_json nimbo_keys_event_payload(const nimbo_keys::TapEvent& event);
// The event written as a shortcut string of the hook ("ctrl_left+shift_right+a", "fn"); empty
// when it has neither modifier nor key.
std::string recording_hotkey_string(const nimbo_keys::TapEvent& event);

// The recording loop: while `running` is set, takes one event at a time from the state's
// recording listener and emits it to every window; sleeps 10 ms when none waits. Ends when the
// flag is cleared or the state is gone, logging "Recording loop ended".
void run_nimbo_keys_recording_loop(shell::StateMap& state, std::shared_ptr<shell::Emitter> emitter,
                                   std::shared_ptr<std::atomic<bool>> running);

// The two commands; `emitter` is kept by the recording loop.
NimboKeysResult start_nimbo_keys_recording(shell::StateMap& state, std::shared_ptr<shell::Emitter> emitter,
                                           const std::string& binding_id);
NimboKeysResult stop_nimbo_keys_recording(shell::StateMap& state);

}  // namespace orvalo::shortcut
