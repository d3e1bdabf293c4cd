// The readable text of a link the user wants read aloud: the link is checked and forced to
// https, fetched once (redirects followed, at most 10, https only), and what came back is read
// as a web page, plain text or a PDF. Every address the fetch connects to is checked against the
// address table (network/address_class.h) when the connection opens: loopback, link-local,
// unspecified, multicast and reserved destinations are refused, and so are private ranges unless
// the user's own link resolved to a private address, so that a page cannot make the application
// call services on this computer or its network.
//
//   FetchOptions options;             // defaults: the product's; tests add resolve/ca/loopback
//   options.runtime = runtime;        // blocking pool for the PDF extraction (may be null)
//   auto page = fetch_link_text("example.org/post", options);
//   if (!page) show(page.error());    // "link_invalid", "link_http_404", "link_too_large", ...
//
// The request goes out on the application's shared HTTP client (network::shared_http_client,
// its connect limit) with the fetch's own deadline. Safe from any thread; several fetches may
// run at once. Blocks until the fetch ends (at most the deadline plus the PDF extraction).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "link_text/types.h"
#include "network/address_class.h"
#include "network/url.h"

namespace orvalo::runtime {
class Runtime;
}

namespace orvalo::link_text {

// The largest body, declared or streamed, and the largest decoded text (40 MiB).
inline constexpr std::size_t kMaxBodyBytes = 41943040;

struct FetchOptions {
  // One deadline for the whole exchange, from connecting to the end of the body.
  std::chrono::milliseconds deadline{std::chrono::seconds(20)};
  runtime::Runtime* runtime = nullptr;  // the PDF extraction's blocking pool; the caller's thread when null
  // Where the PDF is staged while its text is extracted; the system's temporary folder when empty.
  std::filesystem::path temp_dir;
  // Test configuration only; the product leaves these empty:
  std::vector<std::string> resolve;           // "host:port:address" entries replacing name lookup
  std::optional<std::filesystem::path> ca_file;  // a CA bundle trusted instead of the system's
  std::vector<std::string> loopback_hosts;    // host names that may connect to a loopback address
};

// The checked link: trimmed, forced to https, parsed by the WHATWG rules, with a dotted host;
// "link_invalid" otherwise.
std::expected<network::Url, std::string> check_link(std::string_view link);

// Where an address leads, for the connection check: the shared address table.
using network::AddressClass;
using network::classify_address;

// The check of every connection of one fetch: public addresses pass; loopback only for the
// test host names; private ranges only when the fetch's first hop (the user's own link)
// connected to a private address; link-local, unspecified, multicast and reserved never. One
// per fetch.
class ConnectCheck {
 public:
  explicit ConnectCheck(std::vector<std::string> loopback_hosts) : loopback_hosts_(std::move(loopback_hosts)) {}
  bool allow(const core::http::ConnectTarget& target);

 private:
  std::vector<std::string> loopback_hosts_;
  bool user_link_private_ = false;
};

// The title and text of the link, or one of the error texts "link_invalid", "link_unreachable",
// "link_http_{status}", "link_too_large", "link_empty", "Failed to stage PDF: {}",
// "Failed to read PDF: {}", "PDF extraction task failed: {}".
std::expected<LinkText, std::string> fetch_link_text(std::string_view link, const FetchOptions& options);

// The body decoded as text by `charset` (UTF-8 when empty or unknown); ill-formed input is
// replaced by U+FFFD.
std::string decode_body(std::string_view body, std::string_view charset);
// The charset parameter of a lowercased Content-Type ("" when none).
std::string charset_of(std::string_view content_type);

}  // namespace orvalo::link_text
