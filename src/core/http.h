// The HTTP client every cloud client uses: one request struct in, a response or a typed error
// out, over libcurl. Requests never go through a proxy and never follow redirects unless the
// request asks for it; every request carries its own time limits.
//
// Basic usage:
//
//   http::Request req;                                  // GET, no body, no redirects
//   req.method = "POST";
//   req.url = base + "/transcribe";
//   req.headers = {{"Content-Type", "application/json"}};
//   req.body = payload;                                 // or req.multipart = {...}
//   req.timeout = 30s; req.connect_timeout = 5s;
//   auto res = http::Client::shared().send(req);
//   if (!res) { if (res.error().is_connect()) ...; log(res.error().text()); }
//   else if (res->status == 200) use(res->body);
//
// A body read while sending (large files): set `body_source` with the exact size and a function
// that gives the next chunk each time libcurl wants more (an empty chunk ends the body); an error
// from it fails the request with ErrorKind::Aborted and that text.
//
// Streaming: set `on_body` and the body arrives chunk by chunk instead of in `Response::body`
// (return false from it to abort with ErrorKind::Aborted). With `buffer_error_bodies` (the
// default) an answer with status >= 400 is still collected in `Response::body`, so a caller can
// read the refusal. Ranged downloads set `range_start` (and optionally `range_end`).
//
// Bounds: `max_body_bytes` caps the answer's body (collected or streamed alike); the transfer
// stops as soon as it is passed, or at once when Content-Length announces more, with
// ErrorKind::TooLarge. `min_bytes_per_second` over `min_speed_window` ends a trickle that never
// stalls long enough for `read_timeout` (ErrorKind::Timeout). Every caller that reads an
// outside answer sets a body bound fitting what the answer carries.
//
// Client::send is safe from any thread and blocks until the transfer ends; run it on the
// blocking pool, not on the main thread. Connections and DNS answers are shared between calls
// (a kept-alive connection serves the next request to the same host). A request whose method is
// not idempotent (POST, PATCH, any other but GET, HEAD, PUT, DELETE, OPTIONS and TRACE) is sent at
// most once: when a reused connection closes after it was written and before any answer, it
// fails with ErrorKind::Transfer instead of being sent again on a new connection.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalo::core::http {

struct Header {
  std::string name;
  std::string value;
};

// A connection about to be opened (see Request::allow_connect).
struct ConnectTarget {
  int family = 0;                   // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> address{};  // 4 bytes for AF_INET, 16 for AF_INET6
  std::string url;                  // the URL of this hop
  int hop = 0;                      // 0 for the request's URL, then one more per redirect
};

// One part of a multipart/form-data body: in-memory `data`, or the contents of `file` when set.
struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::filesystem::path> file;
  std::optional<std::string> filename;      // sent as the part's file name
  std::optional<std::string> content_type;  // the part's Content-Type
};

// A request body produced chunk by chunk while it is sent, announced with Content-Length `size`.
// `next` returns the next chunk, an empty one at the end, or the error that fails the request.
// A source that ends before `size` bytes fails the request too.
struct BodySource {
  std::uint64_t size = 0;
  std::function<std::expected<std::string, std::string>()> next;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;           // sent in this order
  std::string body;                      // raw body (ignored when `multipart` is not empty)
  std::vector<MultipartPart> multipart;  // a multipart/form-data body
  std::optional<BodySource> body_source;  // a streamed body (takes the place of `body`)
  // Whole-transfer limit; zero means none. The connect limit covers DNS, TCP and TLS.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  bool follow_redirects = false;
  long max_redirects = 5;
  // The schemes a followed redirect may lead to (libcurl's protocol list, such as "https").
  std::string redirect_protocols = "http,https";
  // Asked before every connection of the transfer (redirect hops included) with the address
  // that is about to be connected, the URL being fetched and the hop (0 for the request's own
  // URL); false refuses the connection (ErrorKind::Connect). A request with a check never
  // reuses a connection another transfer opened, so every connection it uses was checked.
  std::function<bool(const ConnectTarget& target)> allow_connect;
  // Test configuration: "host:port:address" entries that replace name lookup for those names
  // (libcurl's resolve list), and a CA bundle trusted instead of the system's.
  std::vector<std::string> resolve;
  std::optional<std::filesystem::path> ca_file;
  std::optional<std::uint64_t> range_start;  // "Range: bytes=start-[end]"
  std::optional<std::uint64_t> range_end;
  // Streaming body sink; return false to abort the transfer.
  std::function<bool(std::string_view chunk)> on_body;
  bool buffer_error_bodies = true;
  // Progress (bytes received so far, total or 0 when unknown); return false to abort.
  std::function<bool(std::uint64_t received, std::uint64_t total)> on_progress;
  // Called once the head of the final answer has arrived (status and headers), before its body;
  // return false to abort. Lets a streaming caller refuse a body it does not want.
  std::function<bool(long status, const std::vector<Header>& headers)> on_head;
  // The longest wait for more data once connected (no byte arrived for this long ends the
  // transfer with ErrorKind::Timeout); zero means none. Whole seconds.
  std::chrono::seconds read_timeout{0};
  // The most body bytes the final answer may carry (an error body too), counted while they
  // arrive; zero means no bound. Passing it, or a Content-Length above it, stops the transfer at
  // once with ErrorKind::TooLarge; nothing past the bound is collected or handed to on_body.
  std::uint64_t max_body_bytes = 0;
  // The slowest a transfer may go: when fewer than min_bytes_per_second * min_speed_window bytes
  // (sent and received together) move during any whole window, the transfer ends with
  // ErrorKind::Timeout. Zero for either means no such limit. Checked at libcurl's progress ticks,
  // which come at least once a second even while nothing arrives.
  std::uint64_t min_bytes_per_second = 0;
  std::chrono::seconds min_speed_window{0};
  // Opens a connection of its own instead of riding on one an earlier request left open (and
  // leaves it open for later ones): for a large one-off upload, where a handshake is nothing
  // beside the transfer and a kept-alive connection the server closed meanwhile would fail it.
  bool own_connection = false;
};

// Body bounds that fit what an answer carries, for callers without a tighter figure of their own.
inline constexpr std::uint64_t kJsonBodyLimit = 4ull << 20;    // a JSON listing or command answer
inline constexpr std::uint64_t kChatBodyLimit = 4ull << 20;    // a chat or completion answer
inline constexpr std::uint64_t kAudioBodyLimit = 64ull << 20;  // synthesised speech (JSON with base64 audio)
// A download slower than this for this long counts as stalled.
inline constexpr std::uint64_t kDownloadMinBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kDownloadMinSpeedWindow{30};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, in arrival order
  std::string body;             // empty when streamed through on_body (unless buffered above)
  std::string effective_url;

  // The first header named `name` (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  bool ok() const { return status >= 200 && status <= 299; }
};

// True when every byte of a header value is printable ASCII (32 to 126) or a tab; other values
// count as absent wherever a header is checked.
bool usable_header_value(std::string_view value);
// A header value that is an unsigned decimal number with an optional leading "+" (nothing else)
// fitting in 64 bits; nullopt for any other form.
std::optional<std::uint64_t> numeric_header_value(std::string_view value);

enum class ErrorKind {
  Connect,         // the connection was refused or could not be opened
  ConnectTimeout,  // no connection within connect_timeout
  Dns,             // the host name did not resolve
  Tls,             // TLS handshake or certificate failure
  Timeout,         // connected, but the whole transfer ran past `timeout`
  Redirect,        // too many redirects
  Aborted,         // on_body or on_progress asked to stop
  TooLarge,        // the answer's body passed Request::max_body_bytes
  InvalidRequest,  // malformed URL, unsupported scheme, unreadable multipart file
  Transfer,        // anything else: reset connection, bad answer, ...
};

struct Error {
  ErrorKind kind = ErrorKind::Transfer;
  std::string message;  // libcurl's description; never holds the URL's query or a header value

  // True when the connection could not be opened at all (refused, DNS, TLS, connect timeout).
  bool is_connect() const;
  bool is_timeout() const { return kind == ErrorKind::Timeout || kind == ErrorKind::ConnectTimeout; }
  std::string text() const { return message; }
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `request` and waits for the whole answer (any status), or the transport error.
  std::expected<Response, Error> send(const Request& request);

  // The process-wide client.
  static Client& shared();

 private:
  struct Share;
  std::unique_ptr<Share> share_;
};

// An application/x-www-form-urlencoded body from fields, in order: unreserved bytes kept, a space
// as "+", every other byte as %XX.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);
// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~).
std::string percent_encode(std::string_view text);

}  // namespace orvalo::core::http
