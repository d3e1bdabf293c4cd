// Selection capture on fakes: a fake clock whose sleeps advance it, an in-memory clipboard, and a
// recording synthesiser whose Control+C click lets the "application" write the clipboard.
#include "transforms/selection_capture.h"

#include <gtest/gtest.h>

#include <atomic>

#include "logging/log.h"
#include "support/fake_clock.h"

namespace orvalo::transforms {
namespace {

using namespace std::chrono_literals;

// Records like the fake synthesiser; the click of C runs `on_copy` and notes the synthetic flag.
class CopyingSynthesizer final : public platform::KeyboardSynthesizer {
 public:
  std::expected<void, std::string> key(platform::NamedKey k, platform::KeyDirection d) override { return inner.key(k, d); }
  std::expected<void, std::string> raw(std::uint16_t code, platform::KeyDirection d) override {
    auto r = inner.raw(code, d);
    flag_during_copy = text_output::SYNTHETIC_INPUT_ACTIVE.load();
    if (r && code == platform::kVirtualKeyC && on_copy) on_copy();
    return r;
  }
  std::expected<void, std::string> unicode(char32_t c, platform::KeyDirection d) override { return inner.unicode(c, d); }
  std::expected<void, std::string> text(std::string_view t) override { return inner.text(t); }
  std::expected<platform::PointerLocation, std::string> pointer_location() override { return inner.pointer_location(); }

  platform::FakeKeyboardSynthesizer inner;
  std::function<void()> on_copy;
  bool flag_during_copy = false;
};

class SelectionCapture : public ::testing::Test {
 protected:
  testing::FakeClock clock;
  testing::FakeSleeper sleeper{clock};
  std::shared_ptr<platform::FakePasteboard> board = std::make_shared<platform::FakePasteboard>();
  CopyingSynthesizer* synth = nullptr;
  std::shared_ptr<text_output::InputSynthState> synth_state;
  std::function<bool()> held = [] { return false; };
  std::vector<std::optional<frontmost_app::FrontmostApp>> frontmost_answers;  // the last one repeats
  std::size_t frontmost_calls = 0;
  std::optional<std::string> ax;
  logging::LogCapture log;
  CaptureEnvironment env;

  void SetUp() override {
    auto owned = std::make_unique<CopyingSynthesizer>();
    synth = owned.get();
    synth_state = std::make_shared<text_output::InputSynthState>(std::move(owned));
    frontmost_answers = {frontmost_app::FrontmostApp{"Gedit", std::nullopt, "notes", 42}};
    env.shortcut_held = [this] { return held(); };
    env.frontmost = [this] {
      auto i = std::min(frontmost_calls++, frontmost_answers.size() - 1);
      return frontmost_answers[i];
    };
    env.selected_text_via_ax = [this] { return ax; };
    env.pasteboard = [this]() -> std::expected<std::shared_ptr<platform::Pasteboard>, std::string> { return board; };
    env.synthesizer = [this] { return synth_state; };
    env.clock = &clock;
    env.sleeper = &sleeper;
  }
  // The application copies `text` when it receives the copy chord.
  void copy_lands(std::string text) {
    synth->on_copy = [this, text] { board->foreign_write(text); };
  }
  bool logged(logging::Level level, std::string_view text) const {
    for (const auto& m : log.messages(level)) {
      if (m == text) return true;
    }
    return false;
  }
};

TEST_F(SelectionCapture, KeysReleasedBeforeTheCallWaitThirtyMillisecondsThenReadAccessibility) {
  ax = "  the selection \n";
  const auto start = clock.monotonic();
  auto got = capture_selection(env);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "the selection");
  EXPECT_EQ(got->method, "ax");
  const auto waited = clock.monotonic() - start;
  EXPECT_GE(waited, 30ms);
  EXPECT_LE(waited, 40ms);
  EXPECT_TRUE(logged(logging::Level::Debug, "selection capture: keys released after 30ms"));
  EXPECT_TRUE(logged(logging::Level::Debug, "read_aloud: got 13 chars via AX"));
  EXPECT_EQ(board->reads(), 0);  // the accessibility path never touches the clipboard
  EXPECT_TRUE(synth->inner.events.empty());
}

TEST_F(SelectionCapture, KeysReleasedLaterNeedThirtyMillisecondsOfReleaseAfterTheLastHeldPass) {
  const auto start = clock.monotonic();
  held = [&] { return clock.monotonic() - start < 500ms; };
  ax = "x";
  ASSERT_TRUE(capture_selection(env));
  EXPECT_TRUE(logged(logging::Level::Debug, "selection capture: keys released after 530ms"));
}

TEST_F(SelectionCapture, KeysHeldForTwoSecondsSkipTheCopyAndLeaveTheClipboardAlone) {
  held = [] { return true; };
  board->foreign_write("before");
  ax = "would be there";
  const auto start = clock.monotonic();
  EXPECT_FALSE(capture_selection(env));
  EXPECT_EQ(clock.monotonic() - start, 2000ms);
  EXPECT_TRUE(logged(logging::Level::Warn, "selection capture: shortcut keys still held after 2000ms; copy skipped"));
  EXPECT_TRUE(synth->inner.events.empty());
  EXPECT_EQ(board->reads(), 0);
  EXPECT_TRUE(board->writes().empty());
}

TEST_F(SelectionCapture, AnotherFrontmostApplicationAfterTheWaitGivesNothing) {
  for (auto second : {std::optional<frontmost_app::FrontmostApp>(frontmost_app::FrontmostApp{"Other", {}, {}, 43}),
                      std::optional<frontmost_app::FrontmostApp>()}) {
    frontmost_calls = 0;
    frontmost_answers = {frontmost_app::FrontmostApp{"Gedit", {}, {}, 42}, second};
    ax = "selected in the other one";
    EXPECT_FALSE(capture_selection(env));
    EXPECT_TRUE(logged(logging::Level::Warn, "selection capture: frontmost app changed while waiting for key release"));
    EXPECT_TRUE(synth->inner.events.empty());
  }
}

TEST_F(SelectionCapture, WhiteSpaceFromAccessibilityFallsBackToTheCopyAndTheSavedTextIsBack) {
  ax = " \n\t ";
  board->foreign_write("what the user had");
  copy_lands("\n  copied words  \n");
  auto got = capture_selection(env);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "copied words");
  EXPECT_EQ(got->method, "clipboard");
  EXPECT_EQ(board->current(), "what the user had");
  EXPECT_EQ(synth->inner.events, (std::vector<std::string>{"press Command", "click raw 8", "release Command"}));
  EXPECT_TRUE(synth->flag_during_copy);
  EXPECT_FALSE(text_output::SYNTHETIC_INPUT_ACTIVE.load());
  EXPECT_TRUE(logged(logging::Level::Debug, "read_aloud: the synthetic copy landed after 40ms"));
  EXPECT_TRUE(logged(logging::Level::Debug, "read_aloud: got 12 chars via clipboard fallback"));
}

TEST_F(SelectionCapture, ACopyThatNeverLandsGivesNothingAndTheSavedTextIsStillBack) {
  board->foreign_write("kept");
  EXPECT_FALSE(capture_selection(env));
  EXPECT_TRUE(logged(logging::Level::Warn, "read_aloud: no clipboard write 1200ms after the synthetic copy"));
  EXPECT_EQ(board->writes(), (std::vector<platform::FakePasteboard::Write>{{"kept", std::nullopt}}));
  EXPECT_FALSE(text_output::SYNTHETIC_INPUT_ACTIVE.load());
}

TEST_F(SelectionCapture, AClipboardWriteWithoutTextIsReportedAsSuch) {
  board->foreign_write("kept");
  synth->on_copy = [this] { board->foreign_write_items({{"image/png", "image/png", 8, "PNG"}}); };
  EXPECT_FALSE(capture_selection(env));
  EXPECT_TRUE(logged(logging::Level::Warn, "read_aloud: clipboard changed but contained no plain text after 1200ms"));
  EXPECT_EQ(board->current(), "kept");
}

TEST_F(SelectionCapture, AnImageOnlyClipboardIsOfferedAgainAfterTheCopy) {
  const std::vector<platform::ClipboardItem> image = {{"image/png", "image/png", 8, std::string("\x89PNG\0data", 9)},
                                                      {"image/bmp", "image/bmp", 8, "BM"}};
  board->foreign_write_items(image);
  copy_lands("the selection");
  auto got = capture_selection(env);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "the selection");
  EXPECT_EQ(board->items(), image);
  EXPECT_FALSE(board->current());
}

TEST_F(SelectionCapture, AClipboardAboveTheSaveLimitIsLeftWithTheSelectionAndAWarning) {
  board->foreign_write_items({{"image/png", "image/png", 8, std::string(kClipboardSaveLimit + 1, 'x')}});
  copy_lands("the selection");
  ASSERT_TRUE(capture_selection(env));
  EXPECT_EQ(board->current(), "the selection");
  EXPECT_TRUE(board->items().empty());
  EXPECT_TRUE(log.contains("read_aloud: the clipboard's other contents cannot be kept"));
}

TEST_F(SelectionCapture, AFailingKeyStepLeavesTheClipboardUntouchedAndClearsTheFlag) {
  struct Case {
    int fail_at;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{{0, "Failed to press modifier key: synthetic failure"},
                                         {1, "Failed to click C key: synthetic failure"},
                                         {2, "Failed to release modifier key: synthetic failure"}}) {
    SCOPED_TRACE(c.fail_at);
    synth->inner.events.clear();
    synth->inner.fail_at = c.fail_at;
    board->foreign_write("untouched");
    const auto writes_before = board->writes().size();
    copy_lands("never read");
    EXPECT_FALSE(capture_selection(env));
    EXPECT_TRUE(logged(logging::Level::Warn, "read_aloud: synthetic copy failed: " + c.message));
    // Stopped at the failing step; then only the release of what was still down.
    const auto& events = synth->inner.events;
    ASSERT_GE(events.size(), static_cast<std::size_t>(c.fail_at + 1));
    EXPECT_EQ(events.back(), "release Command");
    for (std::size_t i = c.fail_at + 1; i < events.size(); ++i) EXPECT_EQ(events[i], "release Command");
    EXPECT_EQ(board->writes().size(), writes_before);
    EXPECT_FALSE(text_output::SYNTHETIC_INPUT_ACTIVE.load());
  }
}

TEST_F(SelectionCapture, WithoutASynthesiserNothingIsCapturedAndTheClipboardIsNotRead) {
  synth_state.reset();
  EXPECT_FALSE(capture_selection(env));
  EXPECT_EQ(board->reads(), 0);
}

TEST_F(SelectionCapture, InATerminalTheCopyChordCarriesShift) {
  frontmost_answers = {frontmost_app::FrontmostApp{"XTerm", {}, {}, 7}};
  copy_lands("ls -la");
  ASSERT_TRUE(capture_selection(env));
  EXPECT_EQ(synth->inner.events, (std::vector<std::string>{"press Command", "press Shift", "click raw 8",
                                                           "release Shift", "release Command"}));
}

TEST(TerminalEmulators, KnownClassesInAnyCaseAndNothingElse) {
  for (auto name : {"XTerm", "Gnome-terminal", "konsole", "Alacritty", "kitty", "URxvt"}) {
    EXPECT_TRUE(is_terminal_emulator(name)) << name;
  }
  for (auto name : {"Gedit", "firefox", "", "terminal-notes"}) EXPECT_FALSE(is_terminal_emulator(name)) << name;
}

}  // namespace
}  // namespace orvalo::transforms
