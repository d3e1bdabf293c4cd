// The labelled transcript of a meeting on a real history.db: which name labels each line, the
// single-attendee rule, the order of the lines and the failures that are not errors.
#include "managers/meeting/labelled_transcript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "managers/history/database.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;

// One row of meeting_segments. The defaults let a case stop after the text: no name of its own,
// not from Zoom. An unset name and an empty one are different inputs: {"them:9", 1, "b", ""} comes
// out as "[] b", so an empty name still wins over "Speaker 9".
struct Segment {
  const char* speaker;
  std::int64_t start_ms;
  const char* text;
  std::optional<std::string> name = std::nullopt;
  // Marks the name as one of Zoom origin, which the transcript passes over: "sealed-bytes" on
  // them:1 yields the mapped name, and "sealed" on the unmapped them:2 yields "Speaker 2".
  bool zoom = false;
};

class LabelledTranscriptTest : public ::testing::Test {
 protected:
  // The folder has to exist before the database is opened in it. Only the path is kept, and each
  // helper that writes opens a connection of its own.
  void SetUp() override {
    const fs::path folder = env_.root() / "account";
    fs::create_directories(folder);
    ASSERT_TRUE(history::open_history_database(folder));
    db_path_ = history::database_path(folder);
  }
  // Stores one meeting with its segments. The three JSON columns are taken as raw strings so that
  // a case can store text that does not parse. A failed ASSERT here ends only this helper, and the
  // calling test goes on to its own checks.
  void meeting(const std::string& id, const std::string& names, const std::string& guesses,
               const std::string& attendees, const std::vector<Segment>& segments) {
    auto db = history::open_connection(db_path_);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute(
        "INSERT INTO meetings (id, title, started_at, speaker_names, speaker_guesses, attendees) "
        "VALUES (?1, 't', 0, ?2, ?3, ?4)",
        id, names, guesses, attendees));
    // Rows go in in the order given, which lets a case insert them out of time order. ?3 fills
    // both start_ms and end_ms, so every segment has zero length.
    for (const auto& s : segments)
      ASSERT_TRUE(db->execute(
          "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text, speaker_name, "
          "speaker_name_zoom_origin) VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6)",
          id, std::string(s.speaker), s.start_ms, std::string(s.text), s.name, s.zoom));
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure the
  // "<error>" result matches no expected transcript, so the comparison in the caller fails as
  // well.
  std::string transcript(const std::string& id) {
    auto t = build_labelled_transcript(db_path_, id);
    EXPECT_TRUE(t) << (t ? "" : t.error());
    return t.value_or("<error>");
  }
  testing::TempEnv env_;
  fs::path db_path_;
};

// Together the cases fix the precedence: a segment's own name unless it is of Zoom origin, then
// the stored name for the voice, then the guess, and "Speaker N" when nothing else applies. A
// single attendee with a non-blank name replaces "Speaker N" but not a stored name, and leaves
// "you" and a plain "them" alone.
TEST_F(LabelledTranscriptTest, LabelOfEachSegment) {
  struct Case {
    const char* what;
    std::string names, guesses, attendees;
    std::vector<Segment> segments;
    std::string expected;
  };
  const std::string one_ana = R"([{"email":"ana@acme.com","name":"Ana"}])";
  const std::vector<Case> cases = {
      {"a segment's own name over the voice's name", R"({"them:3":"B"})", "{}", "[]",
       {{"them:3", 0, "one", "A"}, {"them:3", 1, "two"}},
       "[A] one\n[B] two"},
      {"a name over a guess", R"({"them:1":"D"})", R"({"them:1":"C","them:2":"G"})", "[]",
       {{"them:1", 0, "x"}, {"them:2", 1, "y"}},
       "[D] x\n[G] y"},
      {"a Zoom-origin name is ignored", R"({"them:1":"Mapped"})", "{}", "[]",
       {{"them:1", 0, "a", "sealed-bytes", true}, {"them:2", 1, "b", "sealed", true}},
       "[Mapped] a\n[Speaker 2] b"},
      {"the single attendee names every remote voice", "{}", "{}", one_ana,
       {{"them:1", 0, "a"}, {"you", 1, "b"}, {"them", 2, "c"}, {"them:2", 3, "d"}},
       "[Ana] a\n[You] b\n[Them] c\n[Ana] d"},
      {"the single attendee does not replace a stored name", R"({"them:2":"Bo"})", "{}", one_ana,
       {{"them:1", 0, "a"}, {"them:2", 1, "b"}},
       "[Ana] a\n[Bo] b"},
      {"two attendees keep Speaker N", "{}", "{}",
       R"([{"email":"a@x.io","name":"Ana"},{"email":"b@x.io","name":"Bo"}])",
       {{"them:1", 0, "a"}},
       "[Speaker 1] a"},
      {"a blank attendee name keeps Speaker N", "{}", "{}", R"([{"email":"a@x.io","name":"  "}])",
       {{"them:1", 0, "a"}},
       "[Speaker 1] a"},
      {"unparsable attendees and maps are none", "not json", "[1]", "{broken",
       {{"them:4", 0, "a"}},
       "[Speaker 4] a"},
      {"them: without a number; an empty own name", "{}", "{}", "[]",
       {{"them:", 0, "a"}, {"them:9", 1, "b", ""}, {"other", 2, "c"}},
       "[Speaker ] a\n[] b\n[Them] c"},
      {"lines in start_ms order, text kept as it is", "{}", "{}", "[]",
       {{"you", 30, "third"}, {"you", 10, "first\nstill first"}, {"them:1", 20, "second"}},
       "[You] first\nstill first\n[Speaker 1] second\n[You] third"},
      {"no segments", "{}", "{}", one_ana, {}, ""},
  };
  // All cases share the fixture's one database, so each gets a meeting id of its own, m0, m1 and
  // so on.
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "m" + std::to_string(n++);
    meeting(id, c.names, c.guesses, c.attendees, c.segments);
    EXPECT_EQ(transcript(id), c.expected) << c.what;
  }
  // A meeting that does not exist has no segments either.
  EXPECT_EQ(transcript("no-such-meeting"), "");
}

// Both meetings have a "you" segment at 0 ms, so only the meeting id can tell the rows apart. The
// second also shows that a stored name replaces "You".
TEST_F(LabelledTranscriptTest, OnlyTheSameMeetingsSegments) {
  meeting("a", "{}", "{}", "[]", {{"you", 0, "mine"}});
  meeting("b", R"({"you":"Other"})", "{}", "[]", {{"you", 0, "theirs"}});
  EXPECT_EQ(transcript("a"), "[You] mine");
  EXPECT_EQ(transcript("b"), "[Other] theirs");
}

// The parent folder is never created, so SQLite cannot create the file either. This differs from
// an unknown meeting in a good database, which gives an empty transcript and no error.
TEST_F(LabelledTranscriptTest, ADatabaseThatCannotBeOpenedIsAnError) {
  auto t = build_labelled_transcript(env_.root() / "missing-folder" / "history.db", "m");
  ASSERT_FALSE(t);
  EXPECT_FALSE(t.error().empty());
}

}  // namespace
}  // namespace orvalo::managers::meeting
