// The URL parser: what a browser makes of an http or https address.
#include "network/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace orvalo::network {
namespace {

TEST(UrlParser, KeepsQueryFragmentAndUserInfo) {
  auto url = parse_url("HTTP://Me:p%40ss@Example.COM:8080/a/b/../c d?q=1 2#frag ment");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->username, "Me");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, std::optional<std::uint16_t>(8080));
  EXPECT_EQ(url->path, "/a/c%20d");
  EXPECT_EQ(url->serialize(), "http://Me:p%40ss@example.com:8080/a/c%20d?q=1%202#frag%20ment");
}

TEST(UrlParser, Ipv6Serialisation) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[0:0:1:0:0:0:0:0]/", "http://[0:0:1::]/"},
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[ABCD::]/", "http://[abcd::]/"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    auto url = parse_url(in);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->serialize(), out);
  }
}

}  // namespace
}  // namespace orvalo::network
