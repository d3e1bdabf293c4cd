#include "log_privacy/filter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace orvalo::log_privacy {
namespace {

// After each of these, the rest of the line is user content.
constexpr std::array<std::string_view, 24> kPrefixes = {
    "Quick Ask question: ",
    "Quick Ask answer: ",
    "Hey Orvalo wake-word matched \xE2\x80\x94 routing to Quick Ask: ",
    "app_context: IDE file names: ",
    "app_context: code identifiers: ",
    "app_context: chat mentions: ",
    "cloud transcript content: ",
    "local transcript content: ",
    "Wake-word transcription: ",
    "Quick Ask question text: ",
    "Quick Ask answer text: ",
    "Transcription result: ",
    "Raw transcription discarded by filter: ",
    "Voice command detected: '",
    "' with message: '",
    "', message='",
    "correction_tracker: detected correction '",
    "correction_tracker: rejected '",
    "correction_tracker: AI validation '",
    "correction_tracker: updating dictionary '",
    "correction_tracker: adding to dictionary '",
    "show_correction_card for '",
    "show_correction_card: entry from='",
    "Chunk starts: ",
};

// The value after each, up to the next single quote, is user content. Plain substrings: "text='"
// also matches at the end of "context='".
constexpr std::array<std::string_view, 3> kMarkers = {"transcription='", "stripped='", "text='"};

}  // namespace

namespace {

// Whether any rule could change `line`: most lines match none, and are answered without a copy.
// Every prefix and marker holds ": " or a single quote, so a line with neither matches no rule.
bool may_match(std::string_view line) {
  if (line.find('\'') == std::string_view::npos && line.find(": ") == std::string_view::npos) return false;
  for (const auto prefix : kPrefixes) {
    const auto at = line.find(prefix);
    if (at != std::string_view::npos && at + prefix.size() < line.size()) return true;
  }
  for (const auto marker : kMarkers) {
    if (line.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> scrub_log_line(std::string_view line) {
  if (!may_match(line)) return std::nullopt;
  std::string text(line);
  for (const auto prefix : kPrefixes) {
    const auto at = text.find(prefix);
    if (at == std::string::npos) continue;
    const auto end = at + prefix.size();
    if (end >= text.size()) continue;
    text.replace(end, std::string::npos, kScrubbed);
  }
  for (const auto marker : kMarkers) {
    std::size_t scan = 0;
    for (;;) {
      const auto at = text.find(marker, scan);
      if (at == std::string::npos) break;
      const auto value = at + marker.size();
      const auto quote = text.find('\'', value);
      if (quote == std::string::npos) break;
      if (quote == value) {
        scan = value + 1;
        continue;
      }
      text.replace(value, quote - value, kScrubbed);
      scan = value + kScrubbed.size();
    }
  }
  if (text == line) return std::nullopt;
  return text;
}

bool mask_home(std::string& line, std::string_view home) {
  if (home.empty()) return false;
  bool changed = false;
  std::size_t at = 0;
  while ((at = line.find(home, at)) != std::string::npos) {
    line.replace(at, home.size(), "~");
    at += 1;
    changed = true;
  }
  return changed;
}

namespace {

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~' || c == '+' || c == '/' || c == '=' || c == '%';
}
bool key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }
bool word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_at(const std::string& line, std::size_t at, std::string_view word, bool ignore_case) {
  if (at + word.size() > line.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if ((ignore_case ? lower(line[at + i]) : line[at + i]) != word[i]) return false;
  return true;
}

// Replaces line[from, to) by the marker unless it already is one; the position after it.
std::size_t blank(std::string& line, std::size_t from, std::size_t to, bool& changed) {
  if (line.compare(from, to - from, kScrubbed) == 0) return to;
  line.replace(from, to - from, kScrubbed);
  changed = true;
  return from + kScrubbed.size();
}

// The credential after an Authorization header's name: "Authorization: Basic <token>",
// "authorization=bearer <token>", "\"authorization\": \"Token <token>\"". A scheme word and its
// token: the token; a value without a scheme: the value itself when it looks like a token (long,
// or not letters alone), so that "authorization: denied" stays. [from, to) or nothing.
std::optional<std::pair<std::size_t, std::size_t>> authorization_value(const std::string& line, std::size_t at) {
  if (at < line.size() && line[at] == '"') ++at;  // the closing quote of a JSON key
  while (at < line.size() && line[at] == ' ') ++at;
  if (at >= line.size() || (line[at] != '=' && line[at] != ':')) return std::nullopt;
  ++at;
  while (at < line.size() && line[at] == ' ') ++at;
  if (at < line.size() && line[at] == '"') ++at;
  std::size_t word_end = at;
  while (word_end < line.size() && ((line[word_end] >= 'a' && line[word_end] <= 'z') ||
                                    (line[word_end] >= 'A' && line[word_end] <= 'Z') || line[word_end] == '-'))
    ++word_end;
  if (word_end > at && word_end < line.size() && line[word_end] == ' ') {
    std::size_t from = word_end;
    while (from < line.size() && line[from] == ' ') ++from;
    std::size_t to = from;
    while (to < line.size() && token_char(line[to])) ++to;
    if (to > from) return std::pair{from, to};
    return std::nullopt;
  }
  std::size_t to = at;
  bool letters_only = true;
  for (; to < line.size() && token_char(line[to]); ++to)
    letters_only = letters_only && ((line[to] >= 'a' && line[to] <= 'z') || (line[to] >= 'A' && line[to] <= 'Z'));
  if (to > at && (to - at >= 12 || !letters_only)) return std::pair{at, to};
  return std::nullopt;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Whether `token` is base64 of printable text holding a ':' (the "user:password" of Basic
// authentication), so that "basic settings" or "basic 4" in a sentence stay.
bool is_basic_credential(std::string_view token) {
  while (!token.empty() && token.back() == '=') token.remove_suffix(1);
  if (token.size() < 4) return false;
  std::string decoded;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : token) {
    const int v = base64_value(c);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      decoded.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  for (unsigned char c : decoded)
    if (c < 0x20 || c == 0x7F) return false;
  return decoded.find(':') != std::string::npos;
}

}  // namespace

bool mask_credentials(std::string& line) {
  bool changed = false;
  // Names whose value is a credential, as key=value, "key": "value" or a header "Key: value";
  // compared without regard to ASCII case.
  static constexpr std::string_view kKeys[] = {"access_token", "refresh_token", "id_token",  "client_secret",
                                               "x-goog-api-key", "x-api-key",   "api_key",   "api-key",
                                               "apikey"};
  for (std::size_t i = 0; i < line.size();) {
    const bool boundary = i == 0 || !word_char(line[i - 1]);
    // "Authorization: <scheme> <token>" in any letter case and any scheme.
    if (boundary && starts_with_at(line, i, "authorization", true)) {
      if (auto value = authorization_value(line, i + 13)) {
        i = blank(line, value->first, value->second, changed);
        continue;
      }
    }
    // "Bearer <token>"
    if (boundary && starts_with_at(line, i, "bearer ", true)) {
      std::size_t from = i + 7;
      while (from < line.size() && line[from] == ' ') ++from;
      std::size_t to = from;
      bool letters_only = true;
      for (; to < line.size() && token_char(line[to]); ++to)
        letters_only = letters_only && ((line[to] >= 'a' && line[to] <= 'z') || (line[to] >= 'A' && line[to] <= 'Z'));
      // A token, not a word of a sentence ("the bearer of news"): long, or not letters alone.
      if (to > from && (to - from >= 12 || !letters_only)) {
        i = blank(line, from, to, changed);
        continue;
      }
    }
    // "Basic <base64 of user:password>" outside a header.
    if (boundary && starts_with_at(line, i, "basic ", true)) {
      std::size_t from = i + 6;
      while (from < line.size() && line[from] == ' ') ++from;
      std::size_t to = from;
      while (to < line.size() && (base64_value(line[to]) >= 0 || line[to] == '=')) ++to;
      if (is_basic_credential(std::string_view(line).substr(from, to - from))) {
        i = blank(line, from, to, changed);
        continue;
      }
    }
    // key=value, "key": "value", and an OAuth code after ? or &.
    bool matched = false;
    for (std::string_view key : kKeys) {
      if (!boundary || !starts_with_at(line, i, key, true)) continue;
      std::size_t at = i + key.size();
      if (at < line.size() && word_char(line[at])) continue;  // a longer name ("api_key_hint")
      if (at < line.size() && line[at] == '"') ++at;  // the closing quote of a JSON key
      while (at < line.size() && line[at] == ' ') ++at;
      if (at >= line.size() || (line[at] != '=' && line[at] != ':')) continue;
      ++at;
      while (at < line.size() && line[at] == ' ') ++at;
      const bool quoted = at < line.size() && line[at] == '"';
      const std::size_t from = quoted ? at + 1 : at;
      std::size_t to = from;
      if (quoted) {
        while (to < line.size() && line[to] != '"') to += line[to] == '\\' && to + 1 < line.size() ? 2 : 1;
        to = std::min(to, line.size());
      } else {
        while (to < line.size() && token_char(line[to]) && line[to] != '&') ++to;
      }
      if (to > from) {
        i = blank(line, from, to, changed);
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if ((line[i] == '?' || line[i] == '&') && starts_with_at(line, i + 1, "code=", false)) {
      const std::size_t from = i + 6;
      std::size_t to = from;
      while (to < line.size() && token_char(line[to]) && line[to] != '&') ++to;
      if (to > from) {
        i = blank(line, from, to, changed);
        continue;
      }
    }
    // sk-... keys, Google's AIza... keys and Slack's xox?- tokens.
    if (boundary && starts_with_at(line, i, "sk-", false)) {
      std::size_t to = i + 3;
      while (to < line.size() && key_char(line[to])) ++to;
      if (to - (i + 3) >= 16) {
        i = blank(line, i, to, changed);
        continue;
      }
    }
    if (boundary && starts_with_at(line, i, "AIza", false)) {
      std::size_t to = i + 4;
      while (to < line.size() && key_char(line[to])) ++to;
      if (to - (i + 4) >= 30) {
        i = blank(line, i, to, changed);
        continue;
      }
    }
    if (boundary && starts_with_at(line, i, "xox", false) && i + 4 < line.size() && line[i + 4] == '-' &&
        line[i + 3] >= 'a' && line[i + 3] <= 'z') {
      std::size_t to = i + 5;
      while (to < line.size() && key_char(line[to])) ++to;
      if (to > i + 5) {
        i = blank(line, i, to, changed);
        continue;
      }
    }
    ++i;
  }
  return changed;
}

bool scrub_line(std::string& line, std::string_view home) {
  bool changed = false;
  if (auto filtered = scrub_log_line(line)) {
    line = std::move(*filtered);
    changed = true;
  }
  changed = mask_credentials(line) || changed;
  return mask_home(line, home) || changed;
}

}  // namespace orvalo::log_privacy
