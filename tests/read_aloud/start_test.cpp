// The start of a reading on fakes: each outside step is one recorded line, so a case reads as the
// order the user sees it in; READ_ALOUD_ACTIVE is looked at while the session runs and after.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "overlay/overlay.h"
#include "read_aloud/start.h"

namespace orvalo::read_aloud {
namespace {

// Checks the steps of start_read_aloud and, apart from it, the choice of overlay message from an
// error text. A World holds the answers the fakes give, and deps_for turns it into a StartDeps
// whose steps append lines to calls, so one comparison covers both which steps ran and their
// order. A run opens with the overlay and the cancel shortcut, goes through the session, and ends
// in a way that depends on the error, the stop, the shown text and a recording in progress.
// READ_ALOUD_ACTIVE is a global, so it is set back before each case.
struct World {
  bool quick_ask_open = false;
  bool show_text = false;
  std::optional<std::string> error;  // the session's error text; none: it ended well
  bool stopped = false;
  bool recording = false;
};

class Start : public ::testing::Test {
 protected:
  // The overlay flags outlive the fixture, and a reading that ends with its panel shown leaves
  // READ_ALOUD_ACTIVE set; the reset keeps that from reaching the next test in the process.
  void TearDown() override { overlay::reset_overlay_state(); }

  // Each query closure copies w, so the deps stay valid after the caller's World is gone; the
  // recording ones hold this and must not outlive the fixture.
  StartDeps deps_for(const World& w) {
    StartDeps d;
    auto rec = [this](std::string line) { return [this, line] { calls.push_back(line); }; };
    // Queries such as this one answer without recording a line, so the expected lists do not
    // depend on how often or when they are asked.
    d.quick_ask_open = [w] { return w.quick_ask_open; };
    d.close_quick_ask = rec("close quick ask");
    d.cancel_recording = rec("cancel recording");
    d.cancel_transcription = rec("cancel transcription");
    d.cancel_coordinator = rec("cancel coordinator");
    d.show_text = [w] { return w.show_text; };
    d.show_speaking = rec("state speaking");
    d.set_reading_mode = [this](bool on) { calls.push_back(on ? "reading on" : "reading off"); };
    d.register_cancel_shortcut = rec("register cancel");
    d.unregister_cancel_shortcut = rec("unregister cancel");
    d.run_session = [this, w](const std::string& text) -> std::expected<void, std::string> {
      // Sampled here because only the session sees the flag in mid-run: most endings have cleared
      // it by the time start_read_aloud returns.
      active_during_session = overlay::READ_ALOUD_ACTIVE.load();
      calls.push_back("session " + text);
      if (w.error) return std::unexpected(*w.error);
      return {};
    };
    d.stopped = [w] { return w.stopped; };
    d.is_recording = [w] { return w.recording; };
    d.hide_overlay = rec("hide");
    // A message without arguments holds a JSON null, which dump() prints as null, hence lines such
    // as "error overlay.errorGeneric null 4000".
    d.report_error = [this](const OverlayMessage& m, std::uint64_t ms) {
      calls.push_back("error " + m.key + " " + m.args.dump() + " " + std::to_string(ms));
    };
    d.emit_finished = rec("read-aloud-finished");
    return d;
  }

  std::vector<std::string> calls;
  bool active_during_session = false;
};

TEST_F(Start, EndingsTable) {
  struct Case {
    const char* name;
    World world;
    std::vector<std::string> expected;
    // True only where the panel stays up after the session has ended.
    bool active_after;
  };
  World panel_done;
  panel_done.show_text = true;
  World plain_done;
  World stopped_panel;
  stopped_panel.show_text = true;
  stopped_panel.stopped = true;
  stopped_panel.error = "TTS playback task failed: interrupted";  // a stopped session shows no message
  World stalled;
  stalled.error = "audio-stalled:USB Speakers";
  // The copy brings the stalled error along, so this world has both a failure and a recording: the
  // expected list ends at "reading off", with no error line, no hide and no release of the
  // shortcut.
  World failed_recording = stalled;
  failed_recording.recording = true;
  failed_recording.show_text = true;
  World sign_in_text;  // the session's own sign-in text is not one the table knows
  sign_in_text.error = "Sign in to use cloud Read Aloud";
  World unauthorized;
  unauthorized.error = "TTS fetch task failed: 401 Unauthorized";
  World quick_ask;
  quick_ask.quick_ask_open = true;
  const std::vector<Case> cases = {
      {"ended by itself with the text shown: the panel and binding stay",
       panel_done,
       {"state speaking", "register cancel", "reading on", "session hello", "read-aloud-finished"},
       true},
      {"ended by itself without the panel: hidden, binding released",
       plain_done,
       {"state speaking", "register cancel", "session hello", "unregister cancel", "hide"},
       false},
      {"stopped with the panel: mode off and hidden, no finished event",
       stopped_panel,
       {"state speaking", "register cancel", "reading on", "session hello", "reading off", "unregister cancel", "hide"},
       false},
      {"a failure shows its message for 4 s",
       stalled,
       {"state speaking", "register cancel", "session hello", "unregister cancel",
        R"(error overlay.readAloudNoAudio {"device":"USB Speakers"} 4000)"},
       false},
      {"the session's sign-in text shows the generic message",
       sign_in_text,
       {"state speaking", "register cancel", "session hello", "unregister cancel", "error overlay.errorGeneric null 4000"},
       false},
      {"a refused token shows the sign-in message",
       unauthorized,
       {"state speaking", "register cancel", "session hello", "unregister cancel",
        "error overlay.readAloudSignInForCloud null 4000"},
       false},
      {"a dictation recording at the end keeps the overlay and the binding",
       failed_recording,
       {"state speaking", "register cancel", "reading on", "session hello", "reading off"},
       false},
      {"a running Quick Ask is closed and cancelled before the overlay speaks",
       quick_ask,
       {"close quick ask", "cancel recording", "cancel transcription", "cancel coordinator", "state speaking",
        "register cancel", "session hello", "unregister cancel", "hide"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    // The first case leaves the flag true; without this the second would begin with it already
    // set.
    overlay::READ_ALOUD_ACTIVE.store(false);
    // Cleared so that the check below cannot pass on the value left by the case before.
    active_during_session = false;
    start_read_aloud(deps_for(c.world), "hello");
    EXPECT_EQ(calls, c.expected);
    EXPECT_TRUE(active_during_session);
    EXPECT_EQ(overlay::READ_ALOUD_ACTIVE.load(), c.active_after);
  }
}

TEST(OverlayMessage, ChosenFromTheErrorText) {
  struct Case {
    std::string error;
    std::string key;
    // nullptr becomes a JSON null, which does not equal an empty object, so those rows demand that
    // no arguments are set. A nested pair such as {{"device", ""}} becomes an object with one key.
    nlohmann::json args;
  };
  // The stall marker counts only at the very start: "audio-stalled:" gives the no-audio message
  // with an empty device, while "stalled audio-stalled:late" falls through to the generic one, as
  // does the empty text.
  const std::vector<Case> cases = {
      {"audio-stalled:Built-in Output", "overlay.readAloudNoAudio", {{"device", "Built-in Output"}}},
      {"audio-stalled:", "overlay.readAloudNoAudio", {{"device", ""}}},
      {"TTS fetch task failed: HTTP 401 Unauthorized from worker", "overlay.readAloudSignInForCloud", nullptr},
      {"Speech request failed: sign-in token expired and no refreshed one arrived", "overlay.readAloudSignInForCloud",
       nullptr},
      {"Sign in to use cloud Read Aloud", "overlay.errorGeneric", nullptr},
      {"Orvalo TTS speech request failed: Could not resolve host: tts.invalid", "overlay.readAloudUnreachable", nullptr},
      {"Orvalo TTS speech request failed: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       "overlay.readAloudUnreachable", nullptr},
      {"Orvalo TTS speech request failed: HTTP 500", "overlay.errorGeneric", nullptr},
      {"stalled audio-stalled:late", "overlay.errorGeneric", nullptr},
      {"", "overlay.errorGeneric", nullptr},
  };
  for (const auto& c : cases) {
    const OverlayMessage m = overlay_message_for(c.error);
    EXPECT_EQ(m.key, c.key) << c.error;
    EXPECT_EQ(m.args, c.args) << c.error;
  }
}

}  // namespace
}  // namespace orvalo::read_aloud
