// Final tokens into stored live segments on a real history.db, with the recording emitter: the
// markers, the speaker and gap rules, the voice numbers, the cleaning chain, and the rows a gone
// meeting or a failing insert leave behind.
#include "managers/meeting_stream/segments.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "logging/log.h"
#include "managers/history/database.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting_stream {
namespace {

namespace fs = std::filesystem;

struct Row {
  std::string speaker;
  std::int64_t start_ms;
  std::int64_t end_ms;
  std::string text;
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Row& r) {
  return o << "{" << r.speaker << ", " << r.start_ms << ", " << r.end_ms << ", \"" << r.text << "\"}";
}

class LiveSegments : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path folder = env_.root() / "account";
    fs::create_directories(folder);
    auto opened = history::open_history_database(folder);
    ASSERT_TRUE(opened) << opened.error().message();
    db_path_ = history::database_path(folder);
    exec("INSERT INTO meetings (id, title, started_at, status) VALUES ('mtg-1', 'Standup', 1, 'recording')");
  }

  void exec(const std::string& sql) {
    auto db = history::open_connection(db_path_);
    ASSERT_TRUE(db) << db.error().message;
    auto done = db->exec(sql);
    ASSERT_TRUE(done) << done.error().message << "\n" << sql;
  }

  StreamSegmentBuilder builder(std::string label) {
    return StreamSegmentBuilder{.meeting_id = "mtg-1",
                                .label = std::move(label),
                                .emitter = &emitter_,
                                .settings = [this] {
                                  ++settings_reads_;
                                  return settings_;
                                },
                                .db_path = db_path_,
                                .never_reached = never_reached_};
  }

  std::vector<Row> rows() {
    std::vector<Row> out;
    auto db = history::open_connection(db_path_);
    EXPECT_TRUE(db);
    auto stmt = db->prepare("SELECT speaker, start_ms, end_ms, text FROM meeting_segments ORDER BY id");
    EXPECT_TRUE(stmt);
    while (true) {
      auto row = stmt->step();
      EXPECT_TRUE(row);
      if (!row || !*row) break;
      out.push_back({*stmt->get<std::string>(0), *stmt->get<std::int64_t>(1), *stmt->get<std::int64_t>(2),
                     *stmt->get<std::string>(3)});
    }
    return out;
  }

  testing::TempEnv env_;
  fs::path db_path_;
  testing::RecordingEmitter emitter_;
  settings::AppSettings settings_;
  int settings_reads_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> never_reached_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

TEST_F(LiveSegments, TokensJoinIntoOneSegmentUntilTheMarker) {
  auto b = builder("you");
  push_stream_token(b, "Hello", 1000, 1300, false, 0);
  push_stream_token(b, " there", 1500, 1800, false, 0);
  EXPECT_TRUE(rows().empty());
  push_stream_token(b, "<end>", 9000, 9100, false, 0);
  EXPECT_EQ(rows(), (std::vector<Row>{{"you", 1000, 1800, "Hello there"}}));
  EXPECT_TRUE(b.text.empty());
  EXPECT_EQ(b.last_end_ms, 1800);  // the marker does not move the end

  const auto events = emitter_.named("meeting-transcript-segment");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "main");
  const nlohmann::json& p = events[0].payload;
  EXPECT_FALSE(p.contains("speaker_name_zoom_origin"));
  EXPECT_EQ(p, nlohmann::json::parse(R"({"id":1,"meeting_id":"mtg-1","speaker":"you","speaker_name":null,)"
                                     R"("speaker_name_manual":false,"start_ms":1000,"end_ms":1800,"text":"Hello there"})"));

  // "<fin>" with nothing pending stores nothing.
  push_stream_token(b, "<fin>", 9200, 9300, false, 0);
  insert_stream_segment(b);
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(emitter_.count("meeting-transcript-segment"), 1u);
  EXPECT_EQ(settings_reads_, 1);  // read for the stored segment only
}

TEST_F(LiveSegments, PausesAndSpeakersCloseSegments) {
  auto b = builder("them");
  push_stream_token(b, "One", 0, 500, true, 1001);
  push_stream_token(b, " two", 2000, 2200, true, 1001);   // 1,500 ms after: joins
  push_stream_token(b, "Three", 3801, 3900, true, 1001);  // 1,601 ms after: a new segment
  push_stream_token(b, "Four", 4000, 4100, true, 1002);   // another voice
  push_stream_token(b, "five", 4200, 4300, false, 0);     // no speaker: joins
  push_stream_token(b, "<end>", 4400, 4400, false, 0);
  push_stream_token(b, "Six", 5000, 5100, false, 0);      // pending without speaker ...
  push_stream_token(b, " seven", 5200, 5300, true, 1001); // ... takes the first one that comes
  push_stream_token(b, " eight", 5400, 5500, true, 1002); // then a different voice closes it
  insert_stream_segment(b);
  EXPECT_EQ(rows(), (std::vector<Row>{{"them:1", 0, 2200, "One two"},
                                      {"them:1", 3801, 3900, "Three"},
                                      {"them:2", 4000, 4300, "Fourfive"},
                                      {"them:1", 5000, 5300, "Six seven"},
                                      {"them:2", 5400, 5500, "eight"}}));
}

TEST_F(LiveSegments, AnUnlabelledStartTakesTheVoiceThatJoinsIt) {
  auto b = builder("them");
  push_stream_token(b, "Hi", 100, 200, false, 0);
  push_stream_token(b, " all", 1700, 1800, true, 2002);
  insert_stream_segment(b);
  push_stream_token(b, "Hey", 1900, 2000, false, 0);  // no speaker at all: "them" without a number
  insert_stream_segment(b);
  EXPECT_EQ(rows(), (std::vector<Row>{{"them:1", 100, 1800, "Hi all"}, {"them", 1900, 2000, "Hey"}}));
  EXPECT_EQ(b.voice_numbers, (std::map<std::int64_t, std::int64_t>{{2002, 1}}));
}

TEST_F(LiveSegments, VoiceNumbersInFlushOrderAndAFillerKeepsItsNumber) {
  auto b = builder("them");
  push_stream_token(b, "Um", 0, 100, true, 1003);  // only a filler: nothing stored
  push_stream_token(b, "Right", 200, 300, true, 1001);
  push_stream_token(b, "Yes", 400, 500, true, 1002);
  push_stream_token(b, "And", 600, 700, true, 1001);
  insert_stream_segment(b);
  EXPECT_EQ(rows(), (std::vector<Row>{{"them:2", 200, 300, "Right"}, {"them:3", 400, 500, "Yes"},
                                      {"them:2", 600, 700, "And"}}));
  EXPECT_EQ(b.voice_numbers, (std::map<std::int64_t, std::int64_t>{{1003, 1}, {1001, 2}, {1002, 3}}));
  EXPECT_EQ(emitter_.count("meeting-transcript-segment"), 3u);
}

TEST_F(LiveSegments, TheMicrophoneIsAlwaysYou) {
  auto b = builder("you");
  push_stream_token(b, "A", 0, 100, true, 1001);
  push_stream_token(b, "B", 200, 300, true, 1002);
  insert_stream_segment(b);
  EXPECT_EQ(rows(), (std::vector<Row>{{"you", 0, 100, "A"}, {"you", 200, 300, "B"}}));
  EXPECT_TRUE(b.voice_numbers.empty());
}

TEST_F(LiveSegments, TheRecordersCleaningInOrder) {
  settings_.custom_words = {"Kubernetes"};
  settings_.word_correction_threshold = 0.3;
  settings_.selected_language = "en";
  // Only a custom-word correction makes the first entry match; the filter has run before the
  // second brings in a filler word, so it stays.
  settings_.dictionary = {{.from = "Kubernetes", .to = "K8s"}, {.from = "okay", .to = "um"}};
  auto b = builder("you");
  push_stream_token(b, "  Um, I think that we should deploy Kubernetis, okay \u2003", 0, 900, false, 0);
  insert_stream_segment(b);
  push_stream_token(b, " \u00a0 ", 1000, 1100, false, 0);  // white space only: no settings read
  insert_stream_segment(b);
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, "I think that we should deploy K8s, um");
  EXPECT_EQ(settings_reads_, 1);
}

TEST_F(LiveSegments, AGoneMeetingGetsNoRowAndNoEvent) {
  auto b = builder("them");
  push_stream_token(b, "Late words", 0, 100, true, 1001);
  exec("DELETE FROM meetings WHERE id = 'mtg-1'");
  logging::LogCapture logs;
  insert_stream_segment(b);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(emitter_.count("meeting-transcript-segment"), 0u);
  EXPECT_EQ(never_reached_->load(), 0u);
  EXPECT_TRUE(logs.messages(logging::Level::Warn).empty());
}

TEST_F(LiveSegments, AFailedInsertIsLoggedAndCounted) {
  exec("CREATE TRIGGER no_segments BEFORE INSERT ON meeting_segments BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  never_reached_->store(2);
  logging::LogCapture logs;
  auto b = builder("them");
  push_stream_token(b, "Secret plans", 0, 100, true, 1001);
  insert_stream_segment(b);
  EXPECT_EQ(never_reached_->load(), 3u);
  EXPECT_EQ(emitter_.count("meeting-transcript-segment"), 0u);
  EXPECT_EQ(logs.messages(logging::Level::Warn),
            (std::vector<std::string>{"Meeting mtg-1 [them]: couldn't store a live segment: disk says no"}));
  EXPECT_FALSE(logs.contains("Secret"));

  // The stream goes on: the next segment is stored once the database takes it.
  exec("DROP TRIGGER no_segments");
  push_stream_token(b, "Next", 5000, 5100, true, 1001);
  insert_stream_segment(b);
  EXPECT_EQ(rows(), (std::vector<Row>{{"them:1", 5000, 5100, "Next"}}));
  EXPECT_EQ(never_reached_->load(), 3u);
}

}  // namespace
}  // namespace orvalo::managers::meeting_stream
