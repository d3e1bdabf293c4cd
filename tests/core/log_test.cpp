#include <gtest/gtest.h>

#include "logging/log.h"

namespace orvalo::logging {
namespace {

TEST(LogFacade, CaptureSeesEveryLevelWithTarget) {
  LogCapture capture;
  trace("orvalo_app_lib::test", "t {}", 1);
  error("orvalo_app_lib::test", "boom {}", "here");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::Trace);
  EXPECT_EQ(records[1].target, "orvalo_app_lib::test");
  EXPECT_EQ(records[1].message, "boom here");
  EXPECT_TRUE(capture.contains("boom"));
  EXPECT_EQ(capture.messages(Level::Trace), std::vector<std::string>{"t 1"});
}

}  // namespace
}  // namespace orvalo::logging
