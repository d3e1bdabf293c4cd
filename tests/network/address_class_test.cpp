/*
 * Checks the address classifier from two sides. The first test compares literal addresses with the
 * class written beside them, so its expectations don't depend on the table. The second walks the
 * table itself and works out the last address of each range, so a row added there is tested
 * without a new case.
 */
#include "network/address_class.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

namespace orvalo::network {
namespace {

using C = AddressClass;

// Each range at its edges and just past them, and the IPv6 forms that carry an IPv4 address.
TEST(AddressTable, EveryRangeAtItsEdges) {
  const struct {
    const char* address;
    AddressClass expected;
  } cases[] = {
      {"0.0.0.0", C::Unspecified},
      {"0.255.255.255", C::Unspecified},
      {"1.0.0.0", C::Public},
      {"9.255.255.255", C::Public},
      {"10.0.0.0", C::Private},
      {"10.255.255.255", C::Private},
      {"11.0.0.0", C::Public},
      {"100.63.255.255", C::Public},
      {"100.64.0.0", C::Private},
      {"100.127.255.255", C::Private},
      {"100.128.0.0", C::Public},
      {"126.255.255.255", C::Public},
      {"127.0.0.1", C::Loopback},
      {"127.255.255.255", C::Loopback},
      {"128.0.0.0", C::Public},
      {"169.253.255.255", C::Public},
      {"169.254.169.254", C::LinkLocal},
      {"169.255.0.0", C::Public},
      {"172.15.255.255", C::Public},
      {"172.16.0.0", C::Private},
      {"172.31.255.255", C::Private},
      {"172.32.0.0", C::Public},
      {"192.0.0.1", C::Public},
      {"192.0.2.1", C::Reserved},
      {"192.0.3.0", C::Public},
      {"192.167.255.255", C::Public},
      {"192.168.0.1", C::Private},
      {"192.168.255.255", C::Private},
      {"192.169.0.0", C::Public},
      {"198.17.255.255", C::Public},
      {"198.18.0.0", C::Private},
      {"198.19.255.255", C::Private},
      {"198.20.0.0", C::Public},
      {"198.51.100.7", C::Reserved},
      {"203.0.113.7", C::Reserved},
      {"223.255.255.255", C::Public},
      {"224.0.0.1", C::Multicast},
      {"239.255.255.255", C::Multicast},
      {"240.0.0.0", C::Reserved},
      {"255.255.255.255", C::Reserved},
      {"93.184.216.34", C::Public},
      {"::", C::Unspecified},
      {"::1", C::Loopback},
      {"::2", C::Reserved},
      {"::10.0.0.1", C::Reserved},
      {"::ffff:127.0.0.1", C::Loopback},
      {"::ffff:10.0.0.1", C::Private},
      {"::ffff:100.64.0.1", C::Private},
      {"::ffff:169.254.169.254", C::LinkLocal},
      {"::ffff:224.0.0.1", C::Multicast},
      {"::ffff:0.0.0.0", C::Unspecified},
      {"::ffff:93.184.216.34", C::Public},
      {"::fffe:10.0.0.1", C::Public},
      {"64:ff9b::127.0.0.1", C::Loopback},
      {"64:ff9b::192.168.1.1", C::Private},
      {"64:ff9b::169.254.169.254", C::LinkLocal},
      {"64:ff9b::93.184.216.34", C::Public},
      {"64:ff9b:1::a00:1", C::Private},
      {"64:ff9a::a00:1", C::Public},
      {"2002:7f00:1::", C::Loopback},
      {"2002:a00:1::1", C::Private},
      {"2002:c0a8:101:1::1", C::Private},
      {"2002:a9fe:a9fe::", C::LinkLocal},
      {"2002:5db8:d822::1", C::Public},
      {"2003:a00:1::1", C::Public},
      {"2001:db8::1", C::Reserved},
      {"2001:db9::1", C::Public},
      {"fbff:ffff::1", C::Public},
      {"fc00::1", C::Private},
      {"fdff:ffff::1", C::Private},
      {"fe7f::1", C::Public},
      {"fe80::1", C::LinkLocal},
      {"febf:ffff::1", C::LinkLocal},
      {"fec0::1", C::Public},
      {"ff02::1", C::Multicast},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", C::Multicast},
      {"2606:4700::1111", C::Public},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(classify_address_text(c.address), c.expected);
  }
  // A host name or a prefix is no address and gets no class at all, which differs from
  // Unspecified.
  EXPECT_EQ(classify_address_text("example.org"), std::nullopt);
  EXPECT_EQ(classify_address_text("10.0.0.1/8"), std::nullopt);
  EXPECT_EQ(classify_address(AF_UNIX, {}), C::Unspecified);
}

// Every row is a well-formed prefix, and the last address of its range gets the row's class: no
// earlier row hides it.
TEST(AddressTable, EveryRowIsReachable) {
  for (const auto& row : address_ranges()) {
    const std::string prefix(row.prefix);
    SCOPED_TRACE(prefix + "/" + std::to_string(row.bits));
    std::array<std::uint8_t, 16> last{};
    ASSERT_EQ(::inet_pton(row.family, prefix.c_str(), last.data()), 1);
    const int size = row.family == AF_INET ? 32 : 128;
    // A length beyond the family's size would make the loop below do nothing, so it has to be
    // caught first.
    ASSERT_LE(row.bits, size);
    for (int bit = row.bits; bit < size; ++bit) last[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    if (row.ipv4_at) continue;  // judged by what it carries: the cases above
    // A narrow row must stand before a wider one of another class that covers it, or the wider one
    // answers and this fails.
    EXPECT_EQ(classify_address(row.family, last), row.kind);
  }
}

}  // namespace
}  // namespace orvalo::network
