/*
 * Turns what a user typed into a meeting number and asks Zoom for that meeting's past instances.
 * Parsing comes first and needs no network, so bad input costs no Zoom operation. Links and plain
 * numbers take separate ways to a candidate, then meet at one final digit check.
 */
#include "zoom_api/instances.h"

#include "cloud_auth/endpoints.h"
#include "core/expected.h"
#include "core/unicode.h"
#include "network/url.h"
#include "zoom/operation.h"
#include "zoom_api/client.h"
#include "zoom_api/messages.h"

namespace orvalo::zoom_api {
namespace {

std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// True for empty text too; the caller's length test is what refuses that.
bool all_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The candidate number of a join link, or the sentence that refuses the link.
std::expected<std::string, std::string> join_link_number(std::string_view link) {
  auto url = network::parse_url(link);
  if (!url || url->host.empty()) return fail(message::kNumberOrLink);
  const std::string domain = cloud_auth::cloud_config().zoom_link_domain;
  const std::string& host = url->host;
  // The character before the suffix must be a dot, so that only real sub-domains match. With the
  // domain "d.test", "us.d.test" has a dot at index 2 and passes, while "bad.test" has an "a" at
  // index 1 and fails. The size test keeps that index in range.
  const bool on_domain = host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                                            host[host.size() - domain.size() - 1] == '.');
  // An empty domain needs its own refusal, because every host ends with the empty string.
  if (domain.empty() || !on_domain) return fail(message::kNumberOrLink);
  if (url->path.empty()) return fail(message::kJoinLinkPath);
  const std::string_view path = std::string_view(url->path).substr(1);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return fail(message::kJoinLinkPath);
  const std::string_view first = path.substr(0, slash);
  const std::string_view second = path.substr(slash + 1);
  // A third segment or a trailing slash is refused here. The number itself is left to the caller:
  // "/j/" yields an empty candidate, which ends as kDigits.
  if ((first != "j" && first != "s") || second.find('/') != std::string_view::npos) return fail(message::kJoinLinkPath);
  return std::string(second);
}

}  // namespace

std::expected<std::string, std::string> parse_zoom_meeting_number(std::string_view text) {
  const std::string_view trimmed = core::unicode_trim(text);
  std::string candidate;
  if (trimmed.size() > 7 && trimmed.starts_with("https://")) {
    candidate = ORVALO_TRY(join_link_number(trimmed));
  } else {
    for (char c : trimmed)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '-') candidate += c;
  }
  // Separators are dropped only from typed numbers: "123-456-789" passes with 9 digits, but the
  // same text inside a link keeps its hyphens and is refused.
  if (candidate.size() < 9 || candidate.size() > 11 || !all_digits(candidate)) return fail(message::kDigits);
  return candidate;
}

std::expected<std::vector<zoom::ZoomInstance>, std::string> zoom_meeting_instances(std::string_view meeting,
                                                                                   shell::Emitter* emitter) {
  const std::string number = ORVALO_TRY(parse_zoom_meeting_number(meeting));
  auto op = ORVALO_TRY(zoom::begin_zoom_operation(zoom::zoom_credentials_path()));
  auto guard = ORVALO_TRY(zoom::lock_zoom_operation());
  auto client = ORVALO_TRY(zoom_http_client());
  // The number is known to be digits only, so it enters the path without encoding.
  const ZoomRequest request{cloud_auth::cloud_config().zoom_api_base + "/v2/past_meetings/" + number + "/instances", {}};
  const ZoomResponse response = ORVALO_TRY(send_zoom_request(client, op, request, emitter));
  auto instances = ORVALO_TRY(read_zoom_instances(response));
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  return instances;
}

}  // namespace orvalo::zoom_api
