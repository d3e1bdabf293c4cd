// The backends' cancel-binding tasks. Neither keyboard backend registers shortcuts on this build
// yet, so each only logs what its task would do; nothing is waited for.
#include "logging/log.h"
#include "shortcut/handler.h"
#include "shortcut/nimbo_keys.h"
#include "shortcut/plugin.h"

namespace orvalo::shortcut {

void register_nimbo_keys_cancel_binding(shell::App&) {
  logging::debug(kShortcutTarget, "nimbo_keys: register the cancel binding (no key hook on this build)");
}
void unregister_nimbo_keys_cancel_binding(shell::App&) {
  logging::debug(kShortcutTarget, "nimbo_keys: unregister the cancel binding (no key hook on this build)");
}
void register_cancel_plugin_shortcut(shell::App&) {
  logging::debug(kShortcutTarget, "global-shortcut: register the cancel binding (no shortcut service on this build)");
}
void unregister_cancel_plugin_shortcut(shell::App&) {
  logging::debug(kShortcutTarget, "global-shortcut: unregister the cancel binding (no shortcut service on this build)");
}

}  // namespace orvalo::shortcut
