// `orvalo ax-probe` as built, on a private desktop (Xvfb, openbox, the accessibility bus): it
// watches the GTK text-fields program, whose clock label changes every 200 ms, over AT-SPI.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "support/build_paths.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::ax_probe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

bool has_line(const std::vector<std::string>& lines, const std::function<bool(const std::string&)>& wanted) {
  return std::any_of(lines.begin(), lines.end(), wanted);
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(AxProbeE2e, WatchesAChangingLabelOfARunningApplication) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("AxProbeE2e.WatchesAChangingLabelOfARunningApplication", 120s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  // The program runs under a name of this test's own: --app looks at every process of the
  // computer, and other tests run text-fields programs of their own side by side.
  const std::string name = "axprobe" + std::to_string(::getpid());
  const fs::path link = testing::make_temp_folder("ax-probe-app") / name;
  fs::create_symlink(ORVALO_TEST_TEXT_FIELDS_APP, link);
  testing::TextFieldsApp app;
  ASSERT_TRUE(app.start(link.string())) << app.output();
  ASSERT_TRUE(app.command("tick start"));

  const auto run = testing::run_process({testing::orvalo_binary().string(), "ax-probe", "--app", name, "--seconds", "3"},
                                        {.timeout = 60s});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const auto lines = lines_of(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "ax-probe: pid " + std::to_string(app.pid()) +
                          " (" + name + ") · trusted=true · interval 500 ms · 3 s · max 6000 nodes/sample")
      << run.out;
  EXPECT_TRUE(has_line(lines, [](const std::string& l) {
    return contains(l, " · first sample: 1 window(s) [\"Orvalo text fields\"], ");
  })) << run.out;
  auto label_change = [](char sign) {
    return [sign](const std::string& l) {
      return l.size() > 14 && l[12] == sign && contains(l.substr(14, 28), "label ") && contains(l, "= \"tick ");
    };
  };
  EXPECT_TRUE(has_line(lines, label_change('+'))) << run.out;
  EXPECT_TRUE(has_line(lines, label_change('-'))) << run.out;
  EXPECT_TRUE(has_line(lines, [](const std::string& l) { return contains(l, " ~ chatty, muting: label "); }))
      << run.out;
  const auto top = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.starts_with("ax-probe: top "); });
  ASSERT_NE(top, lines.end()) << run.out;
  ASSERT_NE(top + 1, lines.end());
  EXPECT_TRUE((top + 1)->substr(0, 40).find(" · label ") != std::string::npos) << run.out;
  EXPECT_TRUE(contains(*(top + 1), "\"tick ")) << run.out;
}

TEST(AxProbeE2e, StopsWhenTheWatchedProcessIsGone) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("AxProbeE2e.StopsWhenTheWatchedProcessIsGone", 120s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  testing::TextFieldsApp app;
  ASSERT_TRUE(app.start()) << app.output();
  const std::string pid = std::to_string(app.pid());
  const fs::path out = testing::make_temp_folder("ax-probe") / "probe.log";

  testing::ProcessResult run;
  std::thread probe([&] {
    run = testing::run_process({testing::orvalo_binary().string(), "ax-probe", "--pid", pid, "--interval", "100",
                                "--seconds", "60", "--out", out.string()},
                               {.timeout = 90s});
  });
  const bool sampled = eventually([&] { return contains(testing::read_file(out), "first sample: 1 window(s)"); }, 30s);
  app.stop();  // ends and reaps it
  probe.join();
  ASSERT_TRUE(sampled) << testing::read_file(out);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(testing::read_file(out), run.out);
  const auto lines = lines_of(run.out);
  const auto gone = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.ends_with(" · pid " + pid + " is gone, stopping"); });
  ASSERT_NE(gone, lines.end()) << run.out;
  ASSERT_GE(lines.end() - gone, 3);
  EXPECT_EQ(*(gone + 1), "");
  EXPECT_TRUE((gone + 2)->starts_with("ax-probe: ")) << *(gone + 2);
  EXPECT_TRUE(contains(*(gone + 2), " samples in ")) << *(gone + 2);
}

// Nodes packed into the program while it is watched show as added, and as removed once their pane
// is gone: what a sample reads is the whole tree as it is, however little of it is read anew.
TEST(AxProbeE2e, ShowsNodesAddedAndRemovedWhileWatching) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("AxProbeE2e.ShowsNodesAddedAndRemovedWhileWatching", 120s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  testing::TextFieldsApp app;
  ASSERT_TRUE(app.start()) << app.output();
  const fs::path out = testing::make_temp_folder("ax-probe") / "probe.log";

  testing::ProcessResult run;
  std::thread probe([&] {
    run = testing::run_process({testing::orvalo_binary().string(), "ax-probe", "--pid", std::to_string(app.pid()),
                                "--interval", "100", "--seconds", "60", "--no-filter", "--out", out.string()},
                               {.timeout = 90s});
  });
  auto change_line = [&](char sign, std::string_view value) {
    for (const auto& l : lines_of(testing::read_file(out)))
      if (l.size() > 14 && l[12] == sign && contains(l, std::string("= \"") + std::string(value) + "\"")) return true;
    return false;
  };
  const bool sampled = eventually([&] { return contains(testing::read_file(out), "first sample: 1 window(s)"); }, 30s);
  const bool grown = sampled && app.command("cells 3") && eventually([&] { return change_line('+', "cell 3"); }, 30s);
  const bool shrunk = grown && app.command("cells drop") && eventually([&] { return change_line('-', "cell 3"); }, 30s);
  app.stop();
  probe.join();
  ASSERT_TRUE(sampled) << testing::read_file(out);
  EXPECT_TRUE(grown) << testing::read_file(out);
  EXPECT_TRUE(shrunk) << testing::read_file(out);
  EXPECT_TRUE(change_line('+', "cell 1")) << run.out;
  EXPECT_TRUE(change_line('-', "cell 1")) << run.out;
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace
}  // namespace orvalo::ax_probe
