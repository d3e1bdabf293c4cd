// The main window's first page through the real `orvalo` under a private Xvfb. The core answers
// the page's input set-up (the key synthesiser, then the global shortcuts) on the window's own
// thread, where the window draws: Home is drawn first and the set-up asked for after that frame,
// and it still runs (shortcuts work from its answer on). A hidden start, to the tray, draws no
// frame at all: its page asks for the set-up at once rather than wait for one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/build_paths.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/xvfb.h"

namespace orvalo::app::first_page {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::OrvaloInstance;
using testing::TempEnv;
using testing::Xvfb;

constexpr const char* kDrawn = "[ui] first page drawn";
constexpr const char* kAsked = "[ui] input set-up asked for";
constexpr const char* kSynthesiser = "Input synthesiser created";
constexpr const char* kShortcuts = "Shortcuts initialized successfully";

// A start from a terminal on the display of `x`, the page's console in the output.
OrvaloInstance::Options desktop_start(const Xvfb& x, std::vector<std::string> args = {}) {
  return {.env = {{"ORVALO_SHELL", std::nullopt},
                  {"DISPLAY", x.display()},
                  {"WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt},
                  {"ORVALO_WEBVIEW_CONSOLE", "1"}},
          .args = std::move(args)};
}

TEST(FirstPageE2e, HomeIsDrawnBeforeTheInputSetUpWhichStillRuns) {
  TempEnv env;
  Xvfb x;
  ASSERT_TRUE(x.start()) << x.error();
  OrvaloInstance app(env, desktop_start(x));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(eventually([&] { return app.output().find(kDrawn) != std::string::npos && app.log_count(kShortcuts) == 1; },
                         90s))
      << app.output();
  const fs::path shots = fs::path(ORVALO_TEST_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  EXPECT_TRUE(x.screenshot(shots / "first-page.png"));

  // One output for the application and its web process, in the order things happened: the page
  // had its first frame drawn before it asked for the set-up, so before the core made the key
  // synthesiser; both parts of the set-up were answered.
  const std::string out = app.output();
  const auto drawn = out.find(kDrawn), asked = out.find(kAsked), synthesiser = out.find(kSynthesiser);
  ASSERT_NE(asked, std::string::npos) << out;
  ASSERT_NE(synthesiser, std::string::npos) << out;
  EXPECT_LT(drawn, asked) << out;
  EXPECT_LT(drawn, synthesiser) << out;
  EXPECT_NE(out.find("[ui] initialize_input_synthesis: ok"), std::string::npos) << out;
  EXPECT_NE(out.find("[ui] initialize_shortcuts: ok"), std::string::npos) << out;
}

TEST(FirstPageE2e, AHiddenStartSetsUpTheInputWithoutWaitingForAFrame) {
  TempEnv env;
  Xvfb x;
  ASSERT_TRUE(x.start()) << x.error();
  // A user past the first run (else a start without a speech model shows the window anyway).
  const fs::path data = env.data_home() / "com.tesk.orvalo";
  fs::create_directories(data);
  std::ofstream(data / "settings_store.json")
      << nlohmann::json{{"settings", {{"transcription_mode_onboarding_complete", true}}}}.dump(2);
  OrvaloInstance app(env, desktop_start(x, {"--start-hidden"}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(eventually([&] { return app.log_count(kShortcuts) == 1; }, 90s)) << app.output();

  const std::string out = app.output();
  const auto hidden = out.find("[ui] input set up without a first frame (hidden)");
  ASSERT_NE(hidden, std::string::npos) << out;
  EXPECT_LT(hidden, out.find(kAsked)) << out;
  // It was a hidden start: the window was never opened, so no frame was drawn.
  EXPECT_EQ(out.find("Opening main window"), std::string::npos) << out;
  EXPECT_EQ(out.find(kDrawn), std::string::npos) << out;
}

}  // namespace
}  // namespace orvalo::app::first_page
