#include "log_privacy/filter.h"

#include <algorithm>

#include <array>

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

}  // namespace

bool mask_credentials(std::string& line) {
  bool changed = false;
  static constexpr std::string_view kKeys[] = {"access_token", "refresh_token", "id_token", "client_secret"};
  for (std::size_t i = 0; i < line.size();) {
    const bool boundary = i == 0 || !word_char(line[i - 1]);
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
    // key=value, "key": "value", and an OAuth code after ? or &.
    bool matched = false;
    for (std::string_view key : kKeys) {
      if (!boundary || !starts_with_at(line, i, key, false)) continue;
      std::size_t at = i + key.size();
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
    // sk-... keys and Slack's xox?- tokens.
    if (boundary && starts_with_at(line, i, "sk-", false)) {
      std::size_t to = i + 3;
      while (to < line.size() && key_char(line[to])) ++to;
      if (to - (i + 3) >= 16) {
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
