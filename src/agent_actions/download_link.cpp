/*
 * Decides by fixed rules whether a link may be downloaded from, which addresses may be connected
 * to, which extension an answer is saved under and what the saved file is called.
 * check_download_link judges the link's text and host name, while is_public_address judges an
 * actual address through the shared classifier. media_extension_for weighs the final URL against
 * the answer's Content-Type, and download_file_stem supplies the name that goes before the
 * extension. The functions share only constant tables and do no network or file access themselves.
 */
#include "agent_actions/download_link.h"

#include <sys/socket.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/unicode.h"
#include "network/address_class.h"

namespace orvalo::agent_actions {
namespace {

// Five YouTube, four X and Twitter, three TikTok, two Instagram, three Facebook, one Threads, two
// Vimeo, one Twitch, two Dailymotion, two Reddit, two LinkedIn, one Snapchat, one Rumble, one Kick,
// two Bilibili, two SoundCloud, two Spotify, two Pinterest, one Tumblr, one Bluesky.
constexpr std::string_view kPlatformDomains[] = {
    "youtube.com",   "youtu.be",       "youtube-nocookie.com", "googlevideo.com", "ytimg.com",
    "x.com",         "twitter.com",    "t.co",                 "twimg.com",       "tiktok.com",
    "tiktokcdn.com", "tiktokv.com",    "instagram.com",        "cdninstagram.com", "facebook.com",
    "fb.watch",      "fbcdn.net",      "threads.net",          "vimeo.com",       "vimeocdn.com",
    "twitch.tv",     "dailymotion.com", "dmcdn.net",           "reddit.com",      "redd.it",
    "linkedin.com",  "licdn.com",      "snapchat.com",         "rumble.com",      "kick.com",
    "bilibili.com",  "bilivideo.com",  "soundcloud.com",       "sndcdn.com",      "spotify.com",
    "scdn.co",       "pinterest.com",  "pinimg.com",           "tumblr.com",      "bsky.app",
};
// Ties the table to the count of 40 stated in the header: adding or removing a domain stops the
// build until this number changes too.
static_assert(std::size(kPlatformDomains) == 40);

// The leading dot confines a match to whole labels: "nas.lan" is refused, while "my.wlan" does not
// match ".lan".
constexpr std::string_view kLocalSuffixes[] = {".localhost", ".local", ".internal", ".lan", ".home.arpa"};

struct MediaType {
  std::string_view type;
  std::string_view extension;
};
// Keys are in small letters without parameters, the form media_extension_for reduces a
// Content-Type to before comparing exactly. Each extension listed here is also in
// kMediaExtensions.
constexpr MediaType kMediaTypes[] = {
    {"audio/mpeg", "mp3"},  {"audio/mp3", "mp3"},     {"audio/mp4", "m4a"},      {"audio/m4a", "m4a"},
    {"audio/x-m4a", "m4a"}, {"video/mp4", "mp4"},     {"audio/aac", "aac"},      {"audio/x-aac", "aac"},
    {"audio/wav", "wav"},   {"audio/wave", "wav"},    {"audio/x-wav", "wav"},    {"audio/vnd.wave", "wav"},
    {"audio/aiff", "aiff"}, {"audio/x-aiff", "aiff"}, {"audio/flac", "flac"},    {"audio/x-flac", "flac"},
    {"audio/ogg", "ogg"},   {"application/ogg", "ogg"},
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view ascii_trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Expects small letters and no dot, so callers lower the extension first.
bool is_media_extension(std::string_view ext) {
  for (auto m : kMediaExtensions)
    if (m == ext) return true;
  return false;
}

bool visible_ascii(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

// What a character of a file name becomes: itself, or a space.
bool keeps(UChar32 c) {
  if (c < 0x20) return false;
  if (c <= 0x5f) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return true;
    // Neither "." nor a slash of either kind is in this list, so a cleaned stem holds no path
    // separator and no dot that could pass for an extension.
    return c == '&' || c == '\'' || c == '(' || c == ')' || c == ',' || c == '-' || c == '_';
  }
  if (c >= 'a' && c <= 'z') return true;
  if (c < 0xaa) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  if (c < 0xb2) return false;
  // Numbers that are not alphabetic are kept by category, such as U+00B2, the superscript two.
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Spaces are held back in pending_space and written only when another kept character follows,
// which collapses runs and drops leading ones. "  a//b " becomes "a b".
std::string clean_stem(std::string_view text) {
  // Each character kept or made a space, white space runs collapsed, cut to 120, trimmed.
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    // Ill-formed UTF-8 becomes U+FFFD, which keeps() rejects, so broken bytes turn into spaces and
    // the result is valid UTF-8.
    if (c < 0) c = 0xfffd;
    const bool space = !keeps(c) || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (space) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      if (chars == 120) break;
      out.push_back(' ');
      ++chars;
      pending_space = false;
    }
    // Tested again because the space just written may have been the 120th character. The loop then
    // ends with that space last, and the trim below removes it, leaving 119.
    if (chars == 120) break;
    char buf[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, c);
    out.append(buf, static_cast<std::size_t>(len));
    ++chars;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? std::string("Recording") : out;
}

}  // namespace

// LocalAddress leaves the switch for the return below it, which gives the function a result on
// every path. With no default label, a compiler can warn about an enumerator that has no case.
ActionError refusal_error(LinkRefusal refusal) {
  switch (refusal) {
    case LinkRefusal::BadUrl:
      return {"bad_url", "That isn't a web address Orvalo can read."};
    case LinkRefusal::NotHttps:
      return {"not_https", "Orvalo only downloads https links. Give it an https link or the file itself."};
    case LinkRefusal::VideoSite:
      return {"video_site",
              "Orvalo doesn't download from YouTube, X, TikTok, Instagram, Vimeo or similar sites; their terms don't "
              "allow it. Ask the user for the recording as a file, or a direct link to the audio or video file, and "
              "try again."};
    case LinkRefusal::LocalAddress:
      break;
  }
  return {"local_address",
          "Orvalo doesn't download from addresses on this computer or a private network. Give it the file's path "
          "instead."};
}

std::span<const std::string_view> platform_domains() { return kPlatformDomains; }

// The order of the checks decides which refusal is reported: an http link to a listed platform
// answers NotHttps, not VideoSite. Only the host name is judged here, not the addresses it
// resolves to.
std::expected<network::Url, LinkRefusal> check_download_link(std::string_view text) {
  auto url = network::parse_url(core::unicode_trim(text));
  if (!url) {
    // The parser reads only http and https; any other scheme is a readable address that is refused
    // for its scheme.
    const std::string_view t = core::unicode_trim(text);
    const auto colon = t.find(':');
    if (colon != std::string_view::npos && colon > 0 && t.substr(colon).starts_with("://")) {
      const std::string scheme = ascii_lower(t.substr(0, colon));
      if (scheme != "http" && scheme != "https" &&
          scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") == std::string::npos &&
          scheme[0] >= 'a' && scheme[0] <= 'z')
        return std::unexpected(LinkRefusal::NotHttps);
    }
    return std::unexpected(LinkRefusal::BadUrl);
  }
  if (url->scheme != "https") return std::unexpected(LinkRefusal::NotHttps);
  if (url->host.empty()) return std::unexpected(LinkRefusal::BadUrl);
  if (url->host_kind != network::HostKind::Domain) return std::unexpected(LinkRefusal::LocalAddress);
  // The checks work on this copy, without trailing dots and in small letters, so "localhost." is
  // caught like "localhost". The returned URL keeps its host as parsed.
  std::string host = url->host;
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return std::unexpected(LinkRefusal::LocalAddress);
  host = ascii_lower(host);
  if (host == "localhost" || host.find('.') == std::string::npos) return std::unexpected(LinkRefusal::LocalAddress);
  for (auto suffix : kLocalSuffixes)
    if (host.ends_with(suffix)) return std::unexpected(LinkRefusal::LocalAddress);
  for (auto domain : kPlatformDomains) {
    if (host == domain) return std::unexpected(LinkRefusal::VideoSite);
    // The character before the match must be a dot, so that only true subdomains count. For
    // "m.youtube.com" it is index 13 - 11 - 1 = 1, a dot, so the link is refused; for "wax.com"
    // against "x.com" it is index 1, an "a", so the link passes this test.
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
      return std::unexpected(LinkRefusal::VideoSite);
  }
  return *url;
}

bool is_public_address(int family, const std::array<std::uint8_t, 16>& address) {
  return network::classify_address(family, address) == network::AddressClass::Public;
}

bool is_public_address(std::string_view address) {
  auto kind = network::classify_address_text(address);
  return kind && *kind == network::AddressClass::Public;
}

// The URL's extension wins over the type where both are plausible: "/talk.wav" sent as audio/mpeg
// is saved as wav. The type table decides only when the path gives no usable extension, so
// "/stream" sent as audio/mpeg becomes mp3.
std::optional<std::string> media_extension_for(const network::Url& final_url,
                                               const std::optional<std::string>& content_type) {
  std::string type;
  if (content_type && visible_ascii(*content_type)) {
    std::string_view v = *content_type;
    v = v.substr(0, v.find(';'));
    type = ascii_lower(ascii_trim(v));
  }
  // Text, JSON and XML are refused before the path is looked at, so an error page served at
  // "/talk.mp3" is not taken for audio.
  if (type.size() >= 5 && type.starts_with("text/")) return std::nullopt;
  if (type.find("json") != std::string::npos || type.find("xml") != std::string::npos) return std::nullopt;
  const std::string& path = final_url.path;
  if (path.starts_with("/")) {
    const std::string_view segment = std::string_view(path).substr(path.rfind('/') + 1);
    const auto dot = segment.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < segment.size()) {
      const std::string ext = ascii_lower(segment.substr(dot + 1));
      // A missing or unreadable type, or a generic byte stream, leaves the decision to the
      // extension. A type such as application/pdf overrules it, and "/talk.mp3" then yields
      // nullopt.
      const bool type_allows = type.empty() || type.starts_with("audio/") || type.starts_with("video/") ||
                               type == "binary/octet-stream" || type == "application/octet-stream";
      if (is_media_extension(ext) && type_allows) return ext;
    }
  }
  for (const auto& m : kMediaTypes)
    if (m.type == type) return std::string(m.extension);
  return std::nullopt;
}

std::optional<std::string> local_media_extension(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension: ".mp3" gives nullopt, while
  // "talk.MP3" gives "mp3".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  if (!is_media_extension(ext)) return std::nullopt;
  return ext;
}

std::string download_file_stem(const std::optional<std::string>& title, std::string_view given_link) {
  // A title that is present always wins, even if nothing of it survives cleaning; the result is
  // then "Recording", and the link is not consulted.
  if (title) return clean_stem(*title);
  std::string segment;
  if (auto url = network::parse_url(core::unicode_trim(given_link))) {
    const std::string& path = url->path;
    segment = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  }
  // The extension is cut before decoding, so an encoded dot does not count as one.
  // "My%20Talk+Final.mp3" becomes "My%20Talk+Final" and decodes to "My Talk Final".
  if (const auto dot = segment.rfind('.'); dot != std::string::npos) segment.resize(dot);
  std::string decoded;
  // Form decoding splits at "&" and "="; joining names and values again drops those signs, so
  // "a=b&c" becomes "abc".
  for (const auto& [name, value] : network::parse_form_urlencoded(segment)) decoded += name + value;
  return clean_stem(decoded);
}

}  // namespace orvalo::agent_actions
