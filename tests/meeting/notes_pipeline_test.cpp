// The notes step around the two writers, against the fake cloud worker through the real routine:
// the choice between cloud and device, the held, failed and written outcomes on the row, the
// history entry, the events, and the sweep of held notes.
#include "managers/meeting/notes_pipeline.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "history/history_fixture.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/meeting/live_transcription.h"
#include "meeting/fake_meeting_cloud.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using settings::TranscriptionMode;

using Outcome = std::pair<std::string, std::optional<std::string>>;
Outcome ready(std::optional<std::string> error) { return {"ready", std::move(error)}; }
Outcome ready(std::string_view error) { return {"ready", std::string(error)}; }

class NotesPipeline : public testing::FakeMeetingCloud {
 protected:
  void SetUp() override {
    FakeMeetingCloud::SetUp();
    env_.set("ORVALO_RESOURCE_DIR", (env_.root() / "no-resources").string());
    folder_ = env_.root() / "account";
    fs::create_directories(folder_);
    ASSERT_TRUE(history::open_history_database(folder_));
    db_path_ = history::database_path(folder_);
    history::HistoryManagerDeps deps;
    deps.settings = std::make_shared<testing::MemorySettings>();
    deps.spawn = [](std::function<void()> task) { task(); };
    history_ = history::HistoryManager::create(folder_, std::move(deps)).value();
    settings_.transcription_mode = TranscriptionMode::Cloud;
    answer("/meeting-summary", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"sections":[{"id":"s1","heading":"Plan","body":"Ship it"}],"actionItems":[]})",
                      "application/json");
    });
  }
  NotesPipelineContext context() {
    NotesPipelineContext c;
    c.db_path = db_path_;
    c.emitter = &emitter_;
    c.settings = [this] { return settings_; };
    c.cloud = MeetingSummaryContext{.auth = &auth_, .emitter = nullptr, .settings = [this] { return settings_; }};
    c.device = OnDeviceNotesContext{.transcription = nullptr,
                                    .recap = RecapBridge{.available = [] { return 0; }, .process = {}, .release = {}}};
    c.history = [this] { return history_; };
    return c;
  }
  core::sqlite::Database db() { return std::move(history::open_connection(db_path_).value()); }
  void meeting(const std::string& id, const std::string& sets = "", bool with_segment = true) {
    ASSERT_TRUE(db().execute("INSERT INTO meetings (id, title, source, started_at) VALUES (?1, 'Weekly', 'Zoom', 0)", id));
    if (!sets.empty()) ASSERT_TRUE(db().execute("UPDATE meetings SET " + sets + " WHERE id = ?1", id));
    if (with_segment)
      ASSERT_TRUE(db().execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) "
                               "VALUES (?1, 'you', 0, 0, 'We ship in May.')",
                               id));
  }
  std::pair<std::string, std::optional<std::string>> outcome(const std::string& id) {
    auto s = db().prepare("SELECT status, summary_error FROM meetings WHERE id = ?1");
    EXPECT_TRUE(s && s->bind_all(id) && s->step().value_or(false));
    return {*s->get<std::string>(0), *s->get<std::optional<std::string>>(1)};
  }
  std::size_t history_rows(const std::string& id) {
    return db().query_value<std::int64_t>("SELECT COUNT(*) FROM transcription_history WHERE file_name = ?1", id).value();
  }

  testing::TempEnv env_;
  fs::path folder_;
  fs::path db_path_;
  std::shared_ptr<history::HistoryManager> history_;
  settings::AppSettings settings_ = settings::AppSettings::defaults();
  logging::LogCapture log_;
};

TEST_F(NotesPipeline, TheChoice) {
  meeting("null-mode");
  meeting("cloud-mode", "captured_mode = 'cloud'");
  meeting("device", "captured_mode = 'device'");
  struct Case {
    std::string id;
    std::optional<TranscriptionMode> meetings;
    TranscriptionMode mode;
    bool cloud;
  };
  const std::vector<Case> cases = {
      {"null-mode", std::nullopt, TranscriptionMode::Cloud, true},
      {"null-mode", TranscriptionMode::Local, TranscriptionMode::Cloud, false},
      {"cloud-mode", TranscriptionMode::Cloud, TranscriptionMode::Local, true},
      {"cloud-mode", std::nullopt, TranscriptionMode::Local, false},
      {"device", TranscriptionMode::Cloud, TranscriptionMode::Cloud, false},
      {"no-such-meeting", TranscriptionMode::Cloud, TranscriptionMode::Cloud, false},
  };
  for (const auto& c : cases) {
    settings_.meetings_transcription_mode = c.meetings;
    settings_.transcription_mode = c.mode;
    EXPECT_EQ(notes_use_cloud(context(), c.id), c.cloud) << c.id;
  }
  auto missing = meeting_allows_cloud(db_path_, "no-such-meeting");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");
}

TEST_F(NotesPipeline, ADeviceMeetingStaysOnTheDeviceAndItsReasonIsStored) {
  meeting("d", "captured_mode = 'device'");
  start_notes(context(), "d");
  EXPECT_TRUE(requests_to("/meeting-summary").empty());
  EXPECT_EQ(outcome("d"), ready(std::optional<std::string>("the on-device intelligence pack is not installed")));
  EXPECT_TRUE(log_.contains("Meeting d: summary failed: the on-device intelligence pack is not installed"));
}

TEST_F(NotesPipeline, CloudOutcomes) {
  meeting("ok", "started_at = 1700000000999");
  start_notes(context(), "ok");
  EXPECT_EQ(outcome("ok"), ready(std::optional<std::string>()));
  EXPECT_EQ(db().query_value<std::string>("SELECT sections FROM meetings WHERE id = 'ok'").value(),
            R"([{"id":"s1","heading":"Plan","body":"Ship it"}])");
  EXPECT_EQ(db().query_value<std::int64_t>("SELECT timestamp FROM transcription_history WHERE file_name = 'ok'").value(),
            1'700'000'000);

  meeting("blank", "", /*with_segment=*/false);
  mark();
  start_notes(context(), "blank");
  EXPECT_TRUE(requests_to("/meeting-summary").empty());
  EXPECT_EQ(outcome("blank"), ready(std::optional<std::string>()));

  meeting("refused");
  answer("/meeting-summary", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("oops", "text/plain");
  });
  start_notes(context(), "refused");
  EXPECT_EQ(outcome("refused"), ready(std::optional<std::string>("meeting-summary returned 500 Internal Server Error")));

  meeting("offline");
  reach_.set_network_online(false);
  start_notes(context(), "offline");
  EXPECT_EQ(outcome("offline"), ready(kHeldNotesMarker));
  EXPECT_TRUE(log_.contains("Meeting offline: notes wait for a connection (" +
                            cloud_auth::CloudError::offline_error(network::OfflineReason::NoNetwork).text() + ")"));
  reach_.set_network_online(true);

  meeting("closed");
  auto config = cloud_auth::cloud_config();
  config.speech_worker_base = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  cloud_auth::set_cloud_config(config);
  start_notes(context(), "closed");
  EXPECT_EQ(outcome("closed"), ready(kHeldNotesMarker));
}

TEST_F(NotesPipeline, AnUnknownIdStillSendsBothEvents) {
  start_notes(context(), "nope");
  const auto events = emitter_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].window, "main");
  EXPECT_EQ(events[0].event, "meeting-state");
  EXPECT_EQ(events[0].payload.dump(), R"({"id":"nope","status":"ready"})");
  EXPECT_EQ(events[1].event, "meetings-updated");
  EXPECT_EQ(history_rows("nope"), 0u);
}

TEST_F(NotesPipeline, TheSweepClaimsEachHeldMeetingOnce) {
  meeting("held-1", "status = 'ready', summary_error = 'not sent: waiting for a connection'");
  meeting("held-2", "status = 'ready', summary_error = 'not sent: waiting for a connection'");
  meeting("failed", "status = 'ready', summary_error = 'meeting-summary returned 500 Internal Server Error'");
  meeting("busy", "status = 'processing', summary_error = 'not sent: waiting for a connection'");
  std::mutex mutex;
  std::vector<std::string> started;
  auto start = [&](const std::string& id) {
    EXPECT_EQ(outcome(id).second, std::nullopt);  // the marker is gone before the step starts
    std::lock_guard lock(mutex);
    started.push_back(id);
  };
  std::thread a([&] { retry_held_meeting_notes(db_path_, start); });
  std::thread b([&] { retry_held_meeting_notes(db_path_, start); });
  a.join();
  b.join();
  std::ranges::sort(started);
  EXPECT_EQ(started, (std::vector<std::string>{"held-1", "held-2"}));
  retry_held_meeting_notes(db_path_, start);
  EXPECT_EQ(started.size(), 2u);
  EXPECT_TRUE(log_.contains("Meeting held-1: the cloud is reachable again; writing its notes"));
}

}  // namespace
}  // namespace orvalo::managers::meeting
