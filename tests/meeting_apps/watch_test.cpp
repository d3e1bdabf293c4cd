// The call detection loop with a scripted probe, a fake clock and a fake meeting manager: which
// ticks send "meeting-app-snapshot" to the main window, with what, and how long it sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "logging/log.h"
#include "meeting_apps/watch.h"
#include "support/fake_clock.h"
#include "support/manual_sleeper.h"
#include "support/recording_emitter.h"

namespace orvalo::meeting_apps {
namespace {

using namespace std::chrono_literals;
using K = MeetingAppKind;
using E = CallEvidence;
using Slugs = std::vector<std::string>;

// One tick: the seconds passed since the previous one, what the probe sees, whether a meeting
// records, the switches, and the slugs of the snapshot sent (none: no event).
struct Step {
  int after_s;
  std::vector<MeetingAppDetection> probe;
  bool recording = false;
  // No value expects the tick to send no event at all, while an empty list expects an event whose
  // "running" array is empty, as when the last call ends.
  std::optional<Slugs> sent;
  bool detect = true;
  Slugs opted_out = {};
  // Compared with the value tick() returns: 2 in the steps without a recording, 1 in the steps
  // with one.
  int sleeps_s = 2;
};

// The steps of a scenario run in order against one watch, so hold-back times and the last snapshot
// sent carry over from step to step.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// The fakes behind one watch. The callbacks built by deps() capture this object's address, so a
// Harness has to stay in place and outlive the watch or loop that uses them.
struct Harness {
  testing::FakeClock clock;
  testing::RecordingEmitter emitter;
  // Guards probe_result, probes, recording and settings, which the loop test shares with a second
  // thread.
  std::mutex mutex;
  std::vector<MeetingAppDetection> probe_result;
  int probes = 0;
  bool recording = false;
  settings::AppSettings settings;

  WatchDeps deps() {
    WatchDeps d;
    d.settings = [this] {
      std::lock_guard lock(mutex);
      return settings;
    };
    d.is_recording = [this] {
      std::lock_guard lock(mutex);
      return recording;
    };
    d.probe = [this] {
      std::lock_guard lock(mutex);
      // Counted so that a tick that skips the probe can be told from one whose probe finds
      // nothing.
      ++probes;
      return probe_result;
    };
    // The watch hands over just the payload; the target window and the event name are filled in
    // here.
    d.emit = [this](const nlohmann::json& payload) { emitter.emit_to("main", kSnapshotEvent, payload); };
    d.clock = &clock;
    return d;
  }
};

// The payload must have a "running" array whose entries carry "kind", since indexing a const json
// object does not create missing keys. The order of the array is kept.
Slugs running_slugs(const nlohmann::json& payload) {
  Slugs out;
  for (const auto& r : payload["running"]) out.push_back(r["kind"]);
  return out;
}

// The one detection of these three that is held back outside a recording; the Zoom and Teams ones
// below are accepted on the tick that first sees them.
MeetingAppDetection slack_audio() { return detection(K::Slack, E::AudioDevice); }
MeetingAppDetection zoom_mic() { return detection(K::Zoom, E::Mic, "zoom:weekly sync"); }
MeetingAppDetection teams_assert() { return detection(K::Teams, E::Assertion); }

TEST(MeetingAppWatch, TicksSendSnapshotsAsTheCallsChange) {
  // The hold-back counts from the tick that first sees the evidence. In the second scenario the
  // ticks fall at 2, 12, 21 and 22 s, so Slack has been seen for 0, 10, 19 and then 20 s, and the
  // fourth tick sends it. In the third, the empty tick at 19 s discards the count; it restarts at
  // 21 s and completes at 41 s.
  const Scenario scenarios[] = {
      {"nothing running, nothing recording: no event at all", {{2, {}}, {2, {}}, {2, {}}}},
      {"sound-server evidence is held back for 20 s",
       {{2, {slack_audio()}}, {10, {slack_audio()}}, {9, {slack_audio()}}, {1, {slack_audio()}, false, Slugs{"slack"}},
        {2, {slack_audio()}}}},
      {"a tick without the call starts the 20 s again",
       {{2, {slack_audio()}}, {15, {slack_audio()}}, {2, {}}, {2, {slack_audio()}}, {19, {slack_audio()}},
        {1, {slack_audio()}, false, Slugs{"slack"}}}},
      {"while recording the same evidence is accepted at once, and every tick sends",
       {{2, {}, true, Slugs{}, true, {}, 1}, {1, {slack_audio()}, true, Slugs{"slack"}, true, {}, 1}, {1, {slack_audio()}, true, Slugs{"slack"}, true, {}, 1},
        {1, {}, true, Slugs{}, true, {}, 1}, {1, {}, true, Slugs{}, true, {}, 1}, {1, {}, false, std::nullopt}}},
      {"Mic is accepted at once and clears a hold-back",
       {{2, {slack_audio()}}, {2, {detection(K::Slack, E::Mic)}, false, Slugs{"slack"}}, {2, {slack_audio()}, false, Slugs{}},
        {19, {slack_audio()}}, {1, {slack_audio()}, false, Slugs{"slack"}}}},
      {"detection off: no probe, no event; on again with the same calls: nothing",
       {{2, {zoom_mic()}, false, Slugs{"zoom"}}, {2, {}, false, std::nullopt, false}, {2, {teams_assert()}, false, std::nullopt, false},
        {2, {zoom_mic()}, false, std::nullopt, true}, {2, {zoom_mic(), teams_assert()}, false, Slugs{"zoom", "teams"}}}},
      {"an opt-out is exact: \"Slack\" does not opt out slack",
       {{2, {detection(K::Slack, E::Mic)}, false, Slugs{"slack"}, true, {"Slack"}},
        {2, {detection(K::Slack, E::Mic)}, false, Slugs{}, true, {"slack"}},
        {2, {detection(K::Slack, E::Mic), zoom_mic()}, false, Slugs{"zoom"}, true, {"slack"}},
        {2, {detection(K::Slack, E::Mic), zoom_mic()}, false, Slugs{"slack", "zoom"}, true, {}}}},
      {"two calls, then one",
       {{2, {zoom_mic(), teams_assert()}, false, Slugs{"zoom", "teams"}}, {2, {zoom_mic(), teams_assert()}},
        {2, {teams_assert()}, false, Slugs{"teams"}}, {2, {}, false, Slugs{}}, {2, {}}}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    Harness h;
    MeetingAppWatch watch(h.deps());
    int probes_expected = 0;
    // The emitter keeps the events of earlier ticks, so the expected total is carried along and a
    // tick is judged by whether it adds one.
    std::size_t sent = 0;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      SCOPED_TRACE("tick " + std::to_string(i));
      {
        // The lock must be released before tick(): the callbacks take the same non-recursive mutex
        // on this thread and would deadlock.
        std::lock_guard lock(h.mutex);
        h.probe_result = step.probe;
        h.recording = step.recording;
        h.settings.meetings_detect_apps = step.detect;
        h.settings.meetings_detect_disabled_apps = step.opted_out;
      }
      // The time passes before the tick, so a step's seconds already count towards the hold-back
      // that this tick judges.
      h.clock.advance(std::chrono::seconds(step.after_s));
      EXPECT_EQ(watch.tick(), std::chrono::seconds(step.sleeps_s));
      if (step.detect) ++probes_expected;
      EXPECT_EQ(h.probes, probes_expected);
      const auto events = h.emitter.named(kSnapshotEvent);
      if (step.sent) {
        // Stops the test on a wrong count, because back() below needs at least one event.
        ASSERT_EQ(events.size(), sent + 1);
        EXPECT_EQ(events.back().window, "main");
        EXPECT_EQ(running_slugs(events.back().payload), *step.sent);
        ++sent;
      } else {
        EXPECT_EQ(events.size(), sent);
      }
    }
  }
}

TEST(MeetingAppWatch, HeldBackTicksLogTheirSecondsAndPayloadsCarryTheEvidence) {
  logging::LogCapture log;
  Harness h;
  MeetingAppWatch watch(h.deps());
  // No lock is needed here, as the ticks run on this same thread.
  h.probe_result = {slack_audio()};
  h.clock.advance(2s);
  watch.tick();
  h.clock.advance(19s);
  watch.tick();
  // The first tick runs with the clock 2 s on but logs 0s, as the hold-back starts at that tick.
  EXPECT_TRUE(log.contains("meeting-app slack held back: AudioDevice for 0s (needs 20s)"));
  EXPECT_TRUE(log.contains("meeting-app slack held back: AudioDevice for 19s (needs 20s)"));
  h.settings.meetings_detect_disabled_apps = {"zoom"};
  h.probe_result = {detection(K::Zoom, E::Mic), slack_audio()};
  // Brings the Slack evidence from 19 s to exactly 20 s, which is enough to accept it.
  h.clock.advance(1s);
  watch.tick();
  EXPECT_TRUE(log.contains("meeting-app-snapshot changed: [slack]"));
  const auto events = h.emitter.named(kSnapshotEvent);
  // The two held-back ticks must have sent nothing, so the third tick's event is the sole one.
  ASSERT_EQ(events.size(), 1u);
  // The opted-out call is not running, but its evidence is reported; no call id is null.
  EXPECT_EQ(events[0].payload, nlohmann::json::parse(R"({
    "running": [{"kind": "slack", "display_name": "Slack", "call_id": null}],
    "evidence": {"zoom": "mic", "slack": "audio-device"}})"));
}

TEST(MeetingAppWatch, TheLoopSleepsFirstAndEndsWhenInterrupted) {
  Harness h;
  testing::ManualSleeper sleeper;
  auto deps = h.deps();
  deps.sleeper = &sleeper;
  {
    std::lock_guard lock(h.mutex);
    h.probe_result = {zoom_mic()};
  }
  // The lambda copies deps, but the pointers and callbacks inside still refer to h and sleeper, so
  // the thread must be joined before either goes out of scope.
  std::thread loop([deps] { watch_meeting_apps(deps); });
  ASSERT_TRUE(sleeper.wait_for_settled_sleepers(1, 10s));
  EXPECT_EQ(h.probes, 0);  // nothing before the first sleep
  sleeper.advance(2s);
  // The loop being asleep again shows that its tick has finished, so the counts below are final.
  // The 10 s is a limit in real time, not part of the faked sleep.
  ASSERT_TRUE(sleeper.wait_for_settled_sleepers(1, 10s));
  {
    std::lock_guard lock(h.mutex);
    EXPECT_EQ(h.probes, 1);
    // Set after the loop has chosen its next sleep, so the 2 s sleep in progress is not shortened.
    h.recording = true;
  }
  EXPECT_EQ(h.emitter.count(kSnapshotEvent), 1u);
  // Not recording at the end of the last tick: the next sleep is 2 s, so 1 s wakes nothing.
  sleeper.advance(1s);
  ASSERT_TRUE(sleeper.wait_for_settled_sleepers(1, 10s));
  EXPECT_EQ(h.probes, 1);
  sleeper.advance(1s);
  ASSERT_TRUE(sleeper.wait_for_settled_sleepers(1, 10s));
  // Recording now: the tick sends although nothing changed, and the next sleep is 1 s.
  EXPECT_EQ(h.probes, 2);
  EXPECT_EQ(h.emitter.count(kSnapshotEvent), 2u);
  sleeper.advance(1s);
  ASSERT_TRUE(sleeper.wait_for_settled_sleepers(1, 10s));
  EXPECT_EQ(h.probes, 3);
  // Without the interrupt the loop would go back to sleep on the manual sleeper and join() would
  // not return.
  sleeper.interrupt();
  loop.join();
}

}  // namespace
}  // namespace orvalo::meeting_apps
