#include "link_text/fetch.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unicode/ucnv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio_toolkit/text/unicode.h"
#include "core/http.h"
#include "core/http_status.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "link_text/ascii.h"
#include "link_text/file_text.h"
#include "link_text/html.h"
#include "link_text/normalize.h"
#include "logging/log.h"
#include "network/http_client.h"

namespace orvalo::link_text {
namespace {

namespace fs = std::filesystem;
namespace http = ::orvalo::core::http;
namespace text = ::orvalo::audio_toolkit::text;

constexpr std::string_view kTarget = "orvalo_app_lib::link_text";
constexpr std::size_t kMaxTextChars = 100000;
constexpr long kMaxRedirects = 10;

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 "
    "Safari/605.1.15";
constexpr std::string_view kAccept = "text/html,application/xhtml+xml,text/plain;q=0.9,application/pdf;q=0.8,*/*;q=0.5";
constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.8,*;q=0.5";

bool has_whitespace(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = text::decode_at(s, i);
    if (text::is_whitespace(cp.value)) return true;
    i += cp.length;
  }
  return false;
}

// The Content-Type, lowercased, when it is visible ASCII and tabs; empty otherwise.
std::string content_type_of(const std::optional<std::string>& header) {
  if (!header) return {};
  for (unsigned char c : *header)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return {};
  return ascii_lower(*header);
}

// What the transfer learnt before it ended, beyond the client's answer.
struct Outcome {
  long status = 0;           // the final answer's status, once its head arrived
  bool too_large = false;    // a declared or streamed body past the bound
  bool refused_status = false;  // the head's status was not 2xx: the body was not read
  std::string body;
};

// Removes the staged PDF on every path.
struct StagedFile {
  fs::path path;
  ~StagedFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<LinkText, std::string> read_pdf(std::string_view body, const network::Url& final_url,
                                              const FetchOptions& options) {
  if (body.size() < 4 || !body.starts_with("%PDF")) return std::unexpected(std::string("link_empty"));
  std::error_code ec;
  fs::path dir = options.temp_dir.empty() ? fs::temp_directory_path(ec) : options.temp_dir;
  if (dir.empty()) dir = "/tmp";
  // A random name created exclusively, private to this user: no other local user can plant or
  // read the staged file.
  std::string name = (dir / "orvalo-link-XXXXXX.pdf").string();
  const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) return std::unexpected("Failed to stage PDF: " + std::string(std::strerror(errno)));
  StagedFile staged{name};
  auto written = write_all(fd, body);
  const int close_rc = ::close(fd);
  if (!written) return std::unexpected("Failed to stage PDF: " + written.error());
  if (close_rc != 0) return std::unexpected("Failed to stage PDF: " + std::string(std::strerror(errno)));

  auto extracted = run_pdf_extraction(staged.path, options.runtime);
  if (!extracted) return std::unexpected(extracted.error());
  std::string cleaned = truncate_chars(core::unicode_trim(normalize_extracted_text(clean_pdf_text(*extracted))), kMaxTextChars);
  if (cleaned.empty()) return std::unexpected(std::string("link_empty"));
  return LinkText{title_from_url(final_url), std::move(cleaned)};
}

}  // namespace

bool ConnectCheck::allow(const http::ConnectTarget& target) {
  const AddressClass kind = classify_address(target.family, target.address);
  if (target.hop == 0 && kind == AddressClass::Private) user_link_private_ = true;
  switch (kind) {
    case AddressClass::Public:
      return true;
    case AddressClass::Private:
      return user_link_private_;
    case AddressClass::Loopback: {
      auto url = network::parse_url(target.url);
      if (!url) return false;
      for (const auto& host : loopback_hosts_)
        if (ascii_lower(host) == url->host) return true;
      return false;
    }
    case AddressClass::LinkLocal:
    case AddressClass::Unspecified:
    case AddressClass::Multicast:
    case AddressClass::Reserved:
      return false;
  }
  return false;
}

std::expected<network::Url, std::string> check_link(std::string_view link) {
  const std::string_view trimmed = core::unicode_trim(link);
  if (trimmed.empty() || has_whitespace(trimmed)) return std::unexpected(std::string("link_invalid"));
  std::string forced;
  const std::string head = ascii_lower(trimmed.substr(0, 8));
  if (head.starts_with("http://")) {
    forced = "https://" + std::string(trimmed.substr(7));
  } else if (head.starts_with("https://")) {
    forced = std::string(trimmed);
  } else {
    forced = "https://" + std::string(trimmed);
  }
  auto url = network::parse_url(forced);
  if (!url || url->scheme != "https" || url->host.empty() || url->host.find('.') == std::string::npos) {
    return std::unexpected(std::string("link_invalid"));
  }
  return url;
}

std::string charset_of(std::string_view content_type) {
  std::size_t at = 0;
  while ((at = content_type.find("charset", at)) != std::string_view::npos) {
    // Only a parameter counts: after a ';' (and white space), followed by '='.
    std::size_t before = at;
    while (before > 0 && (content_type[before - 1] == ' ' || content_type[before - 1] == '\t')) --before;
    std::size_t after = at + 7;
    while (after < content_type.size() && (content_type[after] == ' ' || content_type[after] == '\t')) ++after;
    if (before > 0 && content_type[before - 1] == ';' && after < content_type.size() && content_type[after] == '=') {
      std::string_view value = content_type.substr(after + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      if (value.starts_with('"')) {
        value.remove_prefix(1);
        value = value.substr(0, value.find('"'));
      } else {
        value = value.substr(0, std::min(value.find(';'), value.size()));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      }
      return std::string(value);
    }
    at += 7;
  }
  return {};
}

std::string decode_body(std::string_view body, std::string_view charset) {
  std::string label = ascii_lower(charset);
  // The labels the web uses for Latin-1 mean windows-1252, as browsers read them.
  static constexpr std::string_view kLatin1[] = {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1",
                                                 "us-ascii",   "ascii",     "cp819",      "ibm819", "cp1252"};
  for (std::string_view l : kLatin1)
    if (label == l) label = "windows-1252";
  if (label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8") {
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    return core::lossy_utf8(body);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> from(ucnv_open(label.c_str(), &status), &ucnv_close);
  if (U_FAILURE(status) || !from) return core::lossy_utf8(body);  // an unknown charset reads as UTF-8
  status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> to(ucnv_open("UTF-8", &status), &ucnv_close);
  if (U_FAILURE(status) || !to) return core::lossy_utf8(body);
  std::string out;
  out.resize(body.size() * 3 + 16);
  char* target = out.data();
  const char* source = body.data();
  UChar pivot[4096];
  UChar* pivot_source = pivot;
  UChar* pivot_target = pivot;
  status = U_ZERO_ERROR;
  ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source, body.data() + body.size(), pivot,
                 &pivot_source, &pivot_target, pivot + 4096, true, true, &status);
  if (U_FAILURE(status)) return core::lossy_utf8(body);
  out.resize(static_cast<std::size_t>(target - out.data()));
  return out;
}

std::expected<LinkText, std::string> fetch_link_text(std::string_view link, const FetchOptions& options) {
  auto url = check_link(link);
  if (!url) return std::unexpected(url.error());
  const std::string host = url->host;

  Outcome outcome;
  ConnectCheck check(options.loopback_hosts);
  http::Request req;
  req.url = url->serialize();
  req.headers = {{"User-Agent", std::string(kUserAgent)},
                 {"Accept", std::string(kAccept)},
                 {"Accept-Language", std::string(kAcceptLanguage)}};
  req.timeout = options.deadline;  // the connect limit stays the shared client's
  req.follow_redirects = true;
  req.max_redirects = kMaxRedirects;
  req.redirect_protocols = "https";
  req.allow_connect = [&check](const http::ConnectTarget& target) { return check.allow(target); };
  req.resolve = options.resolve;
  req.ca_file = options.ca_file;
  req.buffer_error_bodies = false;
  req.on_head = [&outcome](long status, const std::vector<http::Header>& headers) {
    outcome.status = status;
    if (status < 200 || status > 299) {
      outcome.refused_status = true;  // the body is not wanted
      return false;
    }
    for (const auto& h : headers) {
      if (ascii_lower(h.name) != "content-length") continue;
      char* end = nullptr;
      const unsigned long long length = std::strtoull(h.value.c_str(), &end, 10);
      if (end != h.value.c_str() && length > kMaxBodyBytes) {
        outcome.too_large = true;
        return false;
      }
      break;
    }
    return true;
  };
  req.on_body = [&outcome](std::string_view chunk) {
    if (outcome.body.size() + chunk.size() > kMaxBodyBytes) {
      outcome.too_large = true;
      return false;
    }
    outcome.body.append(chunk);
    return true;
  };

  auto res = network::shared_http_client().send(std::move(req));
  if (outcome.refused_status) {
    logging::info(kTarget, "Read Aloud link fetch for {}: HTTP {}", host, http::status_text(outcome.status));
    return std::unexpected("link_http_" + std::to_string(outcome.status));
  }
  if (outcome.too_large) return std::unexpected(std::string("link_too_large"));
  if (!res) {
    logging::warn(kTarget, "Read Aloud link fetch failed for {}: {}", host, res.error().text());
    return std::unexpected(std::string("link_unreachable"));
  }
  if (!res->ok()) {  // an answer without a body may end before its head was seen
    logging::info(kTarget, "Read Aloud link fetch for {}: HTTP {}", host, http::status_text(res->status));
    return std::unexpected("link_http_" + std::to_string(res->status));
  }

  network::Url final_url = *url;
  if (auto effective = network::parse_url(res->effective_url)) final_url = *effective;
  const std::string content_type = content_type_of(res->header("Content-Type"));
  const bool pdf = content_type.find("application/pdf") != std::string::npos ||
                   ascii_lower(final_url.path).ends_with(".pdf");
  if (pdf) return read_pdf(outcome.body, final_url, options);

  std::string decoded = decode_body(outcome.body, charset_of(content_type));
  outcome.body = std::string();
  if (decoded.size() > kMaxBodyBytes) return std::unexpected(std::string("link_too_large"));
  if (content_type.find("text/plain") != std::string::npos) {
    std::string plain = truncate_chars(core::unicode_trim(normalize_extracted_text(decoded)), kMaxTextChars);
    if (plain.empty()) return std::unexpected(std::string("link_empty"));
    return LinkText{title_from_url(final_url), std::move(plain)};
  }
  return html_to_text(decoded, final_url);
}

}  // namespace orvalo::link_text
