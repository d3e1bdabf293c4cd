// The service entry that reads the text another application hands over (on a desktop with a
// services menu, its "read aloud" entry). This desktop has no such menu, so nothing calls it yet
// but the tests; `orvalo --read-aloud` is the desktop's way to read the selection. The handle is
// stored once during start-up (the first value wins) and never cleared.
//
//   read_aloud::store_service_app_handle(app);                   // core initialisation
//   read_aloud::read_aloud_with_orvalo(pasted_text);             // the entry's method
//
// Safe from any thread; the handle is one atomic pointer.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::shell {
class App;
}

namespace orvalo::read_aloud {

// The application handle of the service entry, set once.
class ServiceAppHandle {
 public:
  // Stores `app` unless a handle is stored already; true when this call stored it.
  bool set(shell::App& app);
  shell::App* get() const { return app_.load(); }

 private:
  std::atomic<shell::App*> app_{nullptr};
};

// The process's handle.
ServiceAppHandle& service_app_handle();
bool store_service_app_handle(shell::App& app);

using BeginReading = std::function<void(shell::App&, std::string text, std::string_view source)>;

// The entry's method: the handed-over plain text (none when the pasteboard held no text) is read
// through `begin` with the source "service", logged "read_aloud: service invoked with {} chars";
// ignored without text or before a handle is stored.
void read_aloud_with_orvalo(const ServiceAppHandle& handle, std::optional<std::string> text, const BeginReading& begin);
// The same with the process's handle and begin_read_aloud.
void read_aloud_with_orvalo(std::optional<std::string> text);

}  // namespace orvalo::read_aloud
