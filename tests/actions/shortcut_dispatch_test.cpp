// dispatch_shortcut: our own typing, language shortcuts, the dictation bindings, cancel only while
// something runs, the held selection shortcut and ids without an action.
#include "shortcut/handler.h"
#include "transforms/selection_capture.h"

#include "actions/action_fixture.h"
#include "managers/coordinator/coordinator.h"
#include "overlay/overlay.h"

namespace orvalo::testing {
namespace {

using namespace std::chrono_literals;
using managers::coordinator::CoordinatorCommand;

// The coordinator here has no loop behind it, so a dispatched command can be seen in the channel
// through sent(), while effects that bypass the coordinator show up in taken().
class DispatchTest : public ActionTest {
 protected:
  DispatchTest() {
    auto [c, r] = managers::coordinator::TranscriptionCoordinator::create();
    coordinator = c;
    // The receiver exists only once create() has returned, hence the optional filled in the
    // constructor's body.
    rx.emplace(std::move(r));
    app->manage(coordinator);
  }
  void dispatch(const std::string& id, bool pressed, const std::string& shortcut = "k") {
    shortcut::dispatch_shortcut(*app, id, shortcut, pressed);
  }
  // Every command the coordinator channel holds now.
  std::vector<CoordinatorCommand> sent() {
    // Receives without waiting until the channel is empty, so each call returns only what was sent
    // since the one before, and an empty result means that nothing was sent.
    std::vector<CoordinatorCommand> out;
    for (;;) {
      auto r = rx->recv_for(0ms);
      if (!r.value) return out;
      out.push_back(*r.value);
    }
  }
  // The order differs from Input's own, which has the shortcut second. input("transcribe", false,
  // true) is a release with push-to-talk on and the shortcut "k".
  static CoordinatorCommand input(std::string id, bool pressed, bool ptt, std::string k = "k") {
    return {CoordinatorCommand::Input{std::move(id), std::move(k), pressed, ptt}};
  }
  std::optional<std::string> held() {
    // The value is copied out while the lock is still held.
    auto guard = transforms::HELD_SELECTION_SHORTCUT.lock();
    return *guard;
  }

  std::shared_ptr<managers::coordinator::TranscriptionCoordinator> coordinator;
  std::optional<core::Receiver<CoordinatorCommand>> rx;
};

TEST_F(DispatchTest, DuringSyntheticInputOnlyADictationReleasePasses) {
  text_output::SYNTHETIC_INPUT_ACTIVE = true;
  dispatch("transcribe", true);
  dispatch("transcribe", false);
  dispatch("quick_ask", false);
  dispatch("read_aloud", true, "ctrl+r");
  // Of the four events only the two dictation releases arrive. Losing one would leave a
  // push-to-talk recording running after its key was let go, whereas a lost press starts nothing.
  EXPECT_EQ(sent(), (std::vector<CoordinatorCommand>{input("transcribe", false, true), input("quick_ask", false, true)}));
  EXPECT_TRUE(log.contains("shortcut: ignoring transcribe (k) — synthetic input in progress"));
  EXPECT_TRUE(log.contains("shortcut: ignoring read_aloud (ctrl+r) — synthetic input in progress"));
  EXPECT_EQ(held(), "read_aloud") << "dropped, but still recorded as held";
  EXPECT_FALSE(called("read aloud read_aloud ctrl+r"));
  dispatch("read_aloud", false);
}

TEST_F(DispatchTest, LanguageShortcutsPickTheirCodeOnPressOnly) {
  change_settings([](settings::AppSettings& s) { s.language_shortcuts = {"en", "de", "fr"}; });
  // The number counts from 1 into the list: language_2 is "de", while 0 and 4 fall outside the
  // three codes. The digits follow the rules of binding_number, so "+2" works and a number too
  // large for 64 bits picks nothing.
  const std::pair<const char*, std::vector<std::string>> rows[] = {
      {"language_1", {"language en"}}, {"language_2", {"language de"}}, {"language_3", {"language fr"}},
      {"language_+2", {"language de"}}, {"language_0", {}}, {"language_4", {}}, {"language_x", {}},
      {"language_", {}}, {"language_99999999999999999999", {}}};
  for (const auto& [id, want] : rows) {
    SCOPED_TRACE(id);
    // A capture for each row, so the silence checked below is that row's own.
    logging::LogCapture quiet;
    dispatch(id, true);
    dispatch(id, false);
    // Press and release were both dispatched, so a single entry shows that the release added none.
    EXPECT_EQ(taken(), want);
    EXPECT_TRUE(quiet.messages(logging::Level::Info).empty()) << "nothing logged";
    EXPECT_TRUE(quiet.messages(logging::Level::Warn).empty());
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(DispatchTest, DictationBindingsReachTheCoordinatorWithThePushToTalkSetting) {
  change_settings([](settings::AppSettings& s) { s.push_to_talk = false; });
  // The setting is read at each dispatch: the same app sends false in the last field now and true
  // after the change.
  dispatch("transcribe", true, "ctrl+space");
  change_settings([](settings::AppSettings& s) { s.push_to_talk = true; });
  dispatch("quick_ask", false, "alt+space");
  EXPECT_EQ(sent(), (std::vector<CoordinatorCommand>{input("transcribe", true, false, "ctrl+space"),
                                                     input("quick_ask", false, true, "alt+space")}));
  EXPECT_FALSE(log.contains("shortcut dispatch:")) << "the dispatch line is for other bindings";
}

TEST_F(DispatchTest, APressWhileSpeechPlaysStopsItAndStillReachesTheCoordinator) {
  overlay::TTS_PLAYING = true;
  // The release goes first, while speech still counts as playing; after the press it would prove
  // nothing.
  dispatch("transcribe", false);
  EXPECT_FALSE(called("stop speaking")) << "a release does not stop speech";
  dispatch("transcribe", true);
  EXPECT_TRUE(called("stop speaking"));
  EXPECT_TRUE(stop_speaking->value.load());
  EXPECT_EQ(sent(), (std::vector<CoordinatorCommand>{input("transcribe", false, true), input("transcribe", true, true)}));
}

TEST_F(DispatchTest, WithoutACoordinatorTheInputIsLostWithAWarning) {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  // Built without manage(), unlike the fixture's app, so the lookup finds no coordinator. The
  // dispatch must then return normally with this one warning.
  auto bare = shell::AppBuilder().options(options).build(shell::Context{});
  ASSERT_TRUE(bare);
  shortcut::dispatch_shortcut(**bare, "transcribe", "k", true);
  EXPECT_EQ(log.messages(logging::Level::Warn), std::vector<std::string>{"TranscriptionCoordinator is not initialized"});
}

TEST_F(DispatchTest, CancelActsOnlyOnAPressWhileSomethingRuns) {
  dispatch("cancel", true, "escape");
  // The press did arrive and was logged, so the missing cancellation comes from nothing running.
  EXPECT_TRUE(log.contains("shortcut dispatch: cancel (escape) pressed=true"));
  EXPECT_FALSE(log.contains("Initiating operation cancellation...")) << "nothing runs: nothing cancelled";
  EXPECT_TRUE(sent().empty());

  // Each row sets up just one of the four reasons to cancel, which shows that any of them is
  // enough alone.
  struct Row {
    const char* name;
    std::function<void()> arrange;
  } rows[] = {
      {"recording", [&] { ASSERT_TRUE(audio_manager->start_recording("transcribe")); }},
      {"conversation", [&] { conversation->value = {{"user", "q"}}; }},
      {"speech", [&] { overlay::TTS_PLAYING = true; }},
      {"reading", [&] { overlay::READ_ALOUD_ACTIVE = true; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    // A new capture, because the outer log still holds the cancellation lines of earlier rows.
    logging::LogCapture cancel_log;
    dispatch("cancel", false, "escape");
    EXPECT_FALSE(cancel_log.contains("Initiating operation cancellation...")) << "a release does nothing";
    dispatch("cancel", true, "escape");
    EXPECT_TRUE(cancel_log.contains("Initiating operation cancellation..."));
    // One command for the two events: the release sent nothing, and the channel is empty again for
    // the next row.
    EXPECT_EQ(sent(), std::vector<CoordinatorCommand>{CoordinatorCommand{CoordinatorCommand::Cancel{}}});
    // Reset by hand so that the reading row cannot be cancelled on account of speech left over
    // from the row before. The other three states are expected to be cleared by the cancellation
    // itself.
    overlay::TTS_PLAYING = false;
    EXPECT_FALSE(audio_manager->is_recording());
    EXPECT_TRUE(conversation->value.empty());
    EXPECT_FALSE(overlay::READ_ALOUD_ACTIVE.load());
  }
}

TEST_F(DispatchTest, HeldSelectionShortcutFromPressToItsOwnRelease) {
  dispatch("read_aloud", true);
  EXPECT_EQ(held(), "read_aloud");
  // Only the id is compared, and transform_2 was never pressed, so its release must not clear the
  // hold of read_aloud.
  dispatch("transform_2", false);  // a release of another binding leaves it
  EXPECT_EQ(held(), "read_aloud");
  dispatch("read_aloud", false);
  EXPECT_EQ(held(), std::nullopt);
  dispatch("transform_2", true, "ctrl+2");
  EXPECT_EQ(held(), "transform_2");
  dispatch("transform_2", false, "ctrl+2");
  EXPECT_EQ(held(), std::nullopt);
  // Two presses give two entries; none of the three releases starts anything.
  EXPECT_EQ(taken(), (std::vector<std::string>{"read aloud read_aloud k", "transform 2"}));
}

TEST_F(DispatchTest, AnIdWithoutAnActionIsLoggedWithItsShortcutAndFlag) {
  dispatch("stale_binding", true, "ctrl+alt+s");
  // The whole list of warnings is compared, so the unknown id must be reported exactly once.
  EXPECT_EQ(log.messages(logging::Level::Warn),
            std::vector<std::string>{
                "No action defined in ACTION_MAP for shortcut ID 'stale_binding'. Shortcut: 'ctrl+alt+s', Pressed: true"});
  EXPECT_TRUE(taken().empty());
}

}  // namespace
}  // namespace orvalo::testing
