// Zoom removal, clean-up, removal references and the storage upgrade on a real migrated history.db
// and an in-memory credential store.
#include "zoom/removal.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/sqlite.h"
#include "managers/history/database.h"
#include "platform/credential_store_fake.h"
#include "support/temp_env.h"
#include "zoom/messages.h"
#include "zoom/operation.h"
#include "zoom/sealing.h"

namespace orvalo::zoom {
namespace {

namespace fs = std::filesystem;
namespace history = managers::history;
using testing::read_file;
using testing::write_file;

// Adding n to 100000000 keeps every id at one width: lease_n(7) gives install-100000007, 17
// characters, next to generation-100000007. Two different n differ in both fields, which the lists
// of 64 and 65 leases below depend on.
Lease lease_n(int n) {
  std::string id = "install-" + std::to_string(100000000 + n);
  return Lease{id, "generation-" + std::to_string(100000000 + n)};
}

// The fixture's shared state is the account folder on disk plus store_. The two are linked by
// digest(): key items are looked up by a hash of the folder's path, so a folder deleted and made
// again at the same path still finds its old keys. A test that needs a truly new account must
// replace the store as well.
class ZoomRemoval : public ::testing::Test {
 protected:
  // The code under test reaches the store through this global setting, not through a parameter, so
  // it has to be set before anything is sealed.
  void SetUp() override {
    set_zoom_credential_store(store_);
    fs::create_directories(folder());
  }
  // Drops the fake so that its keys do not reach a later test in the same process.
  void TearDown() override { set_zoom_credential_store(nullptr); }

  fs::path folder() const { return env_.root() / "account"; }
  fs::path path() const { return folder() / "zoom-credentials.json"; }
  fs::path beside(std::string_view name) const { return folder() / std::string(name); }
  std::string digest() const { return account_folder_digest(folder()); }
  // Looks in the store directly instead of going through the sealing functions, so that asking
  // cannot create a key.
  bool has_key(ZoomKey key) const { return store_->get(zoom_key_service(key), digest()).has_value(); }

  void migrate() { ASSERT_TRUE(history::open_history_database(folder())); }
  // Opens a new connection for each call. Callers use it as a temporary, so it closes at the end
  // of their statement and leaves no reader behind that could hold up a checkpoint. EXPECT is used
  // because ASSERT cannot return from a function with a result.
  core::sqlite::Database db() {
    auto db = history::open_connection(history::database_path(folder()));
    EXPECT_TRUE(db);
    return std::move(*db);
  }
  // The roster text is stored as given, so the caller chooses between plain JSON, a sealed value
  // and the empty form '[]'. A failed ASSERT in a helper like this one leaves the helper, not the
  // test that called it.
  void add_meeting(const std::string& id, const std::string& roster) {
    ASSERT_TRUE(db().execute("INSERT INTO meetings (id, title, source, started_at, status, zoom_roster) "
                             "VALUES (?1, 't', 'zoom', 0, 'ready', ?2)",
                             id, roster));
  }
  // The two flags are independent: a name can come from Zoom and be marked manual as well. Removal
  // goes by zoom_origin, clean-up leaves such segments alone.
  void add_segment(const std::string& meeting, const std::string& name, bool manual, bool zoom_origin) {
    ASSERT_TRUE(db().execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text, speaker_name, "
                             "speaker_name_manual, speaker_name_zoom_origin) VALUES (?1, 'S1', 0, 1, 'x', ?2, ?3, ?4)",
                             meeting, name, manual ? 1 : 0, zoom_origin ? 1 : 0));
  }
  // The meeting id becomes part of the label, so the result opens only for the meeting with this
  // id; pass the id of the row that will hold it. The last argument allows the main key to be
  // created on first use.
  std::string sealed_roster(const std::string& id, const std::string& names) {
    auto sealed = encrypt_zoom_data(folder(), "roster:" + id, names, true);
    EXPECT_TRUE(sealed);
    return sealed.value_or("");
  }
  // Returns -1 on a failed query, a value no COUNT can give, so the caller's comparison fails too.
  std::int64_t count(std::string_view sql) {
    auto n = db().query_value<std::int64_t>(sql);
    EXPECT_TRUE(n) << sql;
    return n.value_or(-1);
  }
  // With nullopt the saved connection carries no lease, the form that the imported-names test
  // expects to be refused as legacy.
  void save_connection(std::optional<Lease> lease) {
    Credentials c;
    c.access_token = "a";
    c.refresh_token = "r";
    c.expires_at = 99;
    c.lease = std::move(lease);
    ASSERT_TRUE(store_zoom_credentials(path(), c));
  }
  // Writes the list without going through retain_zoom_lease, which makes it possible to store
  // lists that function would refuse. The "label:" prefix selects the labels key, which is created
  // here if it is absent.
  void write_watches(const std::string& plain) {
    auto sealed = encrypt_zoom_data(folder(), "label:removal-watches", plain, true);
    ASSERT_TRUE(sealed);
    write_file(beside(kRemovalWatchesFileName), *sealed);
  }

  testing::TempEnv env_;
  // The handle is shared with the code under test, so a test can inject failures and inspect items
  // while that code is using the store.
  std::shared_ptr<platform::FakeCredentialStore> store_ = std::make_shared<platform::FakeCredentialStore>();
};

// Removal must be repeatable and must not leave anything of its own: the folder is still empty
// afterwards, so neither a marker nor a history.db was made along the way.
TEST_F(ZoomRemoval, RemovalWithNothingThereSucceedsTwice) {
  fs::remove_all(folder());
  fs::create_directories(folder());
  EXPECT_TRUE(finish_pending_zoom_removal(path()));
  EXPECT_TRUE(finish_pending_zoom_removal(path()));
  EXPECT_TRUE(fs::is_empty(folder()));
  // A bare file name has no account folder in front of it, so it is refused before any removal.
  EXPECT_EQ(finish_pending_zoom_removal("zoom-credentials.json").error(), message::kInvalidAccountPath);
}

// The pending marker is what makes removal resumable: it is set before the work starts, survives a
// failed run and is gone after a complete one. The test runs removal once with key deletion
// failing and once more with it working, so the second run meets a database that is already
// cleared.
TEST_F(ZoomRemoval, RemovalClearsEveryZoomTraceKeepsTypedNamesAndRepeatsAfterAnInterruption) {
  migrate();
  add_meeting("m1", sealed_roster("m1", R"(["Ana","Bo"])"));
  add_meeting("m2", "[]");
  // The three segments are an untouched imported name, a typed name and an imported name marked
  // manual. Removal clears the first and third, which gives the count of 2 below, and resets the
  // manual flag of the third.
  add_segment("m1", "Ana (Zoom)", false, true);
  add_segment("m1", "Typed by me", true, false);
  add_segment("m2", "Bo from Zoom", true, true);
  save_connection(lease_n(1));
  // The second lease goes to the watch list, whose sealing creates the labels key that the next
  // line requires.
  ASSERT_TRUE(retain_zoom_lease(path(), lease_n(2)));
  ASSERT_TRUE(has_key(ZoomKey::Main) && has_key(ZoomKey::Labels));
  ASSERT_TRUE(mark_zoom_removal_pending(path()));
  EXPECT_EQ(read_file(beside(kRemovalPendingFileName)), "removed\n");
  // The mask leaves just the nine permission bits and the set-id and sticky bits, so the marker
  // must be exactly 0600.
  EXPECT_EQ(fs::status(beside(kRemovalPendingFileName)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The key deletion fails: the database steps are done but the marker stays.
  store_->fail_removes("keyring locked");
  auto interrupted = finish_pending_zoom_removal(path());
  ASSERT_FALSE(interrupted);
  // The store's own text, "keyring locked", is replaced by the fixed sentence for the user.
  EXPECT_EQ(interrupted.error(), message::kStoreUnavailable);
  EXPECT_TRUE(zoom_removal_pending(path()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE zoom_roster != '[]'"), 0);

  store_->fail_removes(std::nullopt);
  ASSERT_TRUE(finish_pending_zoom_removal(path()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE zoom_roster != '[]'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_segments WHERE speaker_name_zoom_origin = 1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_segments WHERE speaker_name IS NULL AND speaker_name_manual = 0"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_segments WHERE speaker_name = 'Typed by me' AND speaker_name_manual = 1"), 1);
  EXPECT_FALSE(has_key(ZoomKey::Main));
  EXPECT_FALSE(has_key(ZoomKey::Labels));
  for (auto name : {kCredentialsFileName, kRemovalWatchesFileName, kRemovalPendingFileName})
    EXPECT_FALSE(fs::exists(beside(name))) << name;
  // The cleared names are gone from the file too (secure delete, checkpoint, VACUUM).
  EXPECT_EQ(read_file(folder() / "history.db").find("Ana (Zoom)"), std::string::npos);
  // Either no WAL file or one of zero bytes is accepted; a WAL with content could still hold pages
  // with the old names.
  EXPECT_FALSE(fs::exists(folder() / "history.db-wal") && fs::file_size(folder() / "history.db-wal") > 0);
}

TEST_F(ZoomRemoval, RetainedLeasesAreBoundedAndNeverListedTwice) {
  // A missing file reads as an empty list, not as an error.
  EXPECT_TRUE(read_zoom_removal_watches(path())->empty());
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(retain_zoom_lease(path(), lease_n(i))) << i;
  EXPECT_EQ(read_zoom_removal_watches(path())->size(), 64u);
  const std::string before = read_file(beside(kRemovalWatchesFileName));
  EXPECT_TRUE(before.starts_with("orvalo-zoom-label-v1:"));
  // Lease 7 is accepted although the list is full, so membership is decided before the limit of 64
  // is applied.
  EXPECT_TRUE(retain_zoom_lease(path(), lease_n(7)));
  // Each sealing gives different bytes even for equal text, so identical file content shows that
  // the list was not sealed again.
  EXPECT_EQ(read_file(beside(kRemovalWatchesFileName)), before) << "a listed lease writes nothing";
  EXPECT_EQ(retain_zoom_lease(path(), lease_n(64)).error(), message::kTooManyLeases);
  EXPECT_EQ(read_file(beside(kRemovalWatchesFileName)), before);
  ASSERT_TRUE(remove_zoom_removal_watches(path()));
  // The list has just been removed, so this refusal comes from the lease itself and not from the
  // count. It shares the message used for a full list.
  EXPECT_EQ(retain_zoom_lease(path(), Lease{"install.0123456789", "generation-0123456789"}).error(),
            message::kTooManyLeases);
  EXPECT_FALSE(fs::exists(beside(kRemovalWatchesFileName)));
}

TEST_F(ZoomRemoval, UnreadableReferencesAreRefused) {
  // Joins 65 distinct leases, one more than the limit; the comma is left out at i = 0. The list is
  // well-formed JSON, so its length is what gets it refused.
  std::string sixty_five = "[";
  for (int i = 0; i < 65; ++i) sixty_five += (i ? "," : "") + json::encode(lease_n(i));
  sixty_five += "]";
  struct Case {
    std::string name;
    std::function<void()> write;
  };
  // The 65,537 bytes, one over 64 KiB, have no label prefix either. Getting kWatchesUnreadable
  // instead of kUpgradeNeeded shows that size is checked before the prefix. The other entries are
  // properly sealed, so they fail on their content after opening.
  const std::vector<Case> cases = {
      {"65,537 bytes", [&] { write_file(beside(kRemovalWatchesFileName), std::string(65537, 'A')); }},
      {"65 leases", [&] { write_watches(sixty_five); }},
      {"15-character installId", [&] { write_watches(R"([{"installId":"install-0123456","generation":"generation-0123456"}])"); }},
      {"trailing text", [&] { write_watches("[] []"); }},
      {"not an array", [&] { write_watches(json::encode(lease_n(1))); }},
  };
  for (const auto& c : cases) {
    c.write();
    auto read = read_zoom_removal_watches(path());
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), message::kWatchesUnreadable) << c.name;
  }
  // A prefix other than the label one is reported as storage to be upgraded, not as an unreadable
  // list.
  write_file(beside(kRemovalWatchesFileName), "orvalo-zoom-v1:AAAA");
  EXPECT_EQ(read_zoom_removal_watches(path()).error(), message::kUpgradeNeeded);
}

// The plain form is one array in the order access token, refresh token, expiry, lease. Here the
// expiry is 42 and the lease is null, which loads as no lease.
TEST_F(ZoomRemoval, UpgradeSealsPlainCredentialsWithoutADatabase) {
  write_file(path(), R"(["plain-access","plain-refresh",42,null])");
  ASSERT_FALSE(has_key(ZoomKey::Main));
  ASSERT_TRUE(upgrade_zoom_storage(path()));
  EXPECT_TRUE(has_key(ZoomKey::Main));
  EXPECT_TRUE(read_file(path()).starts_with("orvalo-zoom-v1:"));
  auto loaded = load_zoom_credentials(path());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->access_token, "plain-access");
  EXPECT_EQ(loaded->expires_at, 42);
  EXPECT_FALSE(loaded->lease);
  EXPECT_FALSE(fs::exists(beside(kUpgradePendingFileName)));
  EXPECT_FALSE(fs::exists(folder() / "history.db"));
  // Run again: nothing left to convert.
  const std::string sealed = read_file(path());
  // A second sealing would change the bytes, so equal content shows that already sealed
  // credentials are left as they are.
  ASSERT_TRUE(upgrade_zoom_storage(path()));
  EXPECT_EQ(read_file(path()), sealed);
}

TEST_F(ZoomRemoval, UpgradeCases) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    // No value means that the upgrade must succeed.
    std::optional<std::string_view> failure;
    // Sealing the rosters is all or nothing, so the table needs one flag for both: 2 sealed rows
    // or 0.
    bool rosters_sealed;
    // Whether the pending file is still there after the run. Of the failures, the bad roster
    // leaves it and the two credential failures do not.
    bool marker_left;
  };
  const std::vector<Case> cases = {
      {"plain rosters are sealed under their meeting's label",
       [] {}, std::nullopt, true, false},
      {"sealed credentials without their key keep the rosters plain",
       [this] {
         // Saving seals the credentials and creates the main key; deleting the keys then leaves a
         // file that nothing can open. The upgrade must report this instead of sealing the rosters
         // under a new key.
         save_connection(lease_n(1));
         ASSERT_TRUE(delete_zoom_keys(folder()));
       },
       message::kUpgradeKeyMissing, false, false},
      {"unparsable plain credentials",
       [this] { write_file(path(), "{plain"); }, message::kUpgradeConnection, false, false},
      {"a roster that is not an array of names seals none (last: its marker is used below)",
       [this] { add_meeting("m3", R"({"not":"names"})"); }, message::kUpgradeParticipants, false, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder());
    fs::create_directories(folder());
    // The folder has the same path in each round, hence the same digest, so keys from the previous
    // round would be found again in the old store. The new store must also be installed, or the
    // code under test would go on using the old one.
    store_ = std::make_shared<platform::FakeCredentialStore>();
    set_zoom_credential_store(store_);
    migrate();
    add_meeting("m1", R"(["Ana","Bo"])");
    add_meeting("m2", R"(["Cy"])");
    c.arrange();
    auto upgraded = upgrade_zoom_storage(path());
    if (c.failure) {
      ASSERT_FALSE(upgraded) << c.name;
      EXPECT_EQ(upgraded.error(), *c.failure) << c.name;
    } else {
      ASSERT_TRUE(upgraded) << c.name << ": " << upgraded.error();
    }
    const auto sealed = count("SELECT COUNT(*) FROM meetings WHERE zoom_roster LIKE 'orvalo-zoom-v1:%'");
    // With the bad m3 the count is 0 although m1 and m2 are valid, so one bad roster keeps the
    // others from being sealed.
    EXPECT_EQ(sealed, c.rosters_sealed ? 2 : 0) << c.name;
    EXPECT_EQ(fs::exists(beside(kUpgradePendingFileName)), c.marker_left) << c.name;
    if (c.rosters_sealed) {
      auto stored = db().query_value<std::string>("SELECT zoom_roster FROM meetings WHERE id = 'm1'");
      auto names = read_zoom_roster(folder(), "m1", *stored);
      ASSERT_TRUE(names) << names.error();
      EXPECT_EQ(*names, (std::vector<std::string>{"Ana", "Bo"}));
      // The text sealed for m1 is offered as the roster of m2. Both use the same key, so it is the
      // meeting id in the label that makes it fail.
      EXPECT_EQ(read_zoom_roster(folder(), "m2", *stored).error(), message::kNotAuthentic);
    }
  }
  // A marker left behind makes the next run repeat the final steps and remove it.
  ASSERT_TRUE(db().execute("UPDATE meetings SET zoom_roster = '[]' WHERE id = 'm3'"));
  // Continues from the last case: m3 now holds an empty roster, so the check that stopped the
  // earlier run passes.
  ASSERT_TRUE(upgrade_zoom_storage(path()));
  EXPECT_FALSE(fs::exists(beside(kUpgradePendingFileName)));
}

// The result tells whether imported names were kept: true in the first half, while a segment is
// still flagged as coming from Zoom, and false in the second, once none is.
TEST_F(ZoomRemoval, CleanUpKeepsImportedNamesRemovableAndOtherwiseRemovesEverything) {
  migrate();
  add_meeting("m1", sealed_roster("m1", R"(["Ana"])"));
  add_segment("m1", "Ana (Zoom)", false, true);
  save_connection(lease_n(5));
  write_watches("[]");

  auto kept = clear_zoom_connection_data(path());
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(*kept);
  // Lease 5 was held in the credentials file, which clean-up deletes. It moves to the watch list
  // so that the kept names still have a reference for their later removal.
  EXPECT_EQ(*read_zoom_removal_watches(path()), std::vector<Lease>{lease_n(5)});
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE zoom_roster != '[]'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_segments WHERE speaker_name_zoom_origin = 1"), 1);
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_FALSE(has_key(ZoomKey::Main));
  EXPECT_TRUE(has_key(ZoomKey::Labels));
  EXPECT_TRUE(check_zoom_labels_key(path())) << "names keep their removal reference";

  // Clearing the flag leaves no imported names, so the next clean-up has no reason to keep lease
  // 5, lease 6 or the labels key.
  ASSERT_TRUE(db().execute("UPDATE meeting_segments SET speaker_name_zoom_origin = 0"));
  save_connection(lease_n(6));
  auto cleared = clear_zoom_connection_data(path());
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(*cleared);
  EXPECT_FALSE(fs::exists(beside(kRemovalWatchesFileName)));
  EXPECT_FALSE(has_key(ZoomKey::Main));
  EXPECT_FALSE(has_key(ZoomKey::Labels));
}

// Each step builds on the state of the one before: first no labels key, then a key with an empty
// list, then a connection without a lease. The order of the assertions therefore matters.
TEST_F(ZoomRemoval, ImportedNamesNeedALabelsKeyAndAReference) {
  migrate();
  add_meeting("m1", "[]");
  add_segment("m1", "Ana (Zoom)", false, true);
  EXPECT_EQ(check_zoom_labels_key(path()).error(), message::kLabelsKeyMissing);
  write_watches("[]");  // makes the labels key, lists nothing
  EXPECT_EQ(check_zoom_labels_key(path()).error(), message::kNoRemovalReference);
  save_connection(std::nullopt);
  EXPECT_EQ(check_zoom_labels_key(path()).error(), message::kLegacyWithNames);
  // Without a lease there would be nothing to refer to once the connection is gone, so clean-up
  // stops before deleting it.
  EXPECT_EQ(clear_zoom_connection_data(path()).error(), message::kLegacyWithNames);
  EXPECT_TRUE(fs::exists(path())) << "a refused clean-up keeps the connection";
}

TEST_F(ZoomRemoval, CheckpointDuringAnotherConnectionsReadIsTheBusyReaderSentence) {
  migrate();
  add_meeting("m1", "[]");
  auto writer = core::sqlite::Database::open(folder() / "history.db");
  ASSERT_TRUE(writer);
  EXPECT_TRUE(checkpoint_zoom_database(*writer));

  auto reader = core::sqlite::Database::open(folder() / "history.db");
  ASSERT_TRUE(reader);
  // A plain BEGIN in SQLite takes no snapshot yet; the SELECT after it starts the read that stands
  // in the checkpoint's way.
  ASSERT_TRUE(reader->exec("BEGIN"));
  ASSERT_TRUE(reader->query_value<std::int64_t>("SELECT COUNT(*) FROM meetings"));
  // The write commits while the reader is open, as WAL mode allows, and leaves frames newer than
  // the reader's snapshot. The checkpoint cannot finish until that reader ends its transaction.
  ASSERT_TRUE(writer->execute("UPDATE meetings SET title = 'u' WHERE id = 'm1'"));
  EXPECT_EQ(checkpoint_zoom_database(*writer).error(), message::kCheckpointBusy);
  ASSERT_TRUE(reader->exec("COMMIT"));
  EXPECT_TRUE(checkpoint_zoom_database(*writer));
}

}  // namespace
}  // namespace orvalo::zoom
