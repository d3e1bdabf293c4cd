// How the web views draw their pages: through the GPU (the engine's accelerated compositing) where
// the machine has a hardware GL device, on the CPU where the only GL is Mesa's software renderer
// (an X server without a GPU, as Xvfb, a virtual machine without 3D, LIBGL_ALWAYS_SOFTWARE). A
// software GL compositor costs the web process tens of megabytes of mapped rasterizer and buffers
// and time at start for nothing a CPU painter does not do better, and its rasterizer threads were
// seen to crash the web process; so on such a machine the pages are painted on the CPU.
//
//   const auto rendering = shell::choose_page_rendering(shell::read_render_environment());
//   if (!rendering.accelerated) ...set the views' hardware acceleration policy to NEVER...
//   log(rendering.reason);   // "no hardware GL device: no render node in /dev/dri"
//
// A hardware device is a render node (renderD<N>) under the device folder that this process may
// open for reading and writing and whose kernel driver is not a virtual one (vgem, vkms).
// Reading the environment touches only the two folders and three variables; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalo::shell {

struct RenderEnvironment {
  std::filesystem::path dri_dir = "/dev/dri";        // the render nodes
  std::filesystem::path drm_class_dir = "/sys/class/drm";  // <node>/device/driver names its driver
  std::optional<std::string> libgl_always_software;   // LIBGL_ALWAYS_SOFTWARE
  std::optional<std::string> gallium_driver;          // GALLIUM_DRIVER
  std::optional<std::string> gdk_gl;                  // GDK_GL: the user's own choice for GDK
};

// The environment of this process: the system folders above and the three variables.
RenderEnvironment read_render_environment();

struct PageRendering {
  bool accelerated = false;
  std::string reason;  // for the log: the device found, or why there is none
};

PageRendering choose_page_rendering(const RenderEnvironment& environment);

// The variables that keep GDK's GL off where the pages are painted on the CPU: in this process
// while GTK opens the display, and in the engine's web and network processes as they start (the
// GDK of each would otherwise load and start the software rasterizer as it opens the display,
// about 100 ms of a web process's start on a machine without a GPU, for nothing it draws). None
// when the pages go through the GPU or the user set GDK_GL. They are in this process's
// environment only from GTK's start to the first view's (a child the core starts meanwhile, such
// as the login shell asked for PATH, sees them too), and taken out after.
std::vector<std::pair<std::string, std::string>> gdk_gl_off_variables(const PageRendering& rendering,
                                                                      const RenderEnvironment& environment);

}  // namespace orvalo::shell
