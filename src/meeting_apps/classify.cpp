#include "meeting_apps/classify.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

#include "core/unicode.h"

namespace orvalo::meeting_apps {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool starts_meet_prefix(std::string_view item) { return item.starts_with("meet \u2013") || item.starts_with("meet -"); }

bool mentions_riverside_domain(std::string_view text) {
  for (auto domain : kRiversideDomains)
    if (contains(text, domain)) return true;
  return false;
}

// Replaces every occurrence of `from` in `text` by `to`.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

bool is_alnum_at(std::string_view text, std::size_t at, std::size_t& next) {
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
  next = static_cast<std::size_t>(i);
  return c >= 0 && u_isalnum(c);
}

// `text` without non-alphanumeric characters (Unicode) at both ends.
std::string_view strip_non_alnum(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = 0;
    if (is_alnum_at(text, start, next)) break;
    start = next;
  }
  text.remove_prefix(start);
  // The last alphanumeric character's end.
  std::size_t end = 0, at = 0;
  while (at < text.size()) {
    std::size_t next = 0;
    if (is_alnum_at(text, at, next)) end = next;
    at = next;
  }
  return text.substr(0, end);
}

}  // namespace

std::optional<MeetingAppKind> meeting_app_kind_from_name(std::string_view name) {
  const std::string lower = core::unicode_lower(name);
  if (contains(lower, "zoom") && !contains(lower, "zoomtext")) return MeetingAppKind::Zoom;
  if (lower == "teams") return MeetingAppKind::Teams;
  if (lower == "google meet") return MeetingAppKind::GoogleMeet;
  if (contains(lower, "microsoft teams")) return MeetingAppKind::Teams;
  if (contains(lower, "whatsapp")) return MeetingAppKind::WhatsApp;
  if (contains(lower, "facetime")) return MeetingAppKind::FaceTime;
  if (contains(lower, "webex")) return MeetingAppKind::Webex;
  if (contains(lower, "discord")) return MeetingAppKind::Discord;
  if (lower == "slack") return MeetingAppKind::Slack;
  if (contains(lower, "riverside")) return MeetingAppKind::Riverside;
  return std::nullopt;
}

std::vector<std::string_view> title_items(std::string_view text) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == '\n') {
      items.push_back(core::unicode_trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return items;
}

std::optional<MeetingAppKind> classify_title_list(std::string_view text) {
  for (auto item : title_items(text)) {
    if (starts_meet_prefix(item)) return MeetingAppKind::GoogleMeet;
    if (contains(item, "zoom meeting") || contains(item, "zoom workplace")) return MeetingAppKind::Zoom;
    if (contains(item, "microsoft teams")) return MeetingAppKind::Teams;
    if (is_riverside_studio_title(item) || is_riverside_studio_url(item)) return MeetingAppKind::Riverside;
  }
  return std::nullopt;
}

std::optional<MeetingAppKind> classify_window_titles(std::string_view text) {
  if (auto strict = classify_title_list(text)) return strict;
  if (contains(text, "zoom meeting") || contains(text, "zoom workplace") || contains(text, kZoomWebDomain))
    return MeetingAppKind::Zoom;
  if (contains(text, "microsoft teams")) return MeetingAppKind::Teams;
  if (contains(text, "webex")) return MeetingAppKind::Webex;
  if (mentions_riverside_domain(text)) return MeetingAppKind::Riverside;
  return std::nullopt;
}

std::optional<std::string> call_id_from_title(MeetingAppKind kind, std::string_view title) {
  if (kind != MeetingAppKind::Zoom && kind != MeetingAppKind::Teams) return std::nullopt;
  std::string text(core::unicode_trim(title));
  for (std::string_view word : {"zoom meeting", "zoom workplace", "microsoft teams", " - zoom", " \u2013 zoom", "zoom", "teams"})
    replace_all(text, word, " ");
  const std::string_view rest = strip_non_alnum(text);
  if (rest.size() < 4) return std::nullopt;
  for (std::string_view bare : {"zoom", "teams", "meeting", "zoom meeting", "zoom workplace", "microsoft teams"})
    if (rest == bare) return std::nullopt;
  return std::string(slug(kind)) + ":" + std::string(rest);
}

std::optional<std::string> meet_call_id(std::string_view item) {
  std::string_view rest;
  if (item.starts_with("meet \u2013 ")) rest = item.substr(std::string_view("meet \u2013 ").size());
  else if (item.starts_with("meet - ")) rest = item.substr(std::string_view("meet - ").size());
  else return std::nullopt;
  const auto words = core::unicode_split(rest);
  if (words.empty()) return std::nullopt;
  std::string code;
  for (char c : words.front())
    if (c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) code += c;
  if (code.size() <= 7) return std::nullopt;
  return "meet:" + code;
}

bool is_riverside_studio_url(std::string_view text) {
  for (auto domain : kRiversideDomains) {
    const std::string studio = std::string(domain) + "/studio";
    const auto first = text.find(studio);
    if (first == std::string_view::npos) continue;
    std::string_view after = text.substr(first + studio.size());
    after = after.substr(0, after.find(studio));
    if (after.empty() || after.front() == ' ' || after.front() == ',' || after.front() == '/' || after.front() == '?')
      return true;
  }
  return false;
}

bool is_riverside_studio_title(std::string_view text) {
  if (contains(text, "riverside studio")) return true;
  const auto bar = text.find("| riverside");
  if (bar == std::string_view::npos) return false;
  const std::string_view before = core::unicode_trim(text.substr(0, bar));
  if (before.empty()) return false;
  static constexpr std::array<std::string_view, 15> kPages = {
      "home", "plans", "clips", "login", "editor", "signin", "account", "billing",
      "sign in", "sign up", "settings", "projects", "dashboard", "analytics", "recordings"};
  for (auto page : kPages)
    if (before == page) return false;
  return true;
}

std::optional<std::string> riverside_call_id(std::string_view title) {
  if (!is_riverside_studio_title(title)) return std::nullopt;
  const auto bar = title.find("| riverside");
  if (bar == std::string_view::npos) return std::nullopt;
  const std::string_view show = core::unicode_trim(title.substr(0, bar));
  if (show.empty()) return std::nullopt;
  return "riverside:" + std::string(show);
}

std::optional<std::string> call_id_from_item(MeetingAppKind kind, std::string_view item) {
  switch (kind) {
    case MeetingAppKind::Zoom:
    case MeetingAppKind::Teams: return call_id_from_title(kind, item);
    case MeetingAppKind::GoogleMeet: return meet_call_id(item);
    case MeetingAppKind::Riverside: return riverside_call_id(item);
    default: return std::nullopt;
  }
}

}  // namespace orvalo::meeting_apps
