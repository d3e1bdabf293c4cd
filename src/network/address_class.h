// Where an IP address leads, from one table of the special-purpose ranges: this computer
// (loopback, unspecified), its link (link-local), private and shared networks, multicast, and
// the blocks that are never reached on the Internet (documentation, reserved). IPv6 forms that
// carry an IPv4 address (IPv4-mapped, NAT64, 6to4) are judged by the IPv4 address they carry.
// Every fetch that must stay off this computer and its networks asks this table about each
// address it is about to connect to.
//
//   std::array<std::uint8_t, 16> bytes{};   // sockaddr bytes: 4 for AF_INET, 16 for AF_INET6
//   if (network::classify_address(AF_INET6, bytes) != network::AddressClass::Public) refuse();
//
// Pure functions over constant data: safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvalo::network {

enum class AddressClass {
  Public,
  Private,      // private and shared (carrier-grade NAT) networks, unique local IPv6
  Loopback,     // this computer
  LinkLocal,    // the local link (cloud metadata services live here)
  Unspecified,  // "this network": 0.0.0.0/8, ::
  Multicast,
  Reserved,     // documentation, reserved and deprecated blocks: never a real destination
};

// One range of the table. A wrapper row (`ipv4_at` set) says that an address in the range is
// judged by the IPv4 address in its four bytes from `ipv4_at`.
struct AddressRange {
  int family;               // AF_INET or AF_INET6
  std::string_view prefix;  // the first address, in text form
  int bits;                 // the prefix length
  AddressClass kind;        // Public for a wrapper row
  std::optional<int> ipv4_at;
};

// The ranges, the most specific first; an address takes the first row it falls in, else Public.
std::span<const AddressRange> address_ranges();

// `family` AF_INET (the first 4 bytes used) or AF_INET6 (16 bytes); Unspecified for any other family.
AddressClass classify_address(int family, const std::array<std::uint8_t, 16>& address);

// The class of an address written as text ("10.0.0.1", "::ffff:10.0.0.1"); none when it is neither form.
std::optional<AddressClass> classify_address_text(std::string_view text);

}  // namespace orvalo::network
