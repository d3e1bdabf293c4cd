// SileroVad and VadModel on the generated stand-in models (probability = first input sample)
// and on the real Silero model over a real speech recording.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "audio_toolkit/vad/silero_vad.h"
#include "audio_toolkit/vad/smoothed_detector.h"
#include "core/paths.h"
#include "support/test_data.h"

namespace orvalo::audio_toolkit::vad {
namespace {

using orvalo::testing::test_models_dir;

std::filesystem::path stand_in(const char* variant) { return test_models_dir() / "silero" / (std::string(variant) + ".onnx"); }

std::vector<float> frame_with(float first, std::size_t size = 480) {
  std::vector<float> frame(size, 0.0f);
  if (!frame.empty()) frame[0] = first;
  return frame;
}

TEST(SileroVad, ProbabilityAboveThresholdIsSpeechEqualOrNanIsNot) {
  auto vad = SileroVad::create(stand_in("prob_from_input"), 0.3f);
  ASSERT_TRUE(vad) << vad.error().message;
  struct Case { float probability; bool speech; };
  const Case cases[] = {{0.9f, true}, {0.30001f, true}, {0.3f, false}, {0.1f, false}, {-1.0f, false},
                        {std::numeric_limits<float>::quiet_NaN(), false}, {std::numeric_limits<float>::infinity(), true}};
  for (const auto& c : cases) {
    auto frame = frame_with(c.probability);
    auto speech = vad->is_speech(frame);
    ASSERT_TRUE(speech) << speech.error().message;
    EXPECT_EQ(*speech, c.speech) << "probability " << c.probability;
    auto verdict = vad->process_frame(frame);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->is_speech(), c.speech);
    if (c.speech) {
      EXPECT_EQ(verdict->samples.data(), frame.data());
      EXPECT_EQ(verdict->samples.size(), 480u);
    }
  }
  EXPECT_EQ(vad->last_raw_decision(), std::nullopt);
}

TEST(SileroVad, WrongFrameLengthIsRefusedWithoutRunningTheModel) {
  auto vad = SileroVad::create(stand_in("prob_from_input"), 0.3f);
  ASSERT_TRUE(vad);
  for (std::size_t size : {479u, 481u, 0u}) {
    auto frame = frame_with(0.9f, size);
    auto speech = vad->is_speech(frame);
    ASSERT_FALSE(speech);
    EXPECT_EQ(speech.error().message, "expected 480 samples, got " + std::to_string(size));
    auto verdict = vad->process_frame(frame);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().message, "expected 480 samples, got " + std::to_string(size));
  }
  // The stand-in adds 1 to h on every run: still zero, so the model never ran.
  EXPECT_EQ(vad->model().h()[0], 0.0f);
}

TEST(SileroVad, MissingModelFileNamesThePath) {
  auto path = orvalo::testing::test_binary_dir() / "no-such-dir" / "silero_vad_v4.onnx";
  auto vad = SileroVad::create(path, 0.3f);
  ASSERT_FALSE(vad);
  EXPECT_EQ(vad.error().message, "Failed to create VAD: File at `" + path.string() + "` does not exist");
}

TEST(SileroVad, UnreadableModelCarriesOnnxRuntimesMessage) {
  auto vad = SileroVad::create(orvalo::testing::fixtures_dir() / "models" / "README.md", 0.3f);
  ASSERT_FALSE(vad);
  EXPECT_TRUE(vad.error().message.starts_with("Failed to create VAD: ")) << vad.error().message;
  EXPECT_GT(vad.error().message.size(), std::string("Failed to create VAD: ").size());
}

TEST(SileroVad, StateCarriesFromFrameToFrameAndResetLeavesIt) {
  auto vad = SileroVad::create(stand_in("prob_from_input"), 0.3f);
  ASSERT_TRUE(vad);
  auto frame = frame_with(0.0f);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(vad->is_speech(frame));
  vad->reset();
  ASSERT_TRUE(vad->is_speech(frame));
  for (float v : vad->model().h()) ASSERT_EQ(v, 4.0f);  // hn = h + 1, four runs
  for (float v : vad->model().c()) ASSERT_EQ(v, 8.0f);  // cn = c + 2
}

TEST(SileroVad, WrongSizedHnFailsAndLeavesTheStateUnchanged) {
  auto vad = SileroVad::create(stand_in("wrong_hn"), 0.3f);
  ASSERT_TRUE(vad) << vad.error().message;
  auto frame = frame_with(0.9f);
  auto speech = vad->is_speech(frame);
  ASSERT_FALSE(speech);
  EXPECT_EQ(speech.error().message, "Silero VAD error: Array shape error: output `hn` holds 126 values, expected 128");
  for (float v : vad->model().h()) ASSERT_EQ(v, 0.0f);
  for (float v : vad->model().c()) ASSERT_EQ(v, 0.0f);
}

TEST(SileroVad, WrongSizedCnFailsAfterHnWasTaken) {
  auto vad = SileroVad::create(stand_in("wrong_cn"), 0.3f);
  ASSERT_TRUE(vad) << vad.error().message;
  auto frame = frame_with(0.9f);
  auto verdict = vad->process_frame(frame);
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error().message, "Silero VAD error: Array shape error: output `cn` holds 130 values, expected 128");
  for (float v : vad->model().h()) ASSERT_EQ(v, 1.0f);
  for (float v : vad->model().c()) ASSERT_EQ(v, 0.0f);
}

// The build places the shipped model in the resource folder above bin/ (and above tests/).
TEST(BundledModel, ResolvesInTheResourceFolderAndLoads) {
  ::unsetenv("ORVALO_RESOURCE_DIR");
  auto path = orvalo::core::resolve_resource(voice_activity::kBundledModel);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, orvalo::testing::test_binary_dir().parent_path() / "resources" / "models" / "silero_vad_v4.onnx");
  auto vad = SileroVad::create(*path, 0.3f);
  EXPECT_TRUE(vad) << vad.error().message;

  const auto elsewhere = orvalo::testing::test_binary_dir() / "no-resources-here";
  ::setenv("ORVALO_RESOURCE_DIR", elsewhere.c_str(), 1);
  path = orvalo::core::resolve_resource(voice_activity::kBundledModel);
  ::unsetenv("ORVALO_RESOURCE_DIR");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, elsewhere / "resources" / "models" / "silero_vad_v4.onnx");
  vad = SileroVad::create(*path, 0.3f);
  ASSERT_FALSE(vad);
  EXPECT_EQ(vad.error().message, "Failed to create VAD: File at `" + path->string() + "` does not exist");
}

// The real model over jfk.wav (about 11 s of one speaker) followed by two seconds of silence.
TEST(SileroVadRealModel, FlagsSpeechInTheTalkAndNotInAppendedSilence) {
  auto audio = orvalo::testing::read_audio(orvalo::testing::jfk_wav_path());
  ASSERT_EQ(audio.sample_rate, 16000);
  ASSERT_EQ(audio.channels, 1);
  const std::size_t talk_frames = audio.samples.size() / 480;
  const std::size_t silence_frames = 2 * 16000 / 480;
  std::vector<float> samples(audio.samples.begin(), audio.samples.begin() + talk_frames * 480);
  samples.resize(samples.size() + silence_frames * 480, 0.0f);

  auto raw = SileroVad::create(orvalo::testing::silero_model_path(), 0.3f);
  ASSERT_TRUE(raw) << raw.error().message;
  std::vector<bool> speech;
  for (std::size_t f = 0; f < talk_frames + silence_frames; ++f) {
    auto s = raw->is_speech(std::span<const float>(samples).subspan(f * 480, 480));
    ASSERT_TRUE(s) << s.error().message;
    speech.push_back(*s);
  }
  // Inside the talk (1 s to 9 s) most frames are speech.
  std::size_t inside = 0, inside_speech = 0;
  for (std::size_t f = 1000 / 30; f < 9000 / 30; ++f, ++inside) inside_speech += speech[f];
  EXPECT_GT(inside_speech * 2, inside) << inside_speech << " of " << inside;
  // After a short settling time the appended silence is never speech.
  for (std::size_t f = talk_frames + 300 / 30; f < speech.size(); ++f) EXPECT_FALSE(speech[f]) << "frame " << f;

  // The dictation detector: speech is found early in the talk and over by the end of the silence.
  auto inner = SileroVad::create(orvalo::testing::silero_model_path(), 0.3f);
  ASSERT_TRUE(inner);
  SmoothedDetector detector(std::make_unique<SileroVad>(std::move(*inner)), {15, 15, 1});
  std::size_t first_speech = 0, released = 0;
  bool seen = false, last = true;
  for (std::size_t f = 0; f < talk_frames + silence_frames; ++f) {
    auto v = detector.process_frame(std::span<const float>(samples).subspan(f * 480, 480));
    ASSERT_TRUE(v) << v.error().message;
    if (v->is_speech() && !seen) { seen = true; first_speech = f; }
    if (v->is_speech()) released += v->samples.size();
    last = v->is_speech();
  }
  ASSERT_TRUE(seen);
  EXPECT_LT(first_speech, 1500u / 30);
  EXPECT_FALSE(last);
  EXPECT_FALSE(detector.in_speech());
  EXPECT_GT(released, samples.size() / 2);
}

}  // namespace
}  // namespace orvalo::audio_toolkit::vad
