// A history manager on a temporary account folder for tests: a fake clock, a recording emitter,
// settings kept in memory, background tasks run at once on the calling thread, and small helpers
// that read and write rows directly.
#pragma once

#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "settings/app_settings.h"
#include "settings/default_bindings.h"
#include "support/fake_clock.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"

namespace orvalo::testing {

// One mutex guards the stored value, the write counter and the armed hook, so a test and the code
// under it may use the object from different threads.
class MemorySettings final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override {
    std::function<void()> hook;
    settings::AppSettings copy;
    {
      std::lock_guard lock(mutex_);
      copy = value_;
      // The counter moves only while a hook is armed. after_read(2, h) goes to 1 on the first read
      // and to 0 on the second, which takes the hook out before it runs, so reads made inside the
      // hook cannot fire it again.
      if (hook_ && --reads_to_hook_ == 0) hook = std::exchange(hook_, nullptr);
    }
    // Must run after the lock is released, because a hook that calls write_settings takes the same
    // non-recursive mutex. The reader still gets the copy taken before the hook's write.
    if (hook) hook();
    return copy;
  }
  // Runs `hook` once, on the reading thread, right after the n-th read from now (1: the next),
  // so that a test can put a second writer between a read and its write.
  void after_read(int n, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    reads_to_hook_ = n;
    hook_ = std::move(hook);
  }
  void write_settings(settings::AppSettings s) override {
    std::lock_guard lock(mutex_);
    value_ = std::move(s);
    ++writes_;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  std::function<void()> hook_;
  int reads_to_hook_ = 0;
  settings::AppSettings value_ = settings::AppSettings::defaults();
  int writes_ = 0;
};

// Member order matters: env comes before folder, whose initializer asks it for the path, and
// history comes last so that it is destroyed before the clock it points to.
struct HistoryFixture {
  TempEnv env;
  FakeClock clock;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
  std::filesystem::path folder = env.data_home() / "accounts" / "s1";
  std::optional<std::int64_t> remembered_row;
  // Looked up at each callback, so a test can change or reset it between two turns.
  std::optional<managers::history::AgentSession> agent_session;
  std::shared_ptr<managers::history::HistoryManager> history;

  // With create = false, history stays null and a test can prepare the folder first; now() and
  // other calls through history need make() before them.
  explicit HistoryFixture(bool create = true) {
    std::filesystem::create_directories(folder);
    if (create) make();
  }

  void make() {
    managers::history::HistoryManagerDeps deps;
    deps.emitter = emitter;
    deps.settings = settings;
    deps.clock = &clock;
    deps.spawn = [](std::function<void()> task) { task(); };
    // This callback and the next capture the fixture's address, so it must not be moved or copied
    // while history is alive.
    deps.remember_quick_ask_row = [this](std::int64_t id) { remembered_row = id; };
    deps.current_agent_session = [this] { return agent_session; };
    auto made = managers::history::HistoryManager::create(folder, std::move(deps));
    // A failed assertion returns from make() alone; the test goes on with a null history.
    ASSERT_TRUE(made) << made.error();
    history = *made;
  }

  // Overwrites both fields: a call without a limit puts history_limit back to 5.
  void set_retention(settings::RecordingRetentionPeriod period, std::uint64_t limit = 5) {
    auto s = settings->get_settings();
    s.recording_retention_period = period;
    s.history_limit = limit;
    settings->write_settings(std::move(s));
  }

  std::int64_t now() const { return history->now_seconds(); }
  std::size_t updates() const { return emitter->named("history-updated").size(); }

  // Opens a fresh connection per call, so the helpers see committed data only.
  core::sqlite::Database db() const {
    auto c = managers::history::open_connection(managers::history::database_path(folder));
    EXPECT_TRUE(c) << c.error().message;
    return std::move(*c);
  }
  void exec(std::string_view sql) const {
    auto d = db();
    auto done = d.exec(sql);
    ASSERT_TRUE(done) << done.error().message;
  }
  // Inserts a row directly; returns its id.
  std::int64_t insert_row(std::int64_t timestamp, const std::string& text, const std::string& kind = "dictation",
                          bool saved = false, std::optional<std::string> synced_from = std::nullopt,
                          bool is_agent = false) const {
    auto d = db();
    // Bypasses the manager, so no event is sent and no retention runs. Rows share the file name
    // 'f'; tell them apart by id or text.
    auto n = d.execute(
        "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, kind, "
        "synced_from, is_agent) VALUES ('f', ?1, ?2, 't', ?3, ?4, ?5, ?6)",
        timestamp, saved, text, kind, synced_from, is_agent);
    EXPECT_TRUE(n) << n.error().message;
    // SQLite keeps this id per connection, so it must come from the one that inserted.
    return d.last_insert_rowid();
  }
  std::vector<std::string> texts() const {
    auto d = db();
    // Sorted by id, which is insertion order here, not by timestamp.
    auto stmt = d.prepare("SELECT transcription_text FROM transcription_history ORDER BY id");
    std::vector<std::string> out;
    while (stmt->step().value()) out.push_back(stmt->get<std::string>(0).value());
    return out;
  }
  // The default condition is true for every row. The text is pasted into the SQL, so quote string
  // values in it.
  std::int64_t count(std::string_view where = "1") const {
    auto d = db();
    return d.query_value<std::int64_t>(std::string("SELECT COUNT(*) FROM transcription_history WHERE ") + std::string(where))
        .value();
  }
  std::optional<std::int64_t> pointer() const {
    auto d = db();
    auto v = d.query_value<std::int64_t>("SELECT history_id FROM last_local_dictation WHERE slot = 1");
    // A failed query reads as no pointer. A value returned here may name a row that has since been
    // deleted.
    if (!v) return std::nullopt;
    return *v;
  }
};

}  // namespace orvalo::testing
