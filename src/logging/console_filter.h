// The console filter: which records the console (standard output) shows, decided on a record's
// target and level alone, from the value of the log-filter environment variable ORVALO_LOG.
//
// Grammar of the value: DIRECTIVES[/REGEX]. DIRECTIVES is a comma-separated list of trimmed
// items (empty items skipped): a level name (off, error, warn, info, debug, trace, any letter
// case) sets the level for every target; a target prefix alone lets every level through for
// that prefix; PREFIX=LEVEL sets the level for the prefix (PREFIX= alone counts as every level).
// The text after "/" must compile as a regular expression and otherwise has no effect.
//
//   ORVALO_LOG="warn,orvalo_app_lib::shortcut=debug"
//
// Decision: among the directives whose prefix starts the record's target (no prefix matches
// every target) the longest prefix decides; no matching directive means the record is dropped.
// A ConsoleFilter is immutable after construction and safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace orvalo::logging {

inline constexpr const char* kLogFilterEnv = "ORVALO_LOG";

// A directive's level: Off passes nothing, Trace everything.
enum class LevelFilter { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Directive {
  std::optional<std::string> prefix;  // nullopt: every target
  LevelFilter level = LevelFilter::Info;
  bool operator==(const Directive&) const = default;
};

struct ParsedFilter {
  std::vector<Directive> directives;  // a repeated prefix replaces the earlier directive in place
  std::vector<std::string> errors;    // in the order found, e.g. "invalid logging spec 'x'"
};

// Parses a directive list; never fails, reports problems in `errors`.
ParsedFilter parse_filter_spec(std::string_view spec);

class ConsoleFilter {
 public:
  explicit ConsoleFilter(std::vector<Directive> directives);
  // The single directive `level` for every target.
  static ConsoleFilter everything_at(LevelFilter level);

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive lets through; nullopt when none lets anything through.
  std::optional<Level> most_verbose() const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

struct ConsoleFilterSetup {
  ConsoleFilter filter;
  // The warning to log (warn level, target "orvalo_app_lib") once the logger is in place.
  std::optional<std::string> warning;
};

// The console filter for the variable `name` whose value is `value` (nullopt: not set).
// Not set, not UTF-8 or blank: info for every target. Parse errors: info for every target and
// the warning "Ignoring invalid NAME value '...': error parsing logger filter: <first error>.
// Falling back to info-level console logging". No directive at all: error for every target.
ConsoleFilterSetup console_filter_from_value(std::string_view name, std::optional<std::string_view> value);

// console_filter_from_value(kLogFilterEnv, the variable's current value).
ConsoleFilterSetup console_filter_from_env();

}  // namespace orvalo::logging
