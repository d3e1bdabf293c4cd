// The Google Calendar commands through the dispatcher: answers, the consent opener seam, and the
// next-meeting refresh started after each change of the connection (and only then).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatch/dispatcher.h"
#include "commands/google_calendar_commands.h"
#include "next_meeting/next_meeting.h"
#include "oauth_server/google_exchange.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/state.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

class GoogleCalendarCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_stores_for_tests();
    next_meeting::set_next_meeting_refresh([this] { ++refreshes_; });
    state_.manage(std::make_shared<ConsentOpener>(ConsentOpener{[this](const std::string& url) {
      opened_.push_back(url);
      return std::expected<void, std::string>{};
    }}));
  }
  void TearDown() override {
    next_meeting::set_next_meeting_refresh(nullptr);
    settings::reset_stores_for_tests();
  }
  shell::InvokeResult call(const std::string& name, const std::string& args = "{}") {
    std::optional<shell::InvokeResult> answer;
    Dispatcher dispatcher(default_command_bodies(), state_, executor_);
    EXPECT_TRUE(dispatcher.handle(Call{name, args, "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    return answer.value_or(shell::InvokeResult{});
  }

  testing::TempEnv env_;
  shell::StateMap state_;
  InlineExecutor executor_;
  int refreshes_ = 0;
  std::vector<std::string> opened_;
};

TEST_F(GoogleCalendarCommands, AnswersAndRefreshes) {
  EXPECT_EQ(call("add_google_calendar").json, R"("Connect a Google Calendar first")");
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(call("connect_google_calendar").json, "null");
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_NE(opened_[0].find("/o/oauth2/v2/auth?client_id="), std::string::npos);
  EXPECT_FALSE(oauth_server::take_add_account_pending());

  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) {
    s.google_calendar_connected = true;
    s.gmail_refresh_token = "r";
    s.google_calendar_accounts = {{"two@x.com", "a", "r2"}, {"none@x.com", "a", ""}};
  }));
  EXPECT_EQ(call("list_google_calendars").json,
            R"([{"email":"Google Calendar","primary":true},{"email":"two@x.com","primary":false}])");
  EXPECT_EQ(call("google_calendar_connected").json, "true");
  EXPECT_EQ(call("add_google_calendar").json, "null");
  EXPECT_TRUE(oauth_server::take_add_account_pending());
  EXPECT_EQ(refreshes_, 0);

  EXPECT_EQ(call("remove_google_calendar", R"({"email":"nobody@x.com"})").json, R"("No Google Calendar for nobody@x.com")");
  EXPECT_EQ(refreshes_, 0);
  EXPECT_EQ(call("remove_google_calendar", R"({"email":" Two@X.com"})").json, "null");
  EXPECT_EQ(refreshes_, 1);

  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) { s.google_calendar_needs_reconnect = true; }));
  EXPECT_EQ(call("google_calendar_needs_reconnect").json, "true");
  EXPECT_EQ(call("disconnect_google_calendar").json, "null");
  EXPECT_EQ(refreshes_, 2);
  EXPECT_EQ(call("google_calendar_needs_reconnect").json, "false");
  EXPECT_EQ(call("google_calendar_connected").json, "false");
  EXPECT_EQ(call("list_google_calendars").json, "[]");
}

}  // namespace
}  // namespace orvalo::commands
