#include "core/http.h"
#include "core/http_status.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cctype>
#include <cstring>
#include <mutex>

namespace orvalo::core::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// What one transfer collects while libcurl runs it.
struct Transfer {
  const Request* request = nullptr;
  CURL* easy = nullptr;
  Response response;
  bool aborted = false;
  bool head_seen = false;
  bool refused = false;  // allow_connect turned a connection down
  int hop = 0;           // redirects followed so far
  // The hop whose request last went out, and how many head bytes libcurl had written by then: a
  // second send at the same hop is libcurl repeating the request (see before_send).
  int sent_hop = -1;
  long written_before = 0;
  bool repeat_refused = false;
  std::optional<bool> streaming;  // decided at the first body chunk
  std::string chunk;              // of the request's body source, not yet handed to libcurl
  std::size_t chunk_used = 0;
  std::uint64_t body_given = 0;  // bytes of the body source handed to libcurl
  std::optional<std::string> body_error;  // the body source failed
  std::uint64_t body_bytes = 0;           // of the final answer's body, received so far
  bool too_large = false;                 // the body passed max_body_bytes
  bool too_slow = false;                  // the transfer went below the low-speed limit
  std::optional<std::chrono::steady_clock::time_point> window_start;
  std::uint64_t window_moved = 0;  // bytes moved (both ways) when the window began
};

bool announces_too_much(const Transfer& t) {
  if (t.request->max_body_bytes == 0 || t.request->method == "HEAD") return false;
  for (const auto& h : t.response.headers) {
    if (!iequals(h.name, "Content-Length")) continue;
    const auto length = numeric_header_value(h.value);
    if (length && *length > t.request->max_body_bytes) return true;
  }
  return false;
}

// Tells the caller about the final answer's head once (the blank line after its headers).
bool deliver_head(Transfer& t) {
  if (t.head_seen) return true;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return true;  // an interim answer (100 Continue); its head is not final
  t.head_seen = true;
  if (announces_too_much(t)) {
    t.too_large = true;
    return false;
  }
  if (!t.request->on_head) return true;
  if (!t.request->on_head(status, t.response.headers)) {
    t.aborted = true;
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    // End of a head: the final one unless a redirect is followed from it.
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    const bool redirect = t.request->follow_redirects && status >= 300 && status < 400;
    if (redirect) ++t.hop;
    if (!redirect && !deliver_head(t)) return 0;
    return n;
  }
  if (line.starts_with("HTTP/")) {
    // A new answer (after a redirect or a 100 Continue): forget the previous one's headers.
    t.response.headers.clear();
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t.response.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!deliver_head(t)) return 0;
  const std::uint64_t bound = t.request->max_body_bytes;
  if (bound > 0 && (t.body_bytes > bound || n > bound - t.body_bytes)) {
    t.too_large = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  t.body_bytes += n;
  if (!t.request->on_body) {
    t.response.body.append(data, n);
    return n;
  }
  if (!t.streaming) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.streaming = !(t.request->buffer_error_bodies && status >= 400);
  }
  if (!*t.streaming) {
    t.response.body.append(data, n);
    return n;
  }
  if (!t.request->on_body(std::string_view(data, n))) {
    t.aborted = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.chunk_used == t.chunk.size()) {
    auto next = t.request->body_source->next();
    if (!next) {
      t.body_error = std::move(next).error();
      return CURL_READFUNC_ABORT;
    }
    t.chunk = std::move(*next);
    t.chunk_used = 0;
    const std::uint64_t announced = t.request->body_source->size;
    if (t.chunk.empty() && t.body_given < announced) {
      t.body_error = "ended after " + std::to_string(t.body_given) + " of " + std::to_string(announced) + " bytes";
      return CURL_READFUNC_ABORT;
    }
    if (t.chunk.size() > announced - t.body_given) {
      t.body_error = "longer than its " + std::to_string(announced) + " bytes";
      return CURL_READFUNC_ABORT;
    }
    if (t.chunk.empty()) return 0;
  }
  const size_t n = std::min(size * count, t.chunk.size() - t.chunk_used);
  t.body_given += n;
  std::memcpy(buffer, t.chunk.data() + t.chunk_used, n);
  t.chunk_used += n;
  return n;
}

// True when fewer bytes than the low-speed limit asks for moved during the window that just ended.
bool below_low_speed(Transfer& t, std::uint64_t moved) {
  const Request& r = *t.request;
  if (r.min_bytes_per_second == 0 || r.min_speed_window.count() <= 0) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!t.window_start) {
    t.window_start = now;
    t.window_moved = moved;
    return false;
  }
  if (now - *t.window_start < r.min_speed_window) return false;
  const std::uint64_t wanted = r.min_bytes_per_second * static_cast<std::uint64_t>(r.min_speed_window.count());
  if (moved - t.window_moved < wanted) return true;
  t.window_start = now;
  t.window_moved = moved;
  return false;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t sent) {
  auto& t = *static_cast<Transfer*>(user);
  if (below_low_speed(t, static_cast<std::uint64_t>(now) + static_cast<std::uint64_t>(sent))) {
    t.too_slow = true;
    return 1;
  }
  if (!t.request->on_progress) return 0;
  if (!t.request->on_progress(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total))) {
    t.aborted = true;
    return 1;
  }
  return 0;
}

// Opens the socket of every connection, close-on-exec, after asking the request's check (when it
// has one) about its address.
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && t.request->allow_connect) {
    ConnectTarget target;
    target.family = address->family;
    target.hop = t.hop;
    if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
      std::memcpy(target.address.data(), &in->sin_addr, 4);
    } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      std::memcpy(target.address.data(), &in6->sin6_addr, 16);
    } else {
      t.refused = true;  // a family the check cannot judge
      return CURL_SOCKET_BAD;
    }
    char* url = nullptr;
    if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) target.url = url;
    if (!t.request->allow_connect(target)) {
      t.refused = true;
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Called by libcurl each time the request is about to go out on a connection, redirect hops
// included. A second call at the same hop means libcurl is sending the request again because the
// reused connection closed before a byte of answer came. For a request that must not be repeated
// that is refused once any of its bytes were written: the server may have read it and acted on it.
// When nothing was written (the connection was found dead while sending began), sending it on a
// new connection is the first time it reaches any server.
int before_send(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  long written = 0;
  curl_easy_getinfo(t.easy, CURLINFO_REQUEST_SIZE, &written);
  if (t.sent_hop == t.hop && written > t.written_before) {
    t.repeat_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  t.sent_hop = t.hop;
  t.written_before = written;
  return CURL_PREREQFUNC_OK;
}

// The methods whose repetition does no harm (RFC 9110, 9.2.2).
bool idempotent(std::string_view method) {
  for (std::string_view m : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"})
    if (method == m) return true;
  return false;
}

ErrorKind kind_of(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::Connect;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::Dns;
    case CURLE_OPERATION_TIMEDOUT: {
      // libcurl reports both limits with one code; no connect time means the connect limit hit.
      curl_off_t connected = 0;
      curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
      return connected == 0 ? ErrorKind::ConnectTimeout : ErrorKind::Timeout;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
      return ErrorKind::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
      return ErrorKind::Redirect;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorKind::Aborted;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_READ_ERROR:
      return ErrorKind::InvalidRequest;
    default:
      return ErrorKind::Transfer;
  }
}

}  // namespace

struct Client::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Share*>(user)->locks[data].unlock(); }

  Share() {
    handle = curl_share_init();
    if (!handle) return;
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }
};

bool Error::is_connect() const {
  return kind == ErrorKind::Connect || kind == ErrorKind::ConnectTimeout || kind == ErrorKind::Dns ||
         kind == ErrorKind::Tls;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

Client::Client() : share_((global_init(), std::make_unique<Share>())) {}
Client::~Client() = default;

Client& Client::shared() {
  static Client client;
  return client;
}

std::expected<Response, Error> Client::send(const Request& request) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(Error{ErrorKind::Transfer, "could not create a transfer handle"});
  CURL* h = easy.get();

  Transfer transfer;
  transfer.request = &request;
  transfer.easy = h;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  // A checked request keeps its connections to itself, and resolve entries would enter the shared
  // name cache: both run without the shared caches.
  const bool isolated = static_cast<bool>(request.allow_connect) || !request.resolve.empty();
  if (share_->handle && !isolated) curl_easy_setopt(h, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  if (request.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_protocols.c_str());
  }
  // Every connection's socket is ours to open: close-on-exec, and judged when the request asks.
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer);
  std::unique_ptr<curl_slist, SlistDeleter> resolve;
  for (const auto& entry : request.resolve) {
    curl_slist* next = curl_slist_append(resolve.get(), entry.c_str());
    if (!next) return std::unexpected(Error{ErrorKind::InvalidRequest, "could not add a resolve entry"});
    (void)resolve.release();
    resolve.reset(next);
  }
  if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
  std::string ca_file;
  if (request.ca_file) {
    ca_file = request.ca_file->string();
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.read_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.read_timeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  const bool low_speed_check = request.min_bytes_per_second > 0 && request.min_speed_window.count() > 0;
  if (request.on_progress || low_speed_check) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  }

  std::string range;
  if (request.range_start) {
    range = std::to_string(*request.range_start) + "-";
    if (request.range_end) range += std::to_string(*request.range_end);
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  bool has_expect = false;
  for (const auto& header : request.headers) {
    if (iequals(header.name, "Expect")) has_expect = true;
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return std::unexpected(Error{ErrorKind::InvalidRequest, "could not add a request header"});
    (void)headers.release();
    headers.reset(next);
  }
  if (!has_expect) {
    // No "Expect: 100-continue" round trip for large bodies.
    curl_slist* next = curl_slist_append(headers.get(), "Expect:");
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  const bool has_body = !request.body.empty() || !request.multipart.empty() || request.body_source;
  if (request.body_source) {
    if (!request.body_source->next) return std::unexpected(Error{ErrorKind::InvalidRequest, "a body source without a reader"});
    if (request.method == "POST") curl_easy_setopt(h, CURLOPT_POST, 1L);
    else curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_source->size));
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_source->size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
  } else if (!request.multipart.empty()) {
    mime.reset(curl_mime_init(h));
    for (const auto& part : request.multipart) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      if (part.file) {
        if (curl_mime_filedata(p, part.file->c_str()) != CURLE_OK) {
          return std::unexpected(Error{ErrorKind::InvalidRequest, "could not read the file of part " + part.name});
        }
      } else {
        curl_mime_data(p, part.data.data(), part.data.size());
      }
      if (part.filename) curl_mime_filename(p, part.filename->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  } else if (has_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && !has_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    if (!has_body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // Connections are reused for every method: a new connection per call costs a TCP (and TLS)
  // handshake on every cloud request. libcurl sends a request again on a new connection when a
  // reused one turns out closed before any answer came, and the server may have acted on the first
  // one already; a request that must not be repeated (POST, PATCH) is watched so that this never
  // happens to it once it was written.
  if (request.own_connection) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  if (!idempotent(request.method)) {
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &before_send);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    ErrorKind kind = transfer.aborted ? ErrorKind::Aborted : kind_of(code, h);
    std::string message = error_buffer[0] ? std::string(error_buffer.data()) : curl_easy_strerror(code);
    if (transfer.aborted) message = "transfer aborted by the receiver";
    if (transfer.too_large) {
      kind = ErrorKind::TooLarge;
      message = "the answer is larger than " + std::to_string(request.max_body_bytes) + " bytes";
    }
    if (transfer.too_slow) {
      kind = ErrorKind::Timeout;
      message = "the transfer was slower than " + std::to_string(request.min_bytes_per_second) + " bytes/s for " +
                std::to_string(request.min_speed_window.count()) + " s";
    }
    if (transfer.body_error) {
      kind = ErrorKind::Aborted;
      message = "request body: " + *transfer.body_error;
    }
    if (transfer.refused) {
      kind = ErrorKind::Connect;
      message = "connection to a refused address";
    }
    if (transfer.repeat_refused) {
      kind = ErrorKind::Transfer;
      message = "the connection closed before an answer came; the request was not sent again";
    }
    return std::unexpected(Error{kind, std::move(message)});
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    transfer.response.effective_url = effective;
  }
  return std::move(transfer.response);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    auto encode = [&](std::string_view s) {
      std::string e = percent_encode(s);
      std::string r;
      for (size_t i = 0; i < e.size(); ++i) {
        if (e.compare(i, 3, "%20") == 0) {
          r.push_back('+');
          i += 2;
        } else {
          r.push_back(e[i]);
        }
      }
      return r;
    };
    out += encode(name);
    out.push_back('=');
    out += encode(value);
  }
  return out;
}

bool usable_header_value(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  return true;
}

std::optional<std::uint64_t> numeric_header_value(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return std::to_string(status) + " " + reason;
  }
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace orvalo::core::http
