// The tree sampler and the text rules on a scripted tree: names and anchors, roles, counts,
// value texts, the budgets and the window filter.
#include <gtest/gtest.h>

#include "ax_probe/sampler.h"
#include "ax_probe/text.h"
#include "platform/ax_tree_fake.h"
#include "support/fake_clock.h"

namespace orvalo::ax_probe {
namespace {

using namespace std::chrono_literals;
using platform::AxTextArray;
using platform::fake_node;
using platform::fake_window;
using platform::FakeAxTree;

constexpr std::int32_t kPid = 4242;

// Holds one scripted tree and walks it with take_sample. A test hangs nodes under a window,
// samples it and compares the facts with keys built by key(); the tree's own counters show how the
// nodes were read.
struct Sampling : ::testing::Test {
  FakeAxTree tree;
  testing::FakeClock clock;
  Sampling() {
    // The tree and the walk share this clock, so time that a test's on_read adds shows up both in
    // walk_time and in the time_left of the tree's batches.
    tree.set_clock([this] { return clock.monotonic(); });
  }

  TreeSample sample(const std::vector<std::shared_ptr<platform::FakeAxNode>>& windows,
                    std::optional<std::string> filter = std::nullopt, std::uint64_t max_nodes = kDefaultMaxNodes) {
    tree.set_windows(kPid, windows);
    auto app = tree.application(kPid);
    return take_sample(*app, filter, max_nodes, clock);
  }
};

// The parameters run role, path, attribute, depth, although keys sort by attribute before path.
// Swapped texts still compile, and a check that a fact is absent would then pass for the wrong
// reason.
FactKey key(std::string role, std::string path, std::string attribute, std::uint64_t depth) {
  return FactKey{std::move(role), std::move(path), std::move(attribute), depth};
}

TEST(TextRules, ValueTexts) {
  // A whole number loses its decimals, so 3.0 gives 3, while a fraction is padded to three places:
  // 0.5 gives 0.500.
  EXPECT_EQ(ax_value_text(platform::AxValue{0.5}), "0.500");
  EXPECT_EQ(ax_value_text(platform::AxValue{3.0}), "3");
  EXPECT_EQ(ax_value_text(platform::AxValue{-2.25}), "-2.250");
  EXPECT_EQ(ax_value_text(platform::AxValue{true}), "true");
  EXPECT_EQ(ax_value_text(platform::AxValue{false}), "false");
  EXPECT_EQ(ax_value_text(platform::AxValue{std::string("")}), "");
  EXPECT_EQ(ax_value_text(platform::AxValue{}), std::nullopt);
  // The gap in the middle is dropped before joining, so no double space appears. A list with
  // nothing but gaps gives no text at all, unlike an empty string, whose text is empty.
  AxTextArray classes{std::string("tile"), std::nullopt, std::string("speaking")};
  EXPECT_EQ(ax_value_text(platform::AxValue{classes}), "tile speaking");
  EXPECT_EQ(ax_value_text(platform::AxValue{AxTextArray{std::nullopt}}), std::nullopt);
  AxTextArray long_list;
  // Fourteen entries, 0 to 13, go in and twelve come out: the text ends at 11, with no mark that
  // two were dropped.
  for (int i = 0; i < 14; ++i) long_list.push_back(std::to_string(i));
  EXPECT_EQ(ax_value_text(platform::AxValue{long_list}), "0 1 2 3 4 5 6 7 8 9 10 11");
}

TEST(TextRules, ClipAndQuote) {
  const std::string long_text(150, 'a');
  const std::string clipped = clip_text(long_text, 100);
  EXPECT_EQ(clipped, std::string(99, 'a') + "…");
  EXPECT_EQ(clip_text(std::string(100, 'b'), 100), std::string(100, 'b'));
  EXPECT_EQ(clip_text("one\ntwo", 100), "one\\ntwo");
  // Characters, not bytes: 41 accented letters clip to 39 and the ellipsis.
  std::string accents;
  for (int i = 0; i < 41; ++i) accents += "é";
  std::string expected;
  for (int i = 0; i < 39; ++i) expected += "é";
  EXPECT_EQ(clip_text(accents, 40), expected + "…");

  // Control and invisible characters without a short escape become their code point in lower-case
  // hex without leading zeros; accents and emoji pass unchanged. The nul case states its length of
  // 5, since a string built from the bare literal would end at the nul.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"t\tr\rn\n", R"("t\tr\rn\n")"},
      {std::string("nul\0!", 5), R"("nul\0!")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"zero\u200bwidth", R"("zero\u{200b}width")"},
      {"nbsp\u00a0", R"("nbsp\u{a0}")"},
      {"Zoë 👋", "\"Zoë 👋\""},
      {"", "\"\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quoted_form(in), out) << in;
  EXPECT_EQ(quoted_title_list({}), "");
  EXPECT_EQ(quoted_title_list({"Meet – Standup", "Inbox"}), "\"Meet – Standup\", \"Inbox\"");
}

TEST(TextRules, KeyDisplayAndOrder) {
  // The role is padded to 28 characters, the attribute to 14 and the quoted path to 44. Here the
  // role has 11 and gets 17 spaces, and the path has 17 with its escapes and gets 27.
  const FactKey k = key("push button", "window \"Call\"", "AXTitle", 2);
  EXPECT_EQ(display(k), "push button" + std::string(17, ' ') + " AXTitle" + std::string(7, ' ') + " in=" +
                            R"("window \"Call\"")" + std::string(27, ' ') + " d=2");
  // A longer text is not cut.
  EXPECT_EQ(display(key(std::string(30, 'r'), "p", "AXValue", 0)),
            std::string(30, 'r') + " AXValue" + std::string(7, ' ') + " in=\"p\"" + std::string(41, ' ') + " d=0");
  // Role first, then attribute, then path, then depth.
  EXPECT_LT(key("a", "z", "AXValue", 9), key("b", "a", "AXTitle", 0));
  EXPECT_LT(key("a", "z", "AXTitle", 9), key("a", "a", "AXValue", 0));
  EXPECT_LT(key("a", "a", "AXTitle", 9), key("a", "ab", "AXTitle", 0));
  EXPECT_LT(key("a", "a", "AXTitle", 1), key("a", "a", "AXTitle", 2));
}

TEST_F(Sampling, NamesAnchorChildrenAndTheWindowIsANodeToo) {
  auto window = fake_window("Zoom Meeting");
  auto mute = fake_node("push button", "Mute");
  // Two blanks count as no identifier: they make no fact, and the button's name falls back to its
  // title, which is why the icon below it is anchored on Mute.
  mute->set("AXIdentifier", std::string("  "));
  mute->add(fake_node("icon", "mic"));
  auto group = fake_node("panel");
  group->set("AXIdentifier", std::string("participants")).set("AXDescription", std::string("People"));
  group->add(fake_node("label", "Ada"));
  window->add(mute).add(group);

  const TreeSample s = sample({window});
  // The window's own facts are filed under the word window and its title, but its children's under
  // its role, frame. Mixing up the two paths makes a lookup miss.
  const std::string win = "window \"Zoom Meeting\"";
  const std::string in_window = "frame \"Zoom Meeting\"";  // the window is named, so it anchors its children
  EXPECT_EQ(s.nodes, 5u);
  EXPECT_EQ(s.selected_titles, std::vector<std::string>{"Zoom Meeting"});
  // The window's own title is a fact at depth 0 on the window path.
  EXPECT_TRUE(s.facts.contains(key("frame", win, "AXTitle", 0)));
  // The button's facts use its parent's anchor; its children are anchored on its title.
  EXPECT_EQ(s.facts.at(key("push button", in_window, "AXTitle", 1)).at("Mute"), 1u);
  EXPECT_FALSE(s.facts.contains(key("push button", in_window, "AXIdentifier", 1)));  // blank: no fact
  EXPECT_TRUE(s.facts.contains(key("icon", "push button \"Mute\"", "AXTitle", 2)));
  // The identifier wins over the description as the name.
  EXPECT_TRUE(s.facts.contains(key("label", "panel \"participants\"", "AXTitle", 2)));
  EXPECT_EQ(s.facts.at(key("panel", in_window, "AXDescription", 1)).at("People"), 1u);
}

TEST_F(Sampling, RolesSubrolesCountsAndValues) {
  auto window = fake_window("Call");
  auto no_role = std::make_shared<platform::FakeAxNode>();
  no_role->set("AXTitle", std::string("orphan"));
  auto empty_subrole = fake_node("push button", "Leave");
  empty_subrole->set("AXSubrole", std::string(""));
  auto subrole = fake_node("push button", "Close");
  subrole->set("AXSubrole", std::string("close"));
  auto slider = fake_node("slider");
  slider->set("AXValue", 0.5);
  auto counter = fake_node("spin button");
  counter->set("AXValue", 3.0);
  auto tab = fake_node("page tab");
  tab->set("AXSelected", false);
  // Both labels share role, path, depth and value, so they fall on one key and one value, whose
  // count goes to 2. fact_count takes them as one fact.
  auto a = fake_node("label");
  a->set("AXValue", std::string("speaking"));
  auto b = fake_node("label");
  b->set("AXValue", std::string("speaking"));
  auto long_value = fake_node("text");
  long_value->set("AXValue", std::string(150, 'x') + "\nend");
  window->add(no_role).add(empty_subrole).add(subrole).add(slider).add(counter).add(tab).add(a).add(b).add(long_value);

  const TreeSample s = sample({window});
  const std::string win = "frame \"Call\"";
  EXPECT_TRUE(s.facts.contains(key("?", win, "AXTitle", 1)));
  EXPECT_TRUE(s.facts.contains(key("push button", win, "AXTitle", 1)));
  EXPECT_TRUE(s.facts.contains(key("push button/close", win, "AXTitle", 1)));
  EXPECT_EQ(s.facts.at(key("slider", win, "AXValue", 1)).begin()->first, "0.500");
  EXPECT_EQ(s.facts.at(key("spin button", win, "AXValue", 1)).begin()->first, "3");
  EXPECT_EQ(s.facts.at(key("page tab", win, "AXSelected", 1)).begin()->first, "false");
  const auto& labels = s.facts.at(key("label", win, "AXValue", 1));
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels.at("speaking"), 2u);
  const std::string stored = s.facts.at(key("text", win, "AXValue", 1)).begin()->first;
  EXPECT_EQ(stored, std::string(99, 'x') + "…");
  // Facts: the window's title, ?, two buttons, slider, spin, tab, label (one value), text.
  EXPECT_EQ(fact_count(s.facts), 9u);
}

TEST_F(Sampling, DepthSixtyIsReadButNotItsChildren) {
  auto window = fake_window("Deep");
  // The cursor moves down with each new child, so the tree is one chain: the window at depth 0,
  // then n1 to n62, where the number in a title equals its node's depth.
  auto at = window;
  for (int depth = 1; depth <= 62; ++depth) {
    auto child = fake_node("filler", "n" + std::to_string(depth));
    at->add(child);
    at = child;
  }
  const TreeSample s = sample({window});
  EXPECT_EQ(s.nodes, 61u);  // depths 0..60
  // Stopping at the depth limit does not set the flag; a spent budget of nodes or time does, as
  // the next two tests show.
  EXPECT_FALSE(s.truncated);
  EXPECT_TRUE(s.facts.contains(key("filler", "filler \"n59\"", "AXTitle", 60)));
  EXPECT_FALSE(s.facts.contains(key("filler", "filler \"n60\"", "AXTitle", 61)));
}

TEST_F(Sampling, NodeBudgetTruncatesAndKeepsWhatWasRead) {
  auto window = fake_window("Big");
  for (int i = 0; i < 499; ++i) window->add(fake_node("cell", "c" + std::to_string(i)));
  const TreeSample s = sample({window}, std::nullopt, 100);
  EXPECT_EQ(s.nodes, 100u);
  EXPECT_TRUE(s.truncated);
  EXPECT_EQ(tree.reads(), 100u);
  // This counts keys, not values. The 99 cells share one key and differ in their titles, so they
  // are found as 99 values beneath it.
  EXPECT_EQ(s.facts.size(), 2u);  // the window's and the cells' AXTitle key
  EXPECT_EQ(s.facts.at(key("cell", "frame \"Big\"", "AXTitle", 1)).size(), 99u);
}

TEST_F(Sampling, TimeBudgetEndsALongWalk) {
  auto window = fake_window("Slow");
  for (int i = 0; i < 50; ++i) window->add(fake_node("cell"));
  // Each node read costs 100 ms. Thirty reads take exactly 3 s, which is still within the limit;
  // the 31st brings the clock to 3.1 s and ends the walk.
  tree.on_read([&] { clock.advance(100ms); });
  const TreeSample s = sample({window});
  EXPECT_TRUE(s.truncated);
  EXPECT_EQ(s.nodes, 31u);  // the walk stops once more than 3 s have passed
  EXPECT_GT(s.walk_time, 3s);
}

TEST_F(Sampling, WindowFilterWalksOnlyMatchingWindowsButListsAll) {
  auto meet = fake_window("Meet – Standup");
  meet->add(fake_node("label", "Ada"));
  auto inbox = fake_window("Inbox");
  inbox->add(fake_node("label", "Mail"));
  // The filter is looked for inside the title without regard to case, so meet picks the first
  // window. The two nodes counted are that window and its label.
  const TreeSample s = sample({meet, inbox}, std::string("meet"));
  EXPECT_EQ(s.all_titles, (std::vector<std::string>{"Meet – Standup", "Inbox"}));
  EXPECT_EQ(s.selected_titles, std::vector<std::string>{"Meet – Standup"});
  EXPECT_EQ(s.nodes, 2u);
  EXPECT_FALSE(s.facts.contains(key("label", "frame \"Inbox\"", "AXTitle", 1)));
  EXPECT_TRUE(s.facts.contains(key("label", "frame \"Meet – Standup\"", "AXTitle", 1)));

  // Windows are walked in their order, and a title-less window is listed as "".
  auto untitled = std::make_shared<platform::FakeAxNode>();
  const TreeSample all = sample({untitled, inbox});
  EXPECT_EQ(all.all_titles, (std::vector<std::string>{"", "Inbox"}));
  // An empty filter matches even an empty title, so both windows are selected, whereas x is not
  // found in an empty title and selects nothing.
  EXPECT_EQ(sample({untitled, inbox}, std::string("")).selected_titles.size(), 2u);
  EXPECT_TRUE(sample({untitled}, std::string("x")).selected_titles.empty());
}

TEST_F(Sampling, UnreadableNodesAndAbsentApplications) {
  auto window = fake_window("W");
  auto broken = fake_node("panel", "Broken");
  broken->readable = false;
  broken->add(fake_node("label", "hidden"));
  window->add(broken).add(fake_node("label", "shown"));
  const TreeSample s = sample({window});
  EXPECT_EQ(s.nodes, 3u);  // counted, but nothing of it or below it
  EXPECT_FALSE(s.facts.contains(key("panel", "frame \"W\"", "AXTitle", 1)));
  EXPECT_TRUE(s.facts.contains(key("label", "frame \"W\"", "AXTitle", 1)));

  tree.set_windows(kPid, std::nullopt);
  auto app = tree.application(kPid);
  // take_sample is called directly because sample() would set a window list again. An application
  // without a list gives an empty sample, not a truncated one.
  const TreeSample none = take_sample(*app, std::nullopt, kDefaultMaxNodes, clock);
  EXPECT_EQ(none.nodes, 0u);
  EXPECT_TRUE(none.facts.empty());
  EXPECT_FALSE(none.truncated);
  EXPECT_TRUE(none.all_titles.empty());
}

}  // namespace
}  // namespace orvalo::ax_probe

namespace orvalo::ax_probe {
namespace {

std::shared_ptr<platform::FakeAxNode> titled(const std::string& title) { return fake_node("cell", title); }

TEST_F(Sampling, SiblingsAreReadTogetherAndTakenInTheWalksOrder) {
  auto window = fake_window("W");
  for (int c = 1; c <= 3; ++c) {
    auto child = titled("c" + std::to_string(c));
    // g21 is the first child of c2: the title tells the parent and the place, so a result filed
    // under the wrong entry shows up in the facts.
    for (int g = 1; g <= 2; ++g) child->add(titled("g" + std::to_string(c) + std::to_string(g)));
    window->add(child);
  }
  const TreeSample s = sample({window});
  EXPECT_EQ(s.nodes, 10u);
  EXPECT_EQ(tree.reads(), 10u) << "every node is read once";
  std::vector<std::size_t> sizes;
  for (const auto& batch : tree.batches()) sizes.push_back(batch.size);
  // The window, its three children at once, then each child's two children at once.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 3, 2, 2, 2}));
  // Each grandchild sits under its own parent's name: the reads went to the right entries.
  for (int c = 1; c <= 3; ++c) {
    const auto at = s.facts.find(key("cell", "cell \"c" + std::to_string(c) + "\"", "AXTitle", 2));
    ASSERT_NE(at, s.facts.end()) << c;
    EXPECT_EQ(at->second, (FactValues{{"g" + std::to_string(c) + "1", 1}, {"g" + std::to_string(c) + "2", 1}}));
  }
  EXPECT_EQ(s.facts.at(key("cell", "frame \"W\"", "AXTitle", 1)), (FactValues{{"c1", 1}, {"c2", 1}, {"c3", 1}}));
}

TEST_F(Sampling, ReadingAheadStaysNearTheNodeBudget) {
  auto window = fake_window("Wide");
  for (int c = 0; c < 10; ++c) {
    auto child = fake_node("row", "r" + std::to_string(c));
    for (int k = 0; k < 300; ++k) child->add(fake_node("cell", "k" + std::to_string(k)));
    window->add(child);
  }
  const TreeSample s = sample({window}, std::nullopt, 100);
  EXPECT_EQ(s.nodes, 100u);
  EXPECT_TRUE(s.truncated);
  // The first row's cells are read together, but no more of them than the budget leaves after
  // the window, the first row and the nine rows read beside it; the rest one at a time.
  ASSERT_GE(tree.batches().size(), 3u);
  EXPECT_EQ(tree.batches()[1].size, 10u);
  EXPECT_EQ(tree.batches()[2].size, 89u);
  // The reads come to 1 window, 10 rows, 89 cells together and 9 more singly, 109 in all. The
  // visits are 1 window, 1 row and 98 cells, which uses up the budget of 100.
  EXPECT_LE(tree.reads(), 100u + 9u) << "beyond the budget only the rows read ahead and never visited";
}

TEST_F(Sampling, EachBatchGetsTheTimeLeftOfTheWalk) {
  auto window = fake_window("Slow");
  for (int c = 0; c < 2; ++c) {
    auto child = fake_node("row");
    for (int k = 0; k < 3; ++k) child->add(fake_node("cell"));
    window->add(child);
  }
  tree.on_read([&] { clock.advance(100ms); });
  const TreeSample s = sample({window});
  EXPECT_EQ(s.nodes, 9u);
  // The batches are the window, both rows, then the three cells of each row. The time left belongs
  // to the whole walk, not to a batch, and falls by 100 ms per node: 1, 3 and 6 nodes have been
  // read before the later three.
  ASSERT_EQ(tree.batches().size(), 4u);
  EXPECT_EQ(tree.batches()[0].time_left, kWalkBudget);
  EXPECT_EQ(tree.batches()[1].time_left, kWalkBudget - 100ms);  // after the window
  EXPECT_EQ(tree.batches()[2].time_left, kWalkBudget - 300ms);  // after both rows
  EXPECT_EQ(tree.batches()[3].time_left, kWalkBudget - 600ms);  // after the first row's cells
}

}  // namespace
}  // namespace orvalo::ax_probe
