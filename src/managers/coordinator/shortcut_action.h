// What the coordinator drives: the action behind a binding, with `start` (the shortcut went down)
// and `stop` (it came up, or the coordinator decided the recording ends). The actions module
// implements them (its ACTION_MAP); the coordinator finds them through CoordinatorDeps.
// Implementations are shared freely between threads.
#pragma once

#include <string>
#include <string_view>

namespace orvalo::shell {
class App;
}

namespace orvalo::managers::coordinator {

inline constexpr std::string_view kTranscribeBinding = "transcribe";
inline constexpr std::string_view kQuickAskBinding = "quick_ask";

class ShortcutAction {
 public:
  virtual ~ShortcutAction() = default;
  virtual void start(shell::App& app, const std::string& binding_id, const std::string& shortcut) = 0;
  virtual void stop(shell::App& app, const std::string& binding_id, const std::string& shortcut) = 0;
};

}  // namespace orvalo::managers::coordinator
