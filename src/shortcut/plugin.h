// The framework global-shortcut backend's registration of the cancel binding. Each runs as its
// own task and reports its own failure ("Failed to register cancel shortcut: {}").
#pragma once

namespace orvalo::shell {
class App;
}

namespace orvalo::shortcut {

void register_cancel_plugin_shortcut(shell::App& app);
void unregister_cancel_plugin_shortcut(shell::App& app);

}  // namespace orvalo::shortcut
