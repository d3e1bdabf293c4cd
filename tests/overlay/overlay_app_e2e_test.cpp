// The real `orvalo`, headless: start-up makes the four overlay panels hidden, in order, at their
// levels, and the overlay's commands answer through the running instance.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::overlay {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::eventually;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::TempEnv;

TEST(OverlayApp, StartUpPanelsAndCommandsThroughTheRunningInstance) {
  TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  const std::string text = orvalo::testing::read_file(record);
  std::size_t at = 0;
  for (const char* line : {"call create recording_overlay", "call set_panel_level recording_overlay 25",
                           "call watch_pointer recording_overlay on", "call create correction_card",
                           "call set_panel_level correction_card 101", "call create meeting_prompt",
                           "call watch_pointer meeting_prompt on", "call create meeting_notch",
                           "call set_panel_level meeting_notch 101"}) {
    const auto found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " (in order) in\n" << text;
    at = found;
  }
  EXPECT_EQ(text.find("call show recording_overlay"), std::string::npos);
  EXPECT_EQ(app.log_count("correction card panel pre-created (hidden)"), 1u) << app.log();
  EXPECT_EQ(app.log_count("meeting prompt panel pre-created (hidden)"), 1u) << app.log();

  auto invoke = [&](const std::string& call, const std::string& answer) {
    auto r = app.second_launch({"orvalo://test-hook/invoke/" + call});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string command = call.substr(0, call.find('?'));
    const std::string line = "test-hook " + command + " " + answer + "\n";
    EXPECT_TRUE(eventually([&] { return orvalo::testing::read_file(record).find(line) != std::string::npos; }))
        << line << "\n" << orvalo::testing::read_file(record);
  };
  invoke("meeting_notch_current_frame", "ok null");
  invoke(R"(meeting_notch_set_long_timer?{"long":true})", "ok null");
  invoke(R"(set_onboarding_active?{"active":true})", "ok null");
  invoke(R"(set_window_chrome_color?{"red":12,"green":34,"blue":56})", "ok null");
  {
    // No return page is configured: the browser comes back to this instance's own callback server,
    // on whichever loopback port it got.
    auto r = app.second_launch({"orvalo://test-hook/invoke/get_oauth_redirect_url"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string prefix = "test-hook get_oauth_redirect_url ok \"http://127.0.0.1:";
    EXPECT_TRUE(eventually([&] {
      const std::string text = orvalo::testing::read_file(record);
      const auto at = text.find(prefix);
      if (at == std::string::npos) return false;
      const auto end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      return line.ends_with("/auth/callback\"");
    })) << orvalo::testing::read_file(record);
  }
}

}  // namespace
}  // namespace orvalo::overlay
