// SmoothedDetector over SileroVad on the stand-in model whose probability is the frame's first
// sample: onset, pre-roll, hangover, reset and errors as tables of frame sequences.
// EnergyGate levels.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "audio_toolkit/vad/energy_gate.h"
#include "audio_toolkit/vad/silero_vad.h"
#include "audio_toolkit/vad/smoothed_detector.h"
#include "support/test_data.h"

namespace orvalo::audio_toolkit::vad {
namespace {

std::unique_ptr<SileroVad> stand_in_vad() {
  auto vad = SileroVad::create(orvalo::testing::test_models_dir() / "silero" / "prob_from_input.onnx", 0.5f);
  EXPECT_TRUE(vad) << vad.error().message;
  return std::make_unique<SileroVad>(std::move(*vad));
}

// Feeds `script` and checks every verdict. Script letters: s = speech frame (probability 0.9),
// n = noise frame (0.1), e = a 479-sample frame (the inner detector fails), r = reset().
// Expected tokens, one per frame: N = Noise, S = Speech with that frame alone, a number k =
// Speech carrying k frames (an onset), E = the inner error. Every frame carries its running
// number in sample 1, so an onset's frames are checked to be the last k frames fed, in order.
void run(const char* name, SmoothingParams params, const std::string& script, const std::string& expected) {
  SCOPED_TRACE(name);
  SmoothedDetector detector(stand_in_vad(), params);
  std::istringstream tokens(expected);
  std::vector<std::vector<float>> fed;  // every frame fed since the last reset
  float number = 0;
  for (char op : script) {
    if (op == 'r') {
      detector.reset();
      fed.clear();
      continue;
    }
    std::vector<float> frame(op == 'e' ? 479 : 480, 0.0f);
    frame[0] = op == 's' ? 0.9f : 0.1f;
    frame[1] = ++number;
    fed.push_back(frame);
    std::string want;
    ASSERT_TRUE(tokens >> want) << "expected list too short";
    auto verdict = detector.process_frame(frame);
    const std::string where = "frame " + std::to_string(static_cast<int>(number)) + " ('" + op + "')";
    if (want == "E") {
      ASSERT_FALSE(verdict) << where;
      EXPECT_EQ(verdict.error().message, "expected 480 samples, got 479") << where;
      continue;
    }
    ASSERT_TRUE(verdict) << where << ": " << verdict.error().message;
    if (want == "N") {
      EXPECT_FALSE(verdict->is_speech()) << where;
    } else if (want == "S") {
      ASSERT_TRUE(verdict->is_speech()) << where;
      EXPECT_EQ(verdict->samples.data(), frame.data()) << where;
    } else {
      const std::size_t k = std::stoul(want);
      ASSERT_TRUE(verdict->is_speech()) << where;
      std::vector<float> joined;
      for (std::size_t i = fed.size() - k; i < fed.size(); ++i) joined.insert(joined.end(), fed[i].begin(), fed[i].end());
      EXPECT_EQ(std::vector<float>(verdict->samples.begin(), verdict->samples.end()), joined) << where << " releases " << k;
    }
  }
  std::string rest;
  EXPECT_FALSE(tokens >> rest) << "unused expectations from " << rest;
}

TEST(SmoothedDetector, OnsetPreRollAndHangoverFollowTheFrameSequence) {
  const SmoothingParams app{.pre_roll_frames = 15, .hangover_frames = 15, .onset_frames = 1};
  run("onset after 20 earlier frames releases 16", app, "nnnnnnnnnnnnnnnnnnnns", "N N N N N N N N N N N N N N N N N N N N 16");
  run("onset after exactly 15 earlier frames releases 16", app, "nnnnnnnnnnnnnnns", "N N N N N N N N N N N N N N N 16");
  run("onset after 3 earlier frames releases 4", app, "nnns", "N N N 4");
  run("first frame speech releases itself", app, "ss", "1 S");
  run("15 hangover frames stay speech, the 16th is noise", app, "snnnnnnnnnnnnnnnnn",
      "1 S S S S S S S S S S S S S S S N N");
  run("a speech frame in the hangover restarts the count", app, "snnnnnnnnnnsnnnnnnnnnnnnnnnn",
      "1 S S S S S S S S S S S S S S S S S S S S S S S S S S N");
  run("after the hangover a new onset releases the pre-roll again", app, "snnnnnnnnnnnnnnnns",
      "1 S S S S S S S S S S S S S S S N 16");

  const SmoothingParams onset3{.pre_roll_frames = 15, .hangover_frames = 2, .onset_frames = 3};
  run("onset 3: two, a break, two are all noise; the third in a row starts", onset3, "ssnsss", "N N N N N 6");
  run("onset 3: hangover 2 then noise", onset3, "sssnnnn", "N N 3 S S N N");

  const SmoothingParams none{.pre_roll_frames = 0, .hangover_frames = 0, .onset_frames = 1};
  run("no pre-roll, no hangover", none, "nsnsn", "N 1 N 1 N");

  run("reset forgets history and speech", app, "nnnsr" "ns", "N N N 4 N 2");
  run("reset in the hangover ends speech at once", app, "snnrn", "1 S S N");
  run("reset during onset counting", onset3, "ssrsss", "N N N N 3");

  run("an error keeps the speech state and the hangover count", {15, 2, 1}, "snenn", "1 S E S N");
  run("an error keeps the onset count", onset3, "ssesn", "N N E 4 S");
  run("an error while silent changes nothing", app, "nen", "N E N");
}

TEST(SmoothedDetector, LastRawDecisionIsTheInnerDecisionAndFalseAfterReset) {
  SmoothedDetector detector(stand_in_vad(), {15, 15, 1});
  EXPECT_EQ(detector.last_raw_decision(), std::optional<bool>(false));
  std::vector<float> speech(480, 0.0f), noise(480, 0.0f), bad(479, 0.0f);
  speech[0] = 0.9f;
  noise[0] = 0.1f;
  bad[0] = 0.1f;
  ASSERT_TRUE(detector.process_frame(speech));
  EXPECT_EQ(detector.last_raw_decision(), std::optional<bool>(true));
  auto held = detector.is_speech(noise);  // hangover: smoothed speech, raw noise
  ASSERT_TRUE(held);
  EXPECT_TRUE(*held);
  EXPECT_EQ(detector.last_raw_decision(), std::optional<bool>(false));
  ASSERT_TRUE(detector.process_frame(speech));
  ASSERT_FALSE(detector.process_frame(bad));  // a failed frame leaves last_raw as it was
  EXPECT_EQ(detector.last_raw_decision(), std::optional<bool>(true));
  EXPECT_TRUE(detector.in_speech());
  detector.reset();
  EXPECT_EQ(detector.last_raw_decision(), std::optional<bool>(false));
  EXPECT_FALSE(detector.in_speech());
}

TEST(SmoothedDetector, ResetLeavesTheInnerModelState) {
  auto inner = stand_in_vad();
  const auto* model = &inner->model();
  SmoothedDetector detector(std::move(inner), {15, 15, 1});
  std::vector<float> noise(480, 0.0f);
  ASSERT_TRUE(detector.process_frame(noise));
  ASSERT_TRUE(detector.process_frame(noise));
  detector.reset();
  EXPECT_EQ(model->h()[0], 2.0f);  // the stand-in adds 1 per run; reset did not clear it
}

TEST(EnergyGate, LevelIsTheRmsAndOnlyAStrictlyHigherLevelIsSpeech) {
  struct Case { std::vector<float> frame; float threshold; float level; bool speech; };
  const Case cases[] = {
      {{}, 0.0f, 0.0f, false},
      {{}, 0.01f, 0.0f, false},
      {{0.5f, -0.5f, 0.5f, -0.5f}, 0.4f, 0.5f, true},
      {{0.5f, -0.5f, 0.5f, -0.5f}, 0.5f, 0.5f, false},
      {{0.3f, 0.4f}, 0.0f, 0.35355339f, true},
      {std::vector<float>(480, 0.001f), 0.01f, 0.001f, false},
      {std::vector<float>(7, 0.02f), 0.01f, 0.02f, true},
  };
  EnergyGate base(0.0f);
  for (const auto& c : cases) {
    EnergyGate gate(c.threshold);
    EXPECT_NEAR(EnergyGate::level(c.frame), c.level, 1e-6);
    auto verdict = gate.process_frame(c.frame);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->is_speech(), c.speech) << "threshold " << c.threshold << ", level " << c.level;
    EXPECT_EQ(*gate.is_speech(c.frame), c.speech);
    if (c.speech) EXPECT_EQ(verdict->samples.size(), c.frame.size());
  }
  EXPECT_EQ(base.last_raw_decision(), std::nullopt);
}

}  // namespace
}  // namespace orvalo::audio_toolkit::vad
