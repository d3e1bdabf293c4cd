// Paste, typing, script and confirmed copy against a fake clipboard, synthesiser and clock.
#include "text_output/text_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "shell/state.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::text_output {
namespace {

using platform::FakeKeyboardSynthesizer;
using platform::FakePasteboard;
using settings::PasteMethod;

// The callbacks in env capture this, and env points at clock and sleeper, so a Fixture has to stay
// where it was built: a copy's env would still read the original's fields. Tests may change fields
// after construction, because the callbacks look them up when called.
struct Fixture {
  testing::FakeClock clock;
  // Built from clock, so it must be declared after it; members are initialised in declaration
  // order.
  testing::FakeSleeper sleeper{clock};
  std::shared_ptr<FakePasteboard> board = std::make_shared<FakePasteboard>();
  std::shared_ptr<InputSynthState> state =
      std::make_shared<InputSynthState>(std::make_unique<FakeKeyboardSynthesizer>());
  settings::AppSettings settings;
  // The pid differs from own_pid below, so text goes to another program by default. Tests of the
  // application's own window set it to 1000.
  std::optional<frontmost_app::FrontmostApp> front = frontmost_app::FrontmostApp{"Editor", {}, {}, 4242};
  // Work handed to start_thread is only queued here. A restore therefore happens when the test
  // runs it, not at some moment during the assertions.
  std::vector<std::function<void()>> jobs;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
  bool main_window = true;
  std::optional<std::string> emit_error;
  std::vector<bool> active_during_events;  // SYNTHETIC_INPUT_ACTIVE at each recorded event
  Environment env;

  Fixture() {
    env.settings = [this] { return settings; };
    env.frontmost = [this] { return front; };
    env.own_pid = [] { return 1000; };
    // The return type is spelled out because board is a pointer to the fake; without it the lambda
    // would return that pointer type and hide the conversion to the interface.
    env.pasteboard = [this]() -> std::expected<std::shared_ptr<platform::Pasteboard>, std::string> { return board; };
    env.synthesizer = [this] { return state; };
    // Two layers of result: an empty optional means there is no main window, while an error inside
    // it means the window exists but the event could not be sent.
    env.emit_to_main = [this](std::string_view event,
                              const nlohmann::json& payload) -> std::optional<std::expected<void, std::string>> {
      if (!main_window) return std::nullopt;
      if (emit_error) return std::unexpected(*emit_error);
      emitted.emplace_back(std::string(event), payload);
      return std::expected<void, std::string>();
    };
    env.start_thread = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    env.clock = &clock;
    env.sleeper = &sleeper;
    // Off here so that the text delivered equals the text passed in; tests of the trailing space
    // turn it on.
    settings.append_trailing_space = false;
  }
  // The cast is unchecked and holds because the state is built with the fake. It must not be
  // called once a test has set state to null.
  FakeKeyboardSynthesizer& synth() { return static_cast<FakeKeyboardSynthesizer&>(*state->synthesizer); }
  // The queue is moved out before anything runs, so a job that starts another does not alter the
  // vector being walked; the new job waits for the next call.
  void run_jobs() {
    auto pending = std::move(jobs);
    jobs.clear();
    for (auto& job : pending) job();
  }
};

const std::vector<std::string> kCtrlV = {"press Command", "click raw 9", "release Command"};

TEST(PasteViaClipboard, ChordsOfEachMethod) {
  struct Case {
    PasteMethod method;
    std::vector<std::string> events;
  } cases[] = {
      {PasteMethod::CtrlV, kCtrlV},
      {PasteMethod::ShiftInsert, {"press Shift", "click Insert", "release Shift"}},
      {PasteMethod::CtrlShiftV, {"press Command", "press Shift", "click raw 9", "release Shift", "release Command"}},
  };
  for (const auto& c : cases) {
    // A new fixture for each method, so that events and clipboard text from one chord cannot
    // satisfy the checks of the next.
    Fixture f;
    ASSERT_TRUE(paste_via_clipboard(f.env, f.synth(), "Hello", c.method, 60, false));
    EXPECT_EQ(f.synth().events, c.events);
    EXPECT_EQ(f.board->current(), "Hello");
    EXPECT_FALSE(SYNTHETIC_INPUT_ACTIVE.load());
    // The last argument was false, so no restore is queued and the pasted text stays on the
    // clipboard.
    EXPECT_TRUE(f.jobs.empty());
  }
  Fixture f;
  EXPECT_EQ(paste_via_clipboard(f.env, f.synth(), "Hello", PasteMethod::None, 60, true).error(),
            "Invalid paste method for clipboard paste");
}

TEST(PasteViaClipboard, HtmlOnlyForLineFeeds) {
  Fixture f;
  ASSERT_TRUE(paste_via_clipboard(f.env, f.synth(), "One\n\nTwo\nThree", PasteMethod::CtrlV, 60, false));
  ASSERT_TRUE(paste_via_clipboard(f.env, f.synth(), "Single line", PasteMethod::CtrlV, 60, false));
  // The second field is the HTML written beside the plain text; nullopt means plain text alone.
  // Each line feed becomes its own <br>, so a blank line gives two, and runs are not collapsed.
  std::vector<FakePasteboard::Write> expected = {{"One\n\nTwo\nThree", "One<br><br>Two<br>Three"}, {"Single line", std::nullopt}};
  EXPECT_EQ(f.board->writes(), expected);
  EXPECT_EQ(html_for_text("a\n\n\nb"), "a<br><br><br>b");
}

TEST(PasteViaClipboard, SettleCeiling) {
  {
    // Ceiling 0 allows one read; a clipboard that shows the text only on the second read cancels.
    Fixture f;
    f.board->set_settle_after(1);
    auto pasted = paste_via_clipboard(f.env, f.synth(), "Late", PasteMethod::CtrlV, 0, true);
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error(), "Clipboard did not confirm the transcription after 0ms; paste cancelled");
    // Cancelling has to come before the first key event: a chord sent now could paste whatever the
    // clipboard held earlier.
    EXPECT_TRUE(f.synth().events.empty());
    EXPECT_TRUE(f.jobs.empty());
  }
  {
    // Settling after 5 reads fits a 60 ms ceiling (2 ms steps).
    Fixture f;
    f.board->set_settle_after(5);
    ASSERT_TRUE(paste_via_clipboard(f.env, f.synth(), "Later", PasteMethod::CtrlV, 60, false));
    EXPECT_EQ(f.synth().events, kCtrlV);
  }
  {
    Fixture f;
    // With 2 ms steps a 10 ms ceiling leaves room for only a handful of reads, far short of 1000,
    // so the wait ends on time. The message quotes the ceiling that was passed in.
    f.board->set_settle_after(1000);
    auto pasted = paste_via_clipboard(f.env, f.synth(), "Never", PasteMethod::CtrlV, 10, false);
    EXPECT_EQ(pasted.error(), "Clipboard did not confirm the transcription after 10ms; paste cancelled");
  }
}

TEST(PasteViaClipboard, WriteFailures) {
  Fixture f;
  f.board->set_fail_writes(true);
  EXPECT_EQ(paste_via_clipboard(f.env, f.synth(), "x", PasteMethod::CtrlV, 60, true).error(),
            "Failed to write to clipboard: clipboard unavailable");
  // The line feed selects the HTML write, which has its own error text; the plain "x" above takes
  // the other branch.
  EXPECT_EQ(paste_via_clipboard(f.env, f.synth(), "x\ny", PasteMethod::CtrlV, 60, true).error(),
            "Failed to write HTML to clipboard: clipboard unavailable");
  // A restore was asked for in both calls, but nothing was replaced on the clipboard, so there is
  // nothing to put back.
  EXPECT_TRUE(f.jobs.empty());
}

// The keys a recorded sequence leaves pressed ("press X" without a later "release X").
std::vector<std::string> keys_left_down(const std::vector<std::string>& events) {
  // Clicks are ignored, being down and up in one. A release removes one matching press, and a
  // release without a press changes nothing. For example "press Command", "press Shift", "release
  // Shift" leaves {"Command"}.
  std::vector<std::string> down;
  for (const auto& e : events) {
    if (e.starts_with("press ")) down.push_back(e.substr(6));
    if (e.starts_with("release "))
      if (auto it = std::find(down.begin(), down.end(), e.substr(8)); it != down.end()) down.erase(it);
  }
  return down;
}

TEST(PasteViaClipboard, FailedChordStepsLeaveTextAndNoRestore) {
  struct Case {
    PasteMethod method;
    // Zero-based index of the event that fails. For CtrlShiftV the order is 0 press Command, 1
    // press Shift, 2 click, 3 release Shift, 4 release Command, so 3 fails while Command is still
    // down.
    int fail_at;
    std::string message;
  } cases[] = {
      {PasteMethod::CtrlV, 0, "Failed to press modifier key: synthetic failure"},
      {PasteMethod::CtrlV, 1, "Failed to click V key: synthetic failure"},
      {PasteMethod::CtrlV, 2, "Failed to release modifier key: synthetic failure"},
      {PasteMethod::ShiftInsert, 0, "Failed to press Shift key: synthetic failure"},
      {PasteMethod::ShiftInsert, 1, "Failed to click Insert key: synthetic failure"},
      {PasteMethod::ShiftInsert, 2, "Failed to release Shift key: synthetic failure"},
      {PasteMethod::CtrlShiftV, 1, "Failed to press Shift key: synthetic failure"},
      {PasteMethod::CtrlShiftV, 3, "Failed to release Shift key: synthetic failure"},
      {PasteMethod::CtrlShiftV, 4, "Failed to release modifier key: synthetic failure"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.synth().fail_at = c.fail_at;
    auto pasted = paste_via_clipboard(f.env, f.synth(), "Kept", c.method, 60, true);
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error(), c.message);
    // Stopped at the failing step; after it only releases, and no key is left down.
    const auto& events = f.synth().events;
    // The failing event is recorded too, hence the + 1. A press that fails counts as possibly
    // down, so it needs a release like one that succeeded.
    ASSERT_GE(events.size(), static_cast<std::size_t>(c.fail_at + 1)) << c.message;
    for (std::size_t i = c.fail_at + 1; i < events.size(); ++i) EXPECT_TRUE(events[i].starts_with("release ")) << events[i];
    EXPECT_EQ(keys_left_down(events), std::vector<std::string>{}) << c.message;
    // The text is left in place after a failed chord so it can still be pasted by hand; a queued
    // restore would take it away.
    EXPECT_EQ(f.board->current(), "Kept");
    EXPECT_TRUE(f.jobs.empty());
    EXPECT_FALSE(SYNTHETIC_INPUT_ACTIVE.load());
  }
}

TEST(RestoreJob, RestoresAfterDelayAndYieldsToNewerWrites) {
  {
    Fixture f;
    f.board->write_text("Before");
    ASSERT_TRUE(paste_via_clipboard(f.env, f.synth(), "Pasted", PasteMethod::CtrlV, 60, true));
    ASSERT_EQ(f.jobs.size(), 1u);
    // Time here is the fake clock's, moved on by the job's own sleep, so the delay is measured
    // without a real wait.
    auto before = f.clock.monotonic();
    f.run_jobs();
    EXPECT_GE(f.clock.monotonic() - before, std::chrono::milliseconds(500));
    EXPECT_EQ(f.board->current(), "Before");
  }
  {
    // Two pastes: the first restore finds a newer generation; the second restores the first text.
    Fixture f;
    f.board->write_text("Before");
    ASSERT_TRUE(paste_via_clipboard(f.env, f.synth(), "First", PasteMethod::CtrlV, 60, true));
    ASSERT_TRUE(paste_via_clipboard(f.env, f.synth(), "Second", PasteMethod::CtrlV, 60, true));
    ASSERT_EQ(f.jobs.size(), 2u);
    // Taken out and run one at a time, because run_jobs would run both and hide the state between
    // them.
    auto first = std::move(f.jobs[0]), second = std::move(f.jobs[1]);
    first();
    EXPECT_EQ(f.board->current(), "Second");
    second();
    // Each paste remembers what the clipboard held just before it, which for the second was
    // "First". "Before" was remembered only by the first job, which gave way, so it does not come
    // back.
    EXPECT_EQ(f.board->current(), "First");
  }
  {
    // A confirmed copy within the delay cancels the restore.
    Fixture f;
    f.board->write_text("Before");
    ASSERT_TRUE(paste_via_clipboard(f.env, f.synth(), "Pasted", PasteMethod::CtrlV, 60, true));
    // The same text is copied on purpose: comparing clipboard text could not tell this copy from
    // the paste, so it is the raised write generation that stops the restore.
    ASSERT_TRUE(copy_text_confirmed(f.env, "Pasted"));
    f.run_jobs();
    EXPECT_EQ(f.board->current(), "Pasted");
  }
  {
    // A page's Copy of the very text just pasted (the rewrite view's), written outside the
    // dictation's lock but announced first: the person's copy stays.
    Fixture f;
    f.board->write_text("Before");
    ASSERT_TRUE(paste_via_clipboard(f.env, f.synth(), "Pasted", PasteMethod::CtrlV, 60, true));
    // The foreign write does not raise the generation by itself, and its text matches the paste.
    // Without this announcement the job would take the clipboard as still its own and put "Before"
    // back.
    note_clipboard_write();
    f.board->foreign_write("Pasted");
    f.run_jobs();
    EXPECT_EQ(f.board->current(), "Pasted");
  }
  {
    // Another program's write: the clipboard no longer holds the paste, nothing is restored.
    Fixture f;
    f.board->write_text("Before");
    ASSERT_TRUE(paste_via_clipboard(f.env, f.synth(), "Pasted", PasteMethod::CtrlV, 60, true));
    // No announcement this time, so the generation is unchanged and the job has to notice by
    // reading the clipboard that the text differs.
    f.board->foreign_write("Theirs");
    f.run_jobs();
    EXPECT_EQ(f.board->current(), "Theirs");
  }
  {
    // No readable previous text: the empty string is written back.
    Fixture f;
    ASSERT_TRUE(paste_via_clipboard(f.env, f.synth(), "Pasted", PasteMethod::CtrlV, 60, true));
    f.run_jobs();
    EXPECT_EQ(f.board->current(), "");
  }
}

TEST(CopyTextConfirmed, ConfirmsWatchesAndFails) {
  {
    Fixture f;
    // The counter is shared by the whole process and other tests raise it, so the check compares
    // with a value taken just before rather than with a fixed number.
    auto generation = clipboard_write_generation();
    ASSERT_TRUE(copy_text_confirmed(f.env, "Copied"));
    EXPECT_EQ(f.board->current(), "Copied");
    EXPECT_GT(clipboard_write_generation(), generation);
  }
  {
    Fixture f;
    f.board->set_settle_after(100000);
    EXPECT_EQ(copy_text_confirmed(f.env, "Never").error(), "Clipboard did not confirm the copied transcript");
  }
  {
    Fixture f;
    // The replacement arrives only after three reads, by which time the copied text has already
    // been seen. Catching it requires the copy to go on watching after its first match, and the
    // error differs from that of a text that never appeared.
    f.board->after_reads(3, [&] { f.board->foreign_write("Other"); });
    EXPECT_EQ(copy_text_confirmed(f.env, "Copied").error(), "Another clipboard write replaced the copied transcript");
  }
  {
    Fixture f;
    f.board->set_fail_writes(true);
    EXPECT_EQ(copy_text_confirmed(f.env, "x").error(), "Failed to copy text: clipboard unavailable");
  }
  {
    Fixture f;
    f.board->write_text("abc");
    EXPECT_TRUE(clipboard_holds_text(f.env, "abc"));
    EXPECT_FALSE(clipboard_holds_text(f.env, "abd"));
    // A clipboard that cannot be read counts as not holding the text, even though "abc" is still
    // there; the caller gets false, not an error.
    f.board->set_fail_reads(true);
    EXPECT_FALSE(clipboard_holds_text(f.env, "abc"));
  }
}

TEST(TypeTextDirectly, FlagAndFailure) {
  FakeKeyboardSynthesizer synth;
  // Empty text succeeds without sending any event.
  EXPECT_TRUE(type_text_directly(synth, ""));
  EXPECT_TRUE(synth.events.empty());
  ASSERT_TRUE(type_text_directly(synth, "Grüße 😀"));
  EXPECT_EQ(synth.events, std::vector<std::string>{"text Grüße 😀"});
  // The index counts events over the synthesiser's whole life. The text typed above was event 0,
  // so the next one, "x", is event 1 and fails.
  synth.fail_at = 1;
  EXPECT_EQ(type_text_directly(synth, "x").error(), "Failed to send text directly: synthetic failure");
  EXPECT_FALSE(SYNTHETIC_INPUT_ACTIVE.load());
}

// A synthesiser that reports the flag at each event.
class FlagWatcher final : public platform::KeyboardSynthesizer {
 public:
  std::vector<bool> seen;
  std::expected<void, std::string> key(platform::NamedKey, platform::KeyDirection) override { return note(); }
  std::expected<void, std::string> raw(std::uint16_t, platform::KeyDirection) override { return note(); }
  std::expected<void, std::string> unicode(char32_t, platform::KeyDirection) override { return note(); }
  std::expected<void, std::string> text(std::string_view) override {
    // The flag is noted before the throw, so the test can see that it was raised during typing.
    // Throwing, instead of returning an error, checks that the flag is also lowered when the stack
    // unwinds.
    note();
    throw std::runtime_error("typing broke");
  }
  std::expected<platform::PointerLocation, std::string> pointer_location() override { return platform::PointerLocation{}; }

 private:
  std::expected<void, std::string> note() {
    seen.push_back(SYNTHETIC_INPUT_ACTIVE.load());
    return {};
  }
};

TEST(SyntheticInputFlag, RaisedForControlVAndTypingOnlyAndClearedOnThrow) {
  Fixture f;
  FlagWatcher watcher;
  ASSERT_TRUE(paste_via_clipboard(f.env, watcher, "a", PasteMethod::CtrlV, 60, false));
  ASSERT_TRUE(paste_via_clipboard(f.env, watcher, "b", PasteMethod::ShiftInsert, 60, false));
  // The first three entries are the Command press, V click and Command release; the last three are
  // the Shift+Insert chord, for which the flag stays down.
  EXPECT_EQ(watcher.seen, (std::vector<bool>{true, true, true, false, false, false}));
  EXPECT_THROW((void)type_text_directly(watcher, "x"), std::runtime_error);
  EXPECT_TRUE(watcher.seen.back());
  EXPECT_FALSE(SYNTHETIC_INPUT_ACTIVE.load());
}

TEST(PasteText, MethodsExtrasAndSubmit) {
  {
    Fixture f;
    f.settings.append_trailing_space = true;
    f.settings.auto_submit = true;
    f.settings.auto_submit_key = settings::AutoSubmitKey::CtrlEnter;
    ASSERT_TRUE(paste_text(f.env, "Hi", true));
    EXPECT_EQ(f.board->current(), "Hi ");
    std::vector<std::string> expected = kCtrlV;
    // The submit chord follows the whole paste chord. CtrlEnter holds Control, not the Command key
    // used for pasting, and modifiers are released in reverse order.
    for (auto e : {"press Control", "press Return", "release Return", "release Control"}) expected.push_back(e);
    EXPECT_EQ(f.synth().events, expected);
  }
  {
    // Extras off: no space, no submit.
    Fixture f;
    f.settings.append_trailing_space = true;
    f.settings.auto_submit = true;
    // The third argument decides: false suppresses both the space and the submit key although both
    // settings are on.
    ASSERT_TRUE(paste_text(f.env, "Hi", false));
    EXPECT_EQ(f.board->current(), "Hi");
    EXPECT_EQ(f.synth().events, kCtrlV);
  }
  {
    Fixture f;
    f.settings.auto_submit = true;
    f.settings.auto_submit_key = settings::AutoSubmitKey::CmdEnter;
    f.settings.paste_method = PasteMethod::Direct;
    ASSERT_TRUE(paste_text(f.env, "Hi", true));
    EXPECT_EQ(f.synth().events, (std::vector<std::string>{"text Hi", "press Command", "press Return", "release Return", "release Command"}));
  }
  {
    // None with auto-submit: nothing at all; copy_to_clipboard still copies.
    Fixture f;
    f.settings.auto_submit = true;
    f.settings.paste_method = PasteMethod::None;
    f.settings.clipboard_handling = settings::ClipboardHandling::CopyToClipboard;
    // Success, not an error, and auto-submit is skipped because nothing was delivered that a
    // Return could send.
    ASSERT_TRUE(paste_text(f.env, "Hi", true));
    EXPECT_TRUE(f.synth().events.empty());
    EXPECT_EQ(f.board->current(), "Hi");
  }
  {
    Fixture f;
    f.settings.paste_method = PasteMethod::ExternalScript;
    EXPECT_EQ(paste_text(f.env, "Hi", true).error(), "External script path is not configured");
  }
  {
    // Submit failures name their step; the delivery failure ends before submit.
    Fixture f;
    f.settings.auto_submit = true;
    // The paste chord uses events 0 to 2, so event 3 is the Return press. The paste itself has
    // succeeded, yet the call still reports an error.
    f.synth().fail_at = 3;
    EXPECT_EQ(paste_text(f.env, "Hi", true).error(), "Failed to press Return key: synthetic failure");
    EXPECT_EQ(keys_left_down(f.synth().events), std::vector<std::string>{});  // the Return that failed goes up
  }
  {
    // A submit chord failing on Return lets go of its modifier.
    Fixture f;
    f.settings.auto_submit = true;
    f.settings.auto_submit_key = settings::AutoSubmitKey::CtrlEnter;
    // With CtrlEnter, event 3 is the Control press and 4 the Return press, so both keys have to be
    // let go after the failure.
    f.synth().fail_at = 4;
    EXPECT_EQ(paste_text(f.env, "Hi", true).error(), "Failed to press Return key: synthetic failure");
    EXPECT_EQ(keys_left_down(f.synth().events), std::vector<std::string>{});
  }
  {
    Fixture f;
    // A null state stands for input synthesis that was never set up; paste_text must report it and
    // not dereference it.
    f.state = nullptr;
    auto pasted = paste_text(f.env, "Hi", true);
    ASSERT_FALSE(pasted);
    EXPECT_NE(pasted.error().find("not initialised"), std::string::npos);
  }
}

TEST(PasteText, DirectTypingBudget) {
  std::string six_hundred;
  for (int i = 0; i < 598; ++i) six_hundred += static_cast<char>('a' + i % 26);
  // Two characters but six bytes in UTF-8, making 600 characters in 604 bytes. A budget counted in
  // bytes would wrongly send this text to the clipboard.
  six_hundred += "é😀";
  ASSERT_EQ(character_count(six_hundred), 600u);
  Fixture f;
  f.settings.paste_method = PasteMethod::Direct;
  ASSERT_TRUE(paste_text(f.env, six_hundred, false));
  EXPECT_EQ(f.synth().events, std::vector<std::string>{"text " + six_hundred});
  EXPECT_TRUE(f.board->writes().empty());

  Fixture g;
  g.settings.paste_method = PasteMethod::Direct;
  // 600 characters are still typed; the 601st switches to the clipboard paste, which also queues a
  // restore.
  ASSERT_TRUE(paste_text(g.env, six_hundred + "x", false));
  EXPECT_EQ(g.synth().events, kCtrlV);
  EXPECT_EQ(g.board->current(), six_hundred + "x");
  EXPECT_EQ(g.jobs.size(), 1u);
}

TEST(PasteText, OwnWindowInFront) {
  {
    Fixture f;
    // The frontmost pid now equals own_pid, so the text travels as an event to the main window,
    // with no key events.
    f.front->pid = 1000;
    f.settings.auto_submit = true;
    f.settings.auto_submit_key = settings::AutoSubmitKey::CmdEnter;
    f.settings.append_trailing_space = true;
    ASSERT_TRUE(paste_text(f.env, "Hi", true));
    ASSERT_EQ(f.emitted.size(), 1u);
    EXPECT_EQ(f.emitted[0].first, "orvalo-self-paste");
    // The trailing space is already in the text, while the submit is passed on as data for the
    // page to carry out.
    EXPECT_EQ(f.emitted[0].second, (nlohmann::json{{"text", "Hi "}, {"autoSubmit", true}, {"autoSubmitKey", "cmd_enter"}}));
    EXPECT_TRUE(f.synth().events.empty());
    EXPECT_TRUE(f.board->writes().empty());
  }
  {
    Fixture f;
    f.front->pid = 1000;
    f.settings.clipboard_handling = settings::ClipboardHandling::CopyToClipboard;
    ASSERT_TRUE(paste_text(f.env, "Hi", true));
    EXPECT_EQ(f.board->current(), "Hi");
    EXPECT_TRUE(f.synth().events.empty());
  }
  {
    Fixture f;
    f.front->pid = 1000;
    // The two failures stay distinct: no window gives a fixed message, and a failed send carries
    // the reason after a prefix.
    f.main_window = false;
    EXPECT_EQ(paste_text(f.env, "Hi", true).error(), "Main window not found");
    f.main_window = true;
    f.emit_error = "closed";
    EXPECT_EQ(paste_text(f.env, "Hi", true).error(), "Failed to emit self-paste event: closed");
  }
}

TEST(InitializeInputSynthesis, CreatesOnceAndReportsFailure) {
  shell::StateMap state;
  int created = 0;
  auto failing = [&]() -> std::expected<std::unique_ptr<platform::KeyboardSynthesizer>, std::string> {
    ++created;
    return std::unexpected(std::string("cannot open the X display ''"));
  };
  EXPECT_EQ(initialize_input_synthesis(state, failing).error(), "Failed to initialize input system: cannot open the X display ''");
  // A failed attempt stores nothing, so a later call can try again.
  EXPECT_FALSE(state.contains<InputSynthState>());
  auto working = [&]() -> std::expected<std::unique_ptr<platform::KeyboardSynthesizer>, std::string> {
    ++created;
    return std::make_unique<FakeKeyboardSynthesizer>();
  };
  EXPECT_TRUE(initialize_input_synthesis(state, working));
  EXPECT_TRUE(initialize_input_synthesis(state, working));
  // One failing and one successful creation. The third call finds the stored state and does not
  // call the factory, so keyboard access is not opened twice.
  EXPECT_EQ(created, 2);
  EXPECT_TRUE(state.contains<InputSynthState>());
}

struct Script {
  std::filesystem::path path;
  // The mode is set with chmod after writing, so the umask cannot strip the group bit that the
  // 0770 case depends on. The stream is a temporary and closes at the end of its statement; a
  // script still open for writing may be refused by the system when run.
  Script(const std::filesystem::path& dir, const std::string& name, const std::string& body, mode_t mode = 0700)
      : path(dir / name) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
  }
};

TEST(ExternalScript, OutcomesAndSafety) {
  testing::TempEnv env;
  auto dir = env.root();
  // Exits 9 unless the first argument is exactly the text, which shows that "Hi there" arrives as
  // one argument and is not split at the space.
  Script ok(dir, "ok.sh", "[ \"$1\" = 'Hi there' ] || exit 9");
  // The padding around both outputs shows that they are trimmed before they go into the message.
  Script fails(dir, "fails.sh", "echo '  out text ' ; echo ' bad thing ' >&2; exit 2");
  // The body would succeed, so an error can only come from the permission check made before
  // running it.
  Script group_writable(dir, "gw.sh", "exit 0", 0770);
  // exec replaces the shell with sleep, so ending the process on timeout ends the sleep itself and
  // leaves no child behind.
  Script sleeper(dir, "sleep.sh", "exec sleep 31");
  EXPECT_TRUE(paste_via_external_script("Hi there", ok.path.string()));
  EXPECT_EQ(paste_via_external_script("Hi there", fails.path.string()).error(),
            "External script '" + fails.path.string() + "' failed with exit code Some(2). stderr: bad thing, stdout: out text");
  EXPECT_EQ(paste_via_external_script("x", (dir / "missing").string()).error(),
            "External script '" + (dir / "missing").string() + "' does not exist");
  EXPECT_EQ(paste_via_external_script("x", dir.string()).error(), "External script path '" + dir.string() + "' is not a file");
  EXPECT_EQ(paste_via_external_script("x", group_writable.path.string()).error(),
            "External script '" + group_writable.path.string() + "' is not safe to run: it is writable by group or others");
  // The limit is shortened here; the application's is 30 s.
  EXPECT_EQ(paste_via_external_script("x", sleeper.path.string(), std::chrono::milliseconds(300)).error(),
            "External script '" + sleeper.path.string() + "' timed out after 300ms");
  // $$ is the shell's own pid. A process ended by a signal has no exit code, hence None, and empty
  // outputs still keep their labels in the message.
  Script killed(dir, "killed.sh", "kill -9 $$");
  EXPECT_EQ(paste_via_external_script("x", killed.path.string()).error(),
            "External script '" + killed.path.string() + "' failed with exit code None. stderr: , stdout: ");
}

}  // namespace
}  // namespace orvalo::text_output
