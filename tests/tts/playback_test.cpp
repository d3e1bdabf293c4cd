// Speech playback on the fake output device and virtual time: how each ending is reached (played
// out, stop, jump, stall), pause and rate, the seek (by the sink, and by a rebuild of the source)
// and the errors before anything plays.
#include "tts/playback.h"

#include <gtest/gtest.h>

#include "logging/log.h"
#include "playback_fixture.h"

namespace orvalo::tts::test {
namespace {

using Playback = PlaybackFixture;

// Both flags are set before the call, so the playback must look at them before it first sleeps for
// a tick. The start event still goes out, and neither flag is cleared: whoever set it has to reset
// it before the next playback.
TEST_F(Playback, AStopOrAJumpAlreadySetStartsTheAudioAndEndsAtTheFirstTick) {
  for (const bool jump : {false, true}) {
    // A new recorder for each row keeps the first row's start event out of the second row's names.
    // The deps hold their own pointer, so they must be given the new one too.
    emitter = std::make_shared<testing::RecordingEmitter>();
    deps.emitter = emitter;
    controls.stop->value = !jump;
    // Two 32-bit numbers share one word, here 2 in the high half and 7 in the low half, which
    // makes 8589934599. The 64-bit type on the 2 is needed because shifting a plain int by 32 is
    // undefined. kNone64 stands for no jump.
    controls.jump->value = jump ? (std::uint64_t{2} << 32 | 7) : kNone64;
    auto played = play_tts_audio(deps, tone(2.0), std::nullopt);
    ASSERT_TRUE(played) << played.error();
    EXPECT_EQ(names(), std::vector<std::string>{"tts-audio-started"});
    EXPECT_EQ(sleeper->ticks(), 0u) << "left at the first tick";
    EXPECT_EQ(controls.playhead->value.load(), kNone64);
    EXPECT_EQ(controls.stop->value.load(), !jump) << "left as found";
    EXPECT_EQ(controls.jump->value.load(), jump ? (std::uint64_t{2} << 32 | 7) : kNone64);
  }
}

TEST_F(Playback, PlaysToItsEndPublishingThePlayheadEveryFourthTick) {
  logging::LogCapture log;
  const auto start = clock.monotonic();
  auto played = play_tts_audio(deps, tone(1.0), std::nullopt);
  ASSERT_TRUE(played) << played.error();
  const auto names_seen = names();
  ASSERT_FALSE(names_seen.empty());
  EXPECT_EQ(names_seen.front(), "tts-audio-started");
  const auto heads = payloads("tts-playhead");
  // About 20 ticks of 50 ms hear the second; the playhead moves forward only.
  ASSERT_GE(heads.size(), 4u);
  // One second is 20 ticks, and an event on every fourth gives about 5. The range of 4 to 7 leaves
  // room for the ticks around the start and the end.
  EXPECT_LE(heads.size(), 7u);
  for (std::size_t i = 1; i < heads.size(); ++i) EXPECT_GE(heads[i].get<std::uint64_t>(), heads[i - 1].get<std::uint64_t>());
  // Events lie about 200 ms apart, so the last one can fall a good way short of the end of the
  // tone, but never past its 1000 ms.
  EXPECT_GE(heads.back().get<std::uint64_t>(), 700u);
  EXPECT_LE(heads.back().get<std::uint64_t>(), 1000u);
  EXPECT_NEAR(std::chrono::duration<double>(clock.monotonic() - start).count(), 1.0, 0.2);
  EXPECT_EQ(controls.playhead->value.load(), kNone64);
  // A gain of 9.5 dB is a factor of about 2.99, which takes the tone's peak of 0.25 to about 0.75.
  EXPECT_TRUE(log.contains("read_aloud: playback gain_db=9.5 sink_volume=1 channels=1 sample_rate=24000"));
  EXPECT_TRUE(log.contains("ms after play_audio_bytes entry (decode + device open)"));
  // The device heard the tone raised by 9.5 dB (0.25 → about 0.75 at its peaks, within the ceiling).
  const auto out = audio->output_samples<float>("spk");
  float peak = 0.0f;
  for (float s : out) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.7f);
  EXPECT_LE(peak, 0.8911f);
}

TEST_F(Playback, ADeviceThatNeverPullsStallsAfterFiveSeconds) {
  struct Row {
    std::optional<std::string> device;
    std::string label;
  };
  for (const Row& row : {Row{std::nullopt, "Default"}, Row{"USB Headset", "USB Headset"}}) {
    logging::LogCapture log;
    // Sleeps still advance the fake clock, so the stall limit is reached without real waiting.
    // Nothing turns pulling back on, so the second row runs without it as well.
    sleeper->never_pull();
    const auto start = clock.monotonic();
    auto played = play_tts_audio(deps, tone(2.0), row.device);
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error(), "audio-stalled:" + row.label);
    const double waited = std::chrono::duration<double>(clock.monotonic() - start).count();
    EXPECT_GE(waited, 5.0);
    // The 0.2 s above the limit is four ticks of slack.
    EXPECT_LT(waited, 5.2);
    EXPECT_TRUE(log.contains("read_aloud: playback stalled at 0ms — no progress for 5s on output device " + row.label +
                             "; the stream opened but never pulled audio"));
    EXPECT_EQ(controls.playhead->value.load(), kNone64);
  }
}

TEST_F(Playback, ASeekOnADeviceThatNeverPullsDoesNotHangThePlayback) {
  sleeper->never_pull();
  controls.seek->value = 1500;  // taken at the first tick; the sink can answer only from the audio thread
  const auto start = clock.monotonic();
  auto played = play_tts_audio(deps, tone(2.0), std::nullopt);
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), "audio-stalled:Default");
  // The bound is looser than in the plain stall because time spent waiting for the seek's answer
  // may come on top of the five seconds.
  EXPECT_LT(std::chrono::duration<double>(clock.monotonic() - start).count(), 10.5);
}

TEST_F(Playback, ASixSecondPauseHoldsThePlayheadAndTripsNothing) {
  std::vector<std::uint64_t> while_paused;
  std::vector<float> heard_while_paused;
  std::size_t paused_at_bytes = 0;
  sleeper->on_sleep([&](std::chrono::nanoseconds) {
    // The sleeper counts a tick before it runs the hook, so a count of 6 means 300 ms have already
    // been pulled.
    const auto t = sleeper->ticks();
    if (t == 6) {
      controls.paused->value = true;
      paused_at_bytes = audio->output_bytes("spk").size();
    }
    // The pause lasts 120 ticks, longer than the five-second stall limit, so a stall check that
    // counted paused time would end the playback here. Reading starts two ticks after the pause to
    // let the playhead settle.
    if (t > 8 && t < 126) while_paused.push_back(controls.playhead->value.load());
    // The output is copied before the pause is lifted, so no resumed sound gets into the silence
    // check. Dividing by 4 turns bytes into mono float samples, and kRate / 10 skips a further
    // 2400 samples, or 100 ms.
    if (t == 126) {
      const auto out = audio->output_samples<float>("spk");
      // Skip what the sink played before its control period saw the pause.
      heard_while_paused.assign(out.begin() + paused_at_bytes / 4 + kRate / 10, out.end());
      controls.paused->value = false;  // after 6 s
    }
  });
  auto played = play_tts_audio(deps, tone(1.0), std::nullopt);
  ASSERT_TRUE(played) << played.error();
  ASSERT_FALSE(while_paused.empty());
  for (auto p : while_paused) ASSERT_EQ(p, while_paused.front());
  EXPECT_GT(while_paused.front(), 0u);
  EXPECT_LT(while_paused.front(), 1000u);
  for (float s : heard_while_paused) ASSERT_EQ(s, 0.0f) << "silence while paused";
  // The tone needs 20 ticks and the pause adds 120, so a playback that ended early would stay at
  // or below 140.
  EXPECT_GT(sleeper->ticks(), 140u) << "played out after the pause";
}

TEST_F(Playback, AtTwiceTheRateThePlayheadCountsTheAudiosOwnTime) {
  controls.rate->value = 200;
  std::uint64_t at_one_second = 0;
  sleeper->on_sleep([&](std::chrono::nanoseconds) {
    // Twenty ticks are one second of listening, which at 200 % covers 2000 ms of the audio.
    if (sleeper->ticks() == 20) at_one_second = controls.playhead->value.load();
  });
  auto played = play_tts_audio(deps, tone(4.0), std::nullopt);
  ASSERT_TRUE(played) << played.error();
  EXPECT_NEAR(static_cast<double>(at_one_second), 2000.0, 150.0);
  EXPECT_NEAR(static_cast<double>(sleeper->ticks()), 40.0, 4.0) << "4 s of speech in about 2 s";
}

TEST_F(Playback, ARateChangeWhilePlayingIsFollowed) {
  std::uint64_t before = 0, after = 0;
  sleeper->on_sleep([&](std::chrono::nanoseconds) {
    const auto t = sleeper->ticks();
    if (t == 10) {
      // The position is read before the rate changes, so the difference covers just the 20 ticks
      // at 300 %. The tone is long enough: after 0.5 s at normal speed, the remaining 5.5 s last
      // about 37 more ticks, well past tick 30.
      before = controls.playhead->value.load();
      controls.rate->value = 300;
    }
    if (t == 30) after = controls.playhead->value.load();
  });
  ASSERT_TRUE(play_tts_audio(deps, tone(6.0), std::nullopt));
  EXPECT_NEAR(static_cast<double>(after - before), 3000.0, 200.0) << "1 s of listening at 300 %";
}

TEST_F(Playback, ASeekIsReportedAndTheNextPlayheadIsAtOrPastItsTarget) {
  // The seekable row has to come first, because the decoder set for the other row stays in deps.
  for (const bool seekable : {true, false}) {
    logging::LogCapture log;
    emitter = std::make_shared<testing::RecordingEmitter>();
    deps.emitter = emitter;
    // A new sleeper starts its tick count at 0 again, which the hook and the tick total below rely
    // on.
    sleeper = std::make_shared<DeviceSleeper>(clock, *audio, "spk", kRate);
    deps.sleeper = sleeper;
    const auto samples = testing::sine(440.0, kRate, kRate * 5, 0.25f);
    if (!seekable) {
      deps.decode = [&](std::vector<std::uint8_t>) -> std::expected<std::unique_ptr<platform::SampleSource>, std::string> {
        return std::make_unique<testing::VectorSource>(samples, 1, kRate, /*seekable=*/false);
      };
    }
    sleeper->on_sleep([&](std::chrono::nanoseconds d) {
      // The hook also runs after sleeps of other lengths, which leave the count at 5. Without the
      // check on d, such a sleep could request the seek a second time.
      if (d == kPlaybackTick && sleeper->ticks() == 5) controls.seek->value = 3000;
    });
    auto played = play_tts_audio(deps, testing::float_wav(samples, 1, kRate), std::nullopt);
    ASSERT_TRUE(played) << played.error();
    EXPECT_EQ(payloads("tts-seeked"), std::vector<nlohmann::json>{3000}) << seekable;
    const auto events = emitter->events();
    auto seeked = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.event == "tts-seeked"; });
    // The search starts at the seek event, since playheads sent before it are rightly below 3000.
    auto next = std::find_if(seeked, events.end(), [](const auto& e) { return e.event == "tts-playhead"; });
    ASSERT_NE(next, events.end());
    EXPECT_GE(next->payload.get<std::uint64_t>(), 3000u);
    EXPECT_LT(next->payload.get<std::uint64_t>(), 3300u);
    EXPECT_EQ(controls.seek->value.load(), kNone64) << "taken";
    EXPECT_EQ(log.contains("TTS native seek failed (\"this source cannot seek\"); rebuilding source"), !seekable);
    // 0.25 s, then the last 2 s after the seek.
    EXPECT_NEAR(static_cast<double>(sleeper->ticks()), 5 + 40, 4) << seekable;
    const auto last = payloads("tts-playhead").back().get<std::uint64_t>();
    EXPECT_GE(last, 4700u);
    EXPECT_LE(last, 5000u);
  }
}

TEST_F(Playback, ARebuildThatCannotDecodeEndsThePlaybackWithoutASeekEvent) {
  logging::LogCapture log;
  const auto samples = testing::sine(440.0, kRate, kRate * 5, 0.25f);
  int decodes = 0;
  deps.decode = [&](std::vector<std::uint8_t>) -> std::expected<std::unique_ptr<platform::SampleSource>, std::string> {
    // The first decode starts the playback and the second is the rebuild after the refused seek,
    // so only the rebuild fails.
    if (++decodes > 1) return std::unexpected(std::string("the bytes went bad"));
    return std::make_unique<testing::VectorSource>(samples, 1, kRate, false);
  };
  sleeper->on_sleep([&](std::chrono::nanoseconds d) {
    if (d == kPlaybackTick && sleeper->ticks() == 3) controls.seek->value = 1000;
  });
  auto played = play_tts_audio(deps, testing::float_wav(samples, 1, kRate), std::nullopt);
  // A failed rebuild is not returned as an error: the caller sees an ordinary end, and only the
  // log tells why the speech was cut short.
  ASSERT_TRUE(played) << played.error();
  EXPECT_TRUE(payloads("tts-seeked").empty());
  EXPECT_TRUE(log.contains("TTS seek rebuild failed: the bytes went bad"));
  EXPECT_LE(sleeper->ticks(), 5u) << "the stopped sink ran empty";
}

TEST_F(Playback, ErrorsBeforePlayingEmitNothing) {
  auto empty = play_tts_audio(deps, {}, std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("Failed to decode TTS audio: ")) << empty.error();
  EXPECT_GT(empty.error().size(), std::string("Failed to decode TTS audio: ").size()) << "the decoder's text follows";
  auto garbage = play_tts_audio(deps, std::vector<std::uint8_t>(4096, 0x42), std::nullopt);
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("Failed to decode TTS audio: "));
  // This case comes last because the default device stays unset for the rest of the test. The
  // audio here is valid, so the error can only come from opening the device.
  audio->set_default_output(std::nullopt);
  auto no_device = play_tts_audio(deps, tone(1.0), std::nullopt);
  ASSERT_FALSE(no_device);
  EXPECT_TRUE(no_device.error().starts_with("Failed to open default output device: ")) << no_device.error();
  // Checked once for all three calls: a start event from any of them would show here.
  EXPECT_TRUE(emitter->events().empty());
  EXPECT_EQ(sleeper->ticks(), 0u);
}

}  // namespace
}  // namespace orvalo::tts::test
