// What the Recently-deleted tests share: an account with a migrated history.db (MeetingAccount),
// a meeting manager on it with a fake clock and the fake audio layer, and readers of a table's
// rows as SQLite holds them (each value's typeof() and quote()).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "managers/history/database.h"
#include "managers/meeting/manager.h"
#include "platform/audio_fake.h"
#include "recording_import_fixture.h"
#include "support/fake_clock.h"

namespace orvalo::managers::meeting::upload::test {

class BinAccount : public MeetingAccount {
 public:
  // What a test changes in the manager's parts and the settings it reads before the manager is made.
  using Adjust = std::function<void(MeetingManagerDeps&, settings::AppSettings&)>;

  explicit BinAccount(const Adjust& adjust = {}) {
    audio_ = std::make_shared<platform::FakeAudioSystem>();
    audio_->add_device(platform::FakeAudioSystem::input("mic", "Desk Mic", {platform::SampleFormat::F32, 1, 16000}));
    audio_->add_device(platform::FakeAudioSystem::output("spk", "Speakers", {platform::SampleFormat::F32, 1, 16000}));
    audio_->set_default_input("mic");
    audio_->set_default_output("spk");
    settings_.transcription_mode = settings::TranscriptionMode::Local;
    MeetingManagerDeps d = deps();
    if (adjust) adjust(d, settings_);
    manager_ = std::make_shared<MeetingManager>(std::move(d));
  }
  ~BinAccount() {
    if (manager_ && manager_->is_recording()) (void)manager_->cancel();
    manager_.reset();
  }

  // The parts of this account's manager; another manager made from them works on the same files
  // (the manager of a later start of the application, or of another process).
  MeetingManagerDeps deps() {
    MeetingManagerDeps d;
    d.app = &app();
    d.db_path = db_path();
    d.meetings_dir = meetings_dir();
    d.bin_dir = bin_dir();
    d.audio = audio_;
    d.settings = [this] { return settings_; };
    d.clock = &clock_;
    d.vad_model = [] { return std::expected<fs::path, std::string>(std::unexpected(std::string("none"))); };
    d.account_switch_in_progress = [] { return false; };
    d.offline_reason = [] { return std::optional<std::string>(); };
    return d;
  }

  MeetingManager& manager() { return *manager_; }
  const std::shared_ptr<MeetingManager>& shared_manager() const { return manager_; }
  platform::FakeAudioSystem& audio() { return *audio_; }
  orvalo::testing::FakeClock& clock() { return clock_; }
  fs::path bin_dir() const { return meetings_dir().parent_path() / "meetings-bin"; }
  fs::path entry(const std::string& id) const { return bin_dir() / id; }

  // Every row of `table` matching `where`, ordered by rowid: one text per column as
  // "name=typeof:quote", leaving out the columns named in `skip`.
  std::vector<std::vector<std::string>> dump(const std::string& table, const std::string& where,
                                             const std::vector<std::string>& skip = {}) {
    auto d = db();
    std::vector<std::string> names;
    {
      auto info = d.prepare("PRAGMA table_info(" + table + ")").value();
      while (info.step().value()) {
        auto name = info.get<std::string>(1).value();
        if (std::find(skip.begin(), skip.end(), name) == skip.end()) names.push_back(name);
      }
    }
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string quoted = "\"";
      for (char c : names[i]) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      quoted += '"';
      if (i) sql += ", ";
      sql += "typeof(" + quoted + ") || ':' || quote(" + quoted + ")";
    }
    sql += " FROM " + table + " WHERE " + where + " ORDER BY rowid";
    auto stmt = d.prepare(sql).value();
    std::vector<std::vector<std::string>> rows;
    while (stmt.step().value()) {
      std::vector<std::string> row;
      for (std::size_t i = 0; i < names.size(); ++i) row.push_back(names[i] + "=" + stmt.get<std::string>(static_cast<int>(i)).value());
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Starts a recording on the fake microphone; its id.
  std::string start_recording() {
    auto started = manager_->start({.title = "Live"});
    EXPECT_TRUE(started) << started.error();
    return started ? started->id : std::string();
  }

 private:
  std::shared_ptr<platform::FakeAudioSystem> audio_;
  orvalo::testing::FakeClock clock_;
  settings::AppSettings settings_ = settings::AppSettings::defaults();
  std::shared_ptr<MeetingManager> manager_;
};

}  // namespace orvalo::managers::meeting::upload::test
