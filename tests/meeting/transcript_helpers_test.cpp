/*
 * Checks the small functions that turn stored meeting rows, model answers, session tokens and
 * worker replies into labels, lines, names and error texts. Most tests run a table of inputs
 * through one function. The database tests share a fixture that creates a new history database,
 * fill it with plain SQL and read it back through the helper. The text readers take their input by
 * reference and move it forward, so they are called in a loop until they return no value. Tokens
 * are assembled here from readable claims, which lets the sign-in tests control exactly what the
 * payload says.
 */
#include "managers/meeting/transcript_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cloud_auth/session.h"
#include "cloud_auth/session_commands.h"
#include "managers/history/database.h"
#include "shell/state.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;

// Base64url without padding: three bytes become four characters, a single leftover byte two, and
// two leftover bytes three. The missing "=" matters, as the token reader refuses a padded payload.
std::string b64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes of 0x80 and above from being sign-extended over their
    // neighbours. "Ana" is 0x416E61, which splits into 16, 22, 57, 33 and gives "QW5h".
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (bytes.size() - i == 1) {
    // Eight bits fill one character and two bits of the next, with zeros below: "A" gives 16, 16,
    // so "QQ".
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    // Sixteen bits need three characters, the last holding four bits and two zeros: "An" gives
    // "QW4".
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}
// Just the middle part varies. The claim readers tested below look at that part: they also accept
// "h." in front and a token with no third part.
std::string token(std::string_view claims) { return "eyJhbGciOiJIUzI1NiJ9." + b64url(claims) + ".sig"; }

// GoogleTest builds a new fixture for each test, so rows do not carry over from one test to the
// next.
class MeetingDb : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path folder = env_.root() / "account";
    fs::create_directories(folder);
    ASSERT_TRUE(history::open_history_database(folder));
    db_path_ = history::database_path(folder);
  }
  // Opens a separate connection per call. value() throws if opening failed, which ends the test
  // there.
  core::sqlite::Database connect() { return std::move(history::open_connection(db_path_).value()); }
  // A folder of nullopt is stored as NULL, which differs from an empty string; the folder tests
  // use both.
  void insert_meeting(const std::string& id, const std::optional<std::string>& folder) {
    auto db = connect();
    ASSERT_TRUE(db.execute("INSERT INTO meetings (id, title, started_at, folder) VALUES (?1, 't', 0, ?2)", id, folder));
  }
  testing::TempEnv env_;
  fs::path db_path_;
};

TEST(TranscriptLabels, RulesInOrder) {
  struct Case {
    const char* speaker;
    std::optional<std::string> name;
    std::optional<bool> zoom;
    SpeakerMap map;
    const char* label;
  };
  // A segment's own name wins when its flag is false, even an empty one. With the flag true that
  // name is passed over, and "Bob" gives way to the map or to "Speaker 2". Next comes the map
  // entry for the speaker, then "Speaker " plus whatever follows "them:", possibly an empty
  // string, then "You", and "Them" for the rest.
  const std::vector<Case> cases = {
      {"them:3", std::nullopt, false, {}, "Speaker 3"},
      {"them", std::nullopt, false, {}, "Them"},
      {"you", std::nullopt, false, {{"you", "Ana"}}, "Ana"},
      {"you", std::nullopt, false, {}, "You"},
      {"them:", std::nullopt, false, {}, "Speaker "},
      {"them:2", "Bob", true, {}, "Speaker 2"},
      {"them:2", "Bob", true, {{"them:2", "Cy"}}, "Cy"},
      {"them:2", "Bob", false, {{"them:2", "Cy"}}, "Bob"},
      {"them:2", "", false, {{"them:2", "Cy"}}, ""},
      {"other", std::nullopt, std::nullopt, {}, "Them"},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_label(c.map, c.speaker, c.name, c.zoom), c.label) << c.speaker;
  EXPECT_EQ(them_speaker_label("2"), "them:2");
  // No number means no label, not a bare "them:".
  EXPECT_EQ(them_speaker_label(std::nullopt), std::nullopt);
}

TEST_F(MeetingDb, TranscriptLinesFromSegmentRows) {
  auto db = connect();
  ASSERT_TRUE(db.exec(
      "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text, speaker_name, speaker_name_zoom_origin) "
      "VALUES ('m', 'them:3', 0, 1, 'Hello', NULL, 0), ('m', 'them:1', 2, 3, 'Hi', 'Bob', 1), "
      "('m', 'you', 4, 5, 'Yo', 'Me', 0)"));
  // The helper reads speaker, text, name and flag by position, so the column order of a query has
  // to match; the query with bare values further down has no such column names at all.
  auto stmt = db.prepare(
      "SELECT speaker, text, speaker_name, speaker_name_zoom_origin FROM meeting_segments WHERE meeting_id = 'm' "
      "ORDER BY start_ms");
  ASSERT_TRUE(stmt);
  std::vector<std::string> lines;
  while (*stmt->step()) lines.push_back(transcript_line_for_segment({{"them:1", "Ana"}}, *stmt).value());
  // 'Bob' carries the flag 1 and yields to the map's "Ana", while 'Me' carries 0 and is used
  // directly.
  EXPECT_EQ(lines, (std::vector<std::string>{"[Speaker 3] Hello", "[Ana] Hi", "[Me] Yo"}));

  // A speaker stored as a number is an error for that row; it is not turned into text.
  auto bad = db.prepare("SELECT 5, 'x', NULL, 0");
  // The statement has to stand on a row before the helper can read from it.
  ASSERT_TRUE(*bad->step());
  EXPECT_FALSE(transcript_line_for_segment({}, *bad));
}

TEST_F(MeetingDb, SingleColumnReaders) {
  auto db = connect();
  ASSERT_TRUE(db.exec(
      "INSERT INTO meetings (id, title, started_at, speaker_names, speaker_guesses, attendees, continues) VALUES "
      "('a', 't', 0, '{\"them:2\":\"Ana\"}', '{\"them:2\":5}', '[{\"email\":\"x@y.z\"}]', 'mtg-0'), "
      "('b', 't', 0, '[]', '{}', '[]', NULL)"));
  // The map reader treats every problem tried here as an empty map, so its callers cannot tell a
  // missing meeting from one without names.
  EXPECT_EQ(load_meeting_json_map(db, SpeakerMapColumn::SpeakerNames, "a"), (SpeakerMap{{"them:2", "Ana"}}));
  EXPECT_TRUE(load_meeting_json_map(db, SpeakerMapColumn::SpeakerGuesses, "a").empty());  // non-string value
  EXPECT_TRUE(load_meeting_json_map(db, SpeakerMapColumn::SpeakerNames, "b").empty());    // an array
  EXPECT_TRUE(load_meeting_json_map(db, SpeakerMapColumn::SpeakerNames, "zzz").empty());  // no row

  EXPECT_EQ(load_meeting_attendees_json(db, "a").value(), R"([{"email":"x@y.z"}])");
  EXPECT_EQ(load_meeting_continues(db, "a").value(), "mtg-0");
  // The row exists and its column is NULL, which is a successful result without a value. A missing
  // row, as with "zzz" below, is an error with the code kNoRows.
  EXPECT_EQ(load_meeting_continues(db, "b").value(), std::nullopt);
  auto none = load_meeting_continues(db, "zzz");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, core::sqlite::kNoRows);
  EXPECT_FALSE(load_meeting_attendees_json(db, "zzz"));
}

// Three results must stay apart: a transcript, an empty one for a meeting without segments, and no
// value when there is no earlier meeting or its database cannot be opened.
TEST_F(MeetingDb, ContinuedTranscriptOrNone) {
  insert_meeting("mtg-1", std::nullopt);
  auto db = connect();
  ASSERT_TRUE(db.exec("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) "
                      "VALUES ('mtg-1', 'you', 0, 1, 'Hello')"));
  EXPECT_EQ(continued_meeting_transcript("mtg-1", db_path_), "[You] Hello");
  // "gone" is not in the meetings table either, and still gives an empty transcript instead of an
  // error.
  EXPECT_EQ(continued_meeting_transcript("gone", db_path_), "");
  EXPECT_EQ(continued_meeting_transcript(std::nullopt, db_path_), std::nullopt);
  // A database that cannot be opened drops the join.
  EXPECT_EQ(continued_meeting_transcript("mtg-1", env_.root() / "no-such-folder" / "history.db"), std::nullopt);
}

TEST(ActionItemText, SixLinesGiveOneItem) {
  // One line is a real item. The others are placeholders behind a bullet, a line without a bullet,
  // and a bullet with no text. The "\r" and the checkbox are stripped from the item that is kept.
  std::string_view text =
      "- [x] Send the deck.\r\n"
      "* None\n"
      "\u2022 n/a\n"
      "Plain line\n"
      "-\n"
      "- No action needed";
  std::vector<MeetingActionItem> items;
  while (auto item = next_action_item_line(text)) items.push_back(*item);
  // The second field stays false although the box was ticked with "[x]".
  EXPECT_EQ(items, (std::vector<MeetingActionItem>{{"Send the deck.", false}}));

  // Indentation, repeated checkboxes and trailing spaces are removed. "none." and "N/A.." show
  // that placeholders are recognised in either case and with dots after them, and "- [X]" has no
  // text left once its box is gone.
  std::string_view more = "  * [ ][ ] Call Bo  \n\u2022 Book room\n- none.\n- [X]\n- N/A..";
  items.clear();
  while (auto item = next_action_item_line(more)) items.push_back(*item);
  EXPECT_EQ(items, (std::vector<MeetingActionItem>{{"Call Bo", false}, {"Book room", false}}));
}

TEST(ReconcileAnswer, ListedNumbersBelowTheLimit) {
  struct Case {
    std::string_view text;
    std::uint64_t limit;
    std::vector<std::size_t> indexes;
  };
  // The answer counts from 1 and the result from 0, and a number must be above 0 and below the
  // limit. With limit 4, "2, 3 and 3, then 7" gives 1, 2, 2: the repeat stays and 7 is skipped. A
  // number too large for the integer type is skipped as well, and reading goes on behind it to the
  // 1. Digits need no separators around them, as "#1#2x3" shows.
  const std::vector<Case> cases = {
      {"2, 3 and 3, then 7", 4, {1, 2, 2}},
      {"0 and 4", 4, {}},
      {"none", 4, {}},
      {"99999999999999999999999 1", 4, {0}},
      {"#1#2x3", 10, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    std::string_view rest = c.text;
    std::vector<std::size_t> got;
    while (auto n = next_listed_number(rest, c.limit)) got.push_back(*n);
    EXPECT_EQ(got, c.indexes) << c.text;
  }
}

TEST(NotesLines, PlaceholderAndBlankLinesSkipped) {
  const std::vector<std::string_view> lines = {"  - Point one  ", "", "   ", " - Nothing recorded. ", "- Two"};
  // The reader shortens this span as it goes; the vector behind it is left alone.
  std::span<const std::string_view> rest = lines;
  std::vector<std::string_view> got;
  while (auto l = next_notes_line(rest)) got.push_back(*l);
  // Trailing spaces are cut, but the indentation in front of "- Point one" stays, as it may carry
  // the nesting of a list. The placeholder is recognised despite its dash, spaces and full stop.
  EXPECT_EQ(got, (std::vector<std::string_view>{"  - Point one", "- Two"}));
}

TEST(SignedInUser, TokenClaims) {
  EXPECT_EQ(email_domain_from_token(token(R"({"email":"ana@Acme.COM"})")), "acme.com");
  EXPECT_EQ(email_domain_from_token(token(R"({"email":"a@b@Sub.Acme.io"})")), "sub.acme.io");
  EXPECT_EQ(email_domain_from_token(token(R"({"email":"nobody"})")), std::nullopt);
  EXPECT_EQ(email_domain_from_token(token(R"({"email":5})")), std::nullopt);
  EXPECT_EQ(email_domain_from_token("no-dots-here"), std::nullopt);
  // Padding on the payload is refused.
  const std::string claims = R"({"email":"a@bc.co"})";  // 19 bytes: padded base64 would end "=="
  // 19 bytes are six groups of three and one left over: 6 * 4 + 2 = 26 characters.
  EXPECT_EQ(email_domain_from_token("h." + b64url(claims) + ".s"), "bc.co");
  EXPECT_EQ(email_domain_from_token("h." + b64url(claims) + "==.s"), std::nullopt);
  // No second "." takes the payload to the end.
  EXPECT_EQ(email_domain_from_token("h." + b64url(claims)), "bc.co");

  struct Case {
    const char* claims;
    std::optional<std::string> name;
  };
  // A blank full_name still counts as found and ends the search with no name, while a full_name
  // that is not a string is passed over for "name". The first word of the trimmed text is
  // returned. A "name" outside user_metadata is ignored.
  const std::vector<Case> cases = {
      {R"({"user_metadata":{"full_name":"  ","name":"Ana"}})", std::nullopt},
      {R"({"user_metadata":{"full_name":5,"name":"Ana Lopez"}})", "Ana"},
      {R"({"user_metadata":{"display_name":"  Bo  Li "}})", "Bo"},
      {R"({"user_metadata":{}})", std::nullopt},
      {R"({"user_metadata":"Ana"})", std::nullopt},
      {R"({"name":"Ana"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(display_name_from_token(token(c.claims)), c.name) << c.claims;
}

TEST(SignedInUser, SessionFromApplicationState) {
  shell::StateMap state;
  EXPECT_EQ(cloud_meetings_session(state).error(), "Cloud meetings require sign-in (no auth session)");
  // A state without a session slot and a slot without a session give the same error, so callers
  // need not tell them apart.
  auto slot = std::make_shared<cloud_auth::ManagedAuthSession>();
  // The state and the test share the slot through the shared_ptr, so each later set() is seen by
  // the functions that get the state, including the sign-out at the end.
  state.manage(slot);
  EXPECT_EQ(cloud_meetings_session(state).error(), "Cloud meetings require sign-in (no auth session)");
  EXPECT_EQ(signed_in_email_domain(state), std::nullopt);
  const std::string t = token(R"({"email":"me@Orvalo.dev","user_metadata":{"full_name":"Sam Roe"}})");
  slot->set(cloud_auth::AuthSession{t, "dev-1"});
  auto session = cloud_meetings_session(state);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->access_token, t);
  EXPECT_EQ(session->device_id, "dev-1");
  EXPECT_EQ(signed_in_email_domain(state), "orvalo.dev");
  EXPECT_EQ(signed_in_display_name(state), "Sam");
  slot->set(std::nullopt);
  EXPECT_EQ(signed_in_display_name(state), std::nullopt);
}

TEST(CompanyDomain, GuessNeedsEvidence) {
  struct Case {
    const char* name;
    const char* domain;
    std::optional<double> confidence;
    const char* transcript;
    std::optional<std::string> result;
  };
  // A guess needs a confidence of at least 0.8 (0.79 and no confidence both fail), a domain of
  // valid form that is not a personal mail domain, a name that fits it, and a mention. Spaces and
  // capitals in the domain are evened out first. For "Acme Widgets International", hearing "acme
  // widgets" is enough, but "acme" alone is not.
  const std::vector<Case> cases = {
      {"Acme Corp", "acme.com", 0.8, "we met acme corp today", "acme.com"},
      {"Acme Corp", " ACME.com ", 0.9, "Acme Corp", "acme.com"},
      {"Acme Corp", "acme.com", 0.79, "acme corp", std::nullopt},
      {"Acme Corp", "acme.com", std::nullopt, "acme corp", std::nullopt},
      {"Acme Corp", "gmail.com", 0.95, "acme corp", std::nullopt},
      {"Acme Widgets International", "acmewidgets.com", 0.9, "the acme widgets team", "acmewidgets.com"},
      {"Acme Widgets International", "acmewidgets.com", 0.9, "acme alone", std::nullopt},
      {"Acme Corp", "acme.com", 0.9, "nothing here", std::nullopt},
      {"Amco", "am.com", 0.9, "amco", std::nullopt},  // label key shorter than 3
      {"Acme", "acme.co.uk", 0.9, "acme", "acme.co.uk"},
      {"Co", "co.uk", 0.9, "co", std::nullopt},
      {"Acme", "acme..com", 0.9, "acme", std::nullopt},
      {"Acme", "acme", 0.9, "acme", std::nullopt},
      {"Acme", "acmeinc.com", 0.9, "acme", "acmeinc.com"},  // label key begins with a 4-letter name key
      {"Ac", "acme.com", 0.9, "ac", std::nullopt},           // name key too short for the reverse rule
      {"A", "a.com", 0.9, "a", std::nullopt},
  };
  // The title "Weekly" contains none of the names, so in these rows the transcript is the sole
  // evidence.
  for (const auto& c : cases)
    EXPECT_EQ(validated_company_domain(c.name, c.domain, c.confidence, "Weekly", c.transcript), c.result)
        << c.name << " / " << c.domain;
  EXPECT_EQ(validated_company_domain("Weekly", "weekly.io", 0.9, "Weekly", ""), "weekly.io");  // title counts
  // Without a company name there is no guess, even though the transcript mentions the domain's
  // label.
  EXPECT_EQ(validated_company_domain(std::nullopt, "acme.com", 0.9, "", "acme"), std::nullopt);
}

TEST(PersonalDomains, EighteenExactEntries) {
  for (const char* d : {"gmail.com", "googlemail.com", "yahoo.com", "outlook.com", "hotmail.com", "live.com",
                        "mail.com", "icloud.com", "me.com", "mac.com", "aol.com", "proton.me", "protonmail.com",
                        "pm.me", "hey.com", "fastmail.com", "gmx.com", "yandex.com"})
    EXPECT_TRUE(is_personal_email_domain(d)) << d;
  // The comparison is exact: capitals and subdomains do not match, so a caller has to pass the
  // domain in lower case.
  for (const char* d : {"Gmail.com", "acme.com", "gmail.co", "", "mail.gmail.com"})
    EXPECT_FALSE(is_personal_email_domain(d)) << d;
}

TEST(FolderProposals, GenericAndExisting) {
  const std::vector<std::string> existing = {"Client Work", "Ops"};
  // Generic names are compared as a whole and without regard to case, so "Business plans"
  // survives. An empty proposal is dropped in the same way.
  EXPECT_EQ(drop_generic_folder_name("Business"), std::nullopt);
  EXPECT_EQ(drop_generic_folder_name("pErSoNaL"), std::nullopt);
  EXPECT_EQ(drop_generic_folder_name(""), std::nullopt);
  EXPECT_EQ(drop_generic_folder_name("Business plans"), "Business plans");
  // Returns the stored spelling and not the proposed one, so a change of case does not open a
  // second folder. Similar names such as "Clients" do not match.
  EXPECT_EQ(match_existing_folder("client work", existing), "Client Work");
  EXPECT_EQ(match_existing_folder("Clients", existing), std::nullopt);
  EXPECT_EQ(match_existing_folder(std::nullopt, existing), std::nullopt);
}

TEST(CloudWorkerError, WorkerCodeOrStatus) {
  // The prefix "meeting_" alone decides: it counts even with no text behind it, while "meeting"
  // without the underscore, in the last case, falls back to the status line.
  EXPECT_EQ(cloud_worker_error("meeting-stt", 400, std::string(R"({"error":"meeting_"})")), "meeting_");
  EXPECT_EQ(cloud_worker_error("meeting-stt", 402, std::string(R"({"error":"meeting_quota"})")), "meeting_quota");
  EXPECT_EQ(cloud_worker_error("meeting-stt", 503, std::string(R"({"error":"busy"})")),
            "meeting-stt returned 503 Service Unavailable");
  EXPECT_EQ(cloud_worker_error("meeting-upload", 500, std::string("<html>oops</html>")),
            "meeting-upload returned 500 Internal Server Error");
  // A body that could not be read is treated like one without a code. The read error "reset" does
  // not appear in the message, and a status without a known phrase gets a placeholder.
  EXPECT_EQ(cloud_worker_error("meeting-stt", 599, std::unexpected(std::string("reset"))),
            "meeting-stt returned 599 <unknown status code>");
  EXPECT_EQ(cloud_worker_error("x", 400, std::string(R"({"error":"meeting"})")), "x returned 400 Bad Request");
}

TEST_F(MeetingDb, FolderNamesSkipGenericAndCountProducedNames) {
  // 31 names, one of them Personal (sorted among the first 30): the other 30 in case-insensitive order.
  for (int i = 0; i < 30; ++i) insert_meeting("m" + std::to_string(i), "q" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  // "Personal" sorts before "q00". If the limit of 30 were applied before generic names are
  // dropped, 29 names would come back.
  insert_meeting("p", "Personal");
  // Neither a NULL folder nor an empty one is a name; either would sort to the front and push out
  // "q29".
  insert_meeting("n", std::nullopt);
  insert_meeting("e", "");
  auto names = list_meeting_folder_names(db_path_);
  ASSERT_EQ(names.size(), 30u);
  EXPECT_EQ(names.front(), "q00");
  EXPECT_EQ(names.back(), "q29");

  // 32 plain names: the first 30.
  insert_meeting("x1", "Q30");
  insert_meeting("x2", "q31");
  // "a first" takes the first place, so the last of the 30 names moves from "q29" to "q28". With a
  // case-sensitive order "Q30" would stand in front instead.
  insert_meeting("x3", "a first");
  names = list_meeting_folder_names(db_path_);
  ASSERT_EQ(names.size(), 30u);
  EXPECT_EQ(names.front(), "a first");
  EXPECT_EQ(names.back(), "q28");
  // A database that cannot be opened gives an empty list, which callers cannot tell from one
  // without folders.
  EXPECT_TRUE(list_meeting_folder_names(env_.root() / "none" / "history.db").empty());
}

TEST_F(MeetingDb, FolderRowsKeepNamesThatOnlyContainGenericWords) {
  insert_meeting("a", "BUSINESS");
  insert_meeting("b", "my business");
  insert_meeting("c", "Personality");
  insert_meeting("d", "zeta");
  insert_meeting("e", "Zeta");
  auto names = list_meeting_folder_names(db_path_);
  // Of five rows just "BUSINESS" is dropped. "zeta" and "Zeta" both stay, so names that differ in
  // case are not merged; their order is left unchecked here.
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "my business");
  EXPECT_EQ(names[1], "Personality");
}

TEST_F(MeetingDb, SpeakerLabelsOfSeparatedVoices) {
  auto db = connect();
  ASSERT_TRUE(db.exec(
      "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES "
      "('m', 'you', 0, 1, 'a'), ('m', 'them', 0, 1, 'b'), ('m', 'them:2', 0, 1, 'c'), ('m', 'them:2', 2, 3, 'd'), "
      "('m', 'them:10', 0, 1, 'e'), ('other', 'them:5', 0, 1, 'f')"));
  auto labels_of = [&](const char* meeting) {
    auto stmt = db.prepare(
        "SELECT DISTINCT speaker FROM meeting_segments WHERE meeting_id = ?1 AND speaker LIKE 'them:%' ORDER BY speaker");
    // EXPECT is needed because the lambda returns a value, and an ASSERT compiles only in a
    // function returning void.
    EXPECT_TRUE(stmt->bind(1, meeting));
    return speaker_display_labels(*stmt);
  };
  // The pattern 'them:%' leaves out "you" and the bare "them", and DISTINCT merges the two rows of
  // "them:2". The order is that of text, so 10 comes before 2.
  EXPECT_EQ(labels_of("m"), (std::vector<std::string>{"Speaker 10", "Speaker 2"}));
  ASSERT_TRUE(db.exec("DELETE FROM meeting_segments WHERE speaker LIKE 'them:%'"));
  EXPECT_TRUE(labels_of("m").empty());
}

TEST(AttendeeDomains, RowRules) {
  // Covers a second "@", an address with no text after "@", one without "@", a personal mail
  // domain, the user's own domain and a company that appears twice.
  const std::vector<std::string> emails = {"a@b@Acme.COM", "trailing@", "none", "x@gmail.com", "me@mine.org",
                                           "y@partner.io", "z@partner.io"};
  // Repeats are kept: two people from one company give two entries.
  EXPECT_EQ(attendee_domains(emails, std::string_view("mine.org")),
            (std::vector<std::string>{"acme.com", "partner.io", "partner.io"}));
  // Without an own domain, as when no one is signed in, "mine.org" counts like any other company.
  EXPECT_EQ(attendee_domains(emails, std::nullopt),
            (std::vector<std::string>{"acme.com", "mine.org", "partner.io", "partner.io"}));
}

}  // namespace
}  // namespace orvalo::managers::meeting
