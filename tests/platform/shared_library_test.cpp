#include "platform/shared_library.h"

#include <gtest/gtest.h>

namespace orvalo::platform {
namespace {

TEST(SharedLibrary, ResolvesAFunctionThatCanBeCalled) {
  auto lib = SharedLibrary::open("libm.so.6");
  ASSERT_TRUE(lib) << lib.error();
  auto cosine = lib->symbol<double (*)(double)>("cos");
  ASSERT_TRUE(cosine) << cosine.error();
  EXPECT_DOUBLE_EQ((*cosine)(0.0), 1.0);
  EXPECT_DOUBLE_EQ((*cosine)(3.141592653589793), -1.0);
}

TEST(SharedLibrary, MissingFileOrSymbolIsANamedError) {
  auto missing = SharedLibrary::open("libno-such-library-here.so.7");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("could not load libno-such-library-here.so.7: ", 0), 0u) << missing.error();

  auto lib = SharedLibrary::open("libm.so.6");
  ASSERT_TRUE(lib) << lib.error();
  auto none = lib->symbol<void (*)()>("no_such_function_in_libm");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "libm.so.6 has no symbol no_such_function_in_libm");
}

}  // namespace
}  // namespace orvalo::platform
