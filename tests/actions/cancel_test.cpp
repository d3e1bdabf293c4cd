// cancel_current_operation on the running application's parts: a recording discarded without a
// dictation task, a transcription's generation moved on and the model unloaded when asked, Read
// Aloud's reading mode, and the Quick Ask conversation.
#include "cancel/cancel.h"

#include "actions/action_fixture.h"
#include "actions/coordinator_deps.h"
#include "managers/coordinator/coordinator.h"
#include "overlay/overlay.h"

namespace orvalo::testing {
namespace {

using namespace std::chrono_literals;
using managers::coordinator::CoordinatorCommand;
using managers::coordinator::CoordinatorDeps;
using managers::coordinator::TranscriptionCoordinator;

class CancelTest : public ActionTest {};

// The real coordinator and the real dictation action: cancelling while it records leaves the
// coordinator idle without ever calling the stop action, so no dictation task starts.
TEST_F(CancelTest, CancelWhileRecordingDiscardsItAndStartsNoTask) {
  // Time for the coordinator moves through this clock, so the five seconds between the two presses
  // below pass without a real wait.
  FakeClock clock;
  auto deps = actions::coordinator_deps(*app);
  deps.clock = &clock;
  app->manage(TranscriptionCoordinator::start(*app, deps));
  auto coordinator = managers::coordinator::try_state_transcription_coordinator(*app);
  coordinator->send_input("transcribe", "k", true, false);
  // One real-time deadline of ten seconds covers both waits in this test. A wait that runs out
  // does not fail by itself; the check after the loop reports it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!called("register cancel") && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(audio_manager->is_recording());
  // Drops what the start recorded, so the list compared after the cancel holds the cancel's own
  // steps alone.
  taken();

  cancel::cancel_current_operation(*app);
  EXPECT_FALSE(audio_manager->is_recording());
  EXPECT_FALSE(audio_manager->stop_recording("transcribe").has_value()) << "the samples were discarded";
  EXPECT_EQ(taken(), (std::vector<std::string>{"unregister cancel", "tray Idle", "hide cancel_current_operation"}));

  // A toggle press long after: the coordinator is idle again, so it starts (no stop, no task).
  clock.advance(5s);
  // The wait below again looks for "register cancel". It can't be met by the first press, because
  // the entries of that press were already taken above.
  coordinator->send_input("transcribe", "k", true, false);
  while (!called("register cancel") && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(called("register cancel"));
  EXPECT_TRUE(tasks_taken().empty());
  EXPECT_TRUE(audio_manager->wait_for_feedback(10s));
  // The second press left a recording running; it is discarded here so that it does not outlast
  // the test.
  audio_manager->cancel_recording();
}

TEST_F(CancelTest, CancelWhileTranscribingMovesTheGenerationAndUnloadsWhenImmediate) {
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Immediately; });
  ASSERT_TRUE(transcription->load_model("small"));
  ASSERT_TRUE(transcription->is_model_loaded());
  // create() hands back the receiving end too, so the test reads the command itself instead of
  // having a running coordinator act on it.
  auto [coordinator, rx] = TranscriptionCoordinator::create();
  app->manage(coordinator);
  // Read after the model was loaded, so the differences below count the cancels: one after the
  // first, two after the second.
  const auto before = transcription->cancel_epoch();
  cancel::cancel_current_operation(*app);
  EXPECT_EQ(transcription->cancel_epoch(), before + 1);
  EXPECT_FALSE(transcription->is_model_loaded()) << "unloaded at once for \"immediately\"";
  // Waits up to five seconds for the command. The value is empty if none came, which is why it is
  // asserted before being dereferenced.
  auto r = rx.recv_for(5s);
  ASSERT_TRUE(r.value);
  EXPECT_EQ(*r.value, CoordinatorCommand{CoordinatorCommand::Cancel{}});

  // The first cancel unloaded the model, so it is loaded again. With the five-minute setting the
  // generation still moves on by one, but the model stays: the setting decides about unloading
  // alone.
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Min5; });
  ASSERT_TRUE(transcription->load_model("small"));
  cancel::cancel_current_operation(*app);
  EXPECT_EQ(transcription->cancel_epoch(), before + 2);
  EXPECT_TRUE(transcription->is_model_loaded()) << "kept for a later unload";
}

TEST_F(CancelTest, CancelWhileReadingTurnsTheReadingModeOffAndStopsSpeech) {
  // Setting the flag is enough to take the reading branch; no speech has to be started.
  overlay::READ_ALOUD_ACTIVE = true;
  cancel::cancel_current_operation(*app);
  EXPECT_FALSE(overlay::READ_ALOUD_ACTIVE.load());
  EXPECT_TRUE(agent_cli::AGENT_CANCEL_REQUESTED.load());
  EXPECT_TRUE(stop_speaking->value.load());
  // Two rounds in order: the three steps of every cancel, then the end of the reading mode, which
  // unregisters the cancel shortcut and hides once more. The tray is set just once.
  EXPECT_EQ(taken(), (std::vector<std::string>{"unregister cancel", "tray Idle", "hide cancel_current_operation",
                                               "mode reading off 430", "unregister cancel",
                                               "hide cancel_current_operation"}));
}

TEST_F(CancelTest, CancelClearsAQuickAskConversationOfThreeTurns) {
  conversation->value = {{"user", "what is next"}, {"assistant", "Standup at ten."}, {"user", "and after"}};
  // Given a value beforehand so that the reset is visible: a conversation that ends must also let
  // go of its history entry.
  history_id->value = 17;
  cancel::cancel_current_operation(*app);
  // The count is that of the messages held before clearing: three entries, whoever spoke them,
  // although the list is empty afterwards.
  EXPECT_TRUE(log.contains("Quick Ask session cleared (3 messages)"));
  EXPECT_TRUE(conversation->value.empty());
  EXPECT_FALSE(history_id->value.has_value());
  EXPECT_TRUE(stop_speaking->value.load());
  EXPECT_FALSE(agent_cli::AGENT_CANCEL_REQUESTED.load()) << "only Read Aloud's stop asks the agent to stop";
}

TEST_F(CancelTest, CancelWithNothingRunningOnlyLogsAndSetsTheTrayIdle) {
  cancel::cancel_current_operation(*app);
  // Searched without the count, so a line reporting zero messages would fail here too.
  EXPECT_FALSE(log.contains("Quick Ask session cleared"));
  EXPECT_TRUE(log.contains("Initiating operation cancellation..."));
  EXPECT_TRUE(log.contains("Operation cancellation completed - returned to idle state"));
  EXPECT_EQ(taken(), (std::vector<std::string>{"unregister cancel", "tray Idle", "hide cancel_current_operation"}));
  cancel::cancel_current_operation(app->state());  // through the state map's handle: the same steps
  EXPECT_EQ(taken(), (std::vector<std::string>{"unregister cancel", "tray Idle", "hide cancel_current_operation"}));
}

}  // namespace
}  // namespace orvalo::testing
