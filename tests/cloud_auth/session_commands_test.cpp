/*
 * Runs the set and clear commands for the sign-in session and checks that both copies agree: the
 * one in CloudAuth and the managed one in the shared state. A session is stored only if its
 * subject may use the account of this slot; otherwise both copies stay and an event goes out.
 * Clearing empties both copies and resets Zoom.
 */
#include "cloud_auth/session_commands.h"

#include <gtest/gtest.h>

#include "cloud_auth/cloud_auth.h"
#include "jwt.h"
#include "logging/log.h"
#include "shell/state.h"
#include "support/recording_emitter.h"

namespace orvalo::cloud_auth {
namespace {

using test::make_token;

struct SessionCommands : ::testing::Test {
  CloudAuth auth;
  testing::RecordingEmitter emitter;
  shell::StateMap state;
  std::optional<std::string> account;
  int zoom_resets = 0;
  logging::LogCapture logs;
  // The callbacks read `account` and count resets when they are called, so a test can change the
  // account after the context is built.
  SessionCommandContext ctx{auth, &emitter, &state, [this] { return account; }, [this] { ++zoom_resets; }};
  void SetUp() override { state.manage(std::make_shared<ManagedAuthSession>()); }
};

TEST_F(SessionCommands, StoresTheSessionWhenTheSubjectMayUseThisAccount) {
  struct Case {
    std::optional<std::string> account;
    std::string token;
  };
  const Case cases[] = {
      {"user-1", make_token({{"sub", "user-1"}})},  // the account's own user
      {"user-1", make_token({{"sub", ""}})},        // no readable subject
      {"user-1", "opaque-token"},
      {std::nullopt, make_token({{"sub", "user-2"}})},  // a fresh slot before its first sign-in
  };
  // Each round replaces the session of the one before. All four tokens differ, so a session left
  // from an earlier round cannot pass.
  for (const auto& c : cases) {
    account = c.account;
    set_auth_session(ctx, c.token, "dev-1");
    EXPECT_EQ(auth.sessions().current(), (AuthSession{c.token, "dev-1"})) << c.token;
    EXPECT_EQ(state.try_get<ManagedAuthSession>()->get(), (AuthSession{c.token, "dev-1"}));
  }
  EXPECT_EQ(emitter.count("account-mismatch"), 0u);
}

TEST_F(SessionCommands, SessionOfAnotherAccountIsRefusedAndAnnounced) {
  account = "user-1";
  const auto mine = make_token({{"sub", "user-1"}});
  set_auth_session(ctx, mine, "dev-1");
  set_auth_session(ctx, make_token({{"sub", "user-2"}}), "dev-2");
  EXPECT_EQ(auth.sessions().current()->access_token, mine);
  EXPECT_EQ(state.try_get<ManagedAuthSession>()->get()->access_token, mine);
  auto events = emitter.named("account-mismatch");
  ASSERT_EQ(events.size(), 1u);
  // Sent to "*" instead of one named window; the payload is the refused subject.
  EXPECT_EQ(events[0].window, "*");
  EXPECT_EQ(events[0].payload, "user-2");
  EXPECT_TRUE(logs.contains("Auth session user user-2 is not this slot's user-1; ignoring"));
}

TEST_F(SessionCommands, ClearWithdrawsAndResetsZoomEvenWithoutASession) {
  clear_auth_session(ctx);
  EXPECT_EQ(zoom_resets, 1);
  EXPECT_EQ(emitter.count("zoom-connection-changed"), 1u);
  // No session was withdrawn here, so this event does not go out.
  EXPECT_EQ(emitter.count("meetings-updated"), 0u);

  set_auth_session(ctx, "t", "d");
  clear_auth_session(ctx);
  EXPECT_FALSE(auth.sessions().current());
  EXPECT_FALSE(state.try_get<ManagedAuthSession>()->get());
  EXPECT_EQ(zoom_resets, 2);
}

TEST(SessionCommandsWithoutSharedState, SkipTheManagedCopySilently) {
  CloudAuth auth;
  // Emitter, state and both callbacks are null, yet the CloudAuth copy must still be set and
  // cleared.
  SessionCommandContext ctx{auth, nullptr, nullptr, nullptr, nullptr};
  set_auth_session(ctx, "t", "d");
  EXPECT_EQ(auth.sessions().current()->device_id, "d");
  clear_auth_session(ctx);
  EXPECT_FALSE(auth.sessions().current());
}

}  // namespace
}  // namespace orvalo::cloud_auth
