#include "secure_input/secure_input.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "settings/app_settings.h"
#include "shell/app.h"
#include "shortcut/backend_environment.h"
#include "shortcut/plugin.h"

namespace orvalo::secure_input {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kTarget = "orvalo_app_lib::secure_input";

}  // namespace

SecureInputDeps real_secure_input_deps() {
  SecureInputDeps deps;
  // X11 has no session-wide secure keyboard input; nothing ever holds it.
  deps.probe = [] { return SecureInputProbe{}; };
  deps.sleeper = std::make_shared<core::RealSleeper>();
  deps.process_name = [](pid_t pid) -> std::optional<std::string> {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
  };
  return deps;
}

std::optional<std::string> holder_name(std::string_view process_name) {
  auto first = process_name.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  auto last = process_name.find_last_not_of(" \t\r\n");
  process_name = process_name.substr(first, last - first + 1);
  if (auto slash = process_name.rfind('/'); slash != std::string_view::npos) process_name.remove_prefix(slash + 1);
  if (process_name.ends_with(".app")) process_name.remove_suffix(4);
  if (process_name.empty()) return std::nullopt;
  return std::string(process_name);
}

SecureInputMonitor::SecureInputMonitor(shell::App& app, std::shared_ptr<shell::Emitter> emitter, SecureInputDeps deps)
    : app_(app), emitter_(std::move(emitter)), deps_(std::move(deps)) {}

void SecureInputMonitor::run() {
  if (!deps_.sleeper->sleep_for(20s)) return;
  for (;;) {
    check();
    if (!deps_.sleeper->sleep_for(5s)) return;
  }
}

void SecureInputMonitor::check() {
  const auto probe = deps_.probe();
  if (probe.enabled == previous_) return;
  previous_ = probe.enabled;
  std::optional<std::string> name;
  if (probe.enabled) {
    if (probe.holder) {
      if (auto comm = deps_.process_name(*probe.holder)) name = holder_name(*comm);
    }
    logging::warn(kTarget, "secure input ACTIVE (held by {}) — letter-chord shortcuts are dead system-wide",
                  name.value_or("unknown app"));
    became_active();
  } else {
    released();
  }
  nlohmann::json payload = {{"active", probe.enabled}, {"app", name ? nlohmann::json(*name) : nlohmann::json()}};
  try {
    emitter_->emit_to("main", "secure-input-changed", payload);
  } catch (...) {
  }
}

void SecureInputMonitor::became_active() {
  const auto s = shortcut::backend_environment().settings->get_settings();
  if (s.keyboard_implementation != settings::KeyboardImplementation::NimboKeys) return;
  auto list = SECURE_INPUT_FALLBACK.lock();
  if (list.poisoned()) {
    logging::warn(kTarget, "secure-input fallback: state lock poisoned: {}", "a holder of the list failed");
    return;
  }
  if (!list->empty()) return;
  for (const auto& [id, binding] : s.bindings) {
    if (id == "cancel") continue;
    if (!shortcut::binding_feature_on(id, s)) continue;
    if (!shortcut::validate_plugin_shortcut(binding.current_binding)) continue;
    if (auto r = shortcut::register_plugin_shortcut(app_, binding); r) {
      logging::info(kTarget, "secure-input fallback: {} ({}) now served by Carbon", id, binding.current_binding);
      list->push_back(binding);
    } else {
      logging::warn(kTarget, "secure-input fallback: could not register {}: {}", id, r.error());
    }
  }
}

void SecureInputMonitor::released() {
  logging::info(kTarget, "secure input released — shortcuts restored");
  auto list = SECURE_INPUT_FALLBACK.lock();
  if (list.poisoned()) {
    logging::warn(kTarget, "secure-input fallback: state lock poisoned: {}", "a holder of the list failed");
    return;
  }
  auto taken = std::exchange(*list, {});
  for (const auto& binding : taken) {
    if (auto r = shortcut::unregister_plugin_shortcut(app_, binding); r) {
      logging::info(kTarget, "secure-input fallback: {} returned to the event tap", binding.id);
    } else {
      logging::warn(kTarget, "secure-input fallback: FAILED to release {} ({}) — may now double-fire: {}", binding.id,
                    binding.current_binding, r.error());
    }
  }
}

namespace {
// Kept in the state map: ends the monitor's sleep when the application goes away.
struct MonitorStop {
  std::shared_ptr<core::Sleeper> sleeper;
  ~MonitorStop() { sleeper->interrupt(); }
};
}  // namespace

void secure_input_monitor(shell::App& app, std::shared_ptr<shell::Emitter> emitter, SecureInputDeps deps) {
  SecureInputMonitor monitor(app, std::move(emitter), std::move(deps));
  monitor.run();
}

void start_secure_input_monitor(shell::App& app) {
  auto deps = real_secure_input_deps();
  app.manage(std::make_shared<MonitorStop>(MonitorStop{deps.sleeper}));
  std::thread([&app, emitter = app.shared_emitter(), deps = std::move(deps)]() mutable {
    secure_input_monitor(app, std::move(emitter), std::move(deps));
  }).detach();
}

}  // namespace orvalo::secure_input
