#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "platform/atspi_elements.h"

namespace orvalo::platform::atspi {
namespace {

// This process's own windows are answered by its own accessibility bridge, which shares the bus
// connection: they are never read over the bus, from any thread, and nothing asks the bus.
TEST(AtspiThisProcess, ItsOwnWindowsAreNeverReadOverTheBus) {
  const auto focused = focused_element_of(static_cast<std::int32_t>(::getpid()));
  ASSERT_FALSE(focused);
  EXPECT_EQ(focused.error(), "the application is this one, whose windows are not read over the accessibility bus");
  EXPECT_EQ(application_text_tree(static_cast<std::int32_t>(::getpid()), std::chrono::milliseconds(100)), nullptr);
}

}  // namespace
}  // namespace orvalo::platform::atspi
