// The built application and the WebDriver switch: --automation is refused as an unknown option
// unless the environment has ORVALO_AUTOMATION=1 (which only tests set), and accepted with it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_data.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace orvalo::testing {
namespace {

using namespace std::chrono_literals;

TEST(AutomationSwitch, AutomationIsRefusedWithoutTheEnvironmentSwitch) {
  TempEnv env;
  for (const std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("0"),
                                                 std::optional<std::string>("true")}) {
    const auto r = run_process({orvalo_binary().string(), "--automation"},
                               {.env = {{"ORVALO_AUTOMATION", value}, {"ORVALO_SHELL", "headless"}}, .timeout = 20s});
    const std::string label = value.value_or("(unset)");
    EXPECT_EQ(r.exit_code, 2) << label << "\n" << r.err << r.out;
    EXPECT_NE(r.err.find("--automation"), std::string::npos) << label << "\n" << r.err;
  }
}

TEST(AutomationSwitch, AutomationIsAcceptedUnderTheEnvironmentSwitch) {
  TempEnv env;
  // --help ends the parse with the help: the option was taken, and the help does not offer it.
  const auto r = run_process({orvalo_binary().string(), "--automation", "--help"},
                             {.env = {{"ORVALO_AUTOMATION", "1"}, {"ORVALO_SHELL", "headless"}}, .timeout = 20s});
  EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("Orvalo - Speech to Text"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("--automation"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orvalo::testing
