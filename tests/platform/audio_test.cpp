#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/audio.h"
#include "platform/audio_fake.h"
#include "platform/lid.h"
#include "support/test_data.h"
#include "support/temp_env.h"

namespace orvalo::platform {
namespace {

TEST(MixToMono, ConvertsEveryAcceptedFormat) {
  std::vector<float> out;
  const std::int8_t i8[] = {-128, 64};
  const std::int16_t i16[] = {-32768, 16384};
  const std::int32_t i32[] = {INT32_MIN, 1073741824};
  const std::uint8_t u8[] = {128, 0, 192};
  const float f32[] = {0.25f, -1.0f};
  struct Case {
    InputBlock block;
    std::vector<float> expected;
  } cases[] = {
      {{SampleFormat::I8, 1, i8, 2}, {-1.0f, 0.5f}},
      {{SampleFormat::I16, 1, i16, 2}, {-1.0f, 0.5f}},
      {{SampleFormat::I32, 1, i32, 2}, {-1.0f, 0.5f}},
      {{SampleFormat::U8, 1, u8, 3}, {0.0f, -1.0f, 0.5f}},
      {{SampleFormat::F32, 1, f32, 2}, {0.25f, -1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sample_format_name(c.block.format)));
    ASSERT_TRUE(mix_to_mono(c.block, out));
    EXPECT_EQ(out, c.expected);
  }
}

TEST(MixToMono, AveragesChannelsAndDropsAPartialFrame) {
  const float stereo[] = {0.5f, -0.25f, 1.0f, 0.0f, 0.75f};
  std::vector<float> out;
  ASSERT_TRUE(mix_to_mono({SampleFormat::F32, 2, stereo, 5}, out));
  EXPECT_EQ(out, (std::vector<float>{0.125f, 0.5f}));
  const std::uint16_t u16[] = {1, 2};
  EXPECT_FALSE(mix_to_mono({SampleFormat::U16, 1, u16, 2}, out));
  EXPECT_TRUE(out.empty());
}

TEST(FakeAudioSystem, DeliversScriptedBlocksInTheStreamFormatAndReportsDeviceLoss) {
  FakeAudioSystem audio;
  audio.add_device(FakeAudioSystem::input("usb", "USB Mic", {SampleFormat::I16, 2, 48000}));
  std::vector<float> mono;
  std::vector<StreamError> errors;
  auto stream = audio.open_input("usb", {SampleFormat::I16, 2, 48000},
                                 [&](const InputBlock& block) { mix_to_mono(block, mono); },
                                 [&](const StreamError& e) { errors.push_back(e); });
  ASSERT_TRUE(stream.has_value());
  const std::vector<float> frame{0.5f, -0.25f};
  EXPECT_EQ(audio.push("usb", frame), 0) << "a paused stream receives nothing";
  ASSERT_TRUE(stream.value()->play().has_value());
  EXPECT_EQ(audio.push("usb", frame), 1);
  ASSERT_EQ(mono.size(), 1u);
  EXPECT_NEAR(mono[0], 0.125f, 1e-4f);

  audio.inject_error("usb", "timestamp unusable");
  audio.lose_device("usb");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_FALSE(errors[0].device_lost);
  EXPECT_TRUE(errors[1].device_lost);
  EXPECT_EQ(audio.push("usb", frame), 0);
  EXPECT_FALSE(audio.default_input_config("usb").has_value());
  stream->reset();
  EXPECT_EQ(audio.open_inputs("usb"), 0);
}

TEST(FakeAudioSystem, RecordsPlaybackAndMute) {
  testing::TempEnv env;
  FakeAudioSystem audio;
  audio.add_device(FakeAudioSystem::output("spk", "Speakers", {SampleFormat::F32, 2, 48000}));
  audio.set_default_output("spk");
  const auto sound = testing::fixtures_dir() / ".." / ".." / "resources" / "pop_start.wav";
  ASSERT_TRUE(audio.play_file("", sound, 0.5f).has_value());
  EXPECT_FALSE(audio.play_file("gone", sound, 1.0f).has_value());
  testing::write_file(env.tmp_dir() / "bad.wav", "not a wav");
  EXPECT_FALSE(audio.play_file("spk", env.tmp_dir() / "bad.wav", 1.0f).has_value());
  ASSERT_EQ(audio.played().size(), 1u);
  EXPECT_EQ(audio.played()[0].output_id, "spk");
  EXPECT_EQ(audio.played()[0].volume, 0.5f);
  ASSERT_TRUE(audio.set_default_output_muted(true).has_value());
  EXPECT_TRUE(audio.default_output_muted().value());
  ASSERT_TRUE(audio.set_default_output_muted(false).has_value());
  EXPECT_EQ(audio.mute_calls(), (std::vector<bool>{true, false}));
}

TEST(LidState, ReadsTheAcpiStateFileAndTreatsMissingAsOpen) {
  const auto dir = testing::fixtures_dir() / ".." / "platform" / "fixtures";
  EXPECT_TRUE(lid_closed(dir / "lid_closed"));
  EXPECT_FALSE(lid_closed(dir / "lid_open"));
  EXPECT_FALSE(lid_closed(dir / "missing"));
}

}  // namespace
}  // namespace orvalo::platform
