// relaunch_app refuses while the registered audio recording manager records a dictation.
#include "app/context.h"
#include "audio_fixture.h"
#include "commands/app_commands.h"
#include "main_window/main_window.h"
#include "relaunch/relaunch.h"

namespace orvalo::testing::audio_tests {
namespace {

using managers::audio::AudioRecordingManager;

TEST_F(AudioManagerTest, RelaunchCountsADictationRecordingAsRecording) {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  shell::Context context;
  context.windows = {main_window::main_window_config()};
  auto app = shell::AppBuilder().options(options).build(context);
  ASSERT_TRUE(app);
  relaunch::AppRelauncher relauncher(**app);
  // With nothing registered, recording() answers false rather than failing, so the later true has
  // to come from the manager added below.
  EXPECT_FALSE(relauncher.recording()) << "no manager registered";

  AudioRecordingManager manager(deps());
  (*app)->manage(std::make_shared<AudioRecordingManager>(manager));  // a copy shares the state
  EXPECT_FALSE(relauncher.recording());
  // Started on the local object, not on the registered copy: the relauncher sees the dictation
  // only through the state the two share.
  ASSERT_TRUE(manager.start_recording("transcribe"));
  EXPECT_TRUE(relauncher.recording());
  auto body = commands::relaunch_app(relauncher);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "Orvalo is recording. Stop it first, then relaunch.");
  speak();
  // The refused relaunch left the dictation running, so stopping it under the same id still
  // returns a result.
  ASSERT_TRUE(manager.stop_recording("transcribe").has_value());
  EXPECT_FALSE(relauncher.recording());
}

}  // namespace
}  // namespace orvalo::testing::audio_tests
