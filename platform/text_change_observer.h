// Notifications that the text of one accessible element changed (AT-SPI 2: the events
// "object:text-changed:insert" and "object:text-changed:delete" from that element). The
// correction watcher observes the field it pasted into; tests give it FakeTextChangeObservers.
//
//   auto observers = platform::make_text_change_observers();
//   auto observer = observers->create(pid);                        // error text on failure
//   (*observer)->add_notification(*element, [] { changed(); });    // error text on failure
//   observer->reset();                                             // no more notifications
//
// Threads: create, add_notification and the destructor run on the main thread, and the
// notifications are delivered there, from the main loop (GLib's default main context).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop_focus.h"

namespace orvalo::platform {

class TextChangeObserver {
 public:
  // Removes the notification; `on_change` is not called afterwards.
  virtual ~TextChangeObserver() = default;
  // Calls `on_change` once per insertion or deletion in `element`'s text; the error when the
  // subscription cannot be made (the element is not one this observer can watch, the bus refused).
  virtual std::expected<void, std::string> add_notification(AccessibleElement& element, std::function<void()> on_change) = 0;
};

class TextChangeObservers {
 public:
  virtual ~TextChangeObservers() = default;
  // An observer for elements of the process `pid`; the error when none can be made.
  virtual std::expected<std::unique_ptr<TextChangeObserver>, std::string> create(std::int32_t pid) = 0;
};

// The AT-SPI 2 implementation.
std::shared_ptr<TextChangeObservers> make_text_change_observers();

}  // namespace orvalo::platform
