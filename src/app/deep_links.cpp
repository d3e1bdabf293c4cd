#include "app/deep_links.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "app/context.h"
#include "logging/log.h"
#include "main_window/main_window.h"

namespace orvalo::app {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib";

bool scheme_char(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

void send_to_main(shell::App& app, std::string_view event, const std::string& text) {
  if (auto window = app.get_window(kMainWindowLabel)) (void)window->emit(event, nlohmann::json(text).dump());
}

}  // namespace

std::optional<LinkParts> parse_link(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  LinkParts parts;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!scheme_char(url[i], i == 0)) return std::nullopt;
    char c = url[i];
    parts.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  auto end = rest.find_first_of("?#");
  std::string_view hier = rest.substr(0, end);
  auto slash = hier.find('/');
  parts.host = std::string(hier.substr(0, slash));
  if (slash != std::string_view::npos) parts.path = std::string(hier.substr(slash));
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == ' ') return std::nullopt;
  return parts;
}

std::string loggable_link(std::string_view url) {
  auto parts = parse_link(url);
  if (!parts) return "<unreadable link>";
  return parts->scheme + "://" + parts->host + parts->path;
}

std::optional<std::string> meeting_id_of(std::string_view url) {
  auto parts = parse_link(url);
  if (!parts || parts->scheme != "orvalo" || parts->host != "meeting") return std::nullopt;
  if (parts->path.size() < 2 || parts->path.front() != '/') return std::nullopt;
  return parts->path.substr(1);
}

bool is_auth_callback(std::string_view url) {
  auto parts = parse_link(url);
  return parts && parts->scheme == "orvalo" && parts->host == "auth" && parts->path == "/callback";
}

bool handle_auth_callback(shell::App& app, std::string_view url) {
  if (!is_auth_callback(url)) return false;
  logging::info(kTarget, "Received auth deep link callback");
  if (app.get_window(kMainWindowLabel)) {
    send_to_main(app, kAuthCallbackEvent, std::string(url));
    main_window::show_main_window(app);
  }
  return true;
}

void handle_deep_link_urls(shell::App& app, std::string_view payload) {
  std::vector<std::string> urls;
  try {
    auto json = nlohmann::json::parse(payload);
    if (!json.is_array()) return;
    for (const auto& item : json) {
      if (!item.is_string()) return;
      auto text = item.get<std::string>();
      if (!parse_link(text)) return;
      urls.push_back(std::move(text));
    }
  } catch (const nlohmann::json::exception&) {
    return;
  }
  for (const auto& url : urls) {
    if (auto id = meeting_id_of(url)) {
      logging::info(kTarget, "Deep link: opening meeting {}", *id);
      send_to_main(app, kOpenMeetingEvent, *id);
      main_window::show_main_window(app);
    } else if (!handle_auth_callback(app, url)) {
      logging::warn(kTarget, "Ignored deep link with unexpected scheme/path: {}", loggable_link(url));
    }
  }
}

}  // namespace orvalo::app
