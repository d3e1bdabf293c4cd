// The rules a link an assistant hands in must pass before anything is fetched from it, and the
// small pure rules of the download: which addresses may be contacted, which answers are media and
// under which extension, and the name the saved file gets.
//
//   auto url = ORVALO_TRY(check_download_link(text));          // a LinkRefusal otherwise
//   if (!is_public_address(AF_INET, bytes)) refuse();
//   auto ext = media_extension_for(final_url, content_type);  // "mp3", ... or nullopt
//   std::string stem = download_file_stem(title, given_link);  // "My Talk Final"
//
// Pure functions over constant tables; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent_actions/action_error.h"
#include "network/url.h"

namespace orvalo::agent_actions {

enum class LinkRefusal { BadUrl, NotHttps, VideoSite, LocalAddress };

// The error code and message an assistant gets for a refusal.
ActionError refusal_error(LinkRefusal refusal);

// The nine media file types, in the order messages list them.
inline constexpr std::array<std::string_view, 9> kMediaExtensions = {"mp3", "m4a", "mp4", "aac", "wav",
                                                                     "aif", "aiff", "flac", "ogg"};

// The video and social-media platforms no download is made from (40 domains).
std::span<const std::string_view> platform_domains();

// The parsed link, or why it is refused: not a URL; not https; no host; a host written as an IP
// address (any form the URL rules read, such as 127.1 or 2130706433); "localhost", a single label
// or a local-network suffix (trailing dots ignored); a platform domain or a subdomain of one.
std::expected<network::Url, LinkRefusal> check_download_link(std::string_view text);

// True when a download may connect to the address: `family` AF_INET (4 bytes) or AF_INET6
// (16 bytes); answered from the shared special-purpose address table (network/address_class.h).
bool is_public_address(int family, const std::array<std::uint8_t, 16>& address);
// The same for an address written as text; false for text that is not an address.
bool is_public_address(std::string_view address);

// The extension to save an answer under, from the final address's last path segment and the
// answer's Content-Type (nullopt when absent or not visible ASCII); nullopt: not audio or video.
std::optional<std::string> media_extension_for(const network::Url& final_url,
                                               const std::optional<std::string>& content_type);

// The extension of a local file's last path component in small letters when it is a media type.
std::optional<std::string> local_media_extension(std::string_view path);

// The saved file's name without extension: the title, else the link's last path segment up to
// its last ".", form-decoded; then cleaned to letters, digits and a few signs, white space
// collapsed, cut to 120 characters; "Recording" when nothing is left.
std::string download_file_stem(const std::optional<std::string>& title, std::string_view given_link);

}  // namespace orvalo::agent_actions
