// The cloud meeting summary against a fake cloud worker on 127.0.0.1 through the real
// authenticated routine: the request body, the transcript joined and cut, the answer's decoder,
// the errors, and what an answer writes into the meeting row.
#include "managers/meeting/meeting_summary.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "audio_toolkit/text/unicode.h"
#include "cloud_auth/jwt.h"
#include "managers/history/database.h"
#include "meeting/fake_meeting_cloud.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds long inputs from a unit of any byte width; n = 0 gives an empty string.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}
std::size_t chars(std::string_view s) { return audio_toolkit::text::decode(s).size(); }

// The limit is 48,000 characters, the sum of the 32,000 kept from the head and the 16,000 kept
// from the tail. The marker comes on top of that, so a cut transcript is longer than the limit.
TEST(SummaryTranscriptCut, CutsByCharactersNeverSplittingOne) {
  const std::string marker(kTruncatedMarker);
  // ASCII: 48,000 bytes go whole, 48,001 are cut to the first 32,000 and the last 16,000.
  std::string ascii(48'000, 'a');
  EXPECT_EQ(cut_summary_transcript(ascii), ascii);
  // With 48,001 characters the single "X" between head and tail is all that gets dropped.
  ascii = std::string(32'000, 'h') + "X" + std::string(16'000, 't');
  EXPECT_EQ(cut_summary_transcript(ascii), std::string(32'000, 'h') + marker + std::string(16'000, 't'));

  // 20,000 CJK characters (60,000 bytes) are within the limit of characters.
  const std::string cjk = repeat("\u4e2d", 20'000);
  // A limit counted in bytes would cut this text, since each character takes three.
  EXPECT_EQ(cut_summary_transcript(cjk), cjk);
  // 60,000 of them: head and tail counted in characters, cut on character boundaries.
  const std::string long_cjk = repeat("\u4e00", 32'000) + repeat("\u4e8c", 12'000) + repeat("\u4e09", 16'000);
  // 32,000 + 12,000 + 16,000 characters: the 12,000 in the middle disappear and the marker takes
  // their place.
  EXPECT_EQ(cut_summary_transcript(long_cjk), repeat("\u4e00", 32'000) + marker + repeat("\u4e09", 16'000));

  // Mixed widths: exactly 48,000 characters stay whole; one more is cut.
  const std::string mixed = repeat("a\u00e9\U0001F600", 16'000);  // 48,000 characters, 112,000 bytes
  // The unit is three characters of 1, 2 and 4 bytes, so 16,000 units make 48,000 characters and
  // 112,000 bytes.
  EXPECT_EQ(cut_summary_transcript(mixed), mixed);
  auto cut = cut_summary_transcript(mixed + "z");
  EXPECT_EQ(chars(cut), 32'000 + chars(marker) + 16'000);
  EXPECT_TRUE(cut.starts_with(repeat("a\u00e9\U0001F600", 10'666) + "a\u00e9" + marker));
  // 5,333 units are 15,999 characters and the "z" makes 16,000. Of the 48,001 characters the only
  // one lost is the emoji of unit 10,667.
  EXPECT_TRUE(cut.ends_with(marker + repeat("a\u00e9\U0001F600", 5'333) + "z"));
}

// An earlier transcript that is absent or holds nothing but whitespace leaves the new one
// unchanged, with no marker and no blank lines in front.
TEST(SummaryTranscriptJoin, MarkerOnlyWithAnEarlierTranscript) {
  EXPECT_EQ(join_continued_transcript(std::nullopt, "[You] now"), "[You] now");
  EXPECT_EQ(join_continued_transcript(" \n\t", "[You] now"), "[You] now");
  EXPECT_EQ(join_continued_transcript("[You] before", "[You] now"),
            "[You] before\n\n[\u2014 rejoined the call \u2014]\n\n[You] now");
}

TEST(SummaryAnswer, StrictDecoder) {
  const std::string base = R"("sections":[{"id":"s1","heading":"H","body":"B"}],"actionItems":["Do"])";
  // An unknown field is ignored, and null is accepted for `title`, `companyConfidence` and
  // `category`, where it means the same as leaving the field out.
  auto ok = decode_summary_response("{" + base + R"(,"title":null,"companyConfidence":null,"category":null,)"
                                    R"("extra":{"x":1},"participants":["Ana"],"speakerNames":{"Speaker 1":"Ana"}})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->sections, (std::vector<MeetingSection>{{"s1", "H", "B"}}));
  EXPECT_EQ(ok->action_items, std::vector<std::string>{"Do"});
  EXPECT_EQ(ok->participants, std::vector<std::string>{"Ana"});
  EXPECT_EQ(ok->title, std::nullopt);
  EXPECT_EQ(ok->company_confidence, std::nullopt);
  EXPECT_EQ(ok->speaker_names.at("Speaker 1"), "Ana");

  struct Case {
    std::string body;
    std::string error;
  };
  // A repeated field is an error even though many JSON parsers would quietly keep the last value.
  // The repeated `actionItems` holds null yet is reported as a duplicate, so that check comes
  // before the look at the value. Null is refused for the lists and for `speakerNames`, unlike for
  // the optional fields above.
  const std::vector<Case> cases = {
      {R"({"sections":[]})", "missing field `actionItems`"},
      {R"({"actionItems":[]})", "missing field `sections`"},
      {"{" + base + R"(,"title":"a","title":"b"})", "duplicate field `title`"},
      {R"({"sections":null,"actionItems":[]})", "invalid type"},
      {"{" + base + R"(,"participants":null})", "invalid type"},
      {"{" + base + R"(,"speakerNames":null})", "invalid type"},
      {"{" + base + R"(,"actionItems":null})", "duplicate field `actionItems`"},
      {R"({"sections":[{"id":"s","heading":"h"}],"actionItems":[]})", "missing field `body`"},
      {"[]", "invalid type"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_summary_response(c.body);
    ASSERT_FALSE(decoded) << c.body;
    // `error` needs to appear somewhere in the message, which leaves room for the position or type
    // details around it.
    EXPECT_NE(decoded.error().find(c.error), std::string::npos) << c.body << " -> " << decoded.error();
  }
}

// A meeting row as `columns()` reads it. The JSON columns stay raw text, so the tests compare the
// stored spelling, including key order and spacing. The member order must match the SELECT there,
// because the struct is filled by position.
struct Columns {
  std::string title;
  bool usage_reported = false;
  std::string sections, action_items, participants;
  std::optional<std::string> company_domain;
  std::string speaker_names, speaker_guesses, folder_suggestions;
};

// Gives each test its own history database, a signed-in user and a worker that answers
// successfully. The session store, clock, network state, event recorder and request log are
// inherited from `FakeMeetingCloud`; this class adds the meeting rows and the summary route.
class MeetingSummaryTest : public testing::FakeMeetingCloud {
 protected:
  // The base is set up first because `sign_in` and `answer_with` use what it provides. The
  // database is opened once here before `db()` hands out connections to the same file.
  void SetUp() override {
    FakeMeetingCloud::SetUp();
    const fs::path folder = env_.root() / "account";
    fs::create_directories(folder);
    ASSERT_TRUE(history::open_history_database(folder));
    db_path_ = history::database_path(folder);
    sign_in(R"({"email":"me@Orvalo.dev","user_metadata":{"full_name":"Sam Roe"}})");
    // The smallest body the decoder accepts, so a test that does not care about the answer still
    // gets a success.
    answer_with(200, R"({"sections":[],"actionItems":[]})");
  }
  // Adds the subject and expiry to the given claims, so "{}" is already a valid session, and
  // calling it again replaces the user.
  void sign_in(const std::string& claims) {
    auto c = json::parse(claims);
    c["sub"] = "user-1";
    // The expiry is counted from the fixture's clock, not the system's, and lies one hour ahead of
    // it.
    c["exp"] = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count() + 3600;
    auth_.sessions().set(cloud_auth::AuthSession{cloud_auth::test::make_token(c), "dev-1"});
  }
  MeetingSummaryContext context() {
    // The context points at the fixture's members and reads the settings through a callback, so a
    // test may change `settings_` at any time before the call.
    return MeetingSummaryContext{.auth = &auth_, .emitter = &emitter_, .settings = [this] { return settings_; }};
  }
  // Opens a new connection on each call, so what a test reads is what has been written to the
  // file. `value()` throws if the file cannot be opened.
  core::sqlite::Database db() { return std::move(history::open_connection(db_path_).value()); }
  // A meeting row; `sets` is a list of "column = value" SQL assignments of constants.
  void meeting(const std::string& id, const std::string& sets = "") {
    auto d = db();
    ASSERT_TRUE(d.execute("INSERT INTO meetings (id, title, started_at) VALUES (?1, 'Weekly sync', 0)", id));
    // `sets` becomes part of the SQL text itself; values that need quoting or come from a table of
    // cases are bound in separate UPDATEs by the tests.
    if (!sets.empty()) ASSERT_TRUE(d.execute("UPDATE meetings SET " + sets + " WHERE id = ?1", id));
  }
  void segment(const std::string& id, const std::string& speaker, std::int64_t start, const std::string& text) {
    // `?3` is used for both times, so each segment starts and ends at the same moment; the tests
    // depend on the order of the starts, not on durations.
    ASSERT_TRUE(db().execute(
        "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES (?1, ?2, ?3, ?3, ?4)", id,
        speaker, start, text));
  }
  void answer_with(int status, std::string body) {
    // Status and body are captured by value because the handler runs long after this call has
    // returned. A later call takes the place of the earlier answer.
    answer("/meeting-summary", [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  // The one summary request sent since the last mark, parsed.
  json sent_body() {
    // Exactly one request is expected. If there was none, the failure is recorded and an empty
    // JSON returned, so `back()` is not called on an empty list.
    auto sent = requests_to("/meeting-summary");
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? json() : json::parse(sent.back().body);
  }
  Columns columns(const std::string& id) {
    auto d = db();
    auto s = d.prepare(
        "SELECT title, usage_reported, sections, action_items, participants, company_domain, speaker_names, "
        "speaker_guesses, folder_suggestions FROM meetings WHERE id = ?1");
    // The row must exist before the columns are read, as every read below is dereferenced without
    // a further check.
    EXPECT_TRUE(s && s->bind_all(id) && *s->step());
    return Columns{*s->get<std::string>(0), *s->get<bool>(1), *s->get<std::string>(2), *s->get<std::string>(3),
                   *s->get<std::string>(4), *s->get<std::optional<std::string>>(5), *s->get<std::string>(6),
                   *s->get<std::string>(7), *s->get<std::string>(8)};
  }

  testing::TempEnv env_;
  fs::path db_path_;
  settings::AppSettings settings_;
};

constexpr const char* kAnswer =
    R"({"sections":[{"id":"s1","heading":"Plan","body":"Ship it"}],"actionItems":["Send deck"],)"
    R"("participants":["Ana","Sam"],"title":"Launch review"})";

TEST_F(MeetingSummaryTest, TheBodyOfAFixtureMeetingAndTheAnswerWritten) {
  // Each value shows up in the body below. 125,999 ms are reported as 125 whole seconds. Bo's
  // blank name keeps him out of `roster`, yet he counts in `rosterSize`, which is 3. Both acme.com
  // addresses give one lower-case domain, and the user's own orvalo.dev is left out although the
  // token spells it "Orvalo".
  meeting("mtg-1",
          "template_id = 'sales', user_notes = 'ask about price', roster_hint = 'Ana from Acme', duration_ms = 125999, "
          "attendees = '[{\"email\":\"ana@Acme.com\",\"name\":\"Ana\"},{\"email\":\"bo@acme.com\",\"name\":\" \"},"
          "{\"email\":\"me@orvalo.dev\",\"name\":\"Sam\"}]'");
  meeting("other-1", "folder = 'clients'");
  // "Business" is missing from the `folders` sent, while the folders the other two meetings use
  // are listed.
  meeting("other-2", "folder = 'Business'");
  meeting("other-3", "folder = 'Acme'");
  segment("mtg-1", "you", 0, "Hi \"all\"");
  segment("mtg-1", "them:2", 10, "Hello");
  answer_with(200, kAnswer);

  auto done = request_meeting_summary(context(), db_path_, "mtg-1");
  ASSERT_TRUE(done) << done.error().message;
  auto sent = requests_to("/meeting-summary");
  ASSERT_EQ(sent.size(), 1u);
  // Compared as text, so the key order counts too: the keys are sorted by name. `noteTaker` is the
  // first word of "Sam Roe", and "them:2" becomes "Speaker 2" in both the labels and the
  // transcript, while "you" is not listed as a speaker label.
  EXPECT_EQ(sent[0].body,
            R"({"folders":["Acme","clients"],"noteTaker":"Sam","roster":["Ana","Sam"],"rosterDomains":["acme.com"],)"
            R"("rosterHint":"Ana from Acme","rosterSize":3,"speakerLabels":["Speaker 2"],"templateId":"sales",)"
            R"("title":"Weekly sync","transcript":"[You] Hi \"all\"\n[Speaker 2] Hello",)"
            R"("usage":{"newMeeting":true,"seconds":125},"userNotes":"ask about price"})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(sent[0].header("Authorization").starts_with("Bearer "));

  const auto c = columns("mtg-1");
  EXPECT_EQ(c.title, "Launch review");
  // This flag decides `newMeeting` in the next request, so the same meeting is not announced as
  // new twice.
  EXPECT_TRUE(c.usage_reported);
  EXPECT_EQ(c.sections, R"([{"id":"s1","heading":"Plan","body":"Ship it"}])");
  EXPECT_EQ(c.action_items, R"([{"text":"Send deck","done":false}])");
  EXPECT_EQ(c.participants, R"(["Ana","Sam"])");
  // The answer names no company; the domain comes from the attendees.
  EXPECT_EQ(c.company_domain, "acme.com");

  // A second summary reports the meeting as known.
  mark();
  // `mark()` hides the first request, so `sent_body()` sees just this one.
  ASSERT_TRUE(request_meeting_summary(context(), db_path_, "mtg-1"));
  EXPECT_EQ(sent_body()["usage"], json({{"newMeeting", false}, {"seconds", 125}}));
}

TEST_F(MeetingSummaryTest, RosterDomainsSpeakerLabelsAndNoteTaker) {
  struct Case {
    std::string attendees;
    std::vector<std::string> domains;
  };
  const std::vector<Case> cases = {
      {R"([{"email":"me@orvalo.dev"},{"email":"x@gmail.com"}])", {}},
      {R"([{"email":"b@Zeta.IO"},{"email":"a@ACME.com"},{"email":"c@zeta.io"},{"email":"no-at-sign"},)"
       R"({"email":"two@at@beta.org"},{"email":"empty@"}])",
       {"acme.com", "beta.org", "zeta.io"}},
      {"not json", {}},
  };
  sign_in(R"({"email":"me@orvalo.dev"})");  // no user_metadata: no note-taker
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "m" + std::to_string(n++);
    meeting(id);
    ASSERT_TRUE(db().execute("UPDATE meetings SET attendees = ?1 WHERE id = ?2", c.attendees, id));
    // "them:3" speaks twice but is listed once, and a plain "them" has no number and so adds no
    // label.
    segment(id, "them:3", 0, "a");
    segment(id, "them", 1, "b");
    segment(id, "them:1", 2, "c");
    segment(id, "them:3", 3, "d");
    mark();
    ASSERT_TRUE(request_meeting_summary(context(), db_path_, id));
    const auto body = sent_body();
    EXPECT_EQ(body["rosterDomains"], json(c.domains)) << c.attendees;
    // With no name in the session the key is sent as an explicit null.
    EXPECT_EQ(body["noteTaker"], json(nullptr));
    std::vector<std::string> labels = body["speakerLabels"];
    // Sorted here so that the order in which the labels are sent does not matter to the test.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"Speaker 1", "Speaker 3"}));
  }
}

TEST_F(MeetingSummaryTest, ABlankTranscriptSendsNothing) {
  // Without segments the labelled transcript is empty (a segment's line always holds its label).
  meeting("m");
  // Having nothing to summarise is a success, not an error. Usage stays unreported, so a later
  // summary can still announce the meeting as new.
  EXPECT_TRUE(request_meeting_summary(context(), db_path_, "m"));
  EXPECT_TRUE(requests_to("/meeting-summary").empty());
  EXPECT_FALSE(columns("m").usage_reported);
}

TEST_F(MeetingSummaryTest, TheContinuedCall) {
  meeting("first");
  segment("first", "you", 0, "oldest");
  meeting("blank", "continues = 'first'");
  meeting("earlier", "continues = 'first'");
  segment("earlier", "you", 0, "before");
  struct Case {
    const char* continues;
    std::string transcript;
  };
  // "blank" has no segments and adds nothing, even though the meeting it continues has some: the
  // link is followed one step and no further. "gone" names no meeting at all and is treated like
  // no link.
  const std::vector<Case> cases = {
      {"blank", "[You] now"},
      {"earlier", "[You] before\n\n[\u2014 rejoined the call \u2014]\n\n[You] now"},  // never "oldest"
      {"gone", "[You] now"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "m" + std::to_string(n++);
    meeting(id);
    ASSERT_TRUE(db().execute("UPDATE meetings SET continues = ?1 WHERE id = ?2", std::string(c.continues), id));
    segment(id, "you", 5, "now");
    // Each case gets a new mark, because `sent_body()` expects a single request since the last
    // one.
    mark();
    ASSERT_TRUE(request_meeting_summary(context(), db_path_, id));
    EXPECT_EQ(sent_body()["transcript"], c.transcript) << c.continues;
  }
}

TEST_F(MeetingSummaryTest, SendFailures) {
  meeting("m");
  segment("m", "you", 0, "hello");

  // Three ways a request can fail before an answer exists, each with its own kind in `send_error`:
  // no session, no network, and a port nothing listens on.
  auth_.sessions().set(std::nullopt);
  auto signed_out = request_meeting_summary(context(), db_path_, "m");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message, "Cloud meetings require sign-in (no auth session)");
  ASSERT_TRUE(signed_out.error().send_error);
  EXPECT_EQ(signed_out.error().send_error->kind, cloud_auth::CloudError::Kind::SignedOut);

  sign_in("{}");
  reach_.set_network_online(false);
  auto offline = request_meeting_summary(context(), db_path_, "m");
  ASSERT_FALSE(offline);
  ASSERT_TRUE(offline.error().send_error);
  EXPECT_EQ(offline.error().send_error->kind, cloud_auth::CloudError::Kind::Offline);
  EXPECT_EQ(offline.error().message, cloud_auth::CloudError::offline_error(network::OfflineReason::NoNetwork).text());
  // Covers both attempts so far: neither the signed-out nor the offline one reached the worker.
  EXPECT_TRUE(requests_to("/meeting-summary").empty());

  // The network has to be back on, or the next attempt would again end as Offline before trying
  // the closed port.
  reach_.set_network_online(true);
  auto config = cloud_auth::cloud_config();
  config.speech_worker_base = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  cloud_auth::set_cloud_config(config);
  auto closed = request_meeting_summary(context(), db_path_, "m");
  ASSERT_FALSE(closed);
  ASSERT_TRUE(closed.error().send_error);
  EXPECT_EQ(closed.error().send_error->kind, cloud_auth::CloudError::Kind::Network);
  // A refused connection must not be worded like the sign-in error above.
  EXPECT_FALSE(closed.error().message.starts_with("Cloud meetings")) << closed.error().message;
  // None of the failures marks the usage as reported, so the first summary that gets through still
  // counts the meeting as new.
  EXPECT_FALSE(columns("m").usage_reported);
}

TEST_F(MeetingSummaryTest, RefusedAndUndecodableAnswersWriteNothing) {
  meeting("m");
  segment("m", "you", 0, "hello");
  struct Case {
    int status;
    std::string body;
    std::string error;  // a prefix of the error text
  };
  // The code "meeting_quota" becomes the message itself, whereas "quota" with the same status
  // gives way to the status line. The 200 rows fail in the decoder, whose text is then the
  // message.
  const std::vector<Case> cases = {
      {401, R"({"error":"bad"})", "meeting-summary returned 401 Unauthorized"},
      {400, R"({"error":"meeting_quota"})", "meeting_quota"},
      {400, R"({"error":"quota"})", "meeting-summary returned 400 Bad Request"},
      {500, "oops", "meeting-summary returned 500 Internal Server Error"},
      {200, R"({"sections":[],"actionItems":[],"title":"a","title":"b"})", "duplicate field `title`"},
      {200, R"({"sections":[]})", "missing field `actionItems`"},
      {200, R"({"sections":null,"actionItems":[]})", "invalid type: null"},
  };
  for (const auto& c : cases) {
    answer_with(c.status, c.body);
    mark();
    auto r = request_meeting_summary(context(), db_path_, "m");
    ASSERT_FALSE(r) << c.body;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.body << " -> " << r.error().message;
    // `send_error` stays empty because the worker did answer; this is what tells a refusal or a
    // bad body from the failures to send in the previous test.
    EXPECT_FALSE(r.error().send_error);
    // A refusal is not retried, not even the 401.
    EXPECT_EQ(requests_to("/meeting-summary").size(), 1u) << "sent once: " << c.body;
    // The loop reuses one meeting, so a write by any case would also show up in those after it.
    const auto cols = columns("m");
    EXPECT_FALSE(cols.usage_reported);
    EXPECT_EQ(cols.sections, "[]");
    EXPECT_EQ(cols.title, "Weekly sync");
  }
}

TEST_F(MeetingSummaryTest, AMissingMeetingIsAnError) {
  // The error comes from the database lookup, which runs before anything is sent.
  auto r = request_meeting_summary(context(), db_path_, "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Query returned no rows");
  EXPECT_TRUE(requests_to("/meeting-summary").empty());
}

// ---- applying an answer ----

struct ApplyCase {
  // One answer applied to one meeting. `what` labels the failure messages. The expected columns
  // are optional, and one that is left out is not compared, so a case states just what it is
  // about.
  const char* what;
  std::string sets;    // the meeting row before
  std::string answer;  // the SummaryResp body
  // Handed to the call directly instead of being read from the table. A case with `title_custom`
  // set here keeps its title although the stored row lacks that mark, so the choice is made from
  // this argument.
  SummaryMeetingRow row;
  SummaryRoster roster;
  std::string transcript;
  // The columns after (only those named are compared).
  std::optional<std::string> title;
  std::optional<bool> usage_reported;
  // The outer optional says whether to compare at all, the inner one whether NULL is expected.
  std::optional<std::optional<std::string>> company_domain;
  std::optional<std::string> speaker_names, speaker_guesses, folder_suggestions;
  std::optional<std::size_t> events;  // meetings-updated sent
};

SummaryRoster roster_of(std::vector<std::string> names, std::vector<std::string> domains = {},
                        std::optional<std::size_t> size = std::nullopt) {
  SummaryRoster r;
  // The size is taken before `names` is moved from; afterwards the vector could no longer be
  // relied on for its length. A larger explicit size stands for attendees without a name.
  r.size = size.value_or(names.size());
  r.names = std::move(names);
  r.domains = std::move(domains);
  return r;
}
// Both flags default to false: a first summary of a meeting whose title the user has not chosen.
SummaryMeetingRow row_of(bool title_custom = false, bool usage_reported = false) {
  SummaryMeetingRow r;
  r.title = "Weekly sync";
  r.title_custom = title_custom;
  r.usage_reported = usage_reported;
  return r;
}
std::string with(std::string extra) {
  // Adds the two required fields, and puts in the comma only when there is something to follow it.
  return R"({"sections":[],"actionItems":[])" + (extra.empty() ? std::string() : "," + extra) + "}";
}

TEST_F(MeetingSummaryTest, ApplyingAnAnswer) {
  // A folder that exists, so a suggested name has something to match; names without a match are
  // expected to be dropped.
  meeting("folders-1", "folder = 'Client Work'");
  // 120 characters but 240 bytes, so a cut at 80 bytes would leave 40 of them and fail the
  // comparison.
  const std::string long_title = repeat("\u00e9", 120);
  const std::vector<ApplyCase> cases = {
      {.what = "a chosen title is kept, usage still reported",
       .answer = with(R"("title":"New")"), .row = row_of(true), .title = "Weekly sync", .usage_reported = true},
      {.what = "a long title is cut to 80 characters",
       .answer = with(R"("title":"  )" + long_title + R"(  ")"), .row = row_of(), .title = repeat("\u00e9", 80)},
      {.what = "a blank title keeps the title", .answer = with(R"("title":" \t ")"), .row = row_of(),
       .title = "Weekly sync", .usage_reported = true},
      {.what = "category business", .answer = with(R"("category":"business")"), .row = row_of(),
       .folder_suggestions = R"(["Business"])", .events = 1},
      {.what = "category Business is no category", .answer = with(R"("category":"Business")"), .row = row_of(),
       .folder_suggestions = "[]", .events = 0},
      {.what = "a spaced suggestion in the folder's own spelling",
       .answer = with(R"("category":"personal","suggestedFolder":"  client   WORK ")"), .row = row_of(),
       .folder_suggestions = R"(["Personal","Client Work"])", .events = 1},
      {.what = "a new folder is dropped", .answer = with(R"("suggestedFolder":"Brand New")"), .row = row_of(),
       .folder_suggestions = "[]", .events = 0},
      {.what = "PERSONAL is dropped", .answer = with(R"("suggestedFolder":"PERSONAL")"), .row = row_of(),
       .folder_suggestions = "[]", .events = 0},
      {.what = "a filed meeting gets no suggestions but the event", .sets = "folder = 'Client Work'",
       .answer = with(R"("suggestedFolder":"client work")"), .row = row_of(), .folder_suggestions = "[]",
       .events = 1},
      {.what = "no suggestions on a second summary", .answer = with(R"("category":"business")"),
       .row = row_of(false, true), .folder_suggestions = "[]", .events = 0},
      {.what = "an attendee domain wins over the answer's company",
       .answer = with(R"("companyName":"Globex","companyDomain":"globex.com","companyConfidence":0.99)"),
       .row = row_of(), .roster = roster_of({"Ana", "Bo"}, {"initech.com"}), .transcript = "Globex",
       .company_domain = "initech.com"},
      {.what = "company at 0.8 with a .co. domain, a three-word name by its first two words",
       .sets = "company_domain = 'old.com'",
       .answer = with(R"("companyName":"Acme Widgets Worldwide","companyDomain":" ACME.co.uk ",)"
                      R"("companyConfidence":0.8)"),
       .row = row_of(), .transcript = "[Ana] we at acme widgets think", .company_domain = "acme.co.uk"},
      {.what = "company at 0.79 keeps the earlier one", .sets = "company_domain = 'old.com'",
       .answer = with(R"("companyName":"Acme","companyDomain":"acme.co.uk","companyConfidence":0.79)"),
       .row = row_of(), .transcript = "acme", .company_domain = "old.com"},
      {.what = "one-to-one: names for the unnamed voices, guesses reset",
       .sets = R"(speaker_names = '{"them:2":"Kept"}', speaker_guesses = '{"them:1":"Guess"}')",
       .answer = with(R"("speakerNames":{"Speaker 1":"Bo","Speaker 7":"Ana"})"), .row = row_of(),
       .roster = roster_of({"Ana"}),
       .speaker_names = R"({"them:1":"Ana","them:2":"Kept"})", .speaker_guesses = "{}"},
      {.what = "one named attendee of two is no one-to-one call",
       .answer = with(R"("speakerNames":{"Speaker 1":"ana"})"), .row = row_of(), .roster = roster_of({"Ana"}, {}, 2),
       .speaker_names = "{}", .speaker_guesses = R"({"them:1":"ana"})"},
      {.what = "guesses: never for a named label, off-roster names dropped, old guess of a named label removed",
       .sets = R"(speaker_names = '{"them:2":"Named"}', speaker_guesses = '{"them:2":"Old","them:5":"Five"}')",
       .answer = with(R"("speakerNames":{"Speaker 1":" ana ","Speaker 2":"Bo","Speaker 3":"Zed","you":"Bo"})"),
       .row = row_of(), .roster = roster_of({"Ana", "Bo"}),
       .speaker_names = R"({"them:2":"Named"})",
       .speaker_guesses = R"({"them:1":"ana","them:5":"Five","you":"Bo"})"},
      {.what = "an empty roster keeps every proposed name",
       .answer = with(R"("speakerNames":{"Speaker 4":"Zed","Speaker 5":"  "})"), .row = row_of(),
       .speaker_guesses = R"({"them:4":"Zed"})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "a" + std::to_string(n++);
    meeting(id, c.sets);
    // Two voices in each meeting: the one-to-one case needs one still unnamed, "them:1", beside
    // one that already has a name, "them:2".
    segment(id, "them:1", 0, "x");
    segment(id, "them:2", 1, "y");
    auto answer = decode_summary_response(c.answer);
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    // The recorder is shared by all cases, so events are counted as a difference.
    const auto before = emitter_.count("meetings-updated");
    auto done = apply_meeting_summary(context(), db_path_, id, *answer, c.row, c.roster, c.transcript);
    ASSERT_TRUE(done) << c.what << ": " << done.error();
    const auto cols = columns(id);
    // The answer's title is trimmed and then cut to 80 characters. A blank one, or a title the
    // user chose, leaves "Weekly sync" in place.
    if (c.title) EXPECT_EQ(cols.title, *c.title) << c.what;
    // Usage is marked as reported even when the title from the answer is not used.
    if (c.usage_reported) EXPECT_EQ(cols.usage_reported, *c.usage_reported) << c.what;
    // An attendee's domain wins even against a confidence of 0.99. Without one, the answer's
    // domain is taken from 0.8 upwards, trimmed and lower-cased; 0.79 leaves the old value. The
    // name is looked for in the transcript regardless of case, and "Acme Widgets Worldwide" is
    // found through "acme widgets".
    if (c.company_domain) EXPECT_EQ(cols.company_domain, *c.company_domain) << c.what;
    // With a single attendee, Ana, the unnamed "them:1" becomes Ana whatever the answer proposes,
    // and "them:2" keeps its name. A roster of size 2 with one known name does not qualify, so no
    // name is set.
    if (c.speaker_names) EXPECT_EQ(cols.speaker_names, *c.speaker_names) << c.what;
    // Guesses are merged into the stored ones: "them:5" survives, while "them:2" goes because that
    // voice already has a name. A proposal is trimmed and matched to the roster regardless of case
    // but stored as the answer spells it, so " ana " becomes "ana". Zed is dropped when the roster
    // lacks him, yet accepted when the roster is empty.
    if (c.speaker_guesses) EXPECT_EQ(cols.speaker_guesses, *c.speaker_guesses) << c.what;
    // The category counts only in lower case: "business" gives "Business", but "Business" gives
    // nothing. A suggested folder is matched with case and extra spaces ignored and stored in the
    // existing spelling, after the category. A second summary suggests nothing.
    if (c.folder_suggestions) EXPECT_EQ(cols.folder_suggestions, *c.folder_suggestions) << c.what;
    // The event is expected when there are suggestions, and also for a meeting already filed in a
    // folder, even though its suggestions stay empty.
    if (c.events) EXPECT_EQ(emitter_.count("meetings-updated") - before, *c.events) << c.what;
  }
}

TEST_F(MeetingSummaryTest, AutoFilingOffGivesNoSuggestions) {
  meeting("m");
  // The same answer gives "Business" and one event in the table above, so the setting alone
  // accounts for the difference. The context reads it at call time, so changing it here is enough.
  settings_.meetings_auto_file = false;
  auto answer = decode_summary_response(with(R"("category":"business")"));
  ASSERT_TRUE(apply_meeting_summary(context(), db_path_, "m", *answer, row_of(), {}, ""));
  EXPECT_EQ(columns("m").folder_suggestions, "[]");
  EXPECT_EQ(emitter_.count("meetings-updated"), 0u);
}

}  // namespace
}  // namespace orvalo::managers::meeting
