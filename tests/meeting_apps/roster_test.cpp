// Call roster capture on a real migrated history.db with a scripted evidence layer and a sleeper
// that only moves a fake clock: the window-title rules, the schedule, the hint, the walk limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "core/strings.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "meeting_apps/roster.h"
#include "platform/call_evidence_fake.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::meeting_apps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FakeCallEvidence;
using platform::FakeTextNode;

std::shared_ptr<FakeTextNode> node(std::optional<std::string> title, std::vector<std::shared_ptr<FakeTextNode>> children = {},
                                   std::optional<std::string> role = "panel") {
  auto n = std::make_shared<FakeTextNode>();
  n->role = std::move(role);
  n->texts[0] = std::move(title);
  n->children = std::move(children);
  return n;
}

struct RosterWorld {
  testing::TempEnv env;
  fs::path folder = env.data_home() / "accounts" / "s1";
  fs::path db_path = managers::history::database_path(folder);
  FakeCallEvidence evidence;
  testing::FakeClock clock;
  testing::FakeSleeper sleeper{clock};

  RosterWorld() {
    fs::create_directories(folder);
    auto opened = managers::history::open_history_database(folder);
    EXPECT_TRUE(opened.has_value());
  }
  core::sqlite::Database db() {
    auto c = managers::history::open_connection(db_path);
    EXPECT_TRUE(c);
    return std::move(*c);
  }
  void add_meeting(const std::string& id, const std::string& source, const std::string& roster = "[]") {
    auto d = db();
    auto done = d.execute("INSERT INTO meetings (id, title, source, started_at, app_roster) VALUES (?1, 't', ?2, 1, ?3)", id,
                          source, roster);
    ASSERT_TRUE(done) << done.error().message;
  }
  // app_roster | app_roster_exact | roster_hint (or NULL)
  std::string row(const std::string& id) {
    auto d = db();
    auto v = d.query_value<std::string>(
        "SELECT app_roster || '|' || app_roster_exact || '|' || coalesce(roster_hint, 'NULL') FROM meetings WHERE id = ?1", id);
    return v.value_or("missing");
  }
  void run(const std::string& id) { capture_call_roster(RosterDeps{&evidence, &sleeper, &clock}, db_path, id); }
  std::vector<long> sleeps_s() const {
    std::vector<long> out;
    for (auto d : sleeper.sleeps()) out.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    return out;
  }
};

const std::vector<long> kWholeSchedule = {3, 5, 10, 15, 30, 30};

TEST(CallRoster, WindowTitleRulesGiveAnExactRosterOfOne) {
  struct Case {
    const char* source;
    const char* process;
    std::string title;
    std::string roster;  // app_roster | exact
    std::vector<long> sleeps;
  };
  const Case cases[] = {
      {"slack", "slack", "Ana Lima (DM) - Acme - Slack", "[\"Ana Lima\"]|1", {3, 30}},
      {"slack", "slack", "  Bo (DM)  ", "[\"Bo\"]|1", {3, 30}},
      {"slack", "slack", "#general - Acme - Slack", "[]|0", kWholeSchedule},
      {"slack", "slack", "Ana, Bo (DM) - Acme - Slack", "[]|0", kWholeSchedule},
      {"slack", "slack", "Ana Lima (dm) - Acme - Slack", "[]|0", kWholeSchedule},
      {"whatsapp", "WhatsApp", "\u200e\u200fAna Lima - WhatsApp video call\u200f", "[\"Ana Lima\"]|1", {3, 30}},
      {"whatsapp", "WhatsApp", "Ana Lima - WhatsApp voice call", "[\"Ana Lima\"]|1", {3, 30}},
      {"whatsapp", "WhatsApp", "Ana, Bo - WhatsApp video call", "[]|0", kWholeSchedule},
      {"whatsapp", "WhatsApp", "Ana Lima - WhatsApp", "[]|0", kWholeSchedule},
  };
  for (const auto& c : cases) {
    RosterWorld w;
    w.add_meeting("m1", c.source);
    w.evidence.set_processes({{{7, 1, c.process}}});
    w.evidence.set_titles(7, {"", c.title});
    w.run("m1");
    EXPECT_EQ(w.row("m1"), c.roster + "|NULL") << c.title;
    EXPECT_EQ(w.sleeps_s(), c.sleeps) << c.title;
  }
}

TEST(CallRoster, ALongerRosterIsKeptAndTheRuleTriedAgain) {
  RosterWorld w;
  w.add_meeting("m1", "slack", R"(["Ana","Bo"])");
  w.evidence.set_processes({{{7, 1, "slack"}}});
  w.evidence.set_titles(7, {"Cy (DM) - Acme - Slack"});
  w.run("m1");
  EXPECT_EQ(w.row("m1"), R"(["Ana","Bo"]|0|NULL)");
  EXPECT_EQ(w.sleeps_s(), kWholeSchedule);
  EXPECT_EQ(w.evidence.titles_asked().size(), 6u);
}

TEST(CallRoster, AppsWithoutARuleLogTheirTitlesAndStoreTheHintTwice) {
  logging::LogCapture log;
  RosterWorld w;
  w.add_meeting("m1", "zoom");
  w.evidence.set_processes({{{3, 1, "bash"}, {9, 1, "zoom"}}});
  w.evidence.set_titles(9, {"Weekly Sync - Zoom Meeting"});
  w.evidence.set_tree(9, node("Zoom Meeting", {node("Ana"), node("Bo Chen"), node("Ana Lima")}));
  w.run("m1");
  // The last child is read first; "Ana" is inside "Ana Lima" already.
  EXPECT_EQ(w.row("m1"), "[]|0|Zoom Meeting\nAna Lima\nBo Chen");
  EXPECT_EQ(w.sleeps_s(), kWholeSchedule);
  EXPECT_EQ(w.evidence.trees_asked(), 2u);
  EXPECT_EQ(w.evidence.last_timeout(), 250ms);
  std::size_t lines = 0;
  for (const auto& m : log.messages(logging::Level::Info))
    lines += m == R"(No call-roster rule matched for zoom; window titles were ["Weekly Sync - Zoom Meeting"])";
  EXPECT_EQ(lines, 6u);
}

TEST(CallRoster, AMeetingNotFromADetectedCallWritesNothing) {
  for (const char* source : {"manual", "Zoom", "google-meet"}) {
    RosterWorld w;
    w.add_meeting("m1", source);
    // A browser call has no process of its kind; a hand-started meeting names no kind.
    w.evidence.set_processes({{{7, 1, "zoom"}, {8, 1, "chrome"}}});
    w.evidence.set_titles(7, {"Weekly Sync - Zoom Meeting"});
    w.evidence.set_tree(7, node("Ana Lima"));
    w.run("m1");
    EXPECT_EQ(w.row("m1"), "[]|0|NULL") << source;
    EXPECT_EQ(w.sleeps_s(), kWholeSchedule) << source;
    EXPECT_TRUE(w.evidence.titles_asked().empty()) << source;
    EXPECT_EQ(w.evidence.trees_asked(), 0u) << source;
  }
  // No row: the thread ends before its schedule.
  RosterWorld w;
  w.run("absent");
  EXPECT_TRUE(w.sleeps_s().empty());
}

// A monotonic clock that moves 10 ms each time it is read.
class TickingClock final : public core::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return {}; }
  std::chrono::steady_clock::time_point monotonic() const override { return start_ + 10ms * reads_++; }

 private:
  std::chrono::steady_clock::time_point start_{};
  mutable std::atomic<long> reads_{0};
};

struct Walked {
  std::string text;
  std::size_t reads = 0;
};

Walked walk(const std::shared_ptr<FakeTextNode>& root, const core::Clock& clock) {
  FakeCallEvidence evidence;
  evidence.set_tree(1, root);
  auto view = evidence.accessible_application(1, kTreeCallTimeout);
  Walked w;
  w.text = walk_accessible_text(*view, clock);
  w.reads = evidence.node_reads();
  return w;
}

TEST(CallRoster, TheWalkOfALargeTreeKeepsToItsLimits) {
  testing::FakeClock clock;
  const std::string sixty(60, 'a'), sixty_one(61, 'b');
  // A chain 40 deep below the root: d1 at depth 1 ... d40.
  std::shared_ptr<FakeTextNode> chain;
  for (int d = 40; d >= 1; --d) chain = node("d" + std::to_string(d), chain ? std::vector{chain} : std::vector<std::shared_ptr<FakeTextNode>>{});
  auto texts = std::make_shared<FakeTextNode>();
  texts->role = "label";
  texts->texts = {std::string("  Title  "), std::string("12:30"), std::string("\u00e9t\u00e9"), std::string("Title")};
  std::vector<std::shared_ptr<FakeTextNode>> children;
  // Letterless leaves first in the array, so they are read last.
  auto digits = node("1234");
  for (int i = 0; i < 99'950; ++i) children.push_back(digits);
  for (auto& n : {node(sixty), node(sixty_one), node("\u2014 42 \u2014"), node("\u00aa"),
                  node("File", {node("Open Recent")}, std::string(platform::kMenuBarRole)), texts, chain})
    children.push_back(n);
  auto root = node("Window", children);

  const Walked w = walk(root, clock);
  std::string expected = "Window";
  for (int d = 1; d <= 30; ++d) expected += "\nd" + std::to_string(d);
  expected += "\nTitle\n\u00e9t\u00e9\n\u00aa\n" + sixty;
  EXPECT_EQ(w.text, expected);
  // 4,000 elements read (role, texts and children each), less the menu bar's texts and children
  // and the children of the node at depth 30.
  EXPECT_EQ(w.reads, 3u * 4000 - 2 - 1);
}

TEST(CallRoster, TheWalkStopsAtTwoHundredNamesAndAtFourSeconds) {
  std::vector<std::shared_ptr<FakeTextNode>> named;
  for (int i = 0; i < 500; ++i) named.push_back(node("n" + std::to_string(i)));
  testing::FakeClock clock;
  const Walked names = walk(node(std::nullopt, named), clock);
  EXPECT_EQ(std::count(names.text.begin(), names.text.end(), '\n'), 199);
  EXPECT_TRUE(names.text.starts_with("n499\nn498\n")) << names.text.substr(0, 20);

  // 10 ms per clock read: the element checked 4,000 ms after the start is the last one read.
  std::vector<std::shared_ptr<FakeTextNode>> plain(1000, node("1"));
  TickingClock ticking;
  EXPECT_EQ(walk(node(std::nullopt, plain), ticking).reads, 3u * 400);
}

TEST(CallRoster, TheHintTakesNewLinesOnlyAndIsCutOnACharacterBoundary) {
  std::string hint;
  merge_hint(hint, "Ana Lima\nBo");
  merge_hint(hint, "Ana\nCy\nBo");
  EXPECT_EQ(hint, "Ana Lima\nBo\nCy\n");

  std::string long_hint(kHintLimit - 1, 'x');
  merge_hint(long_hint, "\u00e9t\u00e9");
  EXPECT_EQ(long_hint.size(), kHintLimit - 1);
  EXPECT_TRUE(core::is_valid_utf8(long_hint));
  std::string exact(kHintLimit - 3, 'x');
  merge_hint(exact, "\u00e9");  // two bytes and the line break: exactly the limit
  EXPECT_EQ(exact.size(), kHintLimit);
  EXPECT_TRUE(exact.ends_with("\u00e9\n"));
}

}  // namespace
}  // namespace orvalo::meeting_apps
