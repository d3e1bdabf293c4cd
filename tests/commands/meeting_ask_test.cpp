// The meeting questions against a real history.db and a fake cloud worker on 127.0.0.1 reached
// through the real authenticated routine: the search words, the excerpt lines and blocks of ask
// your meetings (ranking, fall-back, caps, privacy), the team's excerpts, the cloud side of one
// meeting's chat with the transcript excerpt rules, and the follow-up draft.
#include "commands/meetings/corpus_chat.h"

#include <gtest/gtest.h>

#include <time.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "cloud_auth/jwt.h"
#include "commands/meetings/follow_up.h"
#include "commands/meetings/meeting_chat.h"
#include "managers/history/database.h"
#include "meeting/fake_meeting_cloud.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::commands::meetings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using settings::TranscriptionMode;

// The error of a call that should have failed.
template <typename T>
std::string err(const std::expected<T, std::string>& r) {
  // The marker text makes an unexpected success fail the comparison with a readable message;
  // calling error() on a result that holds a value is undefined behaviour.
  return r ? std::string("<succeeded>") : r.error();
}

// ---- search words, lines, dates ----

TEST(CorpusSearchTerms, Table) {
  struct Case {
    std::string question;
    std::vector<std::string> words;
  };
  // Words come back in lower case and in question order, with duplicates kept: "Budget, and the
  // BUDGET again" gives budget twice. Length counts in bytes, so the two-letter Cyrillic word (4
  // bytes) stays while "re", "05" and "Q3" go. A typographic apostrophe splits a word just as a
  // plain one does.
  const std::vector<Case> cases = {
      {"What did we say about the budget?", {"budget"}},
      {"Who's on it?", {}},
      {"Budget, and the BUDGET again", {"budget", "budget", "again"}},
      {"Qu\u00e9 dijo Ana?", {"qu\u00e9", "dijo", "ana"}},  // "qué" is 4 bytes and not the stop word "que"
      {"que por para con los las", {}},
      {"\u0414\u0430, \u043f\u043b\u0430\u043d", {"\u0434\u0430", "\u043f\u043b\u0430\u043d"}},  // "да": 2 letters, 4 bytes
      {"re-launch on 2024-05-01 (Q3)", {"launch", "2024"}},
      {"roadmap\u2019s \u00c9T\u00c9 \u6e05\u5355", {"roadmap", "\u00e9t\u00e9", "\u6e05\u5355"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(corpus_search_terms(c.question), c.words) << c.question;
}

TEST(CorpusExcerptLine, SpeakerAndClock) {
  struct Case {
    std::string speaker;
    std::int64_t start_ms;
    std::string line;
  };
  // Minutes run past 59 instead of turning into hours, and part seconds are cut: 7'505'000 ms is
  // 7505 s, or 125 * 60 + 5, hence 125:05, and 59'999 ms stays at 00:59. The speaker match is
  // case-sensitive, so "You" is shown as Them, and the number in "them:12" is dropped.
  const std::vector<Case> cases = {
      {"them:1", 754'300, "[Them 12:34] We ship Friday"},
      {"you", 59'999, "[You 00:59] We ship Friday"},
      {"them", 3'600'000, "[Them 60:00] We ship Friday"},
      {"You", 0, "[Them 00:00] We ship Friday"},
      {"them:12", 7'505'000, "[Them 125:05] We ship Friday"},
  };
  for (const auto& c : cases) EXPECT_EQ(excerpt_line(c.speaker, c.start_ms, "We ship Friday"), c.line) << c.speaker;
}

TEST(CorpusExcerptDate, LocalCalendarDate) {
  testing::TempEnv env;
  env.set("TZ", "UTC");
  // The C library may keep the zone it read earlier, so tzset must follow each change of TZ before
  // a local date is formatted.
  tzset();
  EXPECT_EQ(excerpt_date(0), "1970-01-01");
  // One millisecond before the epoch belongs to the previous day, so the division to seconds has
  // to round down; rounding towards zero would give 1970-01-01.
  EXPECT_EQ(excerpt_date(-1), "1969-12-31");
  EXPECT_EQ(excerpt_date(1'700'000'000'000), "2023-11-14");  // 22:13:20 UTC
  // Both ends of the 64-bit range give an empty string instead of a date, and the excerpt header
  // is still built around it.
  EXPECT_EQ(excerpt_date(std::numeric_limits<std::int64_t>::max()), "");
  EXPECT_EQ(excerpt_date(std::numeric_limits<std::int64_t>::min()), "");
  // POSIX zone strings count hours west of Greenwich, so JST-9 is nine hours ahead of UTC:
  // 22:13:20 becomes 07:13:20 on the next day.
  env.set("TZ", "JST-9");  // the computer's own zone decides the day
  tzset();
  EXPECT_EQ(excerpt_date(1'700'000'000'000), "2023-11-15");
  // The zone is state of the whole process, so it goes back to UTC before another test formats a
  // date.
  env.set("TZ", "UTC");
  tzset();
}

// ---- the fixture: a history.db and the worker's three paths ----

class AskTest : public testing::FakeMeetingCloud {
 protected:
  using Handler = testing::FakeMeetingCloud::Handler;

  // Each route looks up its handler when a request arrives, not when it is registered, so a test
  // can change the worker's answer between two calls with reply() or answer_with().
  void SetUp() override {
    env_.set("TZ", "UTC");
    tzset();
    for (const char* path : {"/corpus-chat", "/meeting-chat", "/meeting-followup"}) {
      server_.route("POST", path, [this, path = std::string(path)](const httplib::Request& req, httplib::Response& res) {
        Handler h;
        {
          std::lock_guard lock(handlers_mutex_);
          // The handler is copied under the lock and run after the lock is released, so a long
          // answer does not block a test that is setting the next one. Indexing the map for a path
          // without a handler adds an empty one, which leads to the default answer below.
          h = handlers_[path];
        }
        if (h) h(req, res);
        else res.set_content(R"({"answer":"From the worker."})", "application/json");
      });
    }
    FakeMeetingCloud::SetUp();
    const fs::path folder = env_.root() / "account";
    fs::create_directories(folder);
    ASSERT_TRUE(managers::history::open_history_database(folder));
    db_path_ = managers::history::database_path(folder);
    // The two modes differ on purpose: calls succeed here because the meetings' own setting wins
    // over the general one. ModeRefusalsAndWorkerErrors resets the meetings' setting to check that
    // the general one then applies.
    settings_.transcription_mode = TranscriptionMode::Local;
    settings_.meetings_transcription_mode = TranscriptionMode::Cloud;
  }
  void TearDown() override { FakeMeetingCloud::TearDown(); }

  void reply(const std::string& path, int status, std::string body) {
    // The server's thread reads this map while the test's thread writes it, so both take the
    // mutex.
    std::lock_guard lock(handlers_mutex_);
    handlers_[path] = [status, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    };
  }
  void answer_with(const std::string& path, Handler handler) {
    std::lock_guard lock(handlers_mutex_);
    handlers_[path] = std::move(handler);
  }
  AskContext context() {
    // The settings are read through a callback when the command asks for them, so a test changes
    // the mode by assigning to settings_. The context points into the fixture and must not outlive
    // it.
    return AskContext{.db_path = db_path_, .auth = &auth_, .settings = [this] { return settings_; }};
  }
  // Every call opens its own connection, which closes when the returned object goes out of scope,
  // so the helpers hold none open while a command runs.
  core::sqlite::Database db() { return std::move(managers::history::open_connection(db_path_).value()); }
  // A finished meeting; `sets` is a list of "column = value" SQL assignments of constants.
  void meeting(const std::string& id, const std::string& title, std::int64_t started_at, const std::string& sets = "") {
    auto d = db();
    // ASSERT_TRUE inside a helper leaves the helper, not the test that called it; the test goes on
    // and fails later on the missing row.
    ASSERT_TRUE(d.execute("INSERT INTO meetings (id, title, started_at, status) VALUES (?1, ?2, ?3, 'ready')", id,
                          title, started_at));
    // This runs after the insert, so `sets` can also replace the 'ready' status, as the recording
    // test does. The text is pasted into the SQL, and the id stays a bound parameter.
    if (!sets.empty()) ASSERT_TRUE(d.execute("UPDATE meetings SET " + sets + " WHERE id = ?1", id));
  }
  void segment(const std::string& id, const std::string& speaker, std::int64_t start, const std::string& text) {
    // ?3 is bound once and used for both start_ms and end_ms, so these segments have no duration.
    ASSERT_TRUE(db().execute(
        "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES (?1, ?2, ?3, ?3, ?4)", id,
        speaker, start, text));
  }
  void sign_in(const json& claims) {
    json c = claims;
    c["sub"] = "user-1";
    // The expiry is counted from the fixture's clock_, so the token is an hour from expiring by
    // that clock, whatever the computer's time is.
    c["exp"] = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count() + 3600;
    auth_.sessions().set(cloud_auth::AuthSession{cloud_auth::test::make_token(c), "dev-1"});
  }
  // The body of the only request to `path` since the last mark().
  std::string sent_to(const std::string& path) {
    auto sent = requests_to(path);
    // ASSERT_EQ needs a function that returns void, so this is an EXPECT followed by an empty
    // string when no request came. A test that calls a command twice on one path must call mark()
    // in between, or the count is 2.
    EXPECT_EQ(sent.size(), 1u) << path;
    return sent.empty() ? std::string() : sent.back().body;
  }
  std::vector<std::string> source_ids(const CorpusChatAnswer& a) {
    std::vector<std::string> ids;
    for (const auto& s : a.sources) ids.push_back(s.id);
    return ids;
  }

  testing::TempEnv env_;
  fs::path db_path_;
  settings::AppSettings settings_;

 private:
  // Guards handlers_, which is shared by the test's thread and the server's.
  std::mutex handlers_mutex_;
  std::map<std::string, Handler> handlers_;
};

// ---- ask your meetings ----

TEST_F(AskTest, MeetingsRankedByHitsThenByIdDescending) {
  meeting("mtg-1", "Planning", 1000);
  segment("mtg-1", "you", 0, "the budget is tight");
  meeting("mtg-2", "Budget review", 2000);  // the title and a segment: two words hit
  segment("mtg-2", "them:1", 754'300, "We ship Friday");
  meeting("mtg-3", "Retro", 3000);
  // Both words hit this one segment, yet its line appears once in the excerpts below, because
  // equal neighbouring lines are merged.
  segment("mtg-3", "them", 0, "we ship when the budget allows");
  meeting("mtg-4", "Unrelated", 4000);
  segment("mtg-4", "you", 0, "lunch");

  // "and" is a stop word, so the search runs on budget and ship.
  auto answer = corpus_chat(context(), "Budget and ship?", {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->answer, "From the worker.");
  // mtg-2 and mtg-3: budget and ship; mtg-1: budget only. Equal counts: the greater id first.
  EXPECT_EQ(source_ids(*answer), (std::vector<std::string>{"mtg-3", "mtg-2", "mtg-1"}));
  EXPECT_EQ(answer->sources[1].title, "Budget review");
  const auto body = json::parse(sent_to("/corpus-chat"));
  EXPECT_EQ(body["excerpts"],
            "### Retro \u2014 1970-01-01 (id mtg-3)\n[Them 00:00] we ship when the budget allows\n\n"
            "### Budget review \u2014 1970-01-01 (id mtg-2)\n[Them 12:34] We ship Friday\n\n"
            "### Planning \u2014 1970-01-01 (id mtg-1)\n[You 00:00] the budget is tight\n\n");
}

// All seven have one hit, so the greater id goes first and mtg-1 is the one that falls outside the
// limit of six.
TEST_F(AskTest, SevenMatchingMeetingsSixUsed) {
  for (int i = 1; i <= 7; ++i) {
    const std::string id = "mtg-" + std::to_string(i);
    meeting(id, "M" + std::to_string(i), i);
    segment(id, "you", 0, "budget " + std::to_string(i));
  }
  segment("mtg-7", "you", 1, "more budget");  // one more line, not one more hit
  auto answer = corpus_chat(context(), "budget", {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(source_ids(*answer), (std::vector<std::string>{"mtg-7", "mtg-6", "mtg-5", "mtg-4", "mtg-3", "mtg-2"}));
}

TEST_F(AskTest, TitleOrNotesMatchesGiveTheFirstEightSegmentsAndEmptyMeetingsAreSkipped) {
  meeting("mtg-a", "Budget review", 1);
  // The segments are inserted from last to first, so the expected order can come from start_ms
  // alone and not from the order of insertion.
  for (int i = 9; i >= 0; --i) segment("mtg-a", "you", i * 1000, "line " + std::to_string(i));
  meeting("mtg-b", "Notes only", 2, "user_notes = 'budget in my notes'");  // matches, has no segments
  meeting("mtg-c", "Sections", 3, "sections = '[{\"id\":\"s\",\"heading\":\"Budget\",\"body\":\"x\"}]'");
  segment("mtg-c", "them", 0, "hello");

  auto answer = corpus_chat(context(), "budget", {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(source_ids(*answer), (std::vector<std::string>{"mtg-c", "mtg-a"}));
  const std::string excerpts = json::parse(sent_to("/corpus-chat"))["excerpts"];
  std::string first_eight;
  for (int i = 0; i < 8; ++i) first_eight += "[You 00:0" + std::to_string(i) + "] line " + std::to_string(i) + "\n";
  EXPECT_NE(excerpts.find("(id mtg-a)\n" + first_eight + "\n"), std::string::npos) << excerpts;
  EXPECT_EQ(excerpts.find("line 8"), std::string::npos);
  EXPECT_EQ(excerpts.find("mtg-b"), std::string::npos);

  // The sections are searched as their stored JSON text, key names included.
  mark();
  answer = corpus_chat(context(), "heading", {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(source_ids(*answer), std::vector<std::string>{"mtg-c"});
}

TEST_F(AskTest, RecordingAndDeviceMeetingsAreNeverSearchedNorTheFallBack) {
  meeting("mtg-old", "Old", 100);
  segment("mtg-old", "you", 0, "old talk");
  // A meeting whose captured_mode is NULL stays askable, unlike one marked 'device'.
  meeting("mtg-null", "Before the column", 200, "captured_mode = NULL");
  segment("mtg-null", "you", 0, "null talk");
  meeting("mtg-cloud", "Cloud", 300, "captured_mode = 'cloud'");
  segment("mtg-cloud", "you", 0, "cloud talk");
  // The word is in the title as well as in the segment, so a leak through either way of matching
  // would show.
  meeting("mtg-device", "Private budget", 400, "captured_mode = 'device'");
  segment("mtg-device", "you", 0, "secret budget talk");
  meeting("mtg-rec", "Live budget", 500, "status = 'recording'");
  segment("mtg-rec", "you", 0, "live budget talk");

  // The search leaves them out; nothing else matches, so the fall-back is used, without them.
  auto answer = corpus_chat(context(), "budget", {});
  ASSERT_TRUE(answer) << answer.error();
  // The fall-back goes by start time, newest first: 300, 200, 100. Descending ids, the rule for
  // equal hits in a search, would give mtg-old, mtg-null, mtg-cloud.
  EXPECT_EQ(source_ids(*answer), (std::vector<std::string>{"mtg-cloud", "mtg-null", "mtg-old"}));
  const std::string excerpts = json::parse(sent_to("/corpus-chat"))["excerpts"];
  EXPECT_EQ(excerpts.find("secret"), std::string::npos);
  EXPECT_EQ(excerpts.find("live budget"), std::string::npos);

  // No search words at all: the three newest askable meetings.
  mark();
  answer = corpus_chat(context(), "Who's on it?", {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(source_ids(*answer), (std::vector<std::string>{"mtg-cloud", "mtg-null", "mtg-old"}));
}

TEST_F(AskTest, LinesPerWordRepeatedNeighboursAndTheFourteenLineCap) {
  // Lines are gathered word by word in question order, then equal neighbours are merged, then the
  // block is cut at 14 lines. The three parts below take these steps one at a time.
  meeting("mtg-a", "A", 1);
  segment("mtg-a", "you", 0, "budget one");
  segment("mtg-a", "them", 1000, "budget two");
  // The same word twice: its lines twice; they are not neighbours of an equal line.
  auto answer = corpus_chat(context(), "budget budget", {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::parse(sent_to("/corpus-chat"))["excerpts"],
            "### A \u2014 1970-01-01 (id mtg-a)\n[You 00:00] budget one\n[Them 00:01] budget two\n"
            "[You 00:00] budget one\n[Them 00:01] budget two\n\n");

  // One line for each of two words: equal neighbours become one.
  meeting("mtg-b", "B", 2);
  segment("mtg-b", "you", 0, "alpha beta");
  mark();
  answer = corpus_chat(context(), "alpha beta", {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::parse(sent_to("/corpus-chat"))["excerpts"],
            "### B \u2014 1970-01-01 (id mtg-b)\n[You 00:00] alpha beta\n\n");

  // Three words with 8 matching segments each: 6 lines a word, then the first 14 of the 18.
  meeting("mtg-c", "C", 3);
  // The offsets of 10 and 20 seconds keep the start times of the three words apart, so the lines
  // of one word have a fixed order although the inserts alternate.
  for (int i = 0; i < 8; ++i) {
    segment("mtg-c", "you", i * 1000, "red " + std::to_string(i));
    segment("mtg-c", "you", 10'000 + i * 1000, "green " + std::to_string(i));
    segment("mtg-c", "you", 20'000 + i * 1000, "blue " + std::to_string(i));
  }
  mark();
  answer = corpus_chat(context(), "red green blue", {});
  ASSERT_TRUE(answer) << answer.error();
  const std::string excerpts = json::parse(sent_to("/corpus-chat"))["excerpts"];
  EXPECT_NE(excerpts.find("] red 5\n"), std::string::npos);
  EXPECT_EQ(excerpts.find("] red 6"), std::string::npos);
  EXPECT_NE(excerpts.find("] green 5\n"), std::string::npos);
  // Red and green take 6 lines each, which leaves 14 - 12 = 2 for blue: blue 0 and blue 1. The
  // blank line straight after blue 1 shows that the block ends there.
  EXPECT_NE(excerpts.find("] blue 1\n\n"), std::string::npos) << excerpts;
  EXPECT_EQ(excerpts.find("] blue 2"), std::string::npos);
}

TEST_F(AskTest, TheFourteenThousandByteCap) {
  // A first block over the cap: nothing is sent although a meeting matched.
  meeting("mtg-big", "Big", 1);
  // The text alone is 14,007 bytes, so the block is over the cap even before its header. A block
  // is dropped whole, not cut to fit.
  segment("mtg-big", "you", 0, "budget " + std::string(14'000, 'x'));
  auto answer = corpus_chat(context(), "budget", {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No transcribed meetings to ask about yet");
  EXPECT_EQ(server_.request_count(), 0u);

  // A second block that would cross the cap ends the excerpts, though a third would fit.
  ASSERT_TRUE(db().execute("DELETE FROM meeting_segments"));
  // Either large block fits alone, but the two texts together are 8,007 + 7,007 = 15,014 bytes,
  // which is over the cap.
  segment("mtg-big", "you", 0, "budget " + std::string(8'000, 'x'));
  meeting("mtg-mid", "Mid", 2);
  segment("mtg-mid", "you", 0, "budget " + std::string(7'000, 'y'));
  // This meeting is the newest but has the smallest id, so its last place shows that equal hits
  // are ordered by id and not by start time.
  meeting("mtg-0", "Small", 3);
  segment("mtg-0", "you", 0, "budget");
  // Equal hits: mtg-mid, then mtg-big (which would cross the cap), then mtg-0 (which would fit).
  answer = corpus_chat(context(), "budget", {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(source_ids(*answer), std::vector<std::string>{"mtg-mid"});
  EXPECT_LE(json::parse(sent_to("/corpus-chat"))["excerpts"].get<std::string>().size(), kCorpusExcerptsLimit);
}

TEST_F(AskTest, AStartOutOfRangeGivesAnEmptyDate) {
  meeting("mtg-far", "Far", std::numeric_limits<std::int64_t>::max());
  segment("mtg-far", "you", 0, "hi");
  ASSERT_TRUE(corpus_chat(context(), "hi there", {}));
  // The two spaces after the dash are the place of the empty date; the meeting is still sent.
  EXPECT_EQ(json::parse(sent_to("/corpus-chat"))["excerpts"], "### Far \u2014  (id mtg-far)\n[You 00:00] hi\n\n");
}

TEST_F(AskTest, TheBodyCarriesTheQuestionUntouchedAndTheTurns) {
  meeting("mtg-a", "A", 1);
  segment("mtg-a", "you", 0, "budget");
  ASSERT_TRUE(corpus_chat(context(), "  What about the BUDGET?  ", {}));
  // Lower-casing and splitting serve the search alone; the worker gets the question with its
  // spaces and capitals. The body is compared as text, which works because nlohmann::json writes
  // object keys in sorted order. Without earlier turns the history is an empty array, not a
  // missing key.
  EXPECT_EQ(sent_to("/corpus-chat"),
            R"({"excerpts":"### A — 1970-01-01 (id mtg-a)\n[You 00:00] budget\n\n","history":[],)"
            R"("question":"  What about the BUDGET?  "})");
  mark();
  ASSERT_TRUE(corpus_chat(context(), "budget", {{"user", "Hi"}, {"assistant", "Hello"}}));
  EXPECT_EQ(json::parse(sent_to("/corpus-chat"))["history"].dump(),
            R"([{"content":"Hi","role":"user"},{"content":"Hello","role":"assistant"}])");
}

TEST_F(AskTest, ModeRefusalsAndWorkerErrors) {
  meeting("mtg-a", "A", 1);
  segment("mtg-a", "you", 0, "budget");
  settings_.meetings_transcription_mode = TranscriptionMode::Local;
  EXPECT_EQ(err(corpus_chat(context(), "budget", {})),
            "Ask-your-meetings needs Cloud mode \u2014 On device keeps everything on this computer");
  settings_.meetings_transcription_mode.reset();  // follows transcription_mode: local
  EXPECT_EQ(err(corpus_chat(context(), "budget", {})), kAskNeedsCloud);
  // The mode is checked before any request, so neither refusal reached the worker.
  EXPECT_EQ(server_.request_count(), 0u);
  settings_.transcription_mode = TranscriptionMode::Cloud;

  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // An error code from the worker is passed on when it starts with meeting_, as
  // meeting_rate_limited does; the bare rate_limited and a body that is not JSON give the status
  // line instead. A 200 is still an error when `answer` is missing or is not a string.
  const std::vector<Case> cases = {
      {503, "busy", "corpus-chat returned 503 Service Unavailable"},
      {429, R"({"error":"meeting_rate_limited"})", "meeting_rate_limited"},
      {500, R"({"error":"rate_limited"})", "corpus-chat returned 500 Internal Server Error"},
      {200, R"({"text":"x"})", "missing field `answer`"},
      {200, R"({"answer":1})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    reply("/corpus-chat", c.status, c.body);
    auto r = corpus_chat(context(), "budget", {});
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error);
  }
  auth_.sessions().set(std::nullopt);
  EXPECT_EQ(err(corpus_chat(context(), "budget", {})), "Cloud meetings require sign-in (no auth session)");
}

TEST_F(AskTest, AnEmptyArchiveSendsNothing) {
  // With no meetings both the search and the fall-back come back empty, and the call ends before
  // the worker is asked.
  auto answer = corpus_chat(context(), "budget", {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kNothingToAsk);
  EXPECT_EQ(server_.request_count(), 0u);
}

// ---- the team's corpus ----

TEST_F(AskTest, TeamCorpusChat) {
  settings_.meetings_transcription_mode = TranscriptionMode::Local;
  // The mode is checked on a call whose excerpts are good, so the refusal can come from nothing
  // else.
  EXPECT_EQ(err(team_corpus_chat(context(), "q", "### Shared\n[You 00:01] hi\n\n", {})), kAskNeedsCloud);
  settings_.meetings_transcription_mode = TranscriptionMode::Cloud;
  // Excerpts made up of white space count as nothing shared.
  EXPECT_EQ(err(team_corpus_chat(context(), "q", " \n\t\r\n ", {})), "Nothing shared with the team to ask about yet");
  EXPECT_EQ(server_.request_count(), 0u);

  reply("/corpus-chat", 200, R"({"answer":"Two teams agreed.","sources":[{"id":"x"}]})");
  // The blank check does not alter the text: the white space at both ends arrives at the worker
  // unchanged. No meeting is stored in this test, so the excerpts come from the caller alone, and
  // the extra `sources` in the answer are ignored.
  auto answer = team_corpus_chat(context(), "Who agreed?", "\n  ### Shared\n[Them 00:01] yes  \n", {{"user", "Hi"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Two teams agreed.");
  EXPECT_EQ(sent_to("/corpus-chat"),
            R"({"excerpts":"\n  ### Shared\n[Them 00:01] yes  \n","history":[{"content":"Hi","role":"user"}],)"
            R"("question":"Who agreed?"})");
}

// ---- one meeting's chat, the cloud side ----

TEST_F(AskTest, MeetingChatInTheCloud) {
  meeting("m", "Weekly", 1, "captured_mode = 'cloud'");
  segment("m", "you", 0, "When do we ship?");
  segment("m", "them:1", 1000, "Friday.");
  std::vector<MeetingChatTurn> turns;
  // Odd turns are the user's and even ones the assistant's. All 15 are expected in the body, so
  // the history is not shortened on the cloud side.
  for (int i = 1; i <= 15; ++i) turns.push_back({i % 2 ? "user" : "assistant", "turn " + std::to_string(i)});

  // Meetings on the device: refused before anything is read or sent.
  settings_.meetings_transcription_mode = TranscriptionMode::Local;
  EXPECT_EQ(err(meeting_chat(context(), "m", "When?", turns)),
            "Meeting chat needs Cloud mode \u2014 On device keeps everything on this computer");
  EXPECT_EQ(server_.request_count(), 0u);

  settings_.meetings_transcription_mode = TranscriptionMode::Cloud;
  reply("/meeting-chat", 200, R"({"answer":"On Friday.","model":"x"})");
  auto answer = meeting_chat(context(), "m", " When? ", turns);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "On Friday.");
  std::string history;
  for (const auto& t : turns) history += (history.empty() ? "" : ",") + json{{"content", t.content}, {"role", t.role}}.dump();
  // This transcript names speakers differently from the corpus excerpts: them:1 is "Speaker 1"
  // here and "Them" there, and the lines carry no clock. There is no line feed after the last
  // line.
  EXPECT_EQ(sent_to("/meeting-chat"), R"({"history":[)" + history +
                                          R"(],"question":" When? ","title":"Weekly",)"
                                          R"("transcript":"[You] When do we ship?\n[Speaker 1] Friday."})");
  const auto sent = requests_to("/meeting-chat");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + session_token_);

  mark();
  reply("/meeting-chat", 502, "");
  EXPECT_EQ(err(meeting_chat(context(), "m", "When?", {})), "meeting-chat returned 502 Bad Gateway");
  // A null answer is a type error and not an empty answer, even with status 200.
  reply("/meeting-chat", 200, R"({"answer":null})");
  EXPECT_NE(err(meeting_chat(context(), "m", "When?", {})).find("invalid type: null"), std::string::npos);

  // No meeting row; no transcript (nothing sent).
  EXPECT_EQ(err(meeting_chat(context(), "nope", "When?", {})), "Query returned no rows");
  // The row exists but has no segments, so this gets past the lookup that fails for "nope" and
  // stops at the empty transcript.
  meeting("empty", "Empty", 2);
  mark();
  EXPECT_EQ(err(meeting_chat(context(), "empty", "When?", {})), "This meeting has no transcript to ask about");
  EXPECT_TRUE(requests_to("/meeting-chat").empty());
}

// A chat answer far past what a chat answer carries is refused while it arrives: the transfer
// stops at the bound, so the worker is left with most of it unsent.
TEST_F(AskTest, AnOversizedChatAnswerIsRefusedWhileItArrives) {
  meeting("m", "Weekly", 1, "captured_mode = 'cloud'");
  segment("m", "you", 0, "When do we ship?");
  settings_.meetings_transcription_mode = TranscriptionMode::Cloud;
  // 60 MiB against a bound of 4,194,304 bytes (4 MiB) leaves a wide gap between an answer that was
  // cut off and one that was read to its end.
  constexpr std::uint64_t kHuge = 60ull << 20;
  // The count is shared because the handler updates it on the server's thread while the test reads
  // it.
  auto sent = std::make_shared<testing::SentCount>();
  answer_with("/meeting-chat", testing::oversized_answer(kHuge, sent, "application/json", false, 200, R"({"answer":")"));
  const std::string error = err(meeting_chat(context(), "m", "When?", {}));
  EXPECT_NE(error.find("the answer is larger than 4194304 bytes"), std::string::npos) << error;
  // The worker may notice the closed connection a little after the client has returned its error,
  // so this waits for the flag.
  EXPECT_TRUE(testing::eventually([&] { return sent->cut.load(); }));
  // The limit is half the answer and not 4 MiB, because bytes already in the socket buffers count
  // as sent although the client never read them.
  EXPECT_LT(sent->bytes.load(), kHuge / 2);
}

// ---- the transcript excerpt of the on-device chat ----

// `n` lines "L001 ..." of 99 bytes each (each costs 100).
std::vector<std::string> numbered_lines(int n) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) {
    std::string line = fmt::format("L{:03} ", i);
    // Lines of equal length let a budget be read as a number of lines: 2,000 bytes hold exactly
    // 20.
    line.resize(99, '.');
    lines.push_back(line);
  }
  return lines;
}
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}
// The lines from..to (1-based, inclusive), each with its line feed.
std::string range(const std::vector<std::string>& lines, int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += lines[static_cast<std::size_t>(i - 1)] + "\n";
  return out;
}

// The transcript gets 18,000 bytes less the length of the question: 18,000 - 10 = 17,990. It does
// not fall below 6,000, so a question longer than the whole allowance cannot make the unsigned
// result wrap round.
TEST(TranscriptExcerpt, BudgetOfTheQuestion) {
  EXPECT_EQ(chat_transcript_budget(std::string(10, 'q')), 17'990u);
  EXPECT_EQ(chat_transcript_budget(std::string(5'000, 'q')), 13'000u);
  EXPECT_EQ(chat_transcript_budget(std::string(20'000, 'q')), 6'000u);
}

TEST(TranscriptExcerpt, StopWordsOnlyGiveTheTailAndTheStart) {
  const auto lines = numbered_lines(100);
  // Tail: 500 bytes = 5 lines; then lines from the start up to 2,000.
  EXPECT_EQ(select_transcript_excerpt(joined(lines), "Who said it?", 2'000),
            range(lines, 1, 15) + "[\u2026]\n" + range(lines, 96, 100));
  // When start and tail meet, no gap line.
  EXPECT_EQ(select_transcript_excerpt(joined(numbered_lines(20)), "Who said it?", 2'000), joined(numbered_lines(20)));
  EXPECT_EQ(select_transcript_excerpt("", "budget", 2'000), "");
}

TEST(TranscriptExcerpt, AMatchKeepsTwoLinesOfContextEachSide) {
  auto lines = numbered_lines(100);
  // The new text is as long as the 10 dots it replaces, so the line still costs 100 bytes and the
  // counts below hold.
  lines[39].replace(5, 10, "the BUDGET");  // line 40
  const std::string excerpt = select_transcript_excerpt(joined(lines), "What about the budget?", 2'000);
  EXPECT_EQ(excerpt, range(lines, 1, 10) + "[\u2026]\n" + range(lines, 38, 42) + "[\u2026]\n" + range(lines, 96, 100));
  // A gap line is not charged to the budget. It takes 6 bytes, as the ellipsis is 3 bytes in
  // UTF-8, and there are two of them here.
  EXPECT_LE(excerpt.size(), 2'000u + 2 * 6);
}

TEST(TranscriptExcerpt, HigherScoresFirstAndAWindowEndsAtTheBudget) {
  auto lines = numbered_lines(100);
  lines[19].replace(5, 6, "budget");                  // line 20: one word
  lines[59].replace(5, 13, "budget launch");          // line 60: two words
  // Budget 1,000: the tail is 2 lines; line 60's window (5 lines), then line 20's until it is full.
  const std::string excerpt = select_transcript_excerpt(joined(lines), "budget launch", 1'000);
  EXPECT_EQ(excerpt, range(lines, 18, 20) + "[\u2026]\n" + range(lines, 58, 62) + "[\u2026]\n" + range(lines, 99, 100));
  // Carriage returns before the line feeds are dropped.
  std::string crlf;
  for (const auto& l : lines) crlf += l + "\r\n";
  // The result is the same as without the carriage returns, so they are gone before lengths are
  // counted; at 101 bytes a line fewer lines would fit.
  EXPECT_EQ(select_transcript_excerpt(crlf, "budget launch", 1'000), excerpt);
}

// ---- the follow-up draft ----

TEST(FollowUpNotes, Table) {
  const std::string summary = R"([{"id":"s","heading":"Summary","body":" We agreed. "}])";
  const std::string items = R"([{"text":"Send deck","done":true},{"text":"Book room","done":false}])";
  struct Case {
    std::string sections, items, notes;
  };
  // Sections and items are parsed apart, so bad JSON in one does not lose the other. An item
  // without `done` costs the whole action list, heading included. A section whose body is blank is
  // left out with its heading, while an empty heading still gives its empty line.
  const std::vector<Case> cases = {
      {summary, items, "Summary\nWe agreed.\n\nAction items\n- Send deck (done)\n- Book room\n"},
      {"not json", items, "Action items\n- Send deck (done)\n- Book room\n"},
      {summary, R"([{"text":"x"}])", "Summary\nWe agreed.\n\n"},
      {R"([{"id":"a","heading":"Empty","body":" \n\t"},{"id":"b","heading":"","body":"x"}])", "[]", "\nx\n\n"},
      {R"([{"id":"a","heading":"Empty","body":"  "}])", "[]", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(follow_up_notes_text(c.sections, c.items), c.notes) << c.sections << c.items;
}

TEST_F(AskTest, FollowUpDraft) {
  // The note-taker is the first word of the trimmed full name: "  Sam Roe " gives Sam.
  sign_in({{"user_metadata", {{"full_name", "  Sam Roe "}}}});
  meeting("m", "Kick-off", 1,
          "captured_mode = 'cloud', sections = '[{\"id\":\"s\",\"heading\":\"Summary\",\"body\":\" We agreed. \"}]', "
          "action_items = '[{\"text\":\"Send deck\",\"done\":true}]'");
  segment("m", "you", 0, "Thanks all");
  reply("/meeting-followup", 200, R"({"subject":"Next steps","body":"Hi Ana,","extra":1})");
  // A recipient without an address is still sent, with a null email.
  auto draft = draft_meeting_follow_up(context(), "m", {{"Ana", "ana@acme.com"}, {"Bo", std::nullopt}});
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(*draft, (FollowUpDraft{"Next steps", "Hi Ana,"}));
  EXPECT_EQ(core::json::encode(*draft), R"({"subject":"Next steps","body":"Hi Ana,"})");
  EXPECT_EQ(sent_to("/meeting-followup"),
            R"({"noteTaker":"Sam","notes":"Summary\nWe agreed.\n\nAction items\n- Send deck (done)\n",)"
            R"("recipients":[{"email":"ana@acme.com","name":"Ana"},{"email":null,"name":"Bo"}],)"
            R"("title":"Kick-off","transcript":"[You] Thanks all"})");

  mark();
  reply("/meeting-followup", 200, R"({"subject":"Next steps"})");
  // A draft without a body is an error; the subject is not returned alone.
  EXPECT_EQ(err(draft_meeting_follow_up(context(), "m", {})), "missing field `body`");
  EXPECT_EQ(json::parse(sent_to("/meeting-followup"))["recipients"], json::array());
  // The same prefix rule as for the chat: meeting_no_credits is passed on, and no_credits gives
  // the status line.
  reply("/meeting-followup", 500, R"({"error":"meeting_no_credits"})");
  EXPECT_EQ(err(draft_meeting_follow_up(context(), "m", {})), "meeting_no_credits");
  reply("/meeting-followup", 500, R"({"error":"no_credits"})");
  EXPECT_EQ(err(draft_meeting_follow_up(context(), "m", {})), "meeting-followup returned 500 Internal Server Error");

  // Signed out: no note-taker, and the routine refuses before sending.
  mark();
  auth_.sessions().set(std::nullopt);
  EXPECT_EQ(err(draft_meeting_follow_up(context(), "m", {})), "Cloud meetings require sign-in (no auth session)");
  EXPECT_TRUE(requests_to("/meeting-followup").empty());
}

TEST_F(AskTest, FollowUpRefusalsSendNothing) {
  // This meeting has both a segment and an action item, so its refusal comes from captured_mode
  // and not from having nothing to send.
  meeting("device", "Private", 1,
          "captured_mode = 'device', action_items = '[{\"text\":\"Send deck\",\"done\":false}]'");
  segment("device", "you", 0, "secret");
  meeting("cloud", "Shared", 2, "captured_mode = 'cloud'");
  segment("cloud", "you", 0, "hello");
  // A section with a blank body and no segments leaves both the notes and the transcript empty.
  meeting("blank", "Blank", 3, "sections = '[{\"id\":\"s\",\"heading\":\"Notes\",\"body\":\"  \"}]'");

  EXPECT_EQ(err(draft_meeting_follow_up(context(), "device", {})),
            "This meeting was recorded on this computer, so its contents stay here");
  EXPECT_EQ(err(draft_meeting_follow_up(context(), "nope", {})), "Query returned no rows");
  EXPECT_EQ(err(draft_meeting_follow_up(context(), "blank", {})), "This meeting has nothing to follow up on yet");
  settings_.meetings_transcription_mode = TranscriptionMode::Local;
  EXPECT_EQ(err(draft_meeting_follow_up(context(), "cloud", {})),
            "Follow-up drafts need Cloud mode \u2014 On device keeps everything on this computer");
  // Both refusals apply here, and the one about the meeting's own contents is given, so that check
  // comes before the one on the mode.
  EXPECT_EQ(err(draft_meeting_follow_up(context(), "device", {})), kContentsStayHere);
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace orvalo::commands::meetings
