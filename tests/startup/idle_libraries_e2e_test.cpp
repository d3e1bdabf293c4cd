// What the application as built keeps out of memory until a feature needs it: started headless and
// at rest, it has not mapped WebKitGTK (or the speech voices it pulls in), FFmpeg or ONNX Runtime.
#include <gtest/gtest.h>

#include <string>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::app {
namespace {

TEST(IdleLibrariesE2e, AHeadlessStartMapsNoWebViewDecoderOrModelRuntime) {
  testing::TempEnv env;
  testing::OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                            {"DISPLAY", std::nullopt},
                                            {"ORVALO_OAUTH_CALLBACK_PORT", "0"}}});
  ASSERT_TRUE(app.start()) << app.output();
  ASSERT_TRUE(app.wait_until_ready()) << app.log();
  const std::string maps = testing::read_file("/proc/" + std::to_string(app.pid()) + "/maps");
  ASSERT_NE(maps.find("libglib-2.0.so"), std::string::npos) << "the map of a running GTK application";
  for (const char* library : {"libwebkit2gtk-4.1.so", "libjavascriptcoregtk", "libflite", "libavformat.so",
                              "libavcodec.so", "libonnxruntime.so"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped at rest";
  }
}

}  // namespace
}  // namespace orvalo::app
