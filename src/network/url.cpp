/*
 * Splits an http or https address into a Url in one left-to-right pass, and also decodes
 * form-encoded text. parse_url cuts the input into scheme, authority and the rest before anything
 * is decoded, so an escaped separator cannot move a boundary. parse_host then settles the host
 * kind, parse_path resolves dot segments, and encode normalises the other text pieces. Errors
 * travel back as short texts, and a failed parse hands out no partly filled Url. Url::serialize
 * only joins fields, so it relies on their having been normalised already.
 */
#include "network/url.h"

#include <fmt/format.h>

#include <vector>

#include "core/strings.h"
#include "settings_secrets/crypto.h"

namespace orvalo::network {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Answers -1 for a character that is no hex digit, so callers test the sign first. ipv4_number
// also uses it for decimal and octal, comparing the result with its radix.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

enum class EncodeSet { Fragment, Query, Path, Userinfo };

// A percent sign falls to the default and stays as it is, so an escape the user typed is not
// escaped twice: %20 remains %20.
bool needs_encoding(unsigned char c, EncodeSet set) {
  // Bytes of a multi-byte UTF-8 character are above 0x7E and are escaped one by one, so é becomes
  // %C3%A9.
  if (c < 0x20 || c > 0x7E) return true;
  switch (c) {
    case ' ': case '"': case '<': case '>': return true;
    case '`': return set != EncodeSet::Query;
    case '#': return set != EncodeSet::Fragment;
    case '\'': return set == EncodeSet::Query;  // the special-query set
    case '?': case '{': case '}': return set == EncodeSet::Path || set == EncodeSet::Userinfo;
    case '/': case ':': case ';': case '=': case '@': case '[': case '\\': case ']': case '^': case '|':
      return set == EncodeSet::Userinfo;
    default: return false;
  }
}

std::string encode(std::string_view text, EncodeSet set) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) out += fmt::format("%{:02X}", c);
    else out += ch;
  }
  return out;
}

// Decodes in a single pass, so the result of an escape is not decoded again: %2541 gives %41. An
// incomplete or invalid escape such as %4 or %zz is copied through unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Returns at least one part, because empty text gives one empty part; callers rely on that when
// they use back() unchecked. The views point into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// One part of an IPv4 address in decimal, octal (leading 0) or hexadecimal (0x); capped well above
// any valid value so that a long part cannot overflow.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // 0x7f reads as 127 and 010 as 8, while 08 is refused. A bare 0x has no digits left and counts
  // as 0; a lone 0 misses both prefix branches through the size tests.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// Only the last label decides, ignoring one trailing dot. So a.b.5 goes to parse_ipv4 and fails
// there instead of passing as a domain.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // Digits alone are enough even when they form no valid number: ipv4_number refuses 09 as octal,
  // yet a host ending in it must still be rejected as a bad address.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected("an IPv4 address has at most four parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::unexpected("not a valid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected("an IPv4 address part is out of range");
  // The last part fills all the bytes that the earlier parts leave: the limit is 2^32 for one
  // part, 2^24 for two and 2^8 for four.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected("an IPv4 address part is out of range");
  std::uint64_t address = numbers.back();
  // Earlier parts take the high bytes from the left: 127.1 gives 127 << 24 plus 1, which is
  // 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Expects the text without brackets. Pieces are stored from the front, and compress remembers the
// index just after a "::" so that the pieces behind it can be moved to the end afterwards.
std::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint32_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Reading past the end yields a NUL, which matches no digit, colon or dot, so lookahead needs no
  // bounds check of its own.
  const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  const auto fail = [] { return std::unexpected(std::string("not a valid IPv6 address")); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    // The "::" uses up one slot, which stays zero, so it stands for at least one zero piece and
    // cannot be added to eight written ones.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return fail();
    if (in[p] == ':') {
      if (compress != -1) return fail();
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && p < in.size() && hex_value(in[p]) >= 0) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail();
      // The digits just read as hex are really the first decimal part of an embedded IPv4 address,
      // so step back and read them again. That address fills two pieces, hence piece may be at
      // most 6.
      p -= length;
      if (piece > 6) return fail();
      int numbers_seen = 0;
      while (p < in.size()) {
        int part = -1;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4) ++p;
          else return fail();
        }
        if (!is_digit(at(p))) return fail();
        while (is_digit(at(p))) {
          const int number = in[p] - '0';
          if (part == -1) part = number;
          else if (part == 0) return fail();
          else part = part * 10 + number;
          if (part > 255) return fail();
          ++p;
        }
        address[piece] = address[piece] * 0x100 + static_cast<std::uint32_t>(part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single trailing colon, as in "1:", is an error. In "1::" a second colon is still left,
      // and the top of the loop takes it as the compression.
      if (p >= in.size()) return fail();
    } else if (p < in.size()) {
      return fail();
    }
    address[piece++] = value;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first. For 1::2, piece is 3 and
    // compress is 2, so one swap puts the 2 in slot 7 and a zero in slot 2.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }
  std::array<std::uint16_t, 8> out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint16_t>(address[i]);
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs, so 1:0:0:2:0:0:3:4 is written as
    // 1::2:0:0:3:4.
    if (j - i > best) { best = j - i; compress = i; }
    i = j;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && a[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The piece before has already written one colon, so one more completes the "::"; at index 0
      // there is none and both are written.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// The test runs after decoding, so a percent sign found here is a broken escape or came from %25;
// either way the host is refused.
bool forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\': case ']':
    case '^': case '|': case '%': return true;
    default: return false;
  }
}

std::expected<void, std::string> parse_host(std::string_view input, Url& url) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected("unclosed IPv6 address");
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::unexpected(v6.error());
    url.host_kind = HostKind::IPv6;
    url.ipv6 = *v6;
    url.host = serialize_ipv6(*v6);
    return {};
  }
  // Decoding comes before the checks, so an escaped character is judged as itself: %31%32%37.1 is
  // recognised as an IPv4 address and a%2Fb is refused for its slash.
  std::string domain = percent_decode(input);
  bool ascii = true;
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    else c = lower(c);
  }
  if (domain.empty()) return std::unexpected("empty host");
  for (char c : domain)
    if (static_cast<unsigned char>(c) < 0x80 && forbidden_domain_byte(static_cast<unsigned char>(c)))
      return std::unexpected("the host holds a character that a host cannot have");
  url.host_kind = HostKind::Domain;
  url.host_ascii = ascii;
  if (ascii && ends_in_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) return std::unexpected(v4.error());
    url.host_kind = HostKind::IPv4;
    url.ipv4 = *v4;
    url.host = fmt::format("{}.{}.{}.{}", *v4 >> 24, (*v4 >> 16) & 0xFF, (*v4 >> 8) & 0xFF, *v4 & 0xFF);
    return {};
  }
  url.host = std::move(domain);
  return {};
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Escaped dots count as dots, so %2e%2E climbs like "..". The path is not decoded beforehand,
// which is why each spelling is tested here.
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::string parse_path(std::string_view input) {
  // `input` starts with "/" or "\" or is empty.
  std::vector<std::string> segments;
  if (!input.empty()) {
    input.remove_prefix(1);
    std::string buffer;
    // Runs one step past the last character so that the final segment is closed by the same code
    // as the others.
    for (std::size_t i = 0; i <= input.size(); ++i) {
      const bool end = i == input.size();
      const char c = end ? '\0' : input[i];
      if (end || c == '/' || c == '\\') {
        if (double_dot(buffer)) {
          // Climbing above the root is ignored. A dot segment at the end leaves an empty segment,
          // which keeps the closing slash: /a/b/.. gives /a/ and /.. gives /.
          if (!segments.empty()) segments.pop_back();
          if (end) segments.emplace_back();
        } else if (single_dot(buffer)) {
          if (end) segments.emplace_back();
        } else {
          segments.push_back(encode(buffer, EncodeSet::Path));
        }
        buffer.clear();
      } else {
        buffer += c;
      }
    }
  } else {
    segments.emplace_back();
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

}  // namespace

std::string Url::serialize() const {
  std::string out = scheme + "://";
  // A password without a name is still written, as ":pw@". An empty password loses its colon, so
  // user:@host comes out as user@host.
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  std::string_view in = text;

  Url url;
  std::size_t p = 0;
  if (in.empty() || !is_alpha(in[0])) return std::unexpected("no scheme");
  while (p < in.size() && (is_alpha(in[p]) || is_digit(in[p]) || in[p] == '+' || in[p] == '-' || in[p] == '.')) {
    url.scheme += lower(in[p]);
    ++p;
  }
  if (p >= in.size() || in[p] != ':') return std::unexpected("no scheme");
  if (url.scheme != "http" && url.scheme != "https") return std::unexpected("unsupported scheme");
  ++p;
  while (p < in.size() && (in[p] == '/' || in[p] == '\\')) ++p;

  const auto authority_end = in.find_first_of("/\\?#", p);
  std::string_view authority = in.substr(p, authority_end == std::string_view::npos ? std::string_view::npos : authority_end - p);
  std::string_view rest = authority_end == std::string_view::npos ? std::string_view() : in.substr(authority_end);

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    url.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) url.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::unexpected("no host after the user name");
  }

  std::string_view host = authority;
  std::optional<std::string_view> port;
  std::size_t host_end = 0;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    // Colons inside the brackets belong to the address, so a port can only follow the closing one.
    // If that is missing, the whole text goes to parse_host, which reports it.
    host_end = close == std::string_view::npos ? authority.size() : close + 1;
  } else {
    host_end = std::min(authority.find(':'), authority.size());
  }
  host = authority.substr(0, host_end);
  if (host_end < authority.size()) {
    if (authority[host_end] != ':') return std::unexpected("unexpected text after the host");
    port = authority.substr(host_end + 1);
  }
  if (host.empty()) return std::unexpected("empty host");
  if (auto st = parse_host(host, url); !st) return std::unexpected(st.error());
  if (port && !port->empty()) {
    std::uint32_t value = 0;
    for (char c : *port) {
      if (!is_digit(c)) return std::unexpected("the port is not a number");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps value from overflowing however long the port is. Leading
      // zeros do no harm: 00080 reads as 80.
      if (value > 65535) return std::unexpected("the port is out of range");
    }
    const std::uint32_t default_port = url.scheme == "https" ? 443 : 80;
    if (value != default_port) url.port = static_cast<std::uint16_t>(value);
  }

  const auto query_at = rest.find('?');
  const auto fragment_at = rest.find('#');
  // npos is the largest size_t, so min picks whichever marker comes first, and the clamp on the
  // next line covers the case with neither.
  const auto path_end = std::min(query_at, fragment_at);
  std::string_view path = rest.substr(0, std::min(path_end, rest.size()));
  url.path = parse_path(path);
  // A "?" after the "#" belongs to the fragment. A query that is present but empty is kept as an
  // empty string, so serialize writes the bare "?" again.
  if (query_at != std::string_view::npos && query_at < fragment_at) {
    const auto q = rest.substr(query_at + 1, fragment_at == std::string_view::npos ? std::string_view::npos : fragment_at - query_at - 1);
    url.query = encode(q, EncodeSet::Query);
  }
  if (fragment_at != std::string_view::npos) url.fragment = encode(rest.substr(fragment_at + 1), EncodeSet::Fragment);
  return url;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view raw) {
    // Plus signs become spaces before the escapes are decoded; the other way round, %2B would end
    // up as a space instead of "+".
    std::string spaced(raw);
    for (char& c : spaced)
      if (c == '+') c = ' ';
    std::string bytes = percent_decode(spaced);
    std::string out = core::lossy_utf8(bytes);
    // The pieces may carry secrets (a sign-in callback's code and state).
    settings_secrets::cleanse(spaced);
    settings_secrets::cleanse(bytes);
    return out;
  };
  // Splitting works on the raw text, so an escaped separator stays in its value: a=1%262 is one
  // pair with the value 1&2. Only the first "=" divides a piece, so a=b=c has the value b=c.
  for (std::string_view piece : split(text, '&')) {
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(decode(piece), std::string());
    } else {
      pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

}  // namespace orvalo::network
