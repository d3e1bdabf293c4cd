#include "shell/webkit_library.h"

#include <gtest/gtest.h>

namespace orvalo::shell {
namespace {

TEST(WebKitLibrary, ResolvesEveryFunctionTheShellCalls) {
  auto wk = open_webkit_library(kWebKitLibraryFile);
  ASSERT_TRUE(wk) << wk.error();
#define ORVALO_EXPECT_RESOLVED(name) EXPECT_NE(wk->name, nullptr) << #name;
  ORVALO_WEBKIT_FUNCTIONS(ORVALO_EXPECT_RESOLVED)
#undef ORVALO_EXPECT_RESOLVED
  // The table calls into the library: a type function registers and names its type.
  EXPECT_STREQ(g_type_name(wk->webkit_web_view_get_type()), "WebKitWebView");

  auto shared = webkit_library();
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(shared, webkit_library()) << "loaded once";
  EXPECT_EQ((*shared)->webkit_web_context_new, wk->webkit_web_context_new);
}

TEST(WebKitLibrary, AMissingLibraryOrFunctionIsAClearError) {
  auto missing = open_webkit_library("libwebkit-not-installed.so.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("WebKitGTK could not be loaded: could not load libwebkit-not-installed.so.0: ", 0), 0u)
      << missing.error();

  auto other = open_webkit_library("libz.so.1");  // loads, but holds none of the functions
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "WebKitGTK could not be loaded: libz.so.1 has no symbol webkit_web_view_get_type");
}

}  // namespace
}  // namespace orvalo::shell
