#include "log_privacy/filter.h"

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

bool scrub_line(std::string& line, std::string_view home) {
  bool changed = false;
  if (auto filtered = scrub_log_line(line)) {
    line = std::move(*filtered);
    changed = true;
  }
  return mask_home(line, home) || changed;
}

}  // namespace orvalo::log_privacy
