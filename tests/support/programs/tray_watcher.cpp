// A StatusNotifierWatcher for tests that read and click the tray from another process: owns the
// watcher's name on the session bus, prints "ready", then "<service> <path>" of the first item
// that registers, and keeps answering until it is ended. The test reads the item's menu and
// clicks it with gdbus.
#include <chrono>
#include <cstdio>

#include "support/status_notifier_watcher.h"

int main() {
  orvalo::testing::StatusNotifierWatcher watcher;
  if (!watcher.start()) {
    std::fprintf(stderr, "tray_watcher: %s\n", watcher.error().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  if (!watcher.wait_for_item(std::chrono::minutes(5))) {
    std::fprintf(stderr, "tray_watcher: no item registered within 5 minutes\n");
    return 2;
  }
  std::printf("%s %s\n", watcher.item_service().c_str(), watcher.item_path().c_str());
  std::fflush(stdout);
  for (;;) orvalo::testing::StatusNotifierWatcher::pump_once();
}
