// Two keyboard backends for the shortcut module's tests that record every registration call as
// "<backend> <op> <id> <keys>" (and every check as "<backend> validate <keys>", apart) and refuse
// what a test lists. Not thread-safe: for bodies that call them from the test's own thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "settings/records.h"
#include "shortcut/implementation_switch.h"

namespace orvalo::shortcut {

struct FakeBackends {
  using Result = std::expected<void, std::string>;

  std::vector<std::string> calls;
  std::vector<std::string> validations;
  bool nimbo_running = false;
  std::optional<std::string> nimbo_start_error;
  std::set<std::string> nimbo_invalid, plugin_invalid;    // combinations validation refuses
  std::set<std::string> nimbo_unregistrable, plugin_unregistrable;  // combinations registration refuses
  std::set<std::string> unreleasable;  // binding ids both backends refuse to unregister
  // Runs after each recorded register or unregister call, with its text.
  std::function<void(const std::string&)> on_call;

  SwitchBackends backends() {
    auto op = [this](std::string backend, std::string what, const std::set<std::string>* refused) {
      return [this, backend, what, refused](const settings::ShortcutBinding& b) -> Result {
        const std::string call = backend + " " + what + " " + b.id + " " + b.current_binding;
        calls.push_back(call);
        if (on_call) on_call(call);
        if (refused && refused->contains(b.current_binding)) return std::unexpected("taken: " + b.current_binding);
        if (!refused && unreleasable.contains(b.id)) return std::unexpected("not held: " + b.id);
        return {};
      };
    };
    auto validate = [this](std::string backend, const std::set<std::string>* refused) {
      return [this, backend, refused](std::string_view keys) -> Result {
        validations.push_back(backend + " validate " + std::string(keys));
        if (refused->contains(std::string(keys))) return std::unexpected(std::string("not for this backend"));
        return {};
      };
    };
    return {
        .nimbo_keys_running = [this] { return nimbo_running; },
        .init_nimbo_keys = [this]() -> Result {
          calls.push_back("nimbo init");
          if (nimbo_start_error) return std::unexpected(*nimbo_start_error);
          nimbo_running = true;
          return {};
        },
        .register_nimbo_keys = op("nimbo", "register", &nimbo_unregistrable),
        .unregister_nimbo_keys = op("nimbo", "unregister", nullptr),
        .validate_nimbo_keys = validate("nimbo", &nimbo_invalid),
        .init_plugin = [this] { calls.push_back("plugin init"); },
        .register_plugin = op("plugin", "register", &plugin_unregistrable),
        .unregister_plugin = op("plugin", "unregister", nullptr),
        .validate_plugin = validate("plugin", &plugin_invalid),
    };
  }
  std::vector<std::string> matching(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.starts_with(prefix)) out.push_back(c);
    return out;
  }
};

}  // namespace orvalo::shortcut
