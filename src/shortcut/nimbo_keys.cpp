#include "shortcut/nimbo_keys.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/unicode.h"
#include "logging/log.h"
#include "nimbo_keys/hotkey_manager.h"
#include "settings/app_settings.h"
#include "shell/app.h"
#include "shell/emitter.h"
#include "shortcut/backend_environment.h"
#include "shortcut/handler.h"

namespace orvalo::shortcut {
namespace {

using namespace std::chrono_literals;
using nimbo_keys::Hotkey;
using nimbo_keys::HotkeyId;
using nimbo_keys::Modifiers;

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

// Whether a piece between the "+" signs of `text` is empty or only white space ("ctrl+alt+",
// "+a", "ctrl++a").
bool has_empty_piece(std::string_view text) {
  for (;;) {
    const auto plus = text.find('+');
    if (core::unicode_trim(text.substr(0, plus)).empty()) return true;
    if (plus == std::string_view::npos) return false;
    text.remove_prefix(plus + 1);
  }
}

// The shortcut initialisation lock: two initialisations never interleave.
core::PoisonableMutex<int>& init_lock() {
  static core::PoisonableMutex<int> lock;
  return lock;
}

bool on_manager_thread(const NimboKeysState& state) {
  return state.manager_thread_id->load() == std::this_thread::get_id();
}

// The manager thread's own tables.
struct ManagerTables {
  std::unordered_map<std::string, HotkeyId> binding_to_id;
  std::unordered_map<HotkeyId, std::pair<std::string, std::string>> id_to_binding;  // binding id, text as registered
};

NimboKeysResult unregister_hotkey_for_binding(nimbo_keys::HotkeyManager& manager, ManagerTables& t,
                                              const std::string& binding_id) {
  auto it = t.binding_to_id.find(binding_id);
  if (it == t.binding_to_id.end()) return {};
  const HotkeyId id = it->second;
  t.binding_to_id.erase(it);
  if (auto r = manager.unregister_hotkey(id); !r)
    return std::unexpected(fmt::format("Failed to unregister hotkey: {}", r.error().message()));
  t.id_to_binding.erase(id);
  logging::debug(kShortcutTarget, "Unregistered nimbo-keys shortcut: {}", binding_id);
  return {};
}

NimboKeysResult register_hotkey_for_binding(nimbo_keys::HotkeyManager& manager, ManagerTables& t,
                                            const std::string& binding_id, const std::string& text) {
  auto hotkey = nimbo_keys::parse_nimbo_keys_hotkey(text);
  if (!hotkey) return std::unexpected(fmt::format("Failed to parse hotkey '{}': {}", text, hotkey.error().message()));
  if (auto it = t.binding_to_id.find(binding_id); it != t.binding_to_id.end()) {
    auto existing = t.id_to_binding.find(it->second);
    if (existing != t.id_to_binding.end() && existing->second.second == text) return {};
    if (auto removed = unregister_hotkey_for_binding(manager, t, binding_id); !removed) return removed;
  }
  auto id = manager.register_hotkey(*hotkey);
  if (!id) return std::unexpected(fmt::format("Failed to register hotkey: {}", id.error().message()));
  t.binding_to_id[binding_id] = *id;
  t.id_to_binding[*id] = {binding_id, text};
  logging::info(kShortcutTarget, "Registered nimbo-keys shortcut: {} -> {}", binding_id, hotkey->debug());
  return {};
}

NimboKeysResult send_and_wait(NimboKeysState& state, NimboKeysCommand command,
                              core::Receiver<NimboKeysResult>& reply, const char* what) {
  if (on_manager_thread(state)) {
    logging::error(kShortcutTarget, "nimbo-keys: a {} request came from the manager thread itself", what);
    return std::unexpected(fmt::format("Cannot send a {} request from the nimbo-keys manager thread", what));
  }
  {
    auto sender = state.command_sender.lock();
    if (sender.poisoned()) return std::unexpected(std::string("Failed to lock command_sender"));
    if (!sender->send(std::move(command))) return std::unexpected(fmt::format("Failed to send {} command", what));
  }
  auto answer = reply.recv();
  if (!answer) return std::unexpected(fmt::format("Failed to receive {} response", what));
  return *answer;
}

}  // namespace

NimboKeysResult NimboKeysState::register_binding(const settings::ShortcutBinding& binding) {
  auto [tx, rx] = core::make_channel<NimboKeysResult>();
  NimboKeysCommand command{NimboKeysCommand::Register{binding.id, binding.current_binding, std::move(tx)}};
  return send_and_wait(*this, std::move(command), rx, "register");
}

NimboKeysResult NimboKeysState::unregister(const std::string& binding_id) {
  auto [tx, rx] = core::make_channel<NimboKeysResult>();
  NimboKeysCommand command{NimboKeysCommand::Unregister{binding_id, std::move(tx)}};
  return send_and_wait(*this, std::move(command), rx, "unregister");
}

void nimbo_keys_manager_thread(shell::App& app, core::Receiver<NimboKeysCommand> commands,
                               core::Sender<NimboKeysResult> ready,
                               std::shared_ptr<std::atomic<std::thread::id>> thread_id,
                               std::weak_ptr<core::Sender<NimboKeysCommand>> relay) {
  thread_id->store(std::this_thread::get_id());
  logging::info(kShortcutTarget, "nimbo-keys manager thread started");
  // Copies: the thread may outlive a replacement of the environment.
  const auto dispatch = backend_environment().dispatch;
  // Each hotkey event wakes this thread at once, in the same queue as the requests.
  auto forward = [relay = std::move(relay)](const nimbo_keys::HotkeyEvent& event) {
    if (auto sender = relay.lock()) (void)sender->send(NimboKeysCommand{NimboKeysCommand::Fired{event}});
  };
  auto created = nimbo_keys::HotkeyManager::create(backend_environment().key_source(), std::move(forward));
  if (!created) {
    const auto message = created.error().message();
    logging::error(kShortcutTarget, "Failed to create HotkeyManager: {}", message);
    (void)ready.send(std::unexpected(message));
    return;
  }
  auto manager = std::move(*created);
  if (!ready.send(NimboKeysResult{})) return;
  ready.reset();

  ManagerTables tables;
  for (;;) {
    auto next = commands.recv();
    if (!next) {
      logging::info(kShortcutTarget, "Command channel disconnected, shutting down");
      break;
    }
    if (auto* fired = std::get_if<NimboKeysCommand::Fired>(&next->value)) {
      const auto& event = fired->event;
      auto it = tables.id_to_binding.find(event.id);
      if (it == tables.id_to_binding.end()) continue;
      const auto& [binding_id, text] = it->second;
      logging::debug(kShortcutTarget, "nimbo-keys event: binding={}, hotkey={}, state={}", binding_id, text,
                     nimbo_keys::debug_name(event.state));
      // Copies: the dispatcher may lead to a request that changes the tables later.
      const std::string id_copy = binding_id, text_copy = text;
      dispatch(app, id_copy, text_copy, event.state == nimbo_keys::HotkeyState::Pressed);
      continue;
    }
    if (std::holds_alternative<NimboKeysCommand::Shutdown>(next->value)) {
      logging::info(kShortcutTarget, "nimbo-keys manager thread shutting down");
      break;
    }
    if (auto* r = std::get_if<NimboKeysCommand::Register>(&next->value)) {
      (void)r->response.send(register_hotkey_for_binding(*manager, tables, r->binding_id, r->hotkey_string));
    } else if (auto* u = std::get_if<NimboKeysCommand::Unregister>(&next->value)) {
      (void)u->response.send(unregister_hotkey_for_binding(*manager, tables, u->binding_id));
    }
  }
  logging::info(kShortcutTarget, "nimbo-keys manager thread stopped");
}

NimboKeysResult init_nimbo_keys_shortcuts(shell::App& app) {
  auto guard = init_lock().lock();
  if (guard.poisoned()) return std::unexpected(std::string("Shortcut initialization lock poisoned"));

  auto state = app.state().try_get<NimboKeysState>();
  if (!state) {
    auto [command_tx, command_rx] = core::make_channel<NimboKeysCommand>();
    auto [ready_tx, ready_rx] = core::make_channel<NimboKeysResult>();
    auto thread_id = std::make_shared<std::atomic<std::thread::id>>();
    auto relay = std::make_shared<core::Sender<NimboKeysCommand>>(command_tx);
    std::thread thread([&app, rx = std::move(command_rx), tx = std::move(ready_tx), thread_id,
                        weak = std::weak_ptr(relay)]() mutable {
      nimbo_keys_manager_thread(app, std::move(rx), std::move(tx), thread_id, std::move(weak));
    });
    auto ready = ready_rx.recv_for(backend_environment().manager_ready_timeout);
    if (ready.status == core::RecvStatus::Value && *ready.value) {
      thread.detach();  // lives as long as the process
      auto made = std::make_shared<NimboKeysState>(command_tx);
      made->manager_thread_id = thread_id;
      made->hotkey_relay = std::move(relay);
      app.manage(made);
      state = app.state().try_get<NimboKeysState>();
    } else if (ready.status == core::RecvStatus::Value) {
      thread.join();
      return std::unexpected(ready.value->error());
    } else {
      (void)command_tx.send(NimboKeysCommand{NimboKeysCommand::Shutdown{}});
      thread.detach();
      return std::unexpected(fmt::format("Hotkey manager did not start: {}",
                                         ready.status == core::RecvStatus::Timeout
                                             ? "timed out waiting on channel"
                                             : "receiving on an empty and disconnected channel"));
    }
  }

  const auto defaults = settings::AppSettings{}.bindings;
  const auto current = settings::ensure_default_bindings(*backend_environment().settings);
  std::vector<std::string> failures;
  for (const auto& [id, default_binding] : defaults) {
    if (id == "cancel") continue;
    if (!binding_feature_on(id, current)) continue;
    auto it = current.bindings.find(id);
    const settings::ShortcutBinding& binding = it != current.bindings.end() ? it->second : default_binding;
    if (trim(binding.current_binding).empty()) continue;
    if (auto r = state->register_binding(binding); !r) {
      logging::error(kShortcutTarget, "Failed to register nimbo-keys shortcut {} during init: {}", id, r.error());
      failures.push_back(fmt::format("{}: {}", id, r.error()));
    }
  }
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "; ")));
  logging::info(kShortcutTarget, "nimbo-keys shortcuts initialized");
  return {};
}

NimboKeysResult register_nimbo_keys_binding(shell::App& app, settings::ShortcutBinding binding) {
  auto state = app.state().try_get<NimboKeysState>();
  if (!state) return std::unexpected(std::string("NimboKeysState not initialized"));
  return state->register_binding(binding);
}

NimboKeysResult unregister_nimbo_keys_binding(shell::App& app, settings::ShortcutBinding binding) {
  auto state = app.state().try_get<NimboKeysState>();
  if (!state) return std::unexpected(std::string("NimboKeysState not initialized"));
  return state->unregister(binding.id);
}

void register_nimbo_keys_cancel_binding(shell::App& app) {
  spawn_cancel_binding_task(app, [&app] {
    auto s = backend_environment().settings->get_settings();
    auto it = s.bindings.find("cancel");
    if (it == s.bindings.end()) return;
    auto state = app.state().try_get<NimboKeysState>();
    if (!state) return;
    if (auto r = state->register_binding(it->second); !r)
      logging::error(kShortcutTarget, "Failed to register cancel shortcut: {}", r.error());
  });
}

void unregister_nimbo_keys_cancel_binding(shell::App& app) {
  spawn_cancel_binding_task(app, [&app] {
    auto s = backend_environment().settings->get_settings();
    auto it = s.bindings.find("cancel");
    if (it == s.bindings.end()) return;
    auto state = app.state().try_get<NimboKeysState>();
    if (!state) return;
    (void)state->unregister(it->second.id);
  });
}

NimboKeysResult validate_nimbo_keys_shortcut(std::string_view text) {
  if (trim(text).empty()) return std::unexpected(std::string("Shortcut cannot be empty"));
  // The parser skips empty pieces, so "ctrl+alt+" (what a key recorder sends before the key comes)
  // would pass as the chord ctrl+alt; a new shortcut must name every piece.
  if (has_empty_piece(text))
    return std::unexpected(fmt::format(
        "Invalid shortcut for NimboKeys: {}",
        nimbo_keys::HotkeyError::invalid_format(fmt::format("'{}' has an empty part (a '+' with no key name beside it)",
                                                            text))
            .message()));
  if (auto parsed = nimbo_keys::parse_nimbo_keys_hotkey(text); !parsed)
    return std::unexpected(fmt::format("Invalid shortcut for NimboKeys: {}", parsed.error().message()));
  return {};
}

// ---- Shortcut recording ----

std::string recording_hotkey_string(const nimbo_keys::TapEvent& event) {
  const Modifiers m = event.modifiers;
  std::vector<std::string> parts;
  const std::tuple<Modifiers, Modifiers, const char*> groups[] = {
      {Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT, "ctrl"},
      {Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT, "option"},
      {Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT, "shift"},
      {Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT, "command"},
  };
  for (const auto& [left, right, name] : groups) {
    if (m.contains(left | right)) parts.emplace_back(name);
    else if (m.contains(left)) parts.push_back(std::string(name) + "_left");
    else if (m.contains(right)) parts.push_back(std::string(name) + "_right");
  }
  if (m.contains(Modifiers::FN)) parts.emplace_back("fn");
  std::string out = fmt::format("{}", fmt::join(parts, "+"));
  if (event.key) {
    if (!out.empty()) out += '+';
    std::string name(nimbo_keys::display_name(*event.key));
    for (auto& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out += name;
  }
  return out;
}

nlohmann::ordered_json nimbo_keys_event_payload(const nimbo_keys::TapEvent& event) {
  const Modifiers m = event.modifiers;
  nlohmann::ordered_json modifiers = nlohmann::ordered_json::array();
  if (m.contains(Modifiers::CTRL)) modifiers.push_back("ctrl");
  if (m.contains(Modifiers::OPT)) modifiers.push_back("option");
  if (m.contains(Modifiers::SHIFT)) modifiers.push_back("shift");
  if (m.contains(Modifiers::CMD)) modifiers.push_back("command");
  if (m.contains(Modifiers::FN)) modifiers.push_back("fn");
  nlohmann::ordered_json payload;
  payload["modifiers"] = std::move(modifiers);
  if (event.key) {
    std::string name(nimbo_keys::display_name(*event.key));
    for (auto& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    payload["key"] = name;
  } else {
    payload["key"] = nullptr;
  }
  payload["is_key_down"] = event.is_down;
  payload["hotkey_string"] = recording_hotkey_string(event);
  return payload;
}

void run_nimbo_keys_recording_loop(shell::StateMap& map, std::shared_ptr<shell::Emitter> emitter,
                                   std::shared_ptr<std::atomic<bool>> running) {
  while (running->load()) {
    auto state = map.try_get<NimboKeysState>();
    if (!state) break;
    std::optional<nimbo_keys::TapEvent> event;
    {
      auto listener = state->recording_listener.lock();
      if (!listener.poisoned() && listener->has_value()) {
        auto r = (*listener)->events().recv_for(0ms);
        if (r.status == core::RecvStatus::Value) event = std::move(r.value);
      }
    }
    if (!event) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    try {
      emitter->emit("nimbo-keys-event", nlohmann::json::parse(nimbo_keys_event_payload(*event).dump()));
    } catch (const std::exception& e) {
      logging::error(kShortcutTarget, "Failed to emit key event: {}", e.what());
    }
  }
  logging::debug(kShortcutTarget, "Recording loop ended");
}

NimboKeysResult start_nimbo_keys_recording(shell::StateMap& map, std::shared_ptr<shell::Emitter> emitter,
                                           const std::string& binding_id) {
  if (backend_environment().settings->get_settings().keyboard_implementation !=
      settings::KeyboardImplementation::NimboKeys)
    return std::unexpected(std::string("nimbo-keys is not the active keyboard implementation"));
  auto state = map.try_get<NimboKeysState>();
  if (!state) return std::unexpected(std::string("NimboKeysState not initialized"));
  if (state->recording_active.load()) return std::unexpected(std::string("Already recording"));
  auto listener = nimbo_keys::spawn_event_tap_thread(backend_environment().recording_key_source(), nullptr);
  if (!listener) return std::unexpected(fmt::format("Failed to create keyboard listener: {}", listener.error().message()));
  {
    auto slot = state->recording_listener.lock();
    if (slot.poisoned()) return std::unexpected(std::string("Failed to lock recording_listener"));
    slot->reset();
    slot->emplace(std::move(*listener));
  }
  {
    auto id = state->recording_binding_id.lock();
    if (id.poisoned()) return std::unexpected(std::string("Failed to lock recording_binding_id"));
    *id = binding_id;
  }
  state->recording_active = true;
  // A fresh flag per recording: a loop of an earlier recording that has not noticed its stop yet
  // keeps its own (cleared) flag and ends.
  auto running = std::make_shared<std::atomic<bool>>(true);
  state->recording_loop_running = running;
  std::thread([&map, emitter = std::move(emitter), running] {
    run_nimbo_keys_recording_loop(map, emitter, running);
  }).detach();
  logging::debug(kShortcutTarget, "Started nimbo-keys recording mode");
  return {};
}

NimboKeysResult stop_nimbo_keys_recording(shell::StateMap& map) {
  if (backend_environment().settings->get_settings().keyboard_implementation !=
      settings::KeyboardImplementation::NimboKeys)
    return std::unexpected(std::string("nimbo-keys is not the active keyboard implementation"));
  auto state = map.try_get<NimboKeysState>();
  if (!state) return std::unexpected(std::string("NimboKeysState not initialized"));
  state->recording_active = false;
  if (auto running = state->recording_loop_running) running->store(false);
  {
    std::optional<nimbo_keys::EventTapListener> taken;
    {
      auto slot = state->recording_listener.lock();
      if (slot.poisoned()) return std::unexpected(std::string("Failed to lock recording_listener"));
      if (slot->has_value()) taken.emplace(std::move(**slot));
      slot->reset();
    }
    taken.reset();  // stops the recording tap, outside the lock
  }
  {
    auto id = state->recording_binding_id.lock();
    if (id.poisoned()) return std::unexpected(std::string("Failed to lock recording_binding_id"));
    id->reset();
  }
  logging::debug(kShortcutTarget, "Stopped nimbo-keys recording mode");
  return {};
}

}  // namespace orvalo::shortcut
