// Lease checks, validation, status and disconnect against a fake broker on 127.0.0.1, with an
// in-memory credential store, a fixed account folder and a real migrated history.db.
#include "zoom_broker/connection.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "accounts/bootstrap.h"
#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/endpoints.h"
#include "managers/history/database.h"
#include "platform/credential_store_fake.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "zoom/messages.h"
#include "zoom/removal.h"
#include "zoom/sealing.h"
#include "zoom_broker/broker.h"
#include "zoom_broker/messages.h"
#include "zoom_broker/status.h"

namespace orvalo::zoom_broker {
namespace {

namespace fs = std::filesystem;
namespace history = managers::history;
using testing::FakeHttpServer;
using zoom::Lease;

// Adding 100000000 keeps the number at nine digits, so the ids have a steady length: lease_n(1) is
// "install-100000001" with "generation-100000001". Different n give different install ids, which
// FakeBroker uses as its key.
Lease lease_n(int n) {
  return Lease{"install-" + std::to_string(100000000 + n), "generation-" + std::to_string(100000000 + n)};
}

// Answers each lease by its installId; a lease marked to block waits until release().
class FakeBroker {
 public:
  FakeBroker() {
    for (auto action : {"status", "disconnect"}) {
      server_.route("POST", std::string("/api/zoom/connection/") + action,
                    [this, action](const httplib::Request& req, httplib::Response& res) { handle(action, req, res); });
    }
    server_.start();
  }
  std::string base() const { return server_.url("/api/zoom/connection"); }
  // Stays in force for that install id until replaced. A lease without an entry gets 200 with an
  // active status, so tests set up only the exceptions.
  void answer(const Lease& lease, int status, std::string body = "") {
    std::lock_guard lock(mutex_);
    answers_[lease.install_id] = {status, std::move(body)};
  }
  // Holds every request that arrives from now on, whichever lease it names, until release().
  void block() {
    std::lock_guard lock(mutex_);
    blocked_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    blocked_ = false;
    cv_.notify_all();
  }
  // Waits until a request is being held.
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    // The timeout turns a request that never comes into a false result instead of a hung test.
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return held_ > 0; });
  }
  // The hook runs on a server thread before the answer goes out, so what it does, such as moving a
  // fake clock, has happened by the time the client reads the answer.
  void on_request(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    on_request_ = std::move(fn);
  }
  // "status install-..." / "disconnect install-..." in arrival order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) {
      // Parsing without exceptions lets a bad body appear as "?" in the list, where the comparison
      // fails with readable text.
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      out.push_back(r.path.substr(r.path.rfind('/') + 1) + " " +
                    (body.is_object() ? body.value("installId", "?") : std::string("?")));
      // Each test that compares the list thereby checks the bearer token too, without a check of
      // its own.
      if (r.header("Authorization") != "Bearer token-1") out.back() += " (wrong token)";
    }
    return out;
  }

 private:
  void handle(const std::string& action, const httplib::Request& req, httplib::Response& res) {
    std::function<void()> hook;
    std::pair<int, std::string> answer{200, R"({"status":"active"})"};
    {
      std::unique_lock lock(mutex_);
      hook = on_request_;
      // Counted before the wait, so wait_until_held() can see a request that is blocked. The wait
      // gives up the mutex, which lets release() and answer() in meanwhile.
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !blocked_; });
      --held_;
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      const std::string id = body.is_object() ? body.value("installId", "") : "";
      // Looked up after the wait, so an answer set while the request was held still applies.
      if (auto it = answers_.find(id); it != answers_.end()) answer = it->second;
    }
    // Called without the mutex, so a slow hook does not stop other requests or the test from using
    // the broker.
    if (hook) hook();
    // An empty body becomes an empty JSON object for a disconnect only; a status answer is sent
    // exactly as the test gave it.
    if (action == "disconnect" && answer.second.empty()) answer.second = "{}";
    res.status = answer.first;
    res.set_content(answer.second, "application/json");
  }

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  bool blocked_ = false;
  int held_ = 0;
  std::function<void()> on_request_;
};

class ZoomConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store, account, session, config and status cache are process-wide, so each test sets
    // them anew. The cache is cleared last, so no earlier validation can make this test look
    // connected.
    zoom::set_zoom_credential_store(store_);
    use_account("slot-a");
    cloud_auth::set_session(cloud_auth::AuthSession{"token-1", "device-1"});
    auto config = cloud_auth::cloud_config();
    config.zoom_broker_base = broker_.base();
    config.zoom_app_client_id = "zoom-client-id-0123456";
    cloud_auth::set_cloud_config(config);
    clear_zoom_status_cache();
  }
  void TearDown() override {
    // Comes first so that a handler still held by block() can finish before the broker is
    // destroyed. The remaining calls undo the process-wide settings that tests change.
    broker_.release();
    zoom::set_zoom_credential_store(nullptr);
    set_zoom_broker_clock(nullptr);
    set_broker_limits({});
    zoom::set_zoom_lock_wait(zoom::kZoomLockWait);
    cloud_auth::set_session(std::nullopt);
    accounts::reset_account_state_for_tests();
  }
  // Switches the active account but leaves the files of the other slots alone. Going from slot-a
  // to slot-b and back therefore finds slot-a's saved connection again.
  void use_account(const std::string& slot) {
    accounts::reset_account_state_for_tests();
    accounts::ActiveAccount account;
    account.slot = slot;
    account.account_dir = env_.root() / "accounts" / slot;
    fs::create_directories(account.account_dir);
    ASSERT_TRUE(accounts::record_active_account(account));
  }
  // Fixed to slot-a whichever account is active, so checks through path() still look at the first
  // account after a switch.
  fs::path folder() const { return env_.root() / "accounts" / "slot-a"; }
  fs::path path() const { return folder() / "zoom-credentials.json"; }
  bool has_key(zoom::ZoomKey key) const {
    return store_->get(zoom::zoom_key_service(key), zoom::account_folder_digest(folder())).has_value();
  }
  // Passing nullopt writes tokens without a lease, the form the validation test calls a legacy
  // connection.
  void save(std::optional<Lease> lease) {
    zoom::Credentials c;
    c.access_token = "zoom-access";
    c.refresh_token = "zoom-refresh";
    c.expires_at = 99;
    c.lease = std::move(lease);
    ASSERT_TRUE(zoom::store_zoom_credentials(path(), c));
  }
  void imported_names() {
    // Opening the history database first creates the tables that the inserts need. The single
    // segment has speaker_name_zoom_origin=1, the flag imported_count() looks for.
    ASSERT_TRUE(history::open_history_database(folder()));
    auto db = history::open_connection(history::database_path(folder()));
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("INSERT INTO meetings (id, title, source, started_at, status) VALUES ('m1','t','zoom',0,'ready')"));
    ASSERT_TRUE(db->execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text, speaker_name, "
                            "speaker_name_zoom_origin) VALUES ('m1','S1',0,1,'x','Ana (Zoom)',1)"));
  }
  std::int64_t imported_count() {
    auto db = history::open_connection(history::database_path(folder()));
    // A failed query gives -1, so it can't pass for the 0 that means the names were removed.
    return db->query_value<std::int64_t>("SELECT COUNT(*) FROM meeting_segments WHERE speaker_name_zoom_origin=1").value_or(-1);
  }
  zoom::ZoomStatus status(bool connected, bool needs_reconnect, bool saved = true) {
    // The parameters are not in the order of the struct: saved is third there but last here, since
    // most callers leave it true. The leading true means Zoom is configured; a blank client id
    // turns it false.
    return zoom::ZoomStatus{true, connected, saved, needs_reconnect};
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : emitter_.events()) out.push_back(e.event);
    return out;
  }

  testing::TempEnv env_;
  std::shared_ptr<platform::FakeCredentialStore> store_ = std::make_shared<platform::FakeCredentialStore>();
  FakeBroker broker_;
  testing::RecordingEmitter emitter_;
};

TEST_F(ZoomConnection, ValidationOutcomes) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::optional<std::string_view> failure;
    // Compared twice: with the value a successful validation returns, and with
    // zoom_connection_status() afterwards, which also covers the failing rows.
    zoom::ZoomStatus after;
    std::vector<std::string> calls;
  };
  // A 404 and a missing lease ask for a new connection, while a 503 does not, because it says
  // nothing about the lease itself. The last two rows have nothing saved: signed in that is a
  // success, signed out it is an error.
  const std::vector<Case> cases = {
      {"active lease", [this] { save(lease_n(1)); }, std::nullopt, status(true, false), {"status install-100000001"}},
      {"404 first: needs reconnect",
       [this] {
         save(lease_n(1));
         broker_.answer(lease_n(1), 404);
       },
       message::kNeedsAuthorization, status(false, true), {"status install-100000001"}},
      {"broker failure: neither connected nor needing reconnect",
       [this] {
         save(lease_n(1));
         broker_.answer(lease_n(1), 503);
       },
       message::kVerifyFailed, status(false, false), {"status install-100000001"}},
      {"legacy connection without a lease",
       [this] { save(std::nullopt); }, message::kNeedsAuthorization, status(false, true), {}},
      {"signed out", [] { cloud_auth::set_session(std::nullopt); }, zoom::message::kSignInFirst,
       status(false, false, false), {}},
      {"nothing saved and nothing retained", [] {}, std::nullopt, status(false, false, false), {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder());
    fs::create_directories(folder());
    cloud_auth::set_session(cloud_auth::AuthSession{"token-1", "device-1"});
    clear_zoom_status_cache();
    // Answers outlive a row, so the 404 and 503 of earlier rows have to be overwritten before the
    // next row arranges its own.
    for (int i = 1; i <= 2; ++i) broker_.answer(lease_n(i), 200, R"({"status":"active"})");
    // The broker's list covers all rows; this index cuts out the calls made by the current one.
    const auto before = broker_.calls().size();
    c.arrange();
    auto validated = validate_zoom_connection(&emitter_);
    if (c.failure) {
      ASSERT_FALSE(validated) << c.name;
      EXPECT_EQ(validated.error(), *c.failure) << c.name;
    } else {
      ASSERT_TRUE(validated) << c.name << ": " << validated.error();
      EXPECT_EQ(*validated, c.after) << c.name;
    }
    // The signed-out row ended its session, and the status is to be read as a signed-in user would
    // see it.
    cloud_auth::set_session(cloud_auth::AuthSession{"token-1", "device-1"});
    EXPECT_EQ(zoom_connection_status(), c.after) << c.name;
    const auto calls = broker_.calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()), c.calls) << c.name;
    EXPECT_TRUE(fs::exists(path()) == c.after.saved) << c.name << ": a failed validation keeps the saved connection";
  }
}

TEST_F(ZoomConnection, ARevokedRetainedLeaseAfterAFailedOneRemovesEverything) {
  imported_names();
  save(lease_n(3));
  // Retained leases are asked about before the saved one. Lease 1 fails with 503 and the check
  // goes on; lease 2 is revoked, which overrides the earlier failure and ends the check. Lease 3
  // is never asked, so the list below has two calls.
  ASSERT_TRUE(zoom::retain_zoom_lease(path(), lease_n(1)));
  ASSERT_TRUE(zoom::retain_zoom_lease(path(), lease_n(2)));
  broker_.answer(lease_n(1), 503);
  broker_.answer(lease_n(2), 200, R"({"status":"revoked"})");
  auto validated = validate_zoom_connection(&emitter_);
  ASSERT_FALSE(validated);
  EXPECT_EQ(validated.error(), message::kRevoked);
  EXPECT_EQ(broker_.calls(), (std::vector<std::string>{"status install-100000001", "status install-100000002"}));
  // One revoked lease clears the whole account: imported names, the credentials file, the pending
  // mark, the removal watches and both keys.
  EXPECT_EQ(imported_count(), 0);
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_FALSE(zoom::zoom_removal_pending(path()));
  EXPECT_FALSE(fs::exists(folder() / "zoom-removal-watches.json"));
  EXPECT_FALSE(has_key(zoom::ZoomKey::Main) || has_key(zoom::ZoomKey::Labels));
  const auto ev = events();
  ASSERT_FALSE(ev.empty());
  EXPECT_NE(std::find(ev.begin(), ev.end(), "meetings-updated"), ev.end());
  EXPECT_EQ(zoom_connection_status(), status(false, false, false));
}

TEST_F(ZoomConnection, APendingRemovalIsFinishedFirst) {
  save(lease_n(1));
  ASSERT_TRUE(zoom::mark_zoom_removal_pending(path()));
  auto op = zoom::begin_zoom_operation(path());
  ASSERT_TRUE(op);
  // The mark alone decides: the removal is completed and reported as kRemoved without asking the
  // broker, although its default answer would have been active.
  EXPECT_EQ(verify_saved_zoom_connection(*op, &emitter_).error(), message::kRemoved);
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_FALSE(zoom::zoom_removal_pending(path()));
  EXPECT_TRUE(broker_.calls().empty());
}

TEST_F(ZoomConnection, TheWholeLeaseCheckEndsAfterThirtyFiveSeconds) {
  testing::FakeClock clock;
  set_zoom_broker_clock(&clock);
  save(lease_n(1));
  ASSERT_TRUE(zoom::retain_zoom_lease(path(), lease_n(2)));
  // Each answer takes 20 s on the fake clock: the second one ends past the limit.
  broker_.on_request([&] { clock.advance(std::chrono::seconds(20)); });
  auto op = zoom::begin_zoom_operation(path());
  ASSERT_TRUE(op);
  // Starts from a cached active state, so the later status shows that running out of time replaces
  // it and doesn't just leave it alone.
  ASSERT_TRUE(set_zoom_status_cache(*op, CachedStatus::Active));
  // The clock stands at 20 s after the first answer and 40 s after the second. Both answers say
  // active, yet the check fails because 40 is over 35: the limit covers the whole list, not each
  // request.
  auto checked = verify_zoom_leases(*op, {lease_n(2), lease_n(1)}, &emitter_);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), message::kVerifyFailed);
  EXPECT_EQ(broker_.calls().size(), 2u);
  EXPECT_EQ(zoom_connection_status(), status(false, false));

  broker_.on_request([&] { clock.advance(std::chrono::seconds(17)); });
  // The time is measured from the start of each call, so the 40 s already on the clock don't count
  // against these 17 + 17 = 34 s.
  EXPECT_TRUE(verify_zoom_leases(*op, {lease_n(2), lease_n(1)}, &emitter_)) << "34 s in all is within the limit";
  // An empty list succeeds without a request, which is why the total stays at 2 + 2 = 4 calls.
  EXPECT_TRUE(verify_zoom_leases(*op, {}, &emitter_));
  EXPECT_EQ(broker_.calls().size(), 4u);
}

TEST_F(ZoomConnection, CacheIsIgnoredAfterSignOutANewGenerationOrAnotherAccount) {
  save(lease_n(1));
  ASSERT_TRUE(validate_zoom_connection(&emitter_));
  EXPECT_EQ(zoom_connection_status(), status(true, false));
  // Ending the session or switching accounts only hides the cached state: it shows again once the
  // same session or account is back. reset_zoom_session() further down drops it for good, and a
  // new validation is needed to show connected again.
  cloud_auth::set_session(std::nullopt);
  EXPECT_EQ(zoom_connection_status(), status(false, false)) << "signed out: only saved";
  cloud_auth::set_session(cloud_auth::AuthSession{"token-1", "device-1"});
  EXPECT_EQ(zoom_connection_status(), status(true, false));
  use_account("slot-b");
  EXPECT_EQ(zoom_connection_status(), status(false, false, false));
  use_account("slot-a");
  EXPECT_EQ(zoom_connection_status(), status(true, false));
  reset_zoom_session();  // the cloud sign-out
  EXPECT_EQ(zoom_connection_status(), status(false, false));
  ASSERT_TRUE(validate_zoom_connection(&emitter_));
  // A cached state counts only for the generation it was stored under, so moving the generation is
  // enough to make it stale.
  zoom::increment_zoom_generation();
  EXPECT_EQ(zoom_connection_status(), status(false, false));

  auto config = cloud_auth::cloud_config();
  // Spaces alone count as no client id. The status is then false throughout, saved included,
  // although the credentials file is still there.
  config.zoom_app_client_id = "  ";
  cloud_auth::set_cloud_config(config);
  EXPECT_EQ(zoom_connection_status(), (zoom::ZoomStatus{false, false, false, false}));
}

TEST_F(ZoomConnection, AWaitingOperationFailsAfterDisconnectSignOutOrAccountChange) {
  struct Case {
    std::string name;
    std::function<void()> act;
  };
  // Declared outside the loop to serve as a flag too: valid() is true only in the disconnect row,
  // between starting the task and get(), which makes the future invalid again.
  std::future<std::expected<void, std::string>> disconnecting;
  const std::vector<Case> cases = {
      {"disconnect", [&] { disconnecting = std::async(std::launch::async, [this] { return disconnect_zoom(&emitter_); }); }},
      {"cloud sign-out",
       [] {
         cloud_auth::set_session(std::nullopt);
         reset_zoom_session();
       }},
      {"account change", [this] { use_account("slot-b"); }},
  };
  for (const auto& c : cases) {
    use_account("slot-a");
    cloud_auth::set_session(cloud_auth::AuthSession{"token-1", "device-1"});
    save(lease_n(1));
    broker_.block();
    auto validating = std::async(std::launch::async, [this] { return validate_zoom_connection(&emitter_); });
    // Makes sure the validation is already waiting for the broker. Acting earlier could let it
    // start after the change, and then there would be nothing to detect.
    ASSERT_TRUE(broker_.wait_until_held()) << c.name;
    const auto generation = zoom::zoom_generation();
    c.act();
    // The disconnect moves the generation before it waits for the lock.
    if (disconnecting.valid())
      ASSERT_TRUE(testing::eventually([&] { return zoom::zoom_generation() > generation; }));
    broker_.release();
    auto validated = validating.get();
    ASSERT_FALSE(validated) << c.name;
    // The broker's answer is active in every row, so the error comes from noticing the change
    // after the wait and not from the lease.
    EXPECT_EQ(validated.error(), zoom::message::kChanged) << c.name;
    if (disconnecting.valid()) {
      EXPECT_TRUE(disconnecting.get()) << c.name;
      EXPECT_FALSE(fs::exists(path())) << c.name;
    } else {
      EXPECT_TRUE(fs::exists(path())) << c.name << ": nothing written after the change";
    }
    use_account("slot-a");
    cloud_auth::set_session(cloud_auth::AuthSession{"token-1", "device-1"});
    // Back in the first account and signed in, the status would show connected if the late active
    // answer had reached the cache.
    EXPECT_FALSE(zoom_connection_status().connected) << c.name;
  }
}

TEST_F(ZoomConnection, AHeldLockIsTheBusySentence) {
  save(lease_n(1));
  // Shortens the lock wait so that both attempts give up quickly; TearDown puts the normal wait
  // back.
  zoom::set_zoom_lock_wait(std::chrono::milliseconds(100));
  auto held = zoom::lock_zoom_operation();
  ASSERT_TRUE(held);
  // Started on another thread while this one keeps the lock, so the validation really has to
  // compete for it.
  auto validated = std::async(std::launch::async, [this] { return validate_zoom_connection(&emitter_); }).get();
  EXPECT_EQ(validated.error(), zoom::message::kLockBusy);
  auto disconnected = std::async(std::launch::async, [this] { return disconnect_zoom(&emitter_); }).get();
  EXPECT_EQ(disconnected.error(), zoom::message::kLockBusy);
  // A disconnect that can't get the lock changes nothing: the file stays and no lease is released.
  EXPECT_TRUE(fs::exists(path()));
  EXPECT_TRUE(broker_.calls().empty());
}

TEST_F(ZoomConnection, DisconnectReleasesRetainedAndSavedLeasesAfterRemovingLocally) {
  save(lease_n(3));
  ASSERT_TRUE(zoom::retain_zoom_lease(path(), lease_n(1)));
  // Lease 3 is now both retained and saved, yet it must be released once: the expected list holds
  // lease 1 and then lease 3, without a repeat.
  ASSERT_TRUE(zoom::retain_zoom_lease(path(), lease_n(3)));
  ASSERT_TRUE(validate_zoom_connection(&emitter_));
  const auto before = broker_.calls().size();
  std::atomic<bool> removed_before_release{true};
  // Looks at the file each time a release request arrives, so a single request sent before the
  // local removal turns the flag false.
  broker_.on_request([&] { removed_before_release = removed_before_release && !fs::exists(path()); });
  ASSERT_TRUE(disconnect_zoom(&emitter_));
  const auto calls = broker_.calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()),
            (std::vector<std::string>{"disconnect install-100000001", "disconnect install-100000003"}));
  EXPECT_TRUE(removed_before_release);
  EXPECT_FALSE(has_key(zoom::ZoomKey::Main) || has_key(zoom::ZoomKey::Labels));
  EXPECT_FALSE(fs::exists(folder() / "zoom-removal-watches.json"));
  EXPECT_EQ(zoom_connection_status(), status(false, false, false));
  const auto ev = events();
  ASSERT_GE(ev.size(), 2u);
  // Only the last two events are fixed, since the earlier validation may have emitted some as
  // well.
  EXPECT_EQ(std::vector<std::string>(ev.end() - 2, ev.end()),
            (std::vector<std::string>{"zoom-connection-changed", "meetings-updated"}));
}

TEST_F(ZoomConnection, DisconnectSignedOutOrWithImportedNamesSendsNoRelease) {
  save(lease_n(1));
  // Without a session the local removal still goes through, but no release is sent.
  cloud_auth::set_session(std::nullopt);
  ASSERT_TRUE(disconnect_zoom(&emitter_));
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_FALSE(has_key(zoom::ZoomKey::Main));

  cloud_auth::set_session(cloud_auth::AuthSession{"token-1", "device-1"});
  imported_names();
  save(lease_n(2));
  ASSERT_TRUE(zoom::check_zoom_labels_key(path()).error().size() > 0) << "no labels key yet";
  // With imported names in the history the lease is not released: it goes into the removal
  // watches, and the labels key and the name itself stay. Lease 2 is both saved and retained but
  // is watched once.
  ASSERT_TRUE(zoom::retain_zoom_lease(path(), lease_n(2)));
  ASSERT_TRUE(disconnect_zoom(&emitter_));
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_EQ(imported_count(), 1);
  EXPECT_TRUE(has_key(zoom::ZoomKey::Labels));
  EXPECT_EQ(*zoom::read_zoom_removal_watches(path()), std::vector<Lease>{lease_n(2)});
  EXPECT_TRUE(broker_.calls().empty());
}

TEST_F(ZoomConnection, ASilentBrokerDelaysDisconnectByTheReleaseLimitPerLeaseAfterTheAnnouncement) {
  BrokerLimits limits;
  limits.release_limit = std::chrono::milliseconds(400);
  set_broker_limits(limits);
  save(lease_n(2));
  ASSERT_TRUE(zoom::retain_zoom_lease(path(), lease_n(1)));
  // Requests arrive but get no answer, so each release has to run into its own limit.
  broker_.block();
  std::atomic<bool> announced{false};
  std::chrono::steady_clock::time_point announced_at;
  emitter_.on_emit([&](const testing::EmittedEvent& e) {
    // Only the first emission sets the time; a later one would shorten the measured delay.
    if (e.event == "meetings-updated" && !announced.exchange(true)) announced_at = std::chrono::steady_clock::now();
  });
  ASSERT_TRUE(disconnect_zoom(&emitter_));
  const auto returned_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(announced);
  // Two leases at 400 ms each give at least 800 ms between announcement and return, which shows
  // that the user is told before the slow releases begin.
  EXPECT_GE(returned_at - announced_at, 2 * limits.release_limit);
  EXPECT_FALSE(fs::exists(path()));
  broker_.release();
  // Once the held handlers are let go, both releases must show up, so the first timeout did not
  // keep the second request from being sent.
  EXPECT_TRUE(testing::eventually([&] { return broker_.calls().size() == 2u; }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace orvalo::zoom_broker
