#include "relaunch/relaunch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/context.h"
#include "logging/log.h"
#include "main_window/main_window.h"
#include "support/temp_env.h"

namespace orvalo::relaunch {
namespace {
namespace fs = std::filesystem;

std::unique_ptr<shell::App> headless_app(cli::CliArgs args) {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  shell::Context context;
  context.windows = {main_window::main_window_config()};
  auto app = shell::AppBuilder().options(options).manage(std::make_shared<cli::CliArgs>(args)).build(context);
  EXPECT_TRUE(app);
  return std::move(*app);
}

TEST(Relaunch, AccountSwitchStartsTheWaiterWithFlagsThenExtraAndLeavesTheMarker) {
  orvalo::testing::TempEnv env;
  logging::LogCapture capture;
  cli::CliArgs args;
  args.no_tray = true;
  args.debug = true;
  auto app = headless_app(args);
  std::vector<std::string> seen;
  RelaunchSeams seams;
  seams.executable = []() -> std::expected<fs::path, std::string> { return fs::path("/opt/orvalo"); };
  seams.spawn = [&](const fs::path&, const std::vector<std::string>& a) -> std::expected<pid_t, std::string> {
    seen = a;
    return 999;
  };
  ASSERT_TRUE(relaunch_via_waiter(*app, {"--account", "2"}, seams));
  EXPECT_EQ(seen, (std::vector<std::string>{"--relaunch-after", std::to_string(::getpid()), "--no-tray", "--debug",
                                            "--account", "2"}));
  EXPECT_TRUE(fs::exists(*show_marker_path()));
  EXPECT_TRUE(capture.contains(fmt::format(
      "Relaunch: waiter 999 will reopen /opt/orvalo once {} exits (flags: [\"--no-tray\", \"--debug\"] extra: "
      "[\"--account\", \"2\"]); quitting",
      ::getpid())));
}

TEST(Relaunch, WaiterThatCannotStartRemovesTheMarkerAndReportsTheError) {
  orvalo::testing::TempEnv env;
  auto app = headless_app({});
  RelaunchSeams seams;
  seams.executable = []() -> std::expected<fs::path, std::string> { return fs::path("/opt/orvalo"); };
  seams.spawn = [](const fs::path&, const std::vector<std::string>&) -> std::expected<pid_t, std::string> {
    return std::unexpected(std::string("Permission denied"));
  };
  auto r = relaunch_via_waiter(*app, {}, seams);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not start the relaunch waiter (/opt/orvalo): Permission denied");
  EXPECT_FALSE(fs::exists(*show_marker_path()));
  seams.executable = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("could not locate the Orvalo executable: gone"));
  };
  EXPECT_EQ(relaunch_via_waiter(*app, {}, seams).error(), "could not locate the Orvalo executable: gone");
}

}  // namespace
}  // namespace orvalo::relaunch
