// A scripted DesktopFocus for tests: the frontmost window, the windows of processes, icons,
// executable names and the focused elements are what the test sets; every focus lookup is counted.
//
//   auto desktop = std::make_shared<platform::FakeDesktopFocus>();
//   desktop->set_active_window(platform::ActiveWindow{.id = 7, .pid = 42, .wm_class = "Gedit"});
//   desktop->set_focus({.attributes = {{"AXValue", "Hello"}}, .range = platform::TextRange{5, 0}});
//   desktop->script_app_focus(42, {std::nullopt, std::nullopt, element});   // misses, then a hit
//
// Safe from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/desktop_focus.h"

namespace orvalo::platform {

// What one fake element answers.
struct FakeElement {
  std::map<std::string, std::string, std::less<>> attributes;
  std::optional<TextRange> range;
  std::optional<std::int32_t> pid;
};

class FakeDesktopFocus final : public DesktopFocus {
 public:
  std::expected<ActiveWindow, std::string> active_window() override;
  std::optional<ActiveWindow> window_of_pid(std::int32_t pid) override;
  std::expected<std::unique_ptr<AccessibleElement>, std::string> focused_element() override;
  std::expected<std::unique_ptr<AccessibleElement>, std::string> focused_element_of(std::int32_t pid) override;
  std::optional<IconPixels> window_icon(std::uint64_t window) override;
  std::optional<std::string> executable_name(std::int32_t pid) override;
  bool accessibility_bus_answers() override;
  bool key_listener_opens() override;

  // nullopt: no frontmost window.
  void set_active_window(std::optional<ActiveWindow> window);
  void add_window(ActiveWindow window);  // found by window_of_pid
  // The system-wide focus (nullopt: none).
  void set_focus(std::optional<FakeElement> element);
  // Answers of focused_element() before the one set above, one per call in order.
  void script_focus(std::vector<std::optional<FakeElement>> answers);
  // Answers of focused_element_of(pid), one per call in order; afterwards none.
  void script_app_focus(std::int32_t pid, std::vector<std::optional<FakeElement>> answers);
  void set_icon(std::uint64_t window, IconPixels icon);
  void set_executable(std::int32_t pid, std::string name);
  void set_bus_answers(bool answers);
  void set_key_listener_opens(bool opens);

  int focus_lookups() const;                         // focused_element() calls
  int app_focus_lookups(std::int32_t pid) const;     // focused_element_of(pid) calls
  // The timeouts set on elements handed out, in milliseconds, in order.
  std::vector<long long> timeouts_set() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ActiveWindow> active_;
  std::vector<ActiveWindow> windows_;
  std::optional<FakeElement> focus_;
  std::vector<std::optional<FakeElement>> focus_answers_;
  std::map<std::int32_t, std::vector<std::optional<FakeElement>>> app_answers_;
  std::map<std::uint64_t, IconPixels> icons_;
  std::map<std::int32_t, std::string> executables_;
  bool bus_answers_ = false;
  bool key_listener_opens_ = false;
  int focus_lookups_ = 0;
  std::map<std::int32_t, int> app_lookups_;
  std::shared_ptr<std::vector<long long>> timeouts_ = std::make_shared<std::vector<long long>>();
};

}  // namespace orvalo::platform
