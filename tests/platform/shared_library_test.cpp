#include "platform/shared_library.h"

#include <dlfcn.h>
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

// A library opened on its own is out of the process's scope until it is made global; then a lookup
// by name in the process finds its functions (the library here is one no test program links).
TEST(SharedLibrary, MakeGlobalPutsAnOpenedLibraryInTheProcessScope) {
  ASSERT_EQ(::dlsym(RTLD_DEFAULT, "libevdev_new"), nullptr) << "libevdev is already in this program's scope";
  auto lib = SharedLibrary::open("libevdev.so.2");
  ASSERT_TRUE(lib) << lib.error();
  auto created = lib->address("libevdev_new");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(::dlsym(RTLD_DEFAULT, "libevdev_new"), nullptr) << "opened into the process scope already";

  auto made = SharedLibrary::make_global(*created);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(::dlsym(RTLD_DEFAULT, "libevdev_new"), *created);
  // Twice is the same.
  EXPECT_TRUE(SharedLibrary::make_global(*created));
  EXPECT_EQ(::dlsym(RTLD_DEFAULT, "libevdev_free"), lib->address("libevdev_free").value_or(nullptr));
}

TEST(SharedLibrary, MakeGlobalOfAnAddressNoLibraryHoldsIsAnError) {
  int on_the_stack = 0;
  auto made = SharedLibrary::make_global(&on_the_stack);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "no loaded library holds that address");
}

}  // namespace
}  // namespace orvalo::platform
