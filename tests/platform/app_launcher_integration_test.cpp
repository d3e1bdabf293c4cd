// The GIO launcher over a private XDG data folder: an installed test entry is started from its
// Exec line (it leaves a marker file), an unknown name starts nothing.
#include "platform/app_launcher.h"

#include <gtest/gtest.h>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::platform {
namespace {

namespace fs = std::filesystem;

TEST(GioAppLauncher, StartsAnInstalledEntryByNameOrId) {
  testing::TempEnv env;
  const fs::path share = env.root() / "share";
  const fs::path marker = env.root() / "started";
  testing::write_file(share / "applications/org.example.TestMeet.desktop",
                      "[Desktop Entry]\nType=Application\nName=Test Meet\nExec=/usr/bin/touch " + marker.string() +
                          "\n");
  env.set("XDG_DATA_DIRS", share.string());
  auto launcher = make_gio_app_launcher();

  auto started = launcher->launch("test meet");
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(*started);
  EXPECT_TRUE(testing::eventually([&] { return fs::exists(marker); }));

  fs::remove(marker);
  started = launcher->launch("org.example.TestMeet");
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(*started);
  EXPECT_TRUE(testing::eventually([&] { return fs::exists(marker); }));

  fs::remove(marker);
  started = launcher->launch("Not Installed");
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(*started);
  auto refused = launcher->launch("../x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "an application name cannot hold '/'");
  EXPECT_FALSE(fs::exists(marker));
}

// GIO leaves out an entry whose program cannot be found: it is not installed as far as the
// launcher can tell.
TEST(GioAppLauncher, EntryWhoseProgramIsMissingIsNotInstalled) {
  testing::TempEnv env;
  const fs::path share = env.root() / "share";
  testing::write_file(share / "applications/broken.desktop",
                      "[Desktop Entry]\nType=Application\nName=Broken Meet\nExec=" + (env.root() / "missing-program").string() +
                          "\n");
  env.set("XDG_DATA_DIRS", share.string());
  auto started = make_gio_app_launcher()->launch("Broken Meet");
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(*started);
}

}  // namespace
}  // namespace orvalo::platform
