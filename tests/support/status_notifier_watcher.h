// A small StatusNotifierWatcher of the test's own on the session bus, and a client that reads a
// registered item back: its properties and its menu through com.canonical.dbusmenu. Everything
// runs on the calling thread's default main context, which the calls iterate while they wait, so
// an indicator living in the same process (on the same context) keeps answering.
//
//   testing::StatusNotifierWatcher watcher;
//   ASSERT_TRUE(watcher.start()) << watcher.error();          // owns org.kde.StatusNotifierWatcher
//   ASSERT_TRUE(watcher.wait_for_item(std::chrono::seconds(20)));
//   auto labels = watcher.menu_labels();                       // top level, in order
//   watcher.click(id_of("Quit"));
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace orvalo::testing {

struct DbusMenuNode {
  int id = 0;
  std::string label;          // "" for separators
  std::string type;           // "separator" or ""
  bool enabled = true;
  std::optional<int> toggle_state;  // check items: 0 or 1
  std::vector<DbusMenuNode> children;
};

class StatusNotifierWatcher {
 public:
  StatusNotifierWatcher() = default;
  ~StatusNotifierWatcher();
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  // Connects to the session bus, exports the watcher and owns its name; false with error().
  bool start();
  const std::string& error() const { return error_; }
  // Iterates the main context until an item registered (or `limit` passed).
  bool wait_for_item(std::chrono::milliseconds limit);
  // The first item's bus name and object path.
  const std::string& item_service() const { return service_; }
  const std::string& item_path() const { return path_; }

  // A property of org.kde.StatusNotifierItem as text (strings and object paths), or nullopt.
  std::optional<std::string> item_property(const std::string& name);
  // The whole menu tree (GetLayout of the root), or nullopt when it could not be read.
  std::optional<DbusMenuNode> menu();
  // Sends a "clicked" event to menu item `id`.
  bool click(int id);
  // Iterates the main context until `probe` holds or `limit` passes.
  template <typename F>
  bool pump_until(F probe, std::chrono::milliseconds limit);
  // Runs one iteration of the default main context, waiting at most ~20 ms.
  static void pump_once();

 private:
  GDBusConnection* connection_ = nullptr;
  unsigned owner_id_ = 0;
  unsigned registration_ = 0;
  std::string error_;
  std::string service_;
  std::string path_;
  std::vector<std::string> items_;

  friend struct WatcherAccess;
};

template <typename F>
bool StatusNotifierWatcher::pump_until(F probe, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!probe()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump_once();
  }
  return true;
}

// The labels of the menu's top-level items in order ("-" for a separator).
std::vector<std::string> top_level_labels(const DbusMenuNode& root);
// The first node whose label is `label`, searched depth first.
const DbusMenuNode* find_label(const DbusMenuNode& root, const std::string& label);

}  // namespace orvalo::testing
