// The tree sampler over the AT-SPI tree as it is between samples: on a private desktop (Xvfb,
// openbox, the accessibility bus) it samples the GTK text-fields program while the program
// changes, and checks every sample against one read wholly from the bus (a tree that remembers
// nothing), and what each sample had to ask the bus.
#include <gtest/gtest.h>

#include <atspi/atspi.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "ax_probe/sampler.h"
#include "platform/atspi_session.h"
#include "platform/ax_tree.h"
#include "support/desktop_session.h"
#include "support/fake_clock.h"
#include "support/orvalo_instance.h"

namespace orvalo::ax_probe {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

constexpr std::uint64_t kBudget = 100000;

TreeSample sample_of(platform::AxApplication& app) {
  return take_sample(app, std::nullopt, kBudget, core::Clock::system());
}

// Whether some fact of `attribute` reads exactly `value`.
bool has_fact(const TreeSample& sample, std::string_view attribute, std::string_view value) {
  for (const auto& [key, values] : sample.facts)
    if (key.attribute == attribute && values.contains(std::string(value))) return true;
  return false;
}

// Whether some fact's value starts with `prefix`.
bool has_value_starting(const TreeSample& sample, std::string_view prefix) {
  for (const auto& [key, values] : sample.facts)
    for (const auto& [value, count] : values)
      if (value.starts_with(prefix)) return true;
  return false;
}

// The first value two fact lists count differently, with both counts.
template <typename Values>
std::string value_difference(const Values& got, const Values& want) {
  const auto count_in = [](const Values& values, const std::string& value) {
    const auto it = values.find(value);
    return it == values.end() ? std::string("0") : std::to_string(it->second);
  };
  for (const auto* side : {&want, &got})
    for (const auto& [value, count] : *side)
      if (count_in(got, value) != count_in(want, value))
        return "\"" + value + "\" " + count_in(got, value) + " times against " + count_in(want, value);
  return "the same values";
}

// Every difference between two samples' facts (at most `most`), one per line.
std::string differences(const TreeSample& got, const TreeSample& want, int most = 6) {
  std::string out;
  int n = 0;
  const auto add = [&](const std::string& line) {
    if (n++ < most) out += "\n  " + line;
  };
  for (const auto& [key, values] : want.facts) {
    auto it = got.facts.find(key);
    if (it == got.facts.end()) add("missing " + display(key));
    else if (it->second != values) add("other values of " + display(key) + ": " + value_difference(it->second, values));
  }
  for (const auto& [key, values] : got.facts)
    if (!want.facts.contains(key)) add("extra " + display(key));
  if (got.nodes != want.nodes) add("nodes " + std::to_string(got.nodes) + " against " + std::to_string(want.nodes));
  return out;
}

// The first difference between two samples' facts, "" when they hold the same.
std::string difference(const TreeSample& got, const TreeSample& want) {
  for (const auto& [key, values] : want.facts) {
    auto it = got.facts.find(key);
    if (it == got.facts.end()) return "missing " + display(key);
    if (it->second != values) return "other values of " + display(key) + ": " + value_difference(it->second, values);
  }
  for (const auto& [key, values] : got.facts)
    if (!want.facts.contains(key)) return "extra " + display(key);
  if (got.nodes != want.nodes) return "nodes " + std::to_string(got.nodes) + " against " + std::to_string(want.nodes);
  if (got.all_titles != want.all_titles) return "other window titles";
  return "";
}

// The program and two views of its tree: one that remembers between samples, one that reads
// every node from the bus every time (what a sample held before anything was remembered).
struct Watched {
  testing::TextFieldsApp app;
  std::shared_ptr<platform::AxTree> tree = platform::make_atspi_ax_tree();
  std::shared_ptr<platform::AxTree> reference_tree = platform::make_atspi_ax_tree(0);
  std::unique_ptr<platform::AxApplication> cached;
  std::unique_ptr<platform::AxApplication> reference;

  bool start(int cells) {
    if (!app.start() || !app.command("cells " + std::to_string(cells))) return false;
    cached = tree->application(app.pid());
    reference = reference_tree->application(app.pid());
    return cached && reference;
  }

  // Samples until one is answered almost wholly from memory (the program has settled after it
  // started or changed, and its events stopped coming); that sample, else the last one.
  TreeSample settled() {
    TreeSample last;
    eventually(
        [&] {
          last = sample_of(*cached);
          const auto stats = cached->read_stats();
          return !last.selected_titles.empty() && stats.bus_reads - stats.refreshed <= 2 &&
                 stats.cached_reads + stats.refreshed + 2 >= last.nodes;
        },
        30s);
    return last;
  }
};

// The first difference between `sample` and a reading of every node from the bus, "" when they
// agree. On a busy machine a call of the reading can go unanswered in time; such a reading is
// not a reading of the tree, and is taken again.
std::string against_reference(Watched& watched, const TreeSample& sample) {
  std::string last = "no reading answered whole";
  eventually(
      [&] {
        const TreeSample whole = sample_of(*watched.reference);
        if (watched.reference->read_stats().unanswered != 0) return false;
        last = difference(sample, whole);
        return last.empty();
      },
      60s);
  return last;
}

TEST(SamplerOnTheBus, AChangeShowsInTheNextSampleAndOnlyTheChangedNodesAreRead) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("SamplerOnTheBus.AChangeShowsInTheNextSampleAndOnlyTheChangedNodesAreRead",
                                           180s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  Watched watched;
  ASSERT_TRUE(watched.start(200)) << watched.app.output();

  const TreeSample first = sample_of(*watched.cached);
  const auto cold = watched.cached->read_stats();
  ASSERT_GT(first.nodes, 200u);
  EXPECT_EQ(cold.bus_reads, first.nodes) << "the first sample reads every node from the bus";
  EXPECT_EQ(cold.cached_reads, 0u);
  EXPECT_EQ(against_reference(watched, first), "");

  const TreeSample quiet = watched.settled();
  EXPECT_EQ(against_reference(watched, quiet), "");

  // Changes made just before a sample are in it, and only they are read again.
  const std::vector<std::string> changes = {"set entry Hello there", "set textview two\\nlines", "set entry ",
                                            "set placeholder found it"};
  for (const auto& change : changes) {
    ASSERT_TRUE(watched.app.command(change));
    const TreeSample next = sample_of(*watched.cached);
    const auto stats = watched.cached->read_stats();
    EXPECT_EQ(against_reference(watched, next), "") << "after " << change;
    EXPECT_GE(stats.bus_reads, 1u) << "after " << change;
    EXPECT_LT(stats.bus_reads - stats.refreshed, 40u) << "after " << change << ": the unchanged nodes come from memory";
    EXPECT_EQ(stats.unanswered, 0u);
  }
  const TreeSample last = sample_of(*watched.cached);
  EXPECT_TRUE(has_fact(last, "AXValue", "found it"));
  EXPECT_TRUE(has_fact(last, "AXValue", "two\\nlines"));
  EXPECT_FALSE(has_fact(last, "AXValue", "Hello there"));
}

TEST(SamplerOnTheBus, ARemovedSubtreeDisappearsAndIsForgotten) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("SamplerOnTheBus.ARemovedSubtreeDisappearsAndIsForgotten", 180s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  Watched watched;
  ASSERT_TRUE(watched.start(120)) << watched.app.output();

  const TreeSample before = watched.settled();
  ASSERT_TRUE(has_fact(before, "AXValue", "cell 77"));
  const auto remembered = watched.cached->read_stats().cached_nodes;
  ASSERT_GE(remembered, before.nodes);

  ASSERT_TRUE(watched.app.command("cells drop"));
  const TreeSample after = sample_of(*watched.cached);
  EXPECT_FALSE(has_value_starting(after, "cell ")) << "the removed pane's labels are gone in the next sample";
  EXPECT_LT(after.nodes + 120, before.nodes);
  EXPECT_EQ(against_reference(watched, after), "");

  // The nodes no sample reaches any more are let go.
  const TreeSample later = sample_of(*watched.cached);
  EXPECT_EQ(difference(later, after), "");
  EXPECT_LE(watched.cached->read_stats().cached_nodes, later.nodes);

  // A new pane in the same place is read as new.
  ASSERT_TRUE(watched.app.command("cells 5"));
  const TreeSample grown = sample_of(*watched.cached);
  EXPECT_TRUE(has_fact(grown, "AXValue", "cell 5"));
  EXPECT_FALSE(has_fact(grown, "AXValue", "cell 6"));
  EXPECT_EQ(against_reference(watched, grown), "");
}

TEST(SamplerOnTheBus, AnotherApplicationStartsFromNothing) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("SamplerOnTheBus.AnotherApplicationStartsFromNothing", 180s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  Watched first;
  ASSERT_TRUE(first.start(60)) << first.app.output();
  testing::TextFieldsApp second;
  ASSERT_TRUE(second.start()) << second.output();
  ASSERT_TRUE(second.command("cells 30"));
  ASSERT_TRUE(second.command("set entry the second one"));

  const TreeSample settled = first.settled();
  ASSERT_GT(first.cached->read_stats().cached_reads, 0u);

  // The same tree now asked for the other program: nothing of the first is kept or used.
  auto other = first.tree->application(second.pid());
  auto other_reference = first.reference_tree->application(second.pid());
  ASSERT_TRUE(other && other_reference);
  const TreeSample of_second = sample_of(*other);
  const auto stats = other->read_stats();
  EXPECT_EQ(stats.cached_reads, 0u);
  EXPECT_EQ(stats.bus_reads, of_second.nodes);
  EXPECT_EQ(stats.cached_nodes, of_second.nodes) << "only the second program's nodes are remembered";
  EXPECT_TRUE(has_fact(of_second, "AXValue", "the second one"));
  EXPECT_FALSE(has_fact(of_second, "AXValue", "cell 60"));
  EXPECT_EQ(difference(of_second, sample_of(*other_reference)), "");

  // And back: the first program is read afresh too.
  const TreeSample again = sample_of(*first.cached);
  const auto back = first.cached->read_stats();
  EXPECT_EQ(back.cached_reads, 0u);
  EXPECT_EQ(back.cached_nodes, again.nodes);
  EXPECT_EQ(difference(again, settled), "");
}

TEST(SamplerOnTheBus, ATreeLargerThanTheCacheIsStillSampledWhole) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("SamplerOnTheBus.ATreeLargerThanTheCacheIsStillSampledWhole", 180s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  Watched watched;
  watched.tree = platform::make_atspi_ax_tree(50);
  ASSERT_TRUE(watched.start(200)) << watched.app.output();

  for (const char* change : {"set entry first", "set entry second"}) {
    ASSERT_TRUE(watched.app.command(change));
    const TreeSample sample = sample_of(*watched.cached);
    const auto stats = watched.cached->read_stats();
    EXPECT_GT(sample.nodes, 200u);
    EXPECT_EQ(stats.cached_nodes, 50u) << "at most the limit is remembered";
    EXPECT_GE(stats.bus_reads, sample.nodes - 50) << "the rest is read from the bus every time";
    EXPECT_EQ(against_reference(watched, sample), "") << change;
  }
}

TEST(SamplerOnTheBus, NodesThatReportNothingAreStillReadAgainNowAndThen) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("SamplerOnTheBus.NodesThatReportNothingAreStillReadAgainNowAndThen", 180s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  Watched watched;
  ASSERT_TRUE(watched.start(150)) << watched.app.output();
  const TreeSample settled = watched.settled();

  // Over enough samples every node is read again, a few at a time, though nothing changed.
  const std::uint64_t samples = platform::kAxRefreshAfterSamples + settled.nodes / platform::kAxRefreshPerSample + 2;
  std::uint64_t refreshed = 0;
  for (std::uint64_t i = 0; i < samples; ++i) {
    const TreeSample quiet = sample_of(*watched.cached);
    const auto stats = watched.cached->read_stats();
    EXPECT_LE(stats.refreshed, platform::kAxRefreshPerSample);
    refreshed += stats.refreshed;
    EXPECT_EQ(difference(quiet, settled), "") << "sample " << i;
  }
  EXPECT_GE(refreshed, settled.nodes);
}

TEST(SamplerOnTheBus, AStalledApplicationCostsASampleOneTimeoutAtMost) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("SamplerOnTheBus.AStalledApplicationCostsASampleOneTimeoutAtMost", 180s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  Watched watched;
  ASSERT_TRUE(watched.start(300)) << watched.app.output();
  const TreeSample settled = watched.settled();
  ASSERT_TRUE(watched.app.command("set entry changed before the stall"));

  ASSERT_EQ(::kill(watched.app.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{watched.app.pid()};

  // The program answers nothing now: each sample gives up at its first unanswered call, where
  // one call waiting its timeout per node would hold it for the whole walk budget.
  for (int i = 0; i < 2; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const TreeSample stalled = sample_of(*watched.cached);
    const auto took = std::chrono::steady_clock::now() - started;
    const auto stats = watched.cached->read_stats();
    EXPECT_LE(stats.unanswered, 1u);
    EXPECT_EQ(stats.bus_reads, 0u);
    EXPECT_TRUE(stalled.selected_titles.empty()) << "an application that does not answer shows no window";
    EXPECT_LT(took, kWalkBudget) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }

  ::kill(watched.app.pid(), SIGCONT);
  TreeSample resumed;
  ASSERT_TRUE(eventually(
      [&] {
        resumed = sample_of(*watched.cached);
        return !resumed.selected_titles.empty() && watched.cached->read_stats().unanswered == 0;
      },
      30s));
  EXPECT_TRUE(has_fact(resumed, "AXValue", "changed before the stall"));
  EXPECT_EQ(against_reference(watched, resumed), "");
  EXPECT_EQ(resumed.nodes, settled.nodes);
}

// The watched program stopped right after it listed its windows, so the sample's own reads are
// the first to go unanswered.
class StopsAfterItsWindows final : public platform::AxApplication {
 public:
  StopsAfterItsWindows(platform::AxApplication& real, pid_t pid) : real_(real), pid_(pid) {}
  std::optional<std::vector<std::unique_ptr<platform::AxElement>>> windows() override {
    auto windows = real_.windows();
    ::kill(pid_, SIGSTOP);
    return windows;
  }
  std::int32_t set_switch(std::string_view attribute, bool value) override { return real_.set_switch(attribute, value); }
  platform::AxReadStats read_stats() override { return real_.read_stats(); }

 private:
  platform::AxApplication& real_;
  pid_t pid_;
};

TEST(SamplerOnTheBus, AnApplicationThatStallsMidSampleIsAskedNothingMoreInIt) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("SamplerOnTheBus.AnApplicationThatStallsMidSampleIsAskedNothingMoreInIt",
                                           180s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  Watched watched;
  ASSERT_TRUE(watched.start(40)) << watched.app.output();
  (void)watched.settled();
  // Three fields changed: three nodes the next sample has to read from the bus.
  for (const char* change : {"set entry one", "set textview two", "set placeholder three"})
    ASSERT_TRUE(watched.app.command(change));

  StopsAfterItsWindows stalling(*watched.cached, watched.app.pid());
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{watched.app.pid()};
  const TreeSample stalled = sample_of(stalling);
  const auto stats = watched.cached->read_stats();
  EXPECT_EQ(stats.unanswered, 1u) << "the first unanswered read ends the sample's asking";
  EXPECT_FALSE(stalled.selected_titles.empty());
  EXPECT_TRUE(has_fact(stalled, "AXValue", "cell 33")) << "what did not change still comes from memory";
  EXPECT_FALSE(has_fact(stalled, "AXValue", "two"));

  ::kill(watched.app.pid(), SIGCONT);
  TreeSample resumed;
  ASSERT_TRUE(eventually(
      [&] {
        resumed = sample_of(*watched.cached);
        return has_fact(resumed, "AXValue", "two") && watched.cached->read_stats().unanswered == 0;
      },
      30s));
  EXPECT_EQ(against_reference(watched, resumed), "");
}

// A plain reading of the same tree through libatspi's own calls, one at a time: what the tree
// layer's own calls have to agree with.
class PlainElement final : public platform::AxElement {
 public:
  // Takes the reference; `failed` counts the calls of the whole reading that got no answer.
  PlainElement(AtspiAccessible* node, std::shared_ptr<std::atomic<int>> failed) : node_(node), failed_(std::move(failed)) {}
  ~PlainElement() override { g_object_unref(node_); }

  platform::AxValue title() override {
    auto title = platform::atspi::on_bus_thread([&] { return checked_text(atspi_accessible_get_name(node_, error_slot())); });
    if (!title) ++*failed_;
    return title.value_or(platform::AxValue{});
  }

  // A node that could not be read is counted too: it would be missing from the reading without a
  // word (a call the bus thread did not take up in time, a role or a child the program did not give).
  std::optional<platform::AxNodeRead> read() override {
    if (prefetched_) return std::exchange(prefetched_, std::nullopt).value();
    auto read = platform::atspi::on_bus_thread([&] { return read_here(); });
    if (!read) ++*failed_;
    return std::move(read).value_or(std::nullopt);
  }

 private:
  static platform::AxValue text(gchar* raw) {
    if (!raw) return {};
    return platform::atspi::owned_string(raw);
  }

  // A call's error is counted (on a busy machine a call can run out of time and read as nothing).
  GError** error_slot() { return &error_; }
  void count_error() {
    if (error_) {
      ++*failed_;
      g_clear_error(&error_);
    }
  }
  platform::AxValue checked_text(gchar* raw) {
    count_error();
    return text(raw);
  }

  std::optional<platform::AxNodeRead> read_here() {
    // libatspi keeps what it once read of a node (and what the program's cache signals told it)
    // and answers later calls from there; only the node's own flags say so, and clearing the
    // application's reaches just the children it had listed. Cleared here, every call below is
    // asked of the program.
    atspi_accessible_clear_cache(node_);
    GError* error = nullptr;
    gchar* role = atspi_accessible_get_role_name(node_, &error);
    if (error || !role) {
      ++*failed_;
      g_clear_error(&error);
      g_free(role);
      return std::nullopt;
    }
    platform::AxNodeRead out;
    out.values.resize(10);
    out.values[0] = platform::atspi::owned_string(role);
    out.values[2] = checked_text(atspi_accessible_get_name(node_, error_slot()));
    out.values[3] = checked_text(atspi_accessible_get_description(node_, error_slot()));
    if (AtspiText* t = atspi_accessible_get_text_iface(node_)) {
      out.values[4] = checked_text(atspi_text_get_text(t, 0, -1, error_slot()));
      g_object_unref(t);
    } else if (AtspiValue* v = atspi_accessible_get_value_iface(node_)) {
      out.values[4] = static_cast<double>(atspi_value_get_current_value(v, nullptr));
      g_object_unref(v);
    }
    out.values[6] = checked_text(atspi_accessible_get_accessible_id(node_, error_slot()));
    if (AtspiStateSet* states = atspi_accessible_get_state_set(node_)) {
      if (atspi_state_set_contains(states, ATSPI_STATE_SELECTABLE))
        out.values[7] = static_cast<bool>(atspi_state_set_contains(states, ATSPI_STATE_SELECTED));
      g_object_unref(states);
    }
    if (auto id = platform::atspi::attribute(node_, "id")) out.values[8] = *id;
    if (auto classes = platform::atspi::attribute(node_, "class")) out.values[9] = *classes;
    std::vector<std::unique_ptr<platform::AxElement>> children;
    const gint count = atspi_accessible_get_child_count(node_, error_slot());
    count_error();
    for (gint i = 0; i < count; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(node_, i, error_slot());
      count_error();
      if (!child) {
        ++*failed_;
        continue;
      }
      // Read at once, as it is listed: the toolkit's bridge keeps an object it handed out only
      // for a while unless something holds it, and a reading of a large tree one call at a time
      // reaches a node listed early only after that, on a busy machine (its calls then fail).
      auto element = std::make_unique<PlainElement>(child, failed_);
      element->prefetched_.emplace(element->read_here());
      children.push_back(std::move(element));
    }
    out.children = std::move(children);
    return out;
  }

  AtspiAccessible* node_;
  std::shared_ptr<std::atomic<int>> failed_;
  GError* error_ = nullptr;
  std::optional<std::optional<platform::AxNodeRead>> prefetched_;  // read as it was listed
};

class PlainApplication final : public platform::AxApplication {
 public:
  explicit PlainApplication(pid_t pid) : pid_(pid) {}
  std::optional<std::vector<std::unique_ptr<platform::AxElement>>> windows() override {
    return platform::atspi::on_bus_thread([&]() -> std::optional<std::vector<std::unique_ptr<platform::AxElement>>> {
             if (!platform::atspi::ready()) return std::nullopt;
             AtspiAccessible* app = platform::atspi::application_by_pid(pid_);
             if (!app) return std::nullopt;
             atspi_accessible_clear_cache(app);
             std::vector<std::unique_ptr<platform::AxElement>> out;
             const gint count = atspi_accessible_get_child_count(app, nullptr);
             for (gint i = 0; i < count; ++i) {
               AtspiAccessible* window = atspi_accessible_get_child_at_index(app, i, nullptr);
               if (!window) continue;
               const AtspiRole role = atspi_accessible_get_role(window, nullptr);
               if (role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG) out.push_back(std::make_unique<PlainElement>(window, failed_));
               else g_object_unref(window);
             }
             g_object_unref(app);
             return out;
           })
        .value_or(std::nullopt);
  }
  std::int32_t set_switch(std::string_view, bool) override { return platform::kAxErrorUnsupported; }
  // The calls of the readings so far that got no answer.
  int failed() const { return *failed_; }

 private:
  pid_t pid_;
  std::shared_ptr<std::atomic<int>> failed_ = std::make_shared<std::atomic<int>>(0);
};

TEST(SamplerOnTheBus, ALargeFirstSampleAgreesWithAPlainReadingOfTheTree) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("SamplerOnTheBus.ALargeFirstSampleAgreesWithAPlainReadingOfTheTree", 300s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  Watched watched;
  ASSERT_TRUE(watched.start(1500)) << watched.app.output();
  for (const char* change : {"set entry some text", "set textview two\\nlines", "set placeholder shown", "rows 3"})
    ASSERT_TRUE(watched.app.command(change));

  // A first sample from a tree that remembers nothing yet; on a busy machine the program can
  // leave its first calls unanswered, and then a new tree takes another first sample.
  TreeSample first;
  platform::AxReadStats stats;
  eventually(
      [&] {
        watched.tree = platform::make_atspi_ax_tree();
        watched.cached = watched.tree->application(watched.app.pid());
        if (!watched.cached) return false;
        first = sample_of(*watched.cached);
        stats = watched.cached->read_stats();
        return stats.unanswered == 0 && first.nodes > 0;
      },
      60s);
  EXPECT_GT(first.nodes, 1500u);
  EXPECT_FALSE(first.truncated);
  EXPECT_EQ(stats.bus_reads, first.nodes);
  EXPECT_TRUE(has_fact(first, "AXValue", "cell 1500"));
  EXPECT_TRUE(has_fact(first, "AXValue", "some text"));
  // The list's rows can be selected, and the second one is.
  EXPECT_TRUE(has_fact(first, "AXSelected", "true"));
  EXPECT_TRUE(has_fact(first, "AXSelected", "false"));

  // On a busy machine a call of either reading can go unanswered in time, and a walk can run out
  // of its time: the readings are taken again until both were read whole, and then they agree.
  // (One plain reading, a call at a time, can take tens of seconds there.)
  PlainApplication plain(watched.app.pid());
  // The plain reading reads each branch whole as it is listed, so the walk's time budget (which
  // the sample's own read-ahead is measured against) does not apply to it: its clock stands still.
  const testing::FakeClock unhurried;
  TreeSample agreed;
  std::string last = "no two readings were read whole";
  int whole_pairs = 0;
  const bool agree = eventually(
      [&] {
        const TreeSample ours = sample_of(*watched.reference);
        const auto ours_stats = watched.reference->read_stats();
        const int failed_before = plain.failed();
        agreed = take_sample(plain, std::nullopt, kBudget, unhurried);
        const bool whole = ours_stats.unanswered == 0 && !ours.truncated && plain.failed() == failed_before &&
                           !agreed.truncated;
        if (!whole) return false;
        ++whole_pairs;
        last = difference(ours, agreed);
        if (!last.empty()) last += differences(ours, agreed);
        return last.empty() && ours.facts == agreed.facts;
      },
      150s);
  EXPECT_TRUE(agree) << last << " (" << whole_pairs << " pairs read whole)";
  if (stats.unanswered == 0) {
    EXPECT_EQ(difference(first, agreed), "");
  }
}

// Every fact of `part` is one of `whole`'s, with no more nodes behind it.
std::string not_within(const TreeSample& part, const TreeSample& whole) {
  for (const auto& [key, values] : part.facts) {
    auto it = whole.facts.find(key);
    if (it == whole.facts.end()) return "extra " + display(key);
    for (const auto& [value, count] : values)
      if (!it->second.contains(value) || it->second.at(value) < count) return "extra value " + value + " of " + display(key);
  }
  return "";
}

TEST(SamplerOnTheBus, AnApplicationThatAnswersInFitsAndStartsKeepsEachSampleWithinItsDeadline) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session(
        "SamplerOnTheBus.AnApplicationThatAnswersInFitsAndStartsKeepsEachSampleWithinItsDeadline", 180s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  Watched watched;
  ASSERT_TRUE(watched.start(1500)) << watched.app.output();
  // The tree read whole first (on a busy machine a reading's call can go unanswered in time).
  TreeSample whole;
  ASSERT_TRUE(eventually(
      [&] {
        whole = sample_of(*watched.reference);
        return watched.reference->read_stats().unanswered == 0 && !whole.truncated && whole.nodes > 1500u;
      },
      60s))
      << whole.nodes << " nodes";

  // The program is held and let go in turns while a tree that remembers nothing reads it whole.
  std::atomic<bool> done = false;
  std::thread stutter([&] {
    while (!done) {
      ::kill(watched.app.pid(), SIGSTOP);
      std::this_thread::sleep_for(30ms);
      ::kill(watched.app.pid(), SIGCONT);
      std::this_thread::sleep_for(30ms);
    }
  });
  struct Stop {
    std::atomic<bool>& done;
    std::thread& thread;
    pid_t pid;
    ~Stop() {
      done = true;
      if (thread.joinable()) thread.join();
      ::kill(pid, SIGCONT);
    }
  } stop{done, stutter, watched.app.pid()};
  for (int i = 0; i < 3; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const TreeSample slow = sample_of(*watched.reference);
    const auto took = std::chrono::steady_clock::now() - started;
    // The walk's budget, one messaging timeout for the calls on their way, and room for a busy machine.
    EXPECT_LT(took, kWalkBudget + platform::kAxMessagingTimeout + 5s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_LT(slow.walk_time, kWalkBudget + platform::kAxMessagingTimeout + 5s);
    EXPECT_EQ(not_within(slow, whole), "") << "sample " << i << ": what a slow answer gives is the tree's";
  }
  done = true;
  stutter.join();
  ::kill(watched.app.pid(), SIGCONT);
  std::string last;
  EXPECT_TRUE(eventually([&] { return (last = difference(sample_of(*watched.reference), whole)).empty(); }, 30s)) << last;
}

// Removes the program's cells as soon as the walk reads the first level of more than 100
// siblings together: those reads go to nodes that no longer exist.
class DropsTheCellsMidWalk final : public platform::AxApplication {
 public:
  DropsTheCellsMidWalk(platform::AxApplication& real, testing::TextFieldsApp& app) : real_(real), app_(app) {}
  std::optional<std::vector<std::unique_ptr<platform::AxElement>>> windows() override { return real_.windows(); }
  std::int32_t set_switch(std::string_view attribute, bool value) override { return real_.set_switch(attribute, value); }
  platform::AxReadStats read_stats() override { return real_.read_stats(); }
  std::vector<std::optional<platform::AxNodeRead>> read_many(std::span<platform::AxElement* const> elements,
                                                             std::chrono::nanoseconds time_left) override {
    if (elements.size() > 100 && !dropped_) dropped_ = app_.command("cells drop");
    return real_.read_many(elements, time_left);
  }
  bool dropped() const { return dropped_; }

 private:
  platform::AxApplication& real_;
  testing::TextFieldsApp& app_;
  bool dropped_ = false;
};

TEST(SamplerOnTheBus, ATreeThatLosesABranchDuringTheWalkGivesWhatIsLeftAndNoStall) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("SamplerOnTheBus.ATreeThatLosesABranchDuringTheWalkGivesWhatIsLeftAndNoStall",
                                           180s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  Watched watched;
  ASSERT_TRUE(watched.start(400)) << watched.app.output();
  ASSERT_TRUE(watched.app.command("set entry kept"));

  DropsTheCellsMidWalk dropping(*watched.cached, watched.app);
  const TreeSample during = sample_of(dropping);
  ASSERT_TRUE(dropping.dropped());
  const auto stats = watched.cached->read_stats();
  EXPECT_EQ(stats.unanswered, 0u) << "a node that is gone answers at once";
  EXPECT_FALSE(during.truncated);
  EXPECT_TRUE(has_fact(during, "AXValue", "kept"));
  EXPECT_FALSE(has_fact(during, "AXValue", "cell 200")) << "the cells were gone before they were read";

  const TreeSample after = sample_of(*watched.cached);
  EXPECT_FALSE(has_value_starting(after, "cell "));
  EXPECT_EQ(against_reference(watched, after), "");
}

}  // namespace
}  // namespace orvalo::ax_probe
