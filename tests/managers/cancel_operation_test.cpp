// cancel_operation through the dispatcher: a dictation being recorded is discarded, speech playback
// is asked to stop, a Quick Ask question is forgotten, the tray icon goes back to idle and the
// coordinator receives Cancel; with nothing registered the command still answers.
#include <fstream>

#include "audio_fixture.h"
#include "commands/dispatch/dispatcher.h"
#include "managers/coordinator/coordinator.h"
#include "quick_ask/follow_up.h"
#include "quick_ask/session.h"
#include "tray/tray.h"
#include "tts/playback_state.h"

namespace orvalo::testing::audio_tests {
namespace {

using managers::audio::AudioRecordingManager;
using managers::coordinator::CoordinatorCommand;
using managers::coordinator::TranscriptionCoordinator;

// Runs the task on the calling thread before execute returns, so work the dispatcher hands over is
// finished when it comes back and the test needs no waiting.
struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

// Sends the command the way the main window would, with an empty argument object, and hands back
// what the responder received. If no answer came, the expectation fails and a default result is
// returned, so the calling test goes on to its own checks.
shell::InvokeResult cancel_operation(shell::StateMap& state) {
  InlineExecutor executor;
  std::optional<shell::InvokeResult> answer;
  commands::Dispatcher dispatcher(commands::default_command_bodies(), state, executor);
  EXPECT_TRUE(dispatcher.handle(
      commands::Call{"cancel_operation", "{}", "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
  EXPECT_TRUE(answer);
  return answer.value_or(shell::InvokeResult{});
}

TEST_F(AudioManagerTest, CancelOperationStopsWhatRunsAndTellsTheCoordinator) {
  shell::StateMap state;
  AudioRecordingManager manager(deps());
  state.manage(std::make_shared<AudioRecordingManager>(manager));  // a copy shares the state
  auto stop = std::make_shared<tts::StopSpeaking>();
  state.manage(stop);
  // The pending question is set without the state map, unlike the conversation below, so the peek
  // after the cancel reads it without the map too.
  quick_ask::set_pending_quick_ask(quick_ask::PendingQuickAsk{quick_ask::Options{{{"Yes", "yes"}}}});
  auto conversation = std::make_shared<quick_ask::QuickAskConversation>();
  conversation->value = {{"user", "what is on my calendar"}, {"assistant", "Two meetings."}};
  state.manage(conversation);
  state.manage(std::make_shared<tray::TrayIcon>(std::make_unique<shell::RecordingTrayIndicator>(), "Orvalo v1"));
  // Moved away from Idle first; otherwise the Idle expected at the end would hold even if the
  // cancel left the icon alone.
  tray::change_tray_icon(state, tray::TrayState::Recording);
  auto [coordinator, received] = TranscriptionCoordinator::create();
  state.manage(coordinator);

  ASSERT_TRUE(manager.start_recording("transcribe"));
  ASSERT_TRUE(manager.is_recording());
  logging::LogCapture log;
  auto answer = cancel_operation(state);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");

  EXPECT_TRUE(log.contains("Initiating operation cancellation..."));
  EXPECT_FALSE(manager.is_recording());
  EXPECT_FALSE(manager.stop_recording("transcribe").has_value()) << "the recording was discarded";
  EXPECT_TRUE(stop->value.load());
  EXPECT_EQ(quick_ask::peek_pending_quick_ask(), std::nullopt) << "an offer of the cleared conversation";
  EXPECT_TRUE(conversation->value.empty());
  EXPECT_TRUE(log.contains("Operation cancellation completed - returned to idle state"));
  EXPECT_EQ(tray::current_tray_state(), tray::TrayState::Idle);
  // The limit makes a missing command fail the test after 5 s instead of blocking it. The first
  // command received has to be Cancel, so an earlier message of another kind would fail the
  // comparison as well.
  auto command = received.recv_for(std::chrono::seconds(5));
  ASSERT_TRUE(command.value);
  EXPECT_EQ(*command.value, CoordinatorCommand{CoordinatorCommand::Cancel{}});
}

// The map holds no manager, playback flag, tray icon or coordinator. The answer is still ok with
// "null", the same as when all of them are there.
TEST_F(AudioManagerTest, CancelOperationWithNothingRegisteredAnswersNull) {
  shell::StateMap state;
  logging::LogCapture log;
  auto answer = cancel_operation(state);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  EXPECT_TRUE(log.contains("Initiating operation cancellation..."));
}

}  // namespace
}  // namespace orvalo::testing::audio_tests
