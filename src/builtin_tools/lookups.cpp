#include "builtin_tools/lookups.h"

#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "audio_toolkit/text/unicode.h"
#include "builtin_tools/builtin_tools.h"
#include "core/unicode.h"
#include "logging/log.h"

namespace orvalo::builtin_tools {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::builtin_tools";
using nlohmann::json;
namespace text = audio_toolkit::text;

// The answer body as JSON, or the reader's error text.
std::expected<json, std::string> parse_body(const std::string& body) {
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

double number_or_zero(const json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  return it->get<double>();
}

std::string text_or(const json& object, std::string_view key, std::string fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

// Shortest form that reads back to the same double; integral values without a point.
std::string shortest_double(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

int whole(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (t >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(t);
}

std::uint8_t weather_code_of(const json& current) {
  if (!current.is_object()) return 0;
  const auto it = current.find("weather_code");
  if (it == current.end()) return 0;
  if (it->is_number_unsigned()) return static_cast<std::uint8_t>(it->get<std::uint64_t>() % 256);
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint8_t>(it->get<std::int64_t>() % 256);
  return 0;
}

core::http::Request get(std::string url, bool with_agent) {
  core::http::Request request;
  request.method = "GET";
  request.url = std::move(url);
  if (with_agent) request.headers.push_back({"User-Agent", std::string(kUserAgent)});
  return request;
}

struct FeedGroup {
  std::vector<std::string_view> keywords;
  std::vector<std::pair<std::string ToolHosts::*, std::string_view>> feeds;
};

const std::vector<FeedGroup>& feed_groups() {
  static const std::vector<FeedGroup> groups = {
      {{"tech", "ai", "artificial intelligence", "software", "gadget", "computer"},
       {{&ToolHosts::techcrunch, "/feed/"},
        {&ToolHosts::ars_technica, "/feed/"},
        {&ToolHosts::the_verge, "/rss/index.xml"},
        {&ToolHosts::bbc_news, "/news/technology/rss.xml"},
        {&ToolHosts::wired, "/wired/index"}}},
      {{"sport", "football", "soccer", "basketball", "baseball", "tennis", "golf", "nfl", "nba", "mlb"},
       {{&ToolHosts::espn, "/espn/rss/news"},
        {&ToolHosts::bbc_news, "/sport/rss.xml"},
        {&ToolHosts::nytimes, "/services/xml/rss/nyt/Sports.xml"}}},
      {{"business", "finance", "economy", "market", "stock", "invest", "trade", "economic"},
       {{&ToolHosts::npr, "/1006/rss.xml"},
        {&ToolHosts::nytimes, "/services/xml/rss/nyt/Business.xml"},
        {&ToolHosts::bbc_news, "/news/business/rss.xml"},
        {&ToolHosts::marketwatch, "/marketwatch/topstories/"}}},
      {{"science", "space", "health", "medicine", "climate", "environment", "biology", "physics"},
       {{&ToolHosts::sciencedaily, "/rss/top/science.xml"},
        {&ToolHosts::nasa, "/rss/dyn/breaking_news.rss"},
        {&ToolHosts::bbc_news, "/news/science_and_environment/rss.xml"},
        {&ToolHosts::nytimes, "/services/xml/rss/nyt/Science.xml"}}},
      {{"politic", "government", "congress", "election", "president", "senate"},
       {{&ToolHosts::npr, "/1014/rss.xml"},
        {&ToolHosts::politico, "/politics-news.xml"},
        {&ToolHosts::the_hill, "/rss/syndicator/19110"},
        {&ToolHosts::nytimes, "/services/xml/rss/nyt/Politics.xml"},
        {&ToolHosts::fox_news, "/google-publisher/politics.xml"}}},
      {{"entertain", "movie", "music", "tv", "film", "celebrity"},
       {{&ToolHosts::bbc_news, "/news/entertainment_and_arts/rss.xml"},
        {&ToolHosts::nytimes, "/services/xml/rss/nyt/Arts.xml"},
        {&ToolHosts::variety, "/feed/"}}},
      {{},
       {{&ToolHosts::bbc_news, "/news/world/rss.xml"},
        {&ToolHosts::npr, "/1001/rss.xml"},
        {&ToolHosts::nytimes, "/services/xml/rss/nyt/HomePage.xml"},
        {&ToolHosts::al_jazeera, "/xml/rss/all.xml"}}},
  };
  return groups;
}

}  // namespace

std::string_view weather_condition(std::uint8_t code) {
  switch (code) {
    case 0: return "clear sky";
    case 1: return "mainly clear";
    case 2: return "partly cloudy";
    case 3: return "overcast";
    case 45: case 48: return "foggy";
    case 51: case 53: case 55: return "light drizzle";
    case 56: case 57: return "freezing drizzle";
    case 61: case 63: return "rain";
    case 65: return "heavy rain";
    case 66: case 67: return "freezing rain";
    case 71: case 73: return "snow";
    case 75: return "heavy snow";
    case 77: return "snow grains";
    case 80: case 81: return "showers";
    case 82: return "heavy showers";
    case 85: case 86: return "snow showers";
    case 95: return "thunderstorm";
    case 96: case 99: return "thunderstorm with hail";
    default: return "unknown conditions";
  }
}

std::string get_weather(const json& arguments, const ToolEnvironment& env) {
  const auto location = text_argument(arguments, "location");
  if (!location) return "Error: missing 'location' argument";
  logging::info(kTarget, "builtin get_weather: {}", text::text_len_for_log(*location));
  const ToolHosts& hosts = *env.hosts;

  const auto geo = env.send(get(fmt::format("{}/v1/search?name={}&count=1&language=en&format=json", hosts.geocoding,
                                            percent_encode_component(*location)),
                                false));
  if (!geo) return fmt::format("Geocoding request failed: {}", geo.error().text());
  const auto places = parse_body(geo->body);
  if (!places) return fmt::format("Geocoding parse failed: {}", places.error());
  const json* results = places->is_object() && places->contains("results") ? &(*places)["results"] : nullptr;
  if (!results || !results->is_array() || results->empty()) return fmt::format("Location not found: {}", *location);
  const json& place = (*results)[0];
  const double latitude = number_or_zero(place, "latitude");
  const double longitude = number_or_zero(place, "longitude");
  const std::string name = text_or(place, "name", *location);
  const std::string country = text_or(place, "country", "");

  const auto forecast = env.send(get(
      fmt::format("{}/v1/forecast?latitude={}&longitude={}&current=temperature_2m,apparent_temperature,"
                  "relative_humidity_2m,precipitation,weather_code,wind_speed_10m&temperature_unit=celsius"
                  "&wind_speed_unit=kmh",
                  hosts.forecast, shortest_double(latitude), shortest_double(longitude)),
      false));
  if (!forecast) return fmt::format("Weather request failed: {}", forecast.error().text());
  const auto weather = parse_body(forecast->body);
  if (!weather) return fmt::format("Weather parse failed: {}", weather.error());
  const json current = weather->is_object() && weather->contains("current") ? (*weather)["current"] : json();
  return fmt::format("Weather in {}, {}: {}. Temperature: {}°C (feels like {}°C). Humidity: {}%. Wind: {} km/h.",
                     name, country, weather_condition(weather_code_of(current)),
                     whole(number_or_zero(current, "temperature_2m")),
                     whole(number_or_zero(current, "apparent_temperature")),
                     whole(number_or_zero(current, "relative_humidity_2m")),
                     whole(number_or_zero(current, "wind_speed_10m")));
}

std::string search(const json& arguments, const ToolEnvironment& env) {
  const auto query = text_argument(arguments, "query");
  if (!query) return "Error: missing 'query' argument";
  logging::info(kTarget, "builtin ddg_search: {}", text::text_len_for_log(*query));
  const auto answer = env.send(get(fmt::format("{}/?q={}&format=json&no_redirect=1&no_html=1&skip_disambig=1",
                                               env.hosts->answers, percent_encode_component(*query)),
                                   true));
  if (!answer) return fmt::format("Search request failed: {}", answer.error().text());
  const auto body = parse_body(answer->body);
  if (!body) return fmt::format("Search parse failed: {}", body.error());
  if (body->is_object()) {
    for (std::string_view key : {"Answer", "AbstractText", "Definition"}) {
      const auto value = text_argument(*body, key);
      if (value && !core::unicode_trim(*value).empty()) return std::string(core::unicode_trim(*value));
    }
    const auto topics = body->find("RelatedTopics");
    if (topics != body->end() && topics->is_array()) {
      for (const auto& topic : *topics) {
        const auto value = text_argument(topic, "Text");
        if (value && !core::unicode_trim(*value).empty()) return std::string(core::unicode_trim(*value));
      }
    }
  }
  return fmt::format("No instant answer found for: {}", *query);
}

std::vector<std::string> news_feeds_for_topic(std::string_view topic, const ToolHosts& hosts) {
  const std::string lowered = text::to_lower(topic);
  const auto& groups = feed_groups();
  const FeedGroup* chosen = &groups.back();
  for (const auto& group : groups) {
    bool hit = false;
    for (auto keyword : group.keywords) {
      if (lowered.find(keyword) != std::string::npos) {
        hit = true;
        break;
      }
    }
    if (hit) {
      chosen = &group;
      break;
    }
  }
  std::vector<std::string> urls;
  for (const auto& [host, path] : chosen->feeds) urls.push_back(hosts.*host + std::string(path));
  return urls;
}

std::vector<std::string> extract_feed_titles(std::string_view body, std::size_t limit) {
  std::vector<std::string> titles;
  std::size_t from = 0;
  while (titles.size() < limit) {
    const auto start = body.find("<item", from);
    if (start == std::string_view::npos) break;
    const auto end = body.find("</item>", start);
    if (end == std::string_view::npos) break;
    const std::string_view item = body.substr(start + 5, end - start - 5);
    from = end + 7;
    const auto open = item.find("<title>");
    if (open == std::string_view::npos) continue;
    const auto close = item.find("</title>", open + 7);
    if (close == std::string_view::npos) continue;
    std::string_view title = core::unicode_trim(item.substr(open + 7, close - open - 7));
    while (title.starts_with("<![CDATA[")) title.remove_prefix(9);
    while (title.ends_with("]]>")) title.remove_suffix(3);
    title = core::unicode_trim(title);
    if (title.empty()) continue;
    titles.emplace_back(title);
  }
  return titles;
}

std::string cut_to_bytes(std::string_view title, std::size_t limit) {
  if (title.size() <= limit) return std::string(title);
  std::size_t end = limit;
  // Step back over continuation bytes so the cut falls before the character they belong to.
  while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
  return std::string(title.substr(0, end));
}

std::string get_news(const json& arguments, const ToolEnvironment& env) {
  const std::string topic = text_argument(arguments, "topic").value_or("");
  logging::info(kTarget, "builtin get_news: topic={}", text::text_len_for_log(topic));
  std::vector<std::string> titles;
  for (const auto& url : news_feeds_for_topic(topic, *env.hosts)) {
    const auto answer = env.send(get(url, true));
    if (!answer) continue;
    for (auto& title : extract_feed_titles(answer->body)) titles.push_back(std::move(title));
    if (titles.size() >= kEnoughTitles) break;
  }
  if (titles.empty()) return "Could not fetch news headlines at this time.";
  std::string list;
  for (std::size_t i = 0; i < titles.size() && i < kTitlesAnswered; ++i) {
    if (i) list += '\n';
    list += fmt::format("{}. {}", i + 1, cut_to_bytes(titles[i], kTitleBytes));
  }
  return "Top headlines:\n" + list;
}

}  // namespace orvalo::builtin_tools
