/*
 * Decides from three variables and the DRM device nodes whether pages are drawn by the GPU. A
 * caller takes one RenderEnvironment snapshot, passes it to choose_page_rendering, then hands the
 * same snapshot and the answer to gdk_gl_off_variables. A request for software GL is honoured
 * before any device is looked at. The code keeps no state and does not change the process
 * environment; the folders come in with the snapshot, so a caller can point it at others.
 */
#include "shell/page_rendering.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvalo::shell {

namespace {

namespace fs = std::filesystem;

// Unset and set-but-empty stay apart: an empty GDK_GL still counts as the user's choice in
// gdk_gl_off_variables.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Mesa reads a boolean variable as true for these spellings, in any case.
bool mesa_true(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string v = lower(*value);
  return v == "1" || v == "true" || v == "yes" || v == "y";
}

// The name of the kernel driver behind a DRM node, "" when it cannot be read.
std::string driver_of(const fs::path& drm_class_dir, const std::string& node) {
  std::error_code ec;
  // The link itself is read, not followed; the last component of its target is the name, so a
  // target ending in drivers/i915 gives i915.
  const fs::path target = fs::read_symlink(drm_class_dir / node / "device" / "driver", ec);
  return ec ? std::string() : target.filename().string();
}

bool openable_read_write(const fs::path& node) {
  // The open itself is the test, so missing permissions and an absent device both count as
  // failure.
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

RenderEnvironment read_render_environment() {
  RenderEnvironment environment;
  environment.libgl_always_software = variable("LIBGL_ALWAYS_SOFTWARE");
  environment.gallium_driver = variable("GALLIUM_DRIVER");
  environment.gdk_gl = variable("GDK_GL");
  return environment;
}

PageRendering choose_page_rendering(const RenderEnvironment& environment) {
  if (mesa_true(environment.libgl_always_software))
    return {.accelerated = false, .reason = "software GL asked for (LIBGL_ALWAYS_SOFTWARE)"};
  if (environment.gallium_driver) {
    const std::string driver = lower(*environment.gallium_driver);
    if (driver == "llvmpipe" || driver == "softpipe" || driver == "swrast")
      return {.accelerated = false, .reason = "software GL asked for (GALLIUM_DRIVER=" + driver + ")"};
  }
  std::vector<std::string> nodes;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing: the loop ends, and
  // nodes already found still count.
  for (fs::directory_iterator it(environment.dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD")) nodes.push_back(name);
  }
  // Directory order is unspecified; sorting makes the choice repeatable, with renderD128 tried
  // before renderD129.
  std::ranges::sort(nodes);
  if (nodes.empty())
    return {.accelerated = false, .reason = "no hardware GL device: no render node in " + environment.dri_dir.string()};
  constexpr std::array<std::string_view, 2> kVirtualDrivers{"vgem", "vkms"};
  std::string skipped;
  for (const auto& node : nodes) {
    const std::string driver = driver_of(environment.drm_class_dir, node);
    const bool virtual_driver = std::ranges::find(kVirtualDrivers, driver) != kVirtualDrivers.end();
    const bool openable = openable_read_write(environment.dri_dir / node);
    // A driver name that could not be read is empty, matches no virtual driver and so does not
    // rule the node out.
    if (openable && !virtual_driver)
      return {.accelerated = true,
              .reason = "hardware GL device " + (environment.dri_dir / node).string() +
                        (driver.empty() ? std::string() : " (" + driver + ")")};
    if (!skipped.empty()) skipped += ", ";
    skipped += node + (virtual_driver ? " is virtual (" + driver + ")" : " cannot be opened");
  }
  return {.accelerated = false, .reason = "no hardware GL device: " + skipped};
}

std::vector<std::pair<std::string, std::string>> gdk_gl_off_variables(const PageRendering& rendering,
                                                                      const RenderEnvironment& environment) {
  if (rendering.accelerated || environment.gdk_gl) return {};
  return {{"GDK_GL", "disable"}};
}

}  // namespace orvalo::shell
