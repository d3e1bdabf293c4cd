// Voice commands on the desktop's own launchers: an application command starts the installed
// entry of that name (GIO over a private XDG data folder; its Exec leaves a marker), a name no
// entry carries gives the overlay's "could not open" error and starts nothing.
#include <gtest/gtest.h>

#include "actions/voice_commands.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::actions {
namespace {

namespace fs = std::filesystem;

TEST(VoiceCommandsDesktop, ApplicationCommandStartsTheInstalledEntry) {
  testing::TempEnv env;
  const fs::path share = env.root() / "share";
  const fs::path marker = env.root() / "notes-started";
  testing::write_file(share / "applications/org.example.Notes.desktop",
                      "[Desktop Entry]\nType=Application\nName=Example Notes\nExec=/usr/bin/touch " +
                          marker.string() + "\n");
  env.set("XDG_DATA_DIRS", share.string());
  const CommandLaunchers launchers = desktop_launchers();

  settings::VoiceCommand missing{"open other", settings::CommandActionType::OpenApplication, "No Such App", true};
  auto refused = execute_voice_command(missing, launchers);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, (OverlayError{"overlay.commandErrors.openAppFailed", {{"app", "No Such App"}}}));

  settings::VoiceCommand notes{"open notes", settings::CommandActionType::OpenApplication, "Example Notes", true};
  EXPECT_EQ(execute_voice_command(notes, launchers), std::nullopt);
  EXPECT_TRUE(testing::eventually([&] { return fs::exists(marker); }));
}

}  // namespace
}  // namespace orvalo::actions
