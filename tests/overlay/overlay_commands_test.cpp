// The overlay's commands through the dispatcher, with the application's state map.
#include "commands/overlay_commands.h"

#include <gtest/gtest.h>

#include "cloud_auth/endpoints.h"
#include "commands/dispatch/dispatcher.h"
#include "overlay_fixture.h"
#include "runtime/runtime.h"

namespace orvalo::overlay {
namespace {

using testing_support::OverlayFixture;

struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

class OverlayCommands : public OverlayFixture {
 protected:
  shell::InvokeResult call(const std::string& name, const std::string& args = "{}") {
    std::optional<shell::InvokeResult> answer;
    commands::Dispatcher dispatcher(commands::default_command_bodies(), app->state(), executor_, app.get());
    EXPECT_TRUE(dispatcher.handle(commands::Call{name, args, "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    EXPECT_TRUE(answer) << name;
    return answer.value_or(shell::InvokeResult{});
  }
  InlineExecutor executor_;
};

TEST_F(OverlayCommands, NotchFrameIsNullUntilPublished) {
  auto before = call("meeting_notch_current_frame");
  EXPECT_TRUE(before.ok);
  EXPECT_EQ(before.json, "null");
  (void)app->run_on_main([&] { update_meeting_notch(*app, {{"active", true}}, true); });
  auto after = call("meeting_notch_current_frame");
  EXPECT_EQ(after.json, R"({"width":136.0,"height":24.0,"notch_width":6.0,"notch_height":24.0,"wing_left":92.0})");
}

TEST_F(OverlayCommands, LongTimerReLaysOutTheVisibleNotchOncePerChange) {
  (void)app->run_on_main([&] { update_meeting_notch(*app, {{"active", true}}, true); });
  clear_recordings();
  EXPECT_EQ(call("meeting_notch_set_long_timer", R"({"long":true})").json, "null");
  EXPECT_TRUE(NOTCH_LONG_TIMER);
  EXPECT_EQ(payloads("main", "meeting-notch-frame").size(), 1u);
  EXPECT_EQ(current_notch_frame()->wing_left, 108);
  call("meeting_notch_set_long_timer", R"({"long":true})");
  EXPECT_EQ(payloads("main", "meeting-notch-frame").size(), 1u) << "the second call changes nothing";
  auto bad = call("meeting_notch_set_long_timer", R"({"long":"yes"})");
  EXPECT_FALSE(bad.ok);
}

TEST_F(OverlayCommands, OnboardingFlagMovesTheOverlayAndRefusesAMissingKey) {
  EXPECT_EQ(call("set_onboarding_active", R"({"active":true})").json, "null");
  EXPECT_TRUE(ONBOARDING_ACTIVE);
  auto missing = call("set_onboarding_active", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, R"("command set_onboarding_active missing required key active")");
  EXPECT_TRUE(ONBOARDING_ACTIVE) << "left unchanged";
  call("set_onboarding_active", R"({"active":false})");
  EXPECT_FALSE(ONBOARDING_ACTIVE);
}

TEST_F(OverlayCommands, WindowChromeColourAcceptsBytesOnly) {
  EXPECT_TRUE(call("set_window_chrome_color", R"({"red":0,"green":0,"blue":0})").ok);
  auto too_red = call("set_window_chrome_color", R"({"red":256,"green":0,"blue":0})");
  EXPECT_FALSE(too_red.ok);
  EXPECT_NE(too_red.json.find("invalid args `red`"), std::string::npos) << too_red.json;
}

TEST_F(OverlayCommands, OAuthRedirectComesFromTheConfiguredAddress) {
  auto saved = cloud_auth::cloud_config();
  auto changed = saved;
  changed.project_web_address = "https://example.test";
  changed.cloud_sign_in_redirect = "https://example.test/auth/callback";
  cloud_auth::set_cloud_config(changed);
  EXPECT_EQ(call("get_oauth_redirect_url").json, R"("https://example.test/auth/callback")");
  // Without a return page of its own the browser comes back to this computer's callback server,
  // not to the project's web address.
  changed.cloud_sign_in_redirect.clear();
  cloud_auth::set_cloud_config(changed);
  EXPECT_EQ(call("get_oauth_redirect_url").json, R"("http://127.0.0.1:21517/auth/callback")");
  cloud_auth::set_cloud_config(saved);
}

}  // namespace
}  // namespace orvalo::overlay
