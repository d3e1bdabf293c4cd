// The plugins the application registers, one factory each, in the order the application uses.
// Real: clipboard (the desktop clipboard), opener (the default handler; links and paths within
// the call's scope, http/https/mailto/tel links when the context checks no calls), os (system
// facts from uname), process (exit), file-system reads (exists, stat, lstat, read_file,
// read_text_file, read_dir, each within the call's scope: "forbidden path: {}" outside it, and
// every path refused when the context checks no calls; handle and watch commands answer that
// they are not available). Stand-ins until their subsystem is
// built, each logging what it was asked and answering as its callers expect: dialogs (a message
// is logged, ask/confirm answer false, open/save answer null), logging (the application's own
// logger is installed by the application), floating panels, single instance (second launches
// arrive through the application's hand-off socket), signed updates (no
// update is ever found), macOS permissions (everything reported granted), notifications (logged),
// deep links (no start links), JSON key-value store (in memory, or a named store file of the
// application's: see StoreFiles), window state (nothing saved)
// and start at login (reported off). Global shortcuts are real (shell/global_shortcut.h); the
// page may ask whether a shortcut is registered, the core registers them.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace orvalo::shell {

std::unique_ptr<Plugin> dialog_plugin();
std::unique_ptr<Plugin> log_plugin();
std::unique_ptr<Plugin> panel_plugin();
// `on_second_launch` receives the arguments and folder of a second launch.
std::unique_ptr<Plugin> single_instance_plugin(
    std::function<void(App&, std::vector<std::string> args, std::string cwd)> on_second_launch);
std::unique_ptr<Plugin> fs_plugin();
std::unique_ptr<Plugin> process_plugin();
std::unique_ptr<Plugin> updater_plugin();
std::unique_ptr<Plugin> os_plugin();
std::unique_ptr<Plugin> clipboard_plugin();
std::unique_ptr<Plugin> permissions_plugin();
std::unique_ptr<Plugin> opener_plugin();
std::unique_ptr<Plugin> notification_plugin();
std::unique_ptr<Plugin> deep_link_plugin();
std::unique_ptr<Plugin> store_plugin();
// The store files a page may name in its `path` argument (get, set, delete): `file_of` answers
// where a named store lives (none: not a store of ours, refused), `write` replaces the file whole.
// The file is one JSON object read again for every call (at most 1 MiB), written pretty-printed
// with its keys in ascending order; a file that is not a JSON object is refused, never replaced.
// Calls without `path` use the in-memory store.
struct StoreFiles {
  std::function<std::optional<std::filesystem::path>(std::string_view name)> file_of;
  std::function<std::expected<void, std::string>(const std::filesystem::path& file, std::string_view bytes)> write;
};
std::unique_ptr<Plugin> store_plugin(StoreFiles files);
struct WindowStateOptions {
  std::string file_name = ".window-state.json";
  std::function<bool(std::string_view label)> filter;  // which windows are tracked
  unsigned flags = 1;                                  // 1: the size only
};
std::unique_ptr<Plugin> window_state_plugin(WindowStateOptions options);
std::unique_ptr<Plugin> global_shortcut_plugin();
std::unique_ptr<Plugin> autostart_plugin();

// True when the opener may hand `url` to the default handler (http, https, mailto, tel).
bool opener_allows_url(std::string_view url);

}  // namespace orvalo::shell
