// The application as built keeps its libraries in the process's global symbol scope, as a linked
// program has them: a GTK module that calls GTK without being linked with it (as plug-ins of the
// desktop's libraries do) is loaded by the application's GTK and its calls reach GTK.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/build_paths.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::app {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::TempEnv;

TEST(ProcessScopeE2e, AGtkModuleLinkedWithNothingReachesGtkInTheApplication) {
  if (!orvalo::testing::in_desktop_session())
    return orvalo::testing::run_in_desktop_session("ProcessScopeE2e.AGtkModuleLinkedWithNothingReachesGtkInTheApplication",
                                                   std::chrono::seconds(150));
  orvalo::testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  TempEnv env;
  const fs::path module = fs::path(ORVALO_TEST_BINARY_DIR) / "libprocess_scope_gtk_module.so";
  ASSERT_TRUE(fs::exists(module)) << module;
  const fs::path out = env.root() / "gtk-module.txt";
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", std::nullopt},
                                   {"GTK_MODULES", module.string()},
                                   {"ORVALO_TEST_MODULE_OUT", out.string()},
                                   {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  // The line of the application's own process (the web engine's processes add theirs).
  const std::string line = "\n" + std::to_string(app.pid()) + " gtk 3\n";
  ASSERT_TRUE(orvalo::testing::eventually([&] {
    return ("\n" + orvalo::testing::read_file(out)).find(line) != std::string::npos;
  })) << orvalo::testing::read_file(out) << app.output();
  // The module's call did not end the application.
  EXPECT_FALSE(app.wait_for_exit(std::chrono::milliseconds(500))) << app.output();
}

}  // namespace
}  // namespace orvalo::app
