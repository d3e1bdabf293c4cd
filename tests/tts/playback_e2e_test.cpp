// The playback commands in the application as built (headless, test route on): with nothing
// playing, the pause toggle answers false and the seek, skip and jump answer null.
#include <gtest/gtest.h>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::tts {
namespace {

namespace fs = std::filesystem;
using testing::OrvaloInstance;
using testing::TempEnv;

fs::path record_of(const TempEnv& env) { return env.root() / "headless-record.txt"; }

TEST(PlaybackCommandsE2e, WithNothingPlayingTheToggleAnswersFalseAndTheOthersNull) {
  TempEnv env;
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                   {"ORVALO_TEST_HOOKS", "1"},
                                   {"ORVALO_HEADLESS_RECORD", record_of(env).string()},
                                   {"DISPLAY", std::nullopt}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  const testing::HookInvoker hooks(app, record_of(env));
  EXPECT_EQ(hooks.invoke("toggle_pause_speaking"), "ok false") << app.log();
  EXPECT_EQ(hooks.invoke("toggle_pause_speaking"), "ok false") << "nothing plays: no flip";
  EXPECT_EQ(hooks.invoke("seek_speaking", R"({"ms":1200})"), "ok null");
  EXPECT_EQ(hooks.invoke("skip_speaking", R"({"deltaMs":-10000})"), "ok null");
  EXPECT_EQ(hooks.invoke("jump_read_aloud", R"({"chunk":1,"word":5})"), "ok null");
  EXPECT_EQ(testing::count_of(testing::read_file(record_of(env)), "tts-paused"), 0u);
}

}  // namespace
}  // namespace orvalo::tts
