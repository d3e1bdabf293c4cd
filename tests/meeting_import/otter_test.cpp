#include "meeting_import/otter.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace orvalo::meeting_import {
namespace {

using Segments = std::vector<ImportedSegment>;
using Names = std::map<std::string, std::string>;

class Otter : public ::testing::Test {
 protected:
  std::optional<ImportedMeeting> parse(const std::string& content, std::optional<std::string> self = std::nullopt,
                                       const std::string& hint = "Weekly sync") {
    return parse_otter_txt(hint, content, self, clock_);
  }
  testing::FakeClock clock_;
};

// Exports name a recurring meeting's file the same each time: the transcript tells them apart.
TEST_F(Otter, IdsComeFromTheFileNameAndTheTranscript) {
  const std::string march = "Weekly sync\nAlice 0:05\nMarch topics.\n";
  const std::string april = "Weekly sync\nAlice 0:05\nApril topics.\n";
  EXPECT_EQ(parse(march)->id, parse(march)->id);
  EXPECT_NE(parse(march)->id, parse(april)->id);
  EXPECT_NE(parse(march)->id, parse(march, std::nullopt, "Other name")->id);
  EXPECT_EQ(parse(march)->earlier_id, parse(april)->earlier_id);
  // A long file name is cut in the id, which stays a usable folder name.
  const std::string long_name(300, 'n');
  const auto id = parse(march, std::nullopt, long_name)->id;
  EXPECT_EQ(id.substr(0, 41), std::string(40, 'n') + "-") << id;
  EXPECT_EQ(id.size(), 40u + 1 + 16);
}

TEST_F(Otter, TurnsBecomeSegmentsWithNumberedOtherSpeakers) {
  auto m = parse("Weekly sync\r\nRecorded on: Mar 05, 2024\r\n\r\nAlice Chen  0:05\r\nHello there,\r\n  everyone.\r\n"
                 "Bob 1:02:03\nThanks.\nAlice Chen 2:00\nBack to me.\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->earlier_id, "Weekly sync");
  EXPECT_TRUE(m->id.starts_with("Weekly sync-") && m->id.size() == 12 + 16) << m->id;
  EXPECT_EQ(m->title, "Weekly sync");
  EXPECT_EQ(m->started_at, 1'709'596'800'000);
  EXPECT_EQ(m->segments, (Segments{{"them:1", "Hello there, everyone.", 5'000},
                                   {"them:2", "Thanks.", 3'723'000},
                                   {"them:1", "Back to me.", 120'000}}));
  EXPECT_EQ(m->speaker_names, (Names{{"them:1", "Alice Chen"}, {"them:2", "Bob"}}));
  EXPECT_TRUE(m->sections.empty());
  EXPECT_FALSE(m->folder);
}

TEST_F(Otter, SpeakerLineTest) {
  struct Case {
    std::string line;
    bool speaker;
    std::int64_t start_ms;
  };
  const std::string name80(80, 'n'), name81(81, 'n');
  const Case cases[] = {
      {"Agenda item 4 12:30", true, 750'000},
      {"Alice 0:75", true, 75'000},
      {"Alice -1:30", true, -30'000},
      {"Alice +1:+30", true, 90'000},
      {name80 + " 0:01", true, 1'000},
      {name81 + " 0:01", false, 0},
      {"Alice 5", false, 0},
      {"Alice 1:2:3:4", false, 0},
      {"Alice 1:xx", false, 0},
      {"Alice 1:+-2", false, 0},
      {"Alice 1:", false, 0},
      {"0:05", false, 0},
      {"Alice 99999999999999999:0", false, 0},  // does not fit in milliseconds
      {"Алиса\u00a00:07", true, 7'000},         // a no-break space is white space too
  };
  for (const auto& c : cases) {
    auto m = parse("Speaker 0:00\nfirst words\n" + c.line + "\nlast words\n");
    ASSERT_TRUE(m) << c.line;
    if (c.speaker) {
      ASSERT_EQ(m->segments.size(), 2u) << c.line;
      EXPECT_EQ(m->segments[1].start_ms, c.start_ms) << c.line;
      EXPECT_EQ(m->segments[1].text, "last words") << c.line;
    } else {
      ASSERT_EQ(m->segments.size(), 1u) << c.line;
      EXPECT_EQ(m->segments[0].text, "first words " + c.line + " last words") << c.line;
    }
  }
}

TEST_F(Otter, RecordedOnWithATimeIsASpeakerLine) {
  auto m = parse("Planning\nRecorded on: 2024-03-05 10:30:00\nsaid\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->title, "Planning");
  EXPECT_EQ(m->segments, (Segments{{"them:1", "said", 37'800'000}}));
  EXPECT_EQ(m->speaker_names, (Names{{"them:1", "Recorded on: 2024-03-05"}}));
  EXPECT_EQ(m->started_at, clock_.now_unix_ms());  // no header line gave a date
}

TEST_F(Otter, EmptyTurnsAreDroppedButKeepTheirNumber) {
  auto m = parse("Alice 0:01\nBob 0:02\nCarol 0:03\nhi\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->segments, (Segments{{"them:3", "hi", 3'000}}));
  EXPECT_EQ(m->speaker_names, (Names{{"them:1", "Alice"}, {"them:2", "Bob"}, {"them:3", "Carol"}}));
}

TEST_F(Otter, SelfNameRules) {
  struct Case {
    std::optional<std::string> self;
    std::string name;
    std::string label;
  };
  const Case cases[] = {
      {"Alice Chen", "Alice", "you"},      {"alice", "Alice Chen", "you"},   {" ALICE CHEN ", "alice chen", "you"},
      {"Alice Chen", "Alicia", "them:1"},  {"   ", "Alice", "them:1"},       {std::nullopt, "Alice", "them:1"},
      {"Ärzte", "ÄRZTE Team", "you"},
  };
  for (const auto& c : cases) {
    auto m = parse(c.name + " 0:01\nhello\n" + c.name + " 0:09\nagain\n", c.self);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->segments.size(), 2u);
    EXPECT_EQ(m->segments[0].speaker, c.label) << c.name << " / " << c.self.value_or("<none>");
    EXPECT_EQ(m->segments[1].speaker, c.label);
    EXPECT_EQ(m->speaker_names.size(), c.label == "you" ? 0u : 1u);
  }
}

// One transcript names at most so many speakers (with text or not): one more refuses it whole,
// never shortened; the user's own names count as well. Every speaker keeps its number.
TEST_F(Otter, SpeakersAreBoundedLikeTurns) {
  std::string three = "Three\n";
  for (const char* name : {"Ana", "Ben", "Ana", "Cy", "Ben"}) three += std::string(name) + " 0:01\nhi\n";
  auto fits = parse_otter_transcript("t", three, std::nullopt, clock_, 100, 3);
  ASSERT_TRUE(fits) << fits.error();
  ASSERT_TRUE(fits->has_value());
  EXPECT_EQ((*fits)->speaker_names, (Names{{"them:1", "Ana"}, {"them:2", "Ben"}, {"them:3", "Cy"}}));
  EXPECT_EQ((*fits)->segments.size(), 5u);
  EXPECT_EQ((*fits)->segments[4].speaker, "them:2");

  for (const std::string& extra : {std::string("Dee 0:02\n"), std::string("Alice 0:02\nme\n")}) {
    SCOPED_TRACE(extra);
    auto over = parse_otter_transcript("t", three + extra, std::string("Alice"), clock_, 100, 3);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "more than 3 speakers");
  }
  // Without a bound, many thousands of speakers are numbered in order of first appearance.
  std::string crowd = "Crowd\n";
  for (int i = 0; i < 5000; ++i) crowd += "Guest " + std::to_string(i) + " 0:01\n" + (i % 2 ? "yes\n" : "");
  auto many = parse(crowd);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->speaker_names.size(), 5000u);
  EXPECT_EQ(many->speaker_names.at("them:1"), "Guest 0");
  EXPECT_EQ(many->speaker_names.at("them:5000"), "Guest 4999");
  ASSERT_EQ(many->segments.size(), 2500u);
  EXPECT_EQ(many->segments.front().speaker, "them:2");
  EXPECT_EQ(many->segments.back().speaker, "them:5000");
}

TEST_F(Otter, NamesAreComparedExactly) {
  auto m = parse("alice 0:01\none\nAlice 0:02\ntwo\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->segments[0].speaker, "them:1");
  EXPECT_EQ(m->segments[1].speaker, "them:2");
}

TEST_F(Otter, TitleAndDate) {
  auto only_date = parse("Recorded on: Mar 05, 2024\n\nAlice 0:01\nhi\n");
  ASSERT_TRUE(only_date);
  EXPECT_EQ(only_date->title, "Recorded on: Mar 05, 2024");
  EXPECT_EQ(only_date->started_at, 1'709'596'800'000);

  auto long_title = parse(std::string(121, 't') + "\nAlice 0:01\nhi\n");
  ASSERT_TRUE(long_title);
  EXPECT_EQ(long_title->title, "Weekly sync");
  auto max_title = parse(std::string(120, 't') + "\nAlice 0:01\nhi\n");
  ASSERT_TRUE(max_title);
  EXPECT_EQ(max_title->title, std::string(120, 't'));

  // The first line that gives a date wins; an unreadable one is passed over.
  auto second = parse("T\nRecorded on: soon\nNotes Recorded on: 05 Mar 2024\nAlice 0:01\nhi\n");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->started_at, 1'709'596'800'000);
}

TEST_F(Otter, NoSpokenTextIsNoMeeting) {
  EXPECT_FALSE(parse(""));
  EXPECT_FALSE(parse("Title\nRecorded on: Mar 05, 2024\nno speaker here\n"));
  EXPECT_FALSE(parse("Alice 0:01\n\n   \nBob 0:02\n"));
}

}  // namespace
}  // namespace orvalo::meeting_import
