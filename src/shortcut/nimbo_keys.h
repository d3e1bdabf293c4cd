// The own key hook's registration of the cancel binding. Each runs as its own task and reports
// its own failure ("Failed to register cancel shortcut: {}"); the caller does not wait.
#pragma once

namespace orvalo::shell {
class App;
}

namespace orvalo::shortcut {

void register_nimbo_keys_cancel_binding(shell::App& app);
void unregister_nimbo_keys_cancel_binding(shell::App& app);

}  // namespace orvalo::shortcut
