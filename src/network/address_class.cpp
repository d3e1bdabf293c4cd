/*
 * Classifies an address by comparing its leading bits with a table of ranges and taking the first
 * row that matches. The text prefixes are converted to bytes once, on first use, and shared by
 * later lookups. Text input is parsed and then takes the same path as binary input. A row that
 * wraps an IPv4 address starts a second lookup on the embedded bytes.
 */
#include "network/address_class.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace orvalo::network {
namespace {

using C = AddressClass;

// The special-purpose ranges. Order matters only where ranges nest (:: and ::1 inside ::/96).
constexpr AddressRange kRanges[] = {
    {AF_INET, "0.0.0.0", 8, C::Unspecified, {}},
    {AF_INET, "10.0.0.0", 8, C::Private, {}},
    {AF_INET, "100.64.0.0", 10, C::Private, {}},  // shared address space (carrier-grade NAT)
    {AF_INET, "127.0.0.0", 8, C::Loopback, {}},
    {AF_INET, "169.254.0.0", 16, C::LinkLocal, {}},
    {AF_INET, "172.16.0.0", 12, C::Private, {}},
    {AF_INET, "192.0.2.0", 24, C::Reserved, {}},  // documentation
    {AF_INET, "192.168.0.0", 16, C::Private, {}},
    {AF_INET, "198.18.0.0", 15, C::Private, {}},  // benchmarking networks
    {AF_INET, "198.51.100.0", 24, C::Reserved, {}},
    {AF_INET, "203.0.113.0", 24, C::Reserved, {}},
    {AF_INET, "224.0.0.0", 4, C::Multicast, {}},
    {AF_INET, "240.0.0.0", 4, C::Reserved, {}},  // with the broadcast address 255.255.255.255
    {AF_INET6, "::", 128, C::Unspecified, {}},
    {AF_INET6, "::1", 128, C::Loopback, {}},
    {AF_INET6, "::", 96, C::Reserved, {}},  // IPv4-compatible, deprecated
    {AF_INET6, "::ffff:0:0", 96, C::Public, 12},  // IPv4-mapped
    {AF_INET6, "64:ff9b::", 96, C::Public, 12},   // NAT64
    {AF_INET6, "64:ff9b:1::", 48, C::Private, {}},  // NAT64 inside one network
    {AF_INET6, "2001:db8::", 32, C::Reserved, {}},  // documentation
    {AF_INET6, "2002::", 16, C::Public, 2},       // 6to4
    {AF_INET6, "fc00::", 7, C::Private, {}},      // unique local
    {AF_INET6, "fe80::", 10, C::LinkLocal, {}},
    {AF_INET6, "ff00::", 8, C::Multicast, {}},
};

// A table row with its prefix in network byte order; an IPv4 prefix fills the first 4 bytes and
// the rest stay zero.
struct ParsedRange {
  int family;
  std::array<std::uint8_t, 16> prefix{};
  int bits;
  AddressClass kind;
  std::optional<int> ipv4_at;
};

const std::vector<ParsedRange>& parsed_ranges() {
  static const std::vector<ParsedRange> parsed = [] {
    std::vector<ParsedRange> out;
    for (const auto& r : kRanges) {
      ParsedRange p{r.family, {}, r.bits, r.kind, r.ipv4_at};
      // inet_pton needs a terminated string, which a string_view does not promise.
      const std::string text(r.prefix);
      ::inet_pton(r.family, text.c_str(), p.prefix.data());
      out.push_back(p);
    }
    return out;
  }();
  return parsed;
}

bool in_range(const std::uint8_t* address, const ParsedRange& range) {
  const int whole = range.bits / 8;
  for (int i = 0; i < whole; ++i)
    if (address[i] != range.prefix[i]) return false;
  const int rest = range.bits % 8;
  // Needed for whole-byte prefixes: with 128 bits, whole is 16, and the comparison below would
  // read past both addresses.
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (address[whole] & mask) == (range.prefix[whole] & mask);
}

AddressClass classify(int family, const std::uint8_t* address) {
  for (const auto& range : parsed_ranges()) {
    if (range.family != family || !in_range(address, range)) continue;
    if (range.ipv4_at) return classify(AF_INET, address + *range.ipv4_at);
    return range.kind;
  }
  return AddressClass::Public;
}

}  // namespace

std::span<const AddressRange> address_ranges() { return kRanges; }

AddressClass classify_address(int family, const std::array<std::uint8_t, 16>& address) {
  if (family != AF_INET && family != AF_INET6) return AddressClass::Unspecified;
  return classify(family, address.data());
}

std::optional<AddressClass> classify_address_text(std::string_view text) {
  const std::string copy(text);
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, copy.c_str(), bytes.data()) == 1) return classify_address(AF_INET, bytes);
  if (::inet_pton(AF_INET6, copy.c_str(), bytes.data()) == 1) return classify_address(AF_INET6, bytes);
  // Host names and short forms such as "10.1" end here; callers must handle this apart from
  // Public.
  return std::nullopt;
}

}  // namespace orvalo::network
