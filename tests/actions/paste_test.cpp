// The paste of a finished dictation with fake text output, frontmost application and overlay.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "actions/fake_outputs.h"
#include "actions/paste.h"
#include "history/history_fixture.h"
#include "logging/log.h"
#include "managers/history/manager.h"
#include "support/temp_env.h"

namespace orvalo::actions {
namespace {

using namespace std::chrono_literals;
using frontmost_app::FrontmostApp;
using testing::FakeOutputs;

// A missing bundle (nullopt) and an empty one ("") are different inputs here, and the tests below
// use both. The window title is left unset.
FrontmostApp app(std::string name, std::optional<std::string> bundle, std::int32_t pid) {
  return FrontmostApp{std::move(name), std::move(bundle), std::nullopt, pid};
}

// The outputs call back into the fake, which must outlive the request. with_watcher is read while
// they are built, so it has to be set before this call.
PasteRequest request(FakeOutputs& fake, std::optional<FrontmostApp> start, std::string text = "Hello team") {
  return PasteRequest{fake.outputs(), std::move(text), std::move(start), std::chrono::steady_clock::now()};
}

// An empty start means that no application was noted when the dictation began; an empty current
// means that none can be read now.
struct TargetCase {
  std::string name;
  std::optional<FrontmostApp> start;
  std::optional<FrontmostApp> current;
  bool pasted;
};

// With no start application the text is pasted wherever the focus is. Otherwise the pid must
// match, or failing that a bundle that is present and not empty: pid 10 and 11 with "org.a" on
// both sides is a match, while two missing or two empty bundles prove nothing. In all other cases
// the text is copied.
TEST(PasteTranscription, PastesOnlyIntoTheApplicationTheDictationStartedIn) {
  const std::vector<TargetCase> cases = {
      {"no start application", std::nullopt, app("Gedit", std::nullopt, 7), true},
      {"no start application, nothing readable now", std::nullopt, std::nullopt, true},
      {"same pid, other bundle", app("A", "org.a", 10), app("A", "org.b", 10), true},
      {"other pid, same non-empty bundle", app("A", "org.a", 10), app("A", "org.a", 11), true},
      {"other pid, both bundles missing", app("A", std::nullopt, 10), app("A", std::nullopt, 11), false},
      {"other pid, both bundles empty", app("A", "", 10), app("A", "", 11), false},
      {"other pid, one bundle missing", app("A", "org.a", 10), app("A", std::nullopt, 11), false},
      {"other pid, other bundle", app("A", "org.a", 10), app("B", "org.b", 11), false},
      {"current unreadable", app("A", "org.a", 10), std::nullopt, false},
      {"our own main window in front", app("Gedit", std::nullopt, 10), app("orvalo", std::nullopt, 4242), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOutputs fake;
    fake.frontmost = c.current;
    paste_transcription(request(fake, c.start));
    // Paste and copy exclude each other, so each case checks both counts, one of them 1 and the
    // other 0.
    EXPECT_EQ(fake.count("paste:Hello team (dictation)"), c.pasted ? 1u : 0u);
    EXPECT_EQ(fake.count("copy:Hello team"), c.pasted ? 0u : 1u);
    if (!c.pasted) {
      EXPECT_EQ(fake.count("overlay-error:overlay.appChangedCopied {\"modifier\":\"Ctrl\"}"), 1u);
      ASSERT_TRUE(fake.last_paste->value == std::nullopt) << "the tracker is not told of a copy";
    }
  }
}

// The log line writes absent values as None and present ones as Some(...). An unreadable
// application gives None for name, bundle and pid, and an empty bundle shows as Some(""), distinct
// from a missing one.
TEST(PasteTranscription, TargetChangeLogNamesEveryValueInItsOptionalForm) {
  {
    logging::LogCapture log;
    FakeOutputs fake;
    fake.frontmost = std::nullopt;
    paste_transcription(request(fake, app("Slack", std::nullopt, 10)));
    EXPECT_TRUE(log.contains("Dictation target changed during processing (started in Some(\"Slack\") None pid Some(10), "
                             "now None None pid None); copying result instead of pasting into another app"));
  }
  logging::LogCapture log;
  FakeOutputs fake;
  fake.frontmost = app("Firefox", "org.mozilla", 12);
  paste_transcription(request(fake, app("Slack", "", 10)));
  EXPECT_TRUE(log.contains("(started in Some(\"Slack\") Some(\"\") pid Some(10), now Some(\"Firefox\") "
                           "Some(\"org.mozilla\") pid Some(12))"));
}

// The whole list of calls is compared, so their order counts and an extra call fails. The fake
// notes post-to-main and then runs the job at once, which is why the watcher's call comes last.
TEST(PasteTranscription, SuccessHidesTheOverlayAndRecordsThePasteForTheTracker) {
  logging::LogCapture log;
  FakeOutputs fake;
  fake.frontmost = app("Gedit", std::nullopt, 7);
  // Taken before the paste as a lower bound for the recorded time, which comes from the same
  // steady clock.
  const auto before = std::chrono::steady_clock::now();
  paste_transcription(request(fake, app("Gedit", std::nullopt, 7), "Dear team"));
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"paste:Dear team (dictation)", "hide-overlay", "tray-idle",
                                                    "post-to-main", "observe-focused-field"}));
  ASSERT_TRUE(fake.last_paste->value.has_value());
  EXPECT_EQ(fake.last_paste->value->text, "Dear team");
  EXPECT_GE(fake.last_paste->value->at, before);
  // "Dear team" is 4 + 1 + 4 = 9 characters.
  EXPECT_TRUE(log.contains("correction_tracker: recorded paste (9 chars)"));
  EXPECT_TRUE(log.contains("correction_tracker: learn_words_from_edits = true"));
  EXPECT_TRUE(log.contains("Text pasted successfully in "));
}

// The setting decides only about the watching. The record is made either way, but no job is posted
// to the main thread.
TEST(PasteTranscription, LearningOffStillRecordsThePasteButWatchesNothing) {
  logging::LogCapture log;
  FakeOutputs fake;
  fake.settings.learn_words_from_edits = false;
  paste_transcription(request(fake, std::nullopt, "Dear team"));
  ASSERT_TRUE(fake.last_paste->value.has_value());
  EXPECT_EQ(fake.last_paste->value->text, "Dear team");
  EXPECT_EQ(fake.count("post-to-main"), 0u);
  EXPECT_EQ(fake.count("observe-focused-field"), 0u);
  EXPECT_TRUE(log.contains("correction_tracker: learn_words_from_edits = false"));
}

// Neither the record nor the watcher is needed for the paste itself. With no slot there is nowhere
// to record, and post_to_main returns an error without running its job, so the field is not
// observed.
TEST(PasteTranscription, UnregisteredTrackerSlotAndEndedLoopAreHarmless) {
  FakeOutputs fake;
  fake.last_paste = nullptr;
  fake.main_thread_alive = false;
  paste_transcription(request(fake, std::nullopt));
  EXPECT_EQ(fake.count("paste:Hello team (dictation)"), 1u);
  EXPECT_EQ(fake.count("observe-focused-field"), 0u);
}

// The way down after a failed paste: copy the text, tell every window, show the notice, free the
// tray, and hide the notice after four seconds.
TEST(PasteTranscription, FailedPasteFallsBackToTheClipboardWithATimedNotice) {
  logging::LogCapture log;
  FakeOutputs fake;
  fake.paste_result = std::unexpected(std::string("no keyboard"));
  paste_transcription(request(fake, std::nullopt));
  EXPECT_TRUE(log.contains("Failed to paste transcription: no keyboard"));
  EXPECT_TRUE(log.contains("Paste failed — transcription copied to clipboard as fallback"));
  EXPECT_EQ(fake.clipboard(), "Hello team");
  const auto fallback = fake.events("paste-fallback");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].window, "*");
  EXPECT_TRUE(fallback[0].payload.is_null());
  EXPECT_EQ(fake.count("overlay-error:errors.pasteFailed {\"modifier\":\"Ctrl\"}"), 1u);
  EXPECT_EQ(fake.count("tray-idle"), 1u);
  // Nothing was typed into a field, so there is no paste for the tracker to compare later edits
  // with.
  EXPECT_FALSE(fake.last_paste->value.has_value());

  ASSERT_TRUE(fake.sleeper().wait_for_sleepers(1, 10s));
  // The notice must last 3999 + 1 = 4000 ms. The thread has to be asleep first, or the advance
  // would pass before its sleep began.
  fake.sleeper().advance(3999ms);
  EXPECT_EQ(fake.count("hide-overlay"), 0u);
  fake.sleeper().advance(1ms);
  EXPECT_TRUE(fake.wait_for("hide-overlay"));
}

TEST(PasteTranscription, NoticeStaysWhenANewRecordingRunsAfterFourSeconds) {
  FakeOutputs fake;
  fake.paste_result = std::unexpected(std::string("no keyboard"));
  paste_transcription(request(fake, std::nullopt));
  ASSERT_TRUE(fake.sleeper().wait_for_sleepers(1, 10s));
  // Set after the timer has started and before it ends, so the state must be read when the sleep
  // is over and not when the notice appears. Hiding then would take the overlay from the new
  // recording.
  fake.set_recording(true);
  fake.sleeper().advance(4s);
  ASSERT_TRUE(fake.sleeper().wait_for_sleepers(0, 10s));
  EXPECT_EQ(fake.count("hide-overlay"), 0u);
}

TEST(PasteTranscription, NoticeIsHiddenWithoutARecordingManager) {
  FakeOutputs fake;
  fake.frontmost = std::nullopt;
  // nullopt stands for no recording manager. It must count as not recording, or the notice would
  // stay for good. This test gets its notice from the changed application and not from a failed
  // paste, so that path has the same timer.
  fake.set_recording(std::nullopt);
  paste_transcription(request(fake, app("A", std::nullopt, 1)));
  ASSERT_TRUE(fake.sleeper().wait_for_sleepers(1, 10s));
  fake.sleeper().advance(4s);
  EXPECT_TRUE(fake.wait_for("hide-overlay"));
}

// With neither paste nor clipboard left, the main window is the last way to show the text. The
// paste-fallback event must not go out, since nothing was copied.
TEST(PasteTranscription, BothFailingOpensTheMainWindowWithTheText) {
  logging::LogCapture log;
  FakeOutputs fake;
  fake.paste_result = std::unexpected(std::string("no keyboard"));
  fake.copy_result = std::unexpected(std::string("Clipboard did not confirm the copied transcript"));
  paste_transcription(request(fake, std::nullopt));
  EXPECT_TRUE(log.contains(
      "Clipboard fallback also failed: Clipboard did not confirm the copied transcript. Text is saved in history."));
  EXPECT_TRUE(fake.events("paste-fallback").empty());
  const auto shown = fake.events("show-last-transcript");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].window, "main");
  EXPECT_EQ(shown[0].payload, (nlohmann::json{{"text", "Hello team"}, {"raw_text", nullptr}}));
  // The window first, then the event; the overlay goes at once and no notice is shown.
  const auto calls = fake.calls();
  // Position of a call's first occurrence, or the list's length when it is missing. A missing
  // show-main-window would thus come after the event and fail the comparison below.
  auto at = [&](std::string_view c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
  EXPECT_LT(at("show-main-window"), at("event:show-last-transcript"));
  EXPECT_EQ(fake.count("hide-overlay"), 1u);
  EXPECT_EQ(fake.count("tray-idle"), 1u);
  for (const auto& c : calls) EXPECT_FALSE(c.starts_with("overlay-error:")) << c;
  // That no timer starts can only be seen by waiting a little: false means that no thread went to
  // sleep within 50 ms.
  EXPECT_FALSE(fake.sleeper().wait_for_sleepers(1, 50ms));
}

// Runs against a real history database in a temporary folder, since what is tested is which saved
// text comes back.
class ShowLastDictation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(env_.data_home() / "acct");
    managers::history::HistoryManagerDeps deps;
    deps.settings = std::make_shared<testing::MemorySettings>();
    // Runs each task on the calling thread, so work that the history hands off is finished before
    // the call that started it returns.
    deps.spawn = [](std::function<void()> task) { task(); };
    fake_.history = managers::history::HistoryManager::create(env_.data_home() / "acct", std::move(deps)).value();
  }
  testing::TempEnv env_;
  // Declared after env_, so the fake lets go of its history before the temporary folder's object
  // is destroyed.
  FakeOutputs fake_;
};

// An empty history is not an error: the window still opens, with an empty text and no raw text.
// Without any history nothing opens at all, as the last test shows.
TEST_F(ShowLastDictation, EmptyHistoryShowsAnEmptyText) {
  show_last_dictation(*fake_.outputs());
  EXPECT_EQ(fake_.count("show-main-window"), 1u);
  const auto shown = fake_.events("show-last-transcript");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].payload, (nlohmann::json{{"text", ""}, {"raw_text", nullptr}}));
}

// The processed text is the one to show, and the raw one goes along beside it.
TEST_F(ShowLastDictation, ShowsTheRecoveryDictationWithItsRawText) {
  ASSERT_TRUE(fake_.history->save_dictation({.raw_text = "hello team", .post_processed_text = "Hello, team."}));
  show_last_dictation(*fake_.outputs());
  const auto shown = fake_.events("show-last-transcript");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].payload, (nlohmann::json{{"text", "Hello, team."}, {"raw_text", "hello team"}}));
}

TEST_F(ShowLastDictation, NothingWithoutAHistoryOrWhenItCannotBeRead) {
  {
    // A new fake has no history, and not even the window may open then.
    FakeOutputs none;
    show_last_dictation(*none.outputs());
    EXPECT_TRUE(none.calls().empty());
  }
  // A database whose table is gone cannot be read.
  auto db = fake_.history->connect().value();
  ASSERT_TRUE(db.exec("DROP TABLE transcription_history"));
  logging::LogCapture log;
  show_last_dictation(*fake_.outputs());
  // The window stays closed too, so the history must be read before anything is shown.
  EXPECT_TRUE(fake_.calls().empty());
  EXPECT_TRUE(log.contains("Failed to load last dictation for recovery: "));
}

}  // namespace
}  // namespace orvalo::actions
