// The three lookup tools of the assistant, which only read public web services: the current
// weather (geocoding, then the forecast), a quick web answer, and top news headlines from the
// topic's RSS feeds. Each returns the text for the model; a failure is such a text too. The
// service addresses come from the environment's hosts; every request goes through its `send`,
// one after another. Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "builtin_tools/tool_environment.h"

namespace orvalo::builtin_tools {

inline constexpr std::string_view kUserAgent = "Orvalo/1.0";
inline constexpr std::size_t kTitlesPerFeed = 5;
inline constexpr std::size_t kEnoughTitles = 10;
inline constexpr std::size_t kTitlesAnswered = 3;
inline constexpr std::size_t kTitleBytes = 120;

// Expects `env` completed (complete_tool_environment).
std::string get_weather(const nlohmann::json& arguments, const ToolEnvironment& env);
std::string search(const nlohmann::json& arguments, const ToolEnvironment& env);
std::string get_news(const nlohmann::json& arguments, const ToolEnvironment& env);

// The WMO weather code's text ("clear sky", ..., "unknown conditions").
std::string_view weather_condition(std::uint8_t code);

// The feed addresses of the topic's group, in order (lower-cased topic, first group whose keyword
// occurs in it; the general list when none does).
std::vector<std::string> news_feeds_for_topic(std::string_view topic, const ToolHosts& hosts);

// Up to `limit` titles of the items of an RSS body, in document order (CDATA wrappers removed,
// blank titles skipped).
std::vector<std::string> extract_feed_titles(std::string_view body, std::size_t limit = kTitlesPerFeed);

// The longest prefix of `title` of at most `limit` bytes that ends on a character boundary.
std::string cut_to_bytes(std::string_view title, std::size_t limit);

}  // namespace orvalo::builtin_tools
