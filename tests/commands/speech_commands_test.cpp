// The playback commands through the dispatcher, as the reading panel calls them: they act only
// while speech plays and only through the shared playback words.
#include "commands/speech_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "command_harness.h"
#include "overlay/overlay.h"
#include "support/recording_emitter.h"
#include "tts/playback_state.h"
#include "tts/speech_rate.h"

namespace orvalo::commands {
namespace {

using tts::kNone64;

class SpeechCommands : public ::testing::Test {
 protected:
  SpeechCommands() {
    overlay::TTS_PLAYING = false;
    h.state.manage(c.stop);
    h.state.manage(c.paused);
    h.state.manage(c.seek);
    h.state.manage(c.rate);
    h.state.manage(c.jump);
    h.state.manage(c.playhead);
    h.state.manage(c.chunk);
  }
  ~SpeechCommands() override { overlay::TTS_PLAYING = false; }

  harness::CommandHarness h;
  tts::PlaybackControls c = tts::PlaybackControls::fresh();
};

TEST_F(SpeechCommands, TogglePauseFlipsOnlyWhileSpeechPlays) {
  c.paused->value = true;
  EXPECT_EQ(h.ok("toggle_pause_speaking"), false);
  EXPECT_FALSE(c.paused->value.load()) << "set back to false with nothing playing";

  overlay::TTS_PLAYING = true;
  testing::RecordingEmitter emitter;
  CommandContext ctx{h.state, &emitter};
  EXPECT_TRUE(toggle_pause_speaking(ctx));
  EXPECT_TRUE(c.paused->value.load());
  EXPECT_FALSE(toggle_pause_speaking(ctx));
  EXPECT_FALSE(c.paused->value.load());
  const auto events = emitter.named("tts-paused");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].window, "*");
  EXPECT_EQ(events[0].payload, true);
  EXPECT_EQ(events[1].payload, false);
  EXPECT_EQ(h.ok("toggle_pause_speaking"), true) << "through the dispatcher too";
}

TEST_F(SpeechCommands, SeekTakesWholeMillisecondsAndNeverBelowZero) {
  overlay::TTS_PLAYING = true;
  struct Row {
    double ms;
    std::uint64_t want;
  };
  for (const Row& row : {Row{1234.9, 1234}, Row{-500.0, 0}, Row{0.4, 0}, Row{std::numeric_limits<double>::quiet_NaN(), 0},
                         Row{-std::numeric_limits<double>::infinity(), 0}, Row{1e30, kNone64 - 1}}) {
    c.seek->value = kNone64;
    CommandContext ctx{h.state};
    seek_speaking(ctx, row.ms);
    EXPECT_EQ(c.seek->value.load(), row.want) << row.ms;
  }
  c.seek->value = kNone64;
  EXPECT_EQ(h.ok("seek_speaking", {{"ms", -500}}), nullptr);
  EXPECT_EQ(c.seek->value.load(), 0u);
}

TEST_F(SpeechCommands, SkipSeeksWithinTheChunkOrStartsThePreviousChunk) {
  overlay::TTS_PLAYING = true;
  struct Row {
    std::uint64_t playhead;
    std::uint64_t chunk;  // count in the high half, index in the low half
    double delta;
    std::uint64_t seek;
    std::uint64_t jump;
  };
  const std::uint64_t five = std::uint64_t{5} << 32;
  for (const Row& row : {Row{4000, five | 3, -10000, kNone64, std::uint64_t{2} << 32},
                         Row{4000, five | 0, -10000, 0, kNone64},
                         Row{4000, kNone64, -10000, 0, kNone64},
                         Row{12000, five | 3, -10000, 2000, kNone64},
                         Row{12000, five | 3, 10000.7, 22000, kNone64},
                         Row{4000, five | 3, -4000, 0, kNone64}}) {
    c.seek->value = kNone64;
    c.jump->value = kNone64;
    c.playhead->value = row.playhead;
    c.chunk->value = row.chunk;
    EXPECT_EQ(h.ok("skip_speaking", {{"deltaMs", row.delta}}), nullptr);
    EXPECT_EQ(c.seek->value.load(), row.seek) << row.playhead << " " << row.delta;
    EXPECT_EQ(c.jump->value.load(), row.jump) << row.playhead << " " << row.delta;
  }
}

TEST_F(SpeechCommands, JumpPacksChunkAndWord) {
  overlay::TTS_PLAYING = true;
  EXPECT_EQ(h.ok("jump_read_aloud", {{"chunk", 1}, {"word", 5}}), nullptr);
  EXPECT_EQ(c.jump->value.load(), 0x100000005u);
}

TEST_F(SpeechCommands, WithNothingPlayingSeekSkipAndJumpChangeNothing) {
  c.playhead->value = 4000;
  c.chunk->value = 3;
  h.ok("seek_speaking", {{"ms", 100}});
  h.ok("skip_speaking", {{"deltaMs", -10000}});
  h.ok("jump_read_aloud", {{"chunk", 1}, {"word", 5}});
  EXPECT_EQ(c.seek->value.load(), kNone64);
  EXPECT_EQ(c.jump->value.load(), kNone64);
  overlay::TTS_PLAYING = true;
  c.playhead->value = kNone64;
  h.ok("skip_speaking", {{"deltaMs", 500}});
  EXPECT_EQ(c.seek->value.load(), kNone64) << "no playhead: no skip";
}

TEST(SpeechCommandsWithoutState, AnswerFalseOrNothing) {
  harness::CommandHarness h;
  overlay::TTS_PLAYING = true;
  EXPECT_EQ(h.ok("toggle_pause_speaking"), false);
  EXPECT_EQ(h.ok("skip_speaking", {{"deltaMs", -5}}), nullptr);
  EXPECT_EQ(h.ok("jump_read_aloud", {{"chunk", 0}, {"word", 0}}), nullptr);
  overlay::TTS_PLAYING = false;
}

}  // namespace
}  // namespace orvalo::commands

namespace orvalo::commands {
namespace {

TEST(SpeechRateCommand, StoresTheClampedRateInPercentAndAnnouncesIt) {
  harness::CommandHarness h;
  auto rate = std::make_shared<tts::SpeechRate>();
  h.state.manage(rate);
  testing::RecordingEmitter emitter;
  CommandContext ctx{h.state, &emitter};
  struct Row {
    double rate;
    std::uint32_t stored;
    std::string announced;
  };
  for (const auto& row : std::vector<Row>{{0.1, 50, "0.5"}, {5, 300, "3.0"}, {1.25, 125, "1.25"}, {1.234, 123, "1.234"}}) {
    set_tts_rate(ctx, row.rate);
    EXPECT_EQ(rate->value.load(), row.stored) << row.rate;
    EXPECT_EQ(emitter.named("tts-rate").back().payload.dump(), row.announced) << row.rate;
    EXPECT_EQ(emitter.named("tts-rate").back().window, "*");
  }
  EXPECT_EQ(h.ok("set_tts_rate", {{"rate", 2}}), nullptr) << "through the dispatcher";
  EXPECT_EQ(rate->value.load(), 200u);
}

TEST(SpeechRateCommand, ANonFiniteRateIsAnnouncedAsNull) {
  testing::RecordingEmitter emitter;
  tts::emit_tts_rate(emitter, std::numeric_limits<double>::infinity());
  tts::emit_tts_rate(emitter, std::nan(""));
  const auto events = emitter.named("tts-rate");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_TRUE(events[1].payload.is_null());
}

}  // namespace
}  // namespace orvalo::commands
