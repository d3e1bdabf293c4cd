#include "shell/page_rendering.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_env.h"

namespace orvalo::shell {
namespace {

namespace fs = std::filesystem;

// A render node of the fake device tree: its name, the driver its sysfs entry names ("" for
// none), and whether the node itself can be opened (a dangling link cannot).
struct Node {
  std::string name;
  std::string driver;
  bool openable = true;
};

struct Case {
  const char* what;
  std::vector<Node> nodes;
  std::optional<std::string> libgl_always_software;
  std::optional<std::string> gallium_driver;
  bool accelerated;
  const char* reason_has;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class PageRenderingTest : public ::testing::TestWithParam<Case> {};

RenderEnvironment fake_machine(const fs::path& root, const Case& c) {
  RenderEnvironment environment{.dri_dir = root / "dev" / "dri", .drm_class_dir = root / "sys" / "class" / "drm"};
  fs::create_directories(environment.dri_dir);
  fs::create_directories(root / "sys" / "bus" / "drivers");
  orvalo::testing::write_file(environment.dri_dir / "card0", "");  // a display node: not a render node
  for (const auto& node : c.nodes) {
    if (node.openable)
      orvalo::testing::write_file(environment.dri_dir / node.name, "");
    else
      fs::create_symlink(root / "gone", environment.dri_dir / node.name);
    if (!node.driver.empty()) {
      fs::create_directories(root / "sys" / "bus" / "drivers" / node.driver);
      fs::create_directories(environment.drm_class_dir / node.name / "device");
      fs::create_symlink(root / "sys" / "bus" / "drivers" / node.driver,
                         environment.drm_class_dir / node.name / "device" / "driver");
    }
  }
  environment.libgl_always_software = c.libgl_always_software;
  environment.gallium_driver = c.gallium_driver;
  return environment;
}

TEST_P(PageRenderingTest, DrawsThroughTheGpuOnlyWithAHardwareDevice) {
  const Case& c = GetParam();
  orvalo::testing::TempEnv env;
  const auto rendering = choose_page_rendering(fake_machine(env.root() / "machine", c));
  EXPECT_EQ(rendering.accelerated, c.accelerated) << c.what << ": " << rendering.reason;
  EXPECT_NE(rendering.reason.find(c.reason_has), std::string::npos) << c.what << ": " << rendering.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Machines, PageRenderingTest,
    ::testing::Values(
        Case{"a GPU", {{"renderD128", "i915"}}, std::nullopt, std::nullopt, true, "renderD128 (i915)"},
        Case{"a GPU whose driver is not named", {{"renderD128", ""}}, std::nullopt, std::nullopt, true, "renderD128"},
        Case{"no render node (an X server without a GPU)", {}, std::nullopt, std::nullopt, false, "no render node"},
        Case{"only a virtual device", {{"renderD128", "vgem"}}, std::nullopt, std::nullopt, false, "virtual (vgem)"},
        Case{"a node this user may not open", {{"renderD128", "amdgpu", false}}, std::nullopt, std::nullopt, false,
             "renderD128 cannot be opened"},
        Case{"a virtual device beside a GPU", {{"renderD128", "vkms"}, {"renderD129", "amdgpu"}}, std::nullopt,
             std::nullopt, true, "renderD129 (amdgpu)"},
        Case{"software GL asked for", {{"renderD128", "i915"}}, "1", std::nullopt, false, "LIBGL_ALWAYS_SOFTWARE"},
        Case{"software GL asked for in words", {{"renderD128", "i915"}}, "True", std::nullopt, false,
             "LIBGL_ALWAYS_SOFTWARE"},
        Case{"software GL switched off", {{"renderD128", "i915"}}, "0", std::nullopt, true, "i915"},
        Case{"a software Gallium driver", {{"renderD128", "i915"}}, std::nullopt, "llvmpipe", false,
             "GALLIUM_DRIVER=llvmpipe"},
        Case{"a hardware Gallium driver", {{"renderD128", "amdgpu"}}, std::nullopt, "radeonsi", true, "amdgpu"}));

TEST(PageRendering, AMissingDeviceFolderMeansNoHardware) {
  orvalo::testing::TempEnv env;
  const auto rendering = choose_page_rendering({.dri_dir = env.root() / "none", .drm_class_dir = env.root() / "none"});
  EXPECT_FALSE(rendering.accelerated);
  EXPECT_NE(rendering.reason.find("no render node"), std::string::npos) << rendering.reason;
}

TEST(PageRendering, ReadsTheThreeVariablesOfThisProcess) {
  orvalo::testing::TempEnv env;
  env.set("LIBGL_ALWAYS_SOFTWARE", "yes");
  env.set("GALLIUM_DRIVER", std::nullopt);
  env.set("GDK_GL", "always");
  const auto environment = read_render_environment();
  EXPECT_EQ(environment.libgl_always_software, "yes");
  EXPECT_EQ(environment.gallium_driver, std::nullopt);
  EXPECT_EQ(environment.gdk_gl, "always");
  EXPECT_EQ(environment.dri_dir, fs::path("/dev/dri"));
}

// GDK's GL is switched off (for this process's display and the engine's processes) only where
// the pages are painted on the CPU, and never against the user's own GDK_GL.
TEST(PageRendering, GdkGlIsOffOnlyForPagesPaintedOnTheCpu) {
  using Variables = std::vector<std::pair<std::string, std::string>>;
  const PageRendering cpu{.accelerated = false, .reason = "no render node"};
  const PageRendering gpu{.accelerated = true, .reason = "renderD128"};
  RenderEnvironment unset;
  RenderEnvironment chosen;
  chosen.gdk_gl = "always";
  EXPECT_EQ(gdk_gl_off_variables(cpu, unset), (Variables{{"GDK_GL", "disable"}}));
  EXPECT_EQ(gdk_gl_off_variables(gpu, unset), Variables{});
  EXPECT_EQ(gdk_gl_off_variables(cpu, chosen), Variables{});
  EXPECT_EQ(gdk_gl_off_variables(gpu, chosen), Variables{});
}

}  // namespace
}  // namespace orvalo::shell
