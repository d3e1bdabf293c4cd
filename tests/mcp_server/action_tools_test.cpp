/*
 * Checks the JSON text that the parameter builders for adding a recording and for narration
 * produce, and the decoding of narration parameters from JSON. The builder tests compare dumped
 * text, so key order, explicit nulls and the digits of a number all count. The decoding test goes
 * the opposite way, where a speed has to fit a 32-bit float.
 */
#include "mcp_server/action_tools.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json/codec.h"

namespace orvalo::mcp_server {
namespace {

TEST(ActionParams, AddRecordingSendsEveryFieldSortedWithNulls) {
  EXPECT_EQ(add_recording_params({}).dump(), R"({"path":null,"title":null,"url":null})");
  // Designated initializers have to follow the declaration order of the fields, but the output is
  // alphabetical: url is given first here and written last.
  EXPECT_EQ(add_recording_params({.url = "https://files.example/ep.mp3", .title = "Ep 4"}).dump(),
            R"({"path":null,"title":"Ep 4","url":"https://files.example/ep.mp3"})");
  EXPECT_EQ(add_recording_params({.path = "/tmp/a b.m4a"}).dump(), R"({"path":"/tmp/a b.m4a","title":null,"url":null})");
}

TEST(ActionParams, NarrateSpeedIsTheWidenedFloat) {
  struct Case {
    std::optional<float> speed;
    std::string sent;
  };
  const Case cases[] = {
      {std::nullopt, "null"},
      {1.1f, "1.100000023841858"},  // the 32-bit value, not 1.1
      {1.0f, "1.0"},
      {0.7f, "0.699999988079071"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    const auto params = narrate_params({.text = "Hi", .speed = c.speed});
    // The dumped text is compared because nlohmann writes a non-finite number as null, so an
    // infinity, a NaN and an unset speed share one expectation.
    EXPECT_EQ(params["speed"].dump(), c.sent);
  }
  EXPECT_EQ(narrate_params({.text = "Hi"}).dump(),
            R"({"format":null,"language":null,"output_path":null,"speed":null,"text":"Hi","tone":null,"voice":null})");
  EXPECT_EQ(narrate_params({.text = "Bonjour", .voice = "Adrian", .language = "fr", .tone = "calm", .speed = 1.1f,
                            .format = "wav", .output_path = "/tmp/x.wav"})
                .dump(),
            R"({"format":"wav","language":"fr","output_path":"/tmp/x.wav","speed":1.100000023841858,"text":"Bonjour",)"
            R"("tone":"calm","voice":"Adrian"})");
}

// A speed beyond the float range is refused where it is decoded, so it never becomes an infinity.
TEST(ActionParams, DecodedSpeedOutOfFloatRangeIsRefused) {
  // 1e39 is an ordinary double but lies above the largest float, about 3.4e38.
  auto decoded = core::json::decode<NarrateParams>(nlohmann::json::parse(R"({"text":"x","speed":1e39})"));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message, "invalid value: floating point `1e39`, expected a finite f32");
}

}  // namespace
}  // namespace orvalo::mcp_server
