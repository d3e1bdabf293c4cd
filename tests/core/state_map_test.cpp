#include <gtest/gtest.h>

#include "shell/state.h"

namespace orvalo::shell {
namespace {

struct Manager { int id; };
struct Other { int id; };

TEST(StateMap, FirstRegistrationWinsPerType) {
  StateMap state;
  EXPECT_EQ(state.try_get<Manager>(), nullptr);
  EXPECT_TRUE(state.manage(std::make_shared<Manager>(Manager{1})));
  EXPECT_FALSE(state.manage(std::make_shared<Manager>(Manager{2})));
  EXPECT_TRUE(state.manage(std::make_shared<Other>(Other{3})));
  EXPECT_EQ(state.try_get<Manager>()->id, 1);
  EXPECT_EQ(state.try_get<Other>()->id, 3);
  EXPECT_TRUE(state.contains<Other>());
}

}  // namespace
}  // namespace orvalo::shell
