#include "logging/console_filter.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdlib>

#include "core/strings.h"

namespace orvalo::logging {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  const auto end = s.find_last_not_of(kSpace);
  return s.substr(begin, end - begin + 1);
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::optional<LevelFilter> parse_level(std::string_view s) {
  static constexpr std::pair<std::string_view, LevelFilter> kNames[] = {
      {"off", LevelFilter::Off},     {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
      {"info", LevelFilter::Info},   {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace},
  };
  for (const auto& [name, level] : kNames) {
    if (iequals(s, name)) return level;
  }
  return std::nullopt;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// The compile error of `pattern` as a regular expression, or nullopt when it compiles.
std::optional<std::string> regex_error(std::string_view pattern) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
  if (re != nullptr) {
    pcre2_code_free(re);
    return std::nullopt;
  }
  PCRE2_UCHAR buffer[256];
  pcre2_get_error_message(code, buffer, sizeof buffer);
  return std::string(reinterpret_cast<const char*>(buffer)) + " at offset " + std::to_string(offset);
}

void insert_directive(std::vector<Directive>& directives, Directive d) {
  for (auto& existing : directives) {
    if (existing.prefix == d.prefix) {
      existing = std::move(d);
      return;
    }
  }
  directives.push_back(std::move(d));
}

int as_int(Level level) { return level_number(level); }  // error 1 .. trace 5

}  // namespace

ParsedFilter parse_filter_spec(std::string_view spec) {
  ParsedFilter out;
  const auto slash_parts = split(spec, '/');
  if (slash_parts.size() > 2) {
    out.errors.push_back("invalid logging spec '" + std::string(spec) + "' (too many '/'s)");
    return out;
  }
  for (std::string_view raw : split(slash_parts[0], ',')) {
    const std::string_view item = trim(raw);
    if (item.empty()) continue;
    const auto eq = split(item, '=');
    if (eq.size() == 1) {
      if (auto level = parse_level(item)) {
        insert_directive(out.directives, {std::nullopt, *level});
      } else {
        insert_directive(out.directives, {std::string(item), LevelFilter::Trace});
      }
    } else if (eq.size() == 2) {
      const std::string_view level_text = trim(eq[1]);
      if (level_text.empty()) {
        insert_directive(out.directives, {std::string(eq[0]), LevelFilter::Trace});
      } else if (auto level = parse_level(level_text)) {
        insert_directive(out.directives, {std::string(eq[0]), *level});
      } else {
        out.errors.push_back("invalid logging spec '" + std::string(level_text) + "'");
      }
    } else {
      out.errors.push_back("invalid logging spec '" + std::string(item) + "'");
    }
  }
  if (slash_parts.size() == 2) {
    if (auto err = regex_error(slash_parts[1])) out.errors.push_back("invalid regex filter - " + *err);
  }
  return out;
}

ConsoleFilter::ConsoleFilter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

ConsoleFilter ConsoleFilter::everything_at(LevelFilter level) { return ConsoleFilter({{std::nullopt, level}}); }

bool ConsoleFilter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  size_t best_len = 0;
  for (const auto& d : directives_) {
    const size_t len = d.prefix ? d.prefix->size() : 0;
    if (d.prefix && !target.starts_with(*d.prefix)) continue;
    if (best == nullptr || len >= best_len) {
      best = &d;
      best_len = len;
    }
  }
  return best != nullptr && as_int(level) <= static_cast<int>(best->level);
}

std::optional<Level> ConsoleFilter::most_verbose() const {
  int most = 0;
  for (const auto& d : directives_) most = std::max(most, static_cast<int>(d.level));
  if (most == 0) return std::nullopt;
  return static_cast<Level>(5 - most);
}

ConsoleFilterSetup console_filter_from_value(std::string_view name, std::optional<std::string_view> value) {
  const auto info = ConsoleFilter::everything_at(LevelFilter::Info);
  if (!value || !core::is_valid_utf8(*value) || trim(*value).empty()) return {info, std::nullopt};
  ParsedFilter parsed = parse_filter_spec(*value);
  if (!parsed.errors.empty()) {
    return {info, "Ignoring invalid " + std::string(name) + " value '" + std::string(*value) +
                      "': error parsing logger filter: " + parsed.errors.front() +
                      ". Falling back to info-level console logging"};
  }
  if (parsed.directives.empty()) return {ConsoleFilter::everything_at(LevelFilter::Error), std::nullopt};
  return {ConsoleFilter(std::move(parsed.directives)), std::nullopt};
}

ConsoleFilterSetup console_filter_from_env() {
  const char* v = std::getenv(kLogFilterEnv);
  return console_filter_from_value(kLogFilterEnv, v ? std::optional<std::string_view>(v) : std::nullopt);
}

}  // namespace orvalo::logging
