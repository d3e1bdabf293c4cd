// The Zoom operation frame: the account folder, the still-current check against the cloud session,
// the account and the generation, the operation lock's time-out and the change event.
#include "zoom/operation.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "accounts/bootstrap.h"
#include "cloud_auth/cloud_auth.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "zoom/messages.h"

namespace orvalo::zoom {
namespace {

namespace fs = std::filesystem;

// Account, session and lock wait are global, so each test begins with slot-a and token-1 and puts
// the defaults back at the end.
class ZoomOperationFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    accounts::reset_account_state_for_tests();
    use_account("slot-a");
    cloud_auth::set_session(cloud_auth::AuthSession{"token-1", "device-1"});
  }
  void TearDown() override {
    cloud_auth::set_session(std::nullopt);
    accounts::reset_account_state_for_tests();
    // One test shortens the wait to 50 ms; left in place, that could make later tests time out.
    set_zoom_lock_wait(kZoomLockWait);
  }
  // Clears the recorded account before recording the new one, so it also serves as an account
  // switch in the middle of a test.
  void use_account(const std::string& slot) {
    accounts::reset_account_state_for_tests();
    accounts::ActiveAccount account;
    account.slot = slot;
    account.account_dir = env_.root() / "accounts" / slot;
    ASSERT_TRUE(accounts::record_active_account(account));
  }

  testing::TempEnv env_;
};

TEST_F(ZoomOperationFrame, CredentialsLieInTheActiveAccountFolder) {
  EXPECT_EQ(zoom_credentials_path(), env_.root() / "accounts" / "slot-a" / "zoom-credentials.json");
  EXPECT_EQ(zoom_file_beside(zoom_credentials_path(), "zoom-removal-pending"),
            env_.root() / "accounts" / "slot-a" / "zoom-removal-pending");
  // A bare file name gives no folder to work in, so it is refused instead of falling back to the
  // working directory.
  EXPECT_EQ(zoom_account_folder("zoom-credentials.json").error(), message::kInvalidAccountPath);
}

TEST_F(ZoomOperationFrame, AnOperationStaysCurrentUntilSessionAccountOrGenerationChanges) {
  struct Case {
    std::string name;
    std::function<void()> change;
  };
  // One change for each thing an operation depends on. The account switch captures this because it
  // calls the fixture.
  const std::vector<Case> cases = {
      {"cloud sign-out", [] { cloud_auth::set_session(std::nullopt); }},
      {"empty access token", [] { cloud_auth::set_session(cloud_auth::AuthSession{"", "device-1"}); }},
      {"another device", [] { cloud_auth::set_session(cloud_auth::AuthSession{"token-1", "device-2"}); }},
      {"account switch", [this] { use_account("slot-b"); }},
      {"generation moved", [] { increment_zoom_generation(); }},
  };
  for (const auto& c : cases) {
    // The previous case has altered the account or the session, so both are set again before a new
    // operation begins.
    use_account("slot-a");
    cloud_auth::set_session(cloud_auth::AuthSession{"token-1", "device-1"});
    auto op = begin_zoom_operation(zoom_credentials_path());
    ASSERT_TRUE(op) << c.name << ": " << op.error();
    EXPECT_EQ(op->access_token(), "token-1");
    // A refreshed token of the same device keeps the operation current.
    cloud_auth::set_session(cloud_auth::AuthSession{"token-2", "device-1"});
    EXPECT_TRUE(ensure_zoom_operation_current(*op)) << c.name;
    // The check just before this passed, so the failure that follows is due to this change alone.
    c.change();
    auto current = ensure_zoom_operation_current(*op);
    ASSERT_FALSE(current) << c.name;
    EXPECT_EQ(current.error(), message::kChanged) << c.name;
  }
  // Without a session an operation cannot even begin, and the sentence differs from the one for an
  // operation that went stale.
  cloud_auth::set_session(std::nullopt);
  EXPECT_EQ(begin_zoom_operation(zoom_credentials_path()).error(), message::kSignInFirst);
}

TEST_F(ZoomOperationFrame, GenerationCountsUpAndNeverResets) {
  // Compared with the value found here, not with zero, because the count may have moved earlier in
  // the same process.
  const std::uint64_t before = zoom_generation();
  EXPECT_EQ(increment_zoom_generation(), before + 1);
  EXPECT_EQ(zoom_generation(), before + 1);
}

TEST_F(ZoomOperationFrame, AHeldLockTimesOutWithTheBusySentence) {
  set_zoom_lock_wait(std::chrono::milliseconds(50));
  auto held = lock_zoom_operation();
  ASSERT_TRUE(held);
  // Starts as an error so that there is something to assign to; the thread overwrites it.
  std::expected<ZoomOperationGuard, std::string> second = std::unexpected(std::string());
  // The second attempt comes from another thread while this one holds the lock. Joining before
  // second is read keeps the two from touching it at once.
  std::thread other([&] { second = lock_zoom_operation(); });
  other.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), message::kLockBusy);
  // Released by hand, as the guard would otherwise hold the lock until the test ends and the third
  // attempt would time out too.
  held->unlock();
  std::thread after([&] { second = lock_zoom_operation(); });
  after.join();
  EXPECT_TRUE(second);
}

TEST_F(ZoomOperationFrame, ChangeEventComesBeforeTheMeetingsEvent) {
  testing::RecordingEmitter emitter;
  emit_zoom_changed(&emitter, false);
  emit_zoom_changed(&emitter, true);
  // Without an emitter the call does nothing, so it adds no event to the list below.
  emit_zoom_changed(nullptr, true);
  std::vector<std::string> events;
  for (const auto& e : emitter.events()) {
    events.push_back(e.event);
    EXPECT_EQ(e.window, "*");
    EXPECT_TRUE(e.payload.is_null());
  }
  // The first call gives one event and the second gives two, with the connection change ahead of
  // the meetings update.
  EXPECT_EQ(events, (std::vector<std::string>{"zoom-connection-changed", "zoom-connection-changed", "meetings-updated"}));
}

}  // namespace
}  // namespace orvalo::zoom
