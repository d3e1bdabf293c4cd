#include "platform/desktop_focus.h"

#include <unistd.h>

#include "platform/atspi_elements.h"
#include "platform/process_list.h"
#include "platform/x11_windows.h"

namespace orvalo::platform {
namespace {

class LinuxDesktopFocus final : public DesktopFocus {
 public:
  std::expected<ActiveWindow, std::string> active_window() override { return x11::active_window(); }

  std::optional<ActiveWindow> window_of_pid(std::int32_t pid) override { return x11::window_of_pid(pid); }

  std::expected<std::unique_ptr<AccessibleElement>, std::string> focused_element() override {
    auto window = x11::active_window();
    if (!window) return std::unexpected(window.error());
    if (window->pid <= 0) return std::unexpected(std::string("the frontmost window names no process"));
    return atspi::focused_element_of(window->pid);
  }

  std::expected<std::unique_ptr<AccessibleElement>, std::string> focused_element_of(std::int32_t pid) override {
    if (pid <= 0) return std::unexpected(std::string("no process"));
    return atspi::focused_element_of(pid);
  }

  std::optional<IconPixels> window_icon(std::uint64_t window) override { return x11::window_icon(window); }

  std::optional<std::string> executable_name(std::int32_t pid) override {
    auto exe = process_executable(pid);
    if (!exe) return std::nullopt;
    std::string name = exe->filename().string();
    if (name.empty()) return std::nullopt;
    return name;
  }

  bool accessibility_bus_answers() override { return atspi::bus_answers(); }

  bool key_listener_opens() override { return x11::key_listener_opens(); }
};

}  // namespace

std::shared_ptr<DesktopFocus> make_desktop_focus() { return std::make_shared<LinuxDesktopFocus>(); }

}  // namespace orvalo::platform
