// The on-device voice commands through the dispatcher: the voice list is the engine's own table,
// the status is a two-value array, and a selection of an unknown voice changes nothing.
#include "commands/kokoro_commands.h"

#include <gtest/gtest.h>

#include "command_harness.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

TEST(KokoroCommands, TheVoiceListIsTheEnginesTable) {
  harness::CommandHarness h;
  const auto voices = h.ok("kokoro_voices");
  ASSERT_TRUE(voices.is_array());
  ASSERT_EQ(voices.size(), 9u);
  EXPECT_EQ(voices[0], (nlohmann::json{{"id", "af_heart"}, {"name", "Coco"}}));
  EXPECT_EQ(voices[4], (nlohmann::json{{"id", "am_jorvan"}, {"name", "Jorvan"}}));
  EXPECT_EQ(voices[8], (nlohmann::json{{"id", "bm_lewis"}, {"name", "Lewis"}}));
}

TEST(KokoroCommands, StatusIsAnArrayAndAnUnknownSelectionChangesNothing) {
  testing::TempEnv env;
  settings::reset_stores_for_tests();
  harness::CommandHarness h;
  EXPECT_EQ(h.call("kokoro_status").json, "[false,169]");
  EXPECT_EQ(h.call("kokoro_remove").json, "null") << "nothing to remove";
  const auto before = settings::get_settings().local_voice;
  EXPECT_EQ(h.error("kokoro_select_voice", {{"voice", "x"}}), "unknown voice: x");
  EXPECT_EQ(settings::get_settings().local_voice, before);
  settings::reset_stores_for_tests();
}

}  // namespace
}  // namespace orvalo::commands
