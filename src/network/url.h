// A narrow URL parser for http and https addresses that follows the WHATWG URL rules: what a
// browser would make of the text the user typed, so that the host we check is the host that is
// contacted. Covered: scheme, user name and password, the host (domain, every WHATWG IPv4 form such
// as 127.1, 0x7f.1 and 2130706433, bracketed IPv6 including ::ffff:a.b.c.d), port, path with dot
// segments, query and fragment. Domains that are not ASCII are kept unconverted and flagged (no
// IDNA); callers that must know the real host refuse them.
//
//   auto url = network::parse_url("HTTP://LocalHost:80/a/../v1?x#y");
//   url->host == "localhost"; url->port == std::nullopt; url->path == "/v1";
//   url->serialize() == "http://localhost/v1?x#y";
//
// Only the special schemes "http" and "https" are parsed; any other scheme is an error.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalo::network {

enum class HostKind { Domain, IPv4, IPv6 };

struct Url {
  std::string scheme;    // "http" or "https"
  std::string username;  // percent-encoded as serialised; may be empty
  std::string password;  // percent-encoded as serialised; may be empty
  HostKind host_kind = HostKind::Domain;
  std::string host;      // serialised: lower-cased domain, dotted IPv4, or IPv6 in brackets
  bool host_ascii = true;  // false for a domain with non-ASCII characters (left unconverted)
  std::uint32_t ipv4 = 0;  // for HostKind::IPv4
  std::array<std::uint16_t, 8> ipv6{};  // for HostKind::IPv6
  std::optional<std::uint16_t> port;    // absent when missing or the scheme's default
  std::string path = "/";               // percent-encoded, dot segments resolved
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  std::string serialize() const;
};

// The URL, or a short reason why the text is not one.
std::expected<Url, std::string> parse_url(std::string_view input);

// The name/value pairs of an application/x-www-form-urlencoded text (a query without its "?"), in
// order, read as a browser reads them: pieces between "&" that are empty are skipped, a piece
// without "=" has an empty value, "+" is a space, percent escapes are decoded, and bytes that do
// not form UTF-8 become U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

}  // namespace orvalo::network
