// The read-aloud triggers on fakes: every outside step is recorded as one line in call order, so
// a case reads as the sequence the user would see (stop, overlay, capture, usage record, start).
// The wait before a given text starts runs on a thread asleep on a ManualSleeper.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "overlay/overlay.h"
#include "read_aloud/service_provider.h"
#include "read_aloud/triggers.h"
#include "shell/app.h"
#include "support/manual_sleeper.h"

namespace orvalo::read_aloud {
namespace {

using namespace std::chrono_literals;
using settings::TranscriptionMode;
using settings::TtsProvider;

// Checks the ways into a reading: the shortcut, which finds the selection itself,
// begin_read_aloud, which is given its text, and the service entry, which passes pasted text on
// once an app handle is stored. For the first two, deps_for puts part of a World into the global
// overlay flags and the rest into closures that record lines under a mutex, since a started job
// may run on its own thread. Delayed starts sleep on the fixture's ManualSleeper, so they go on
// only when a test advances it or TearDown interrupts it.
struct World {
  bool tts_playing = false;
  bool narration = false;
  bool onboarding = false;
  TtsProvider provider = TtsProvider::Speechify;
  TranscriptionMode mode = TranscriptionMode::Cloud;           // transcription_mode
  std::optional<TranscriptionMode> read_aloud_mode;            // read_aloud_transcription_mode
  bool signed_in = true;
  bool voice_installed = true;
  std::optional<std::string> ax;                               // the early accessibility text
  std::optional<transforms::CapturedSelection> captured;       // what capture_selection gives
};

class Triggers : public ::testing::Test {
 protected:
  // The order matters: a thread still asleep on the manual sleeper would not wake by itself, so
  // joining before the interrupt would hang.
  void TearDown() override {
    sleeper.interrupt();  // a start still waiting gives up
    // A test that joins its threads itself must also clear the vector, because joining a thread
    // twice throws.
    for (auto& t : threads) t.join();
    overlay::reset_overlay_state();
  }

  void record(std::string line) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so a comparison does not race with a thread that is still
  // recording.
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    return calls;
  }

  // Deps over `world`; tasks run at once unless `threaded`, then on threads joined at the end.
  TriggerDeps deps_for(const World& world, bool threaded = false) {
    // The flags are stored when the deps are built, not when they are used, so build the deps
    // right before the trigger; deps for two different worlds cannot be in use at once. Storing
    // all three also wipes what the previous case set.
    overlay::TTS_PLAYING.store(world.tts_playing);
    overlay::NARRATION_SPEAKING.store(world.narration);
    overlay::ONBOARDING_ACTIVE.store(world.onboarding);
    TriggerDeps d;
    d.settings = [world] {
      settings::AppSettings s;
      s.tts_provider = world.provider;
      s.transcription_mode = world.mode;
      s.read_aloud_transcription_mode = world.read_aloud_mode;
      return s;
    };
    d.stop_speaking = [this] { record("stop"); };
    // The rule the speech routing applies: cloud mode (or onboarding) without a session.
    d.needs_sign_in = [world] {
      // Onboarding comes first, so it needs no sign-in whatever the modes say.
      if (world.onboarding) return false;
      // The read-aloud mode wins when it is set. Signed out with mode Cloud, an empty
      // read_aloud_mode gives true and the sign-in message, while Local gives false although
      // dictation is still in the cloud.
      const bool cloud = world.read_aloud_mode.value_or(world.mode) == TranscriptionMode::Cloud;
      return cloud && !world.signed_in;
    };
    d.voice_installed = [this, world] {
      // Recorded so that the tables also show when the voice is not looked for: no cloud or
      // onboarding case expects this line.
      record("voice check");
      return world.voice_installed;
    };
    d.preload_voice = [this] { record("preload"); };
    d.selected_text_via_ax = [this, world] {
      record("ax");
      return world.ax;
    };
    d.capture_selection = [this, world] {
      record("capture");
      return world.captured;
    };
    d.show_state = [this](std::string_view state) { record("state " + std::string(state)); };
    d.report_error = [this](std::string_view key, std::uint64_t ms) {
      record("error " + std::string(key) + " " + std::to_string(ms));
    };
    d.track = [this](const nlohmann::json& payload) { record("track " + payload.dump()); };
    if (threaded) {
      // Needed when the job sleeps: run inline, it would block the test thread, which is the one
      // that advances the sleeper.
      d.spawn = [this](std::function<void()> job) {
        // The same mutex guards threads and calls, so a new thread that records at once just waits
        // until it has been stored.
        std::lock_guard lock(mutex);
        threads.emplace_back(std::move(job));
      };
    } else {
      // Runs the job inside the trigger call, so the list is complete when the handler returns.
      d.spawn = [](std::function<void()> job) { job(); };
    }
    d.start = [this](const std::string& text) { record("start " + text); };
    d.sleeper = &sleeper;
    return d;
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::thread> threads;
  testing::ManualSleeper sleeper;
};

// Gives the same text as the track fake. nlohmann::json keeps object keys sorted, so the order in
// which a table writes them does not matter.
std::string track(nlohmann::json payload) { return "track " + payload.dump(); }

TEST_F(Triggers, ShortcutTable) {
  const transforms::CapturedSelection by_clipboard{"copied words here", "clipboard"};
  struct Case {
    const char* name;
    World world;
    std::vector<std::string> expected;
  };
  World reading;
  reading.tts_playing = true;
  // TTS_PLAYING stays true from the copy; the narration flag alone turns a plain stop into a stop
  // followed by a new reading.
  World narrating = reading;
  narrating.narration = true;
  narrating.ax = "the selection";
  World none_while_speaking = reading;
  none_while_speaking.narration = true;  // would go on to read, but the provider is off
  none_while_speaking.provider = TtsProvider::None;
  World signed_out;
  signed_out.signed_in = false;
  World signed_out_by_fallback;  // no read-aloud mode of its own: the dictation mode decides
  signed_out_by_fallback.signed_in = false;
  signed_out_by_fallback.mode = TranscriptionMode::Cloud;
  signed_out_by_fallback.read_aloud_mode = std::nullopt;
  World local_missing;
  local_missing.read_aloud_mode = TranscriptionMode::Local;
  local_missing.voice_installed = false;
  // The copy keeps the local mode with its voice missing, and the sign-in is taken away as well,
  // so both refusals are on offer and onboarding has to pass over each.
  World onboarding = local_missing;
  onboarding.onboarding = true;
  onboarding.signed_in = false;
  onboarding.ax = "tutorial text";
  World local_ready;
  local_ready.read_aloud_mode = TranscriptionMode::Local;
  local_ready.mode = TranscriptionMode::Cloud;
  local_ready.signed_in = false;  // the on-device voice needs no sign-in
  local_ready.captured = by_clipboard;
  World ax_early;
  // The outer spaces do not add to the count, which is 2, yet they are still there in the text
  // handed to start.
  ax_early.ax = "  early words ";
  World nothing;

  const std::vector<Case> cases = {
      {"a press while reading only stops", reading, {"stop"}},
      {"a press during a narration stops it and reads the selection",
       narrating,
       {"stop", "ax", "state speaking",
        track({{"event", "read_aloud_used"}, {"source", "shortcut"}, {"capture", "ax-early"}, {"words", 2}}),
        "start the selection"}},
      {"provider none while speaking still stops", none_while_speaking, {"stop"}},
      {"cloud without sign-in: message, no capture, no record",
       signed_out,
       {"error overlay.readAloudSignInForCloud 8000"}},
      {"no read-aloud mode: the dictation mode's cloud checks apply",
       signed_out_by_fallback,
       {"error overlay.readAloudSignInForCloud 8000"}},
      {"local with the voice missing", local_missing, {"voice check", "error overlay.readAloudLocalVoiceNeeded 2600"}},
      {"onboarding refuses nothing and preloads nothing",
       onboarding,
       {"ax", "state speaking",
        track({{"event", "read_aloud_used"}, {"source", "shortcut"}, {"capture", "ax-early"}, {"words", 2}}),
        "start tutorial text"}},
      {"local ready: preload, then the clipboard capture",
       local_ready,
       {"voice check", "preload", "ax", "state speaking", "capture",
        track({{"event", "read_aloud_used"}, {"source", "shortcut"}, {"capture", "clipboard"}, {"words", 3}}),
        "start copied words here"}},
      {"accessibility text: ax-early, no capture, text as captured",
       ax_early,
       {"ax", "state speaking",
        track({{"event", "read_aloud_used"}, {"source", "shortcut"}, {"capture", "ax-early"}, {"words", 2}}),
        "start   early words "}},
      {"no selection anywhere",
       nothing,
       {"ax", "state speaking", "capture", track({{"event", "read_aloud_no_selection"}, {"source", "shortcut"}}),
        "error overlay.readAloudNoSelection 1800"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    handle_read_aloud_shortcut(deps_for(c.world));
    EXPECT_EQ(recorded(), c.expected);
  }
}

TEST_F(Triggers, BeginTable) {
  struct Case {
    const char* name;
    World world;
    std::string text;
    std::string source;
    // A delayed start cannot appear here, as time on the sleeper does not move while the table
    // runs.
    std::vector<std::string> expected;  // before the delayed start
  };
  World playing;
  playing.tts_playing = true;
  World provider_off;
  provider_off.provider = TtsProvider::None;
  // Speech is playing too, which shows that the stop comes before the provider is looked at.
  provider_off.tts_playing = true;
  World signed_out;
  signed_out.signed_in = false;
  World local_missing;
  local_missing.read_aloud_mode = TranscriptionMode::Local;
  local_missing.voice_installed = false;
  World local_ready;
  local_ready.read_aloud_mode = TranscriptionMode::Local;
  // The first row mixes a tab, a no-break space and a newline with plain spaces: all of them count
  // as blank, so not even a stop is recorded.
  const std::vector<Case> cases = {
      {"spaces only: nothing at all", World{}, " \t\u00a0 \n", "history", {}},
      {"any speech is stopped first, there is no toggle",
       playing,
       "replay this",
       "replay",
       {"stop", track({{"event", "read_aloud_used"}, {"source", "replay"}, {"words", 2}})}},
      {"provider off: stopped, then nothing", provider_off, "text", "service", {"stop"}},
      {"signed out", signed_out, "text", "history", {"error overlay.readAloudSignInForCloud 8000"}},
      {"voice missing",
       local_missing,
       "text",
       "history",
       {"voice check", "error overlay.readAloudLocalVoiceNeeded 2600"}},
      {"local ready preloads",
       local_ready,
       "one two three",
       "service",
       {"voice check", "preload", track({{"event", "read_aloud_used"}, {"source", "service"}, {"words", 3}})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    begin_read_aloud(deps_for(c.world, true), c.text, c.source);
    EXPECT_EQ(recorded(), c.expected);
  }
  // The two that passed the checks wait for their start; the refused ones spawned nothing.
  ASSERT_TRUE(sleeper.wait_for_sleepers(2, 5s));
  EXPECT_EQ(threads.size(), 2u);
  // Done without the lock, which works because both threads are known to be asleep at this point.
  calls.clear();
  sleeper.advance(kBeginDelay);
  for (auto& t : threads) t.join();
  threads.clear();
  auto started = recorded();
  // The two threads wake together and may record in either order, so the lines are sorted before
  // they are compared.
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"start one two three", "start replay this"}));
}

TEST_F(Triggers, BeginReadsTheTrimmedTextAfterTheWait) {
  begin_read_aloud(deps_for(World{}, true), "  two words ", "history");
  ASSERT_TRUE(sleeper.wait_for_sleepers(1, 5s));
  // The usage record is written before the wait, and its count of 2 ignores the outer spaces.
  EXPECT_EQ(recorded(), (std::vector<std::string>{track({{"event", "read_aloud_used"}, {"source", "history"}, {"words", 2}})}));
  sleeper.advance(119ms);
  // Waits until the thread has taken in the new time and is asleep again; otherwise the size check
  // could run before an early start had the chance to record itself.
  ASSERT_TRUE(sleeper.wait_for_settled_sleepers(1, 5s));
  EXPECT_EQ(recorded().size(), 1u) << "not before 120 ms";
  // 119 ms and 1 ms make the full 120 ms.
  sleeper.advance(1ms);
  // After the join the start line is certain to be in the list.
  threads.front().join();
  threads.clear();
  EXPECT_EQ(recorded().back(), "start two words");
}

TEST(WordCount, CountsRunsOfNonWhiteSpace) {
  // No-break and em spaces separate words, so the sixth text counts 3, while accented letters do
  // not split one: the last counts 2.
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"", 0}, {"   ", 0}, {"one", 1}, {"  two words ", 2}, {"a\tb\nc", 3}, {"x\u00a0y\u2003z", 3}, {"caf\u00e9 ol\u00e9", 2}};
  for (const auto& [text, words] : cases) EXPECT_EQ(count_words(text), words) << text;
}

std::unique_ptr<shell::App> headless_app() {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  auto built = shell::AppBuilder().options(options).build(shell::Context{});
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value. The message is evaluated only on failure, when error() is there to read; the caller
  // then gets null and must check it.
  EXPECT_TRUE(built) << built.error();
  return built ? std::move(*built) : nullptr;
}

TEST(ServiceEntry, ReadsThePastedTextOnceAHandleIsStored) {
  auto first = headless_app();
  auto second = headless_app();
  ASSERT_TRUE(first && second);
  ServiceAppHandle handle;
  std::vector<std::pair<std::string, std::string>> begun;
  shell::App* begun_on = nullptr;
  const BeginReading begin = [&](shell::App& app, std::string text, std::string_view source) {
    // The address is kept to show that the reading begins on the stored app and not on the second
    // one.
    begun_on = &app;
    // The source is a view, so it is copied into a string that outlasts the call.
    begun.emplace_back(std::move(text), std::string(source));
  };
  read_aloud_with_orvalo(handle, std::string("too early"), begin);
  EXPECT_TRUE(begun.empty()) << "dropped before start-up stored the handle";

  EXPECT_TRUE(handle.set(*first));
  // The refused call must also leave the stored handle alone, which the next line checks.
  EXPECT_FALSE(handle.set(*second)) << "the first value wins";
  EXPECT_EQ(handle.get(), first.get());

  read_aloud_with_orvalo(handle, std::nullopt, begin);  // a pasteboard with only an image
  EXPECT_TRUE(begun.empty());
  read_aloud_with_orvalo(handle, std::string("pasted words"), begin);
  EXPECT_EQ(begun, (std::vector<std::pair<std::string, std::string>>{{"pasted words", "service"}}));
  EXPECT_EQ(begun_on, first.get());
}

}  // namespace
}  // namespace orvalo::read_aloud
