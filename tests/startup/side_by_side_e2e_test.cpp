// Instances of the application that tests start side by side (ctest -j runs many at once): the
// sign-in callback of each listens on a loopback port of its own, so none waits for another's
// 21517 ("OAuth callback port … is busy; retry"). The test helpers give the instances a free port
// unless a test names one; the product's own default stays 21517 (setup_test.cpp).
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::app {
namespace {

// The port the instance's callback server said it listens on, once it has said so.
std::optional<int> callback_port(const testing::OrvaloInstance& app) {
  static const std::regex listening(R"(OAuth callback server listening on 127\.0\.0\.1:([0-9]+))");
  const std::string log = app.log();
  std::smatch m;
  if (!std::regex_search(log, m, listening)) return std::nullopt;
  return std::stoi(m[1].str());
}

TEST(SideBySideE2e, InstancesStartedByTestsListenForSignInCallbacksOnPortsOfTheirOwn) {
  const testing::OrvaloInstance::Options headless{.env = {{"ORVALO_SHELL", "headless"}, {"DISPLAY", std::nullopt}}};
  testing::TempEnv first_env;
  testing::OrvaloInstance first(first_env, headless);
  ASSERT_TRUE(first.start()) << first.output();
  ASSERT_TRUE(first.wait_until_ready()) << first.log();
  std::optional<int> first_port;
  ASSERT_TRUE(testing::eventually([&] { return (first_port = callback_port(first)).has_value(); })) << first.log();

  testing::TempEnv second_env;
  testing::OrvaloInstance second(second_env, headless);
  ASSERT_TRUE(second.start()) << second.output();
  ASSERT_TRUE(second.wait_until_ready()) << second.log();
  std::optional<int> second_port;
  ASSERT_TRUE(testing::eventually([&] { return (second_port = callback_port(second)).has_value(); })) << second.log();

  EXPECT_NE(*first_port, 0);
  EXPECT_NE(*second_port, 0);
  EXPECT_NE(*first_port, *second_port);
  EXPECT_EQ(first.log_count("is busy"), 0u) << first.log();
  EXPECT_EQ(second.log_count("is busy"), 0u) << second.log();
}

}  // namespace
}  // namespace orvalo::app
