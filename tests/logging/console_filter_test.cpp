#include "logging/console_filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvalo::logging {
namespace {

constexpr const char* kShortcut = "orvalo_app_lib::shortcut";
constexpr const char* kOther = "orvalo_app_lib::settings";

struct Probe {
  Level level;
  const char* target;
  bool shown;
};

struct FilterCase {
  const char* name;
  std::optional<std::string> value;
  std::optional<std::string> warning;  // exact warning, or nullopt for none
  std::vector<Probe> probes;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class ConsoleFilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ConsoleFilterTable, DecidesAndWarnsAsTheValueSays) {
  const FilterCase& c = GetParam();
  const auto setup = console_filter_from_value("ORVALO_LOG", c.value ? std::optional<std::string_view>(*c.value)
                                                                      : std::nullopt);
  EXPECT_EQ(setup.warning, c.warning);
  for (const Probe& p : c.probes) {
    EXPECT_EQ(setup.filter.enabled(p.level, p.target), p.shown)
        << level_label(p.level) << " for " << p.target;
  }
}

const std::vector<Probe> kInfoEverywhere = {
    {Level::Info, kOther, true}, {Level::Warn, kShortcut, true}, {Level::Error, "webview", true},
    {Level::Debug, kShortcut, false}, {Level::Trace, kOther, false}};

INSTANTIATE_TEST_SUITE_P(
    Values, ConsoleFilterTable,
    ::testing::Values(
        FilterCase{"Unset", std::nullopt, std::nullopt, kInfoEverywhere},
        FilterCase{"Empty", "", std::nullopt, kInfoEverywhere},
        FilterCase{"Blank", " \t ", std::nullopt, kInfoEverywhere},
        FilterCase{"NotUtf8", std::string("debug\xff"), std::nullopt, kInfoEverywhere},
        FilterCase{"WarnAndShortcutDebug",
                   "warn,orvalo_app_lib::shortcut=debug",
                   std::nullopt,
                   {{Level::Warn, kOther, true},
                    {Level::Info, kOther, false},
                    {Level::Debug, kShortcut, true},
                    {Level::Debug, "orvalo_app_lib::shortcut::handler", true},
                    {Level::Trace, kShortcut, false},
                    {Level::Info, "webview", false}}},
        FilterCase{"SingleCommaShowsErrorsOnly",
                   ",",
                   std::nullopt,
                   {{Level::Error, kOther, true}, {Level::Warn, kOther, false}, {Level::Info, kShortcut, false}}},
        FilterCase{"OnlyATextFilterShowsErrorsOnly", "/shortcut", std::nullopt,
                   {{Level::Error, kOther, true}, {Level::Warn, kOther, false}}},
        FilterCase{"TwoSlashes", "a/b/c",
                   "Ignoring invalid ORVALO_LOG value 'a/b/c': error parsing logger filter: invalid logging spec "
                   "'a/b/c' (too many '/'s). Falling back to info-level console logging",
                   kInfoEverywhere},
        FilterCase{"UnknownLevelAfterEquals", "orvalo_app_lib=loud",
                   "Ignoring invalid ORVALO_LOG value 'orvalo_app_lib=loud': error parsing logger filter: invalid "
                   "logging spec 'loud'. Falling back to info-level console logging",
                   kInfoEverywhere},
        FilterCase{"TwoEquals", "debug, a=b=c",
                   "Ignoring invalid ORVALO_LOG value 'debug, a=b=c': error parsing logger filter: invalid logging "
                   "spec 'a=b=c'. Falling back to info-level console logging",
                   kInfoEverywhere},
        FilterCase{"ValidTextFilterHasNoEffect", "debug/^nothing$", std::nullopt,
                   {{Level::Debug, kOther, true}, {Level::Trace, kOther, false}}},
        FilterCase{"LevelNamesIgnoreCase", "TRACE", std::nullopt, {{Level::Trace, kOther, true}}},
        FilterCase{"PrefixAloneLetsEverythingThrough", "orvalo_app_lib::shortcut", std::nullopt,
                   {{Level::Trace, kShortcut, true}, {Level::Error, kOther, false}}},
        FilterCase{"PrefixWithEmptyLevelLetsEverythingThrough", "error,orvalo_app_lib::shortcut=", std::nullopt,
                   {{Level::Trace, kShortcut, true}, {Level::Warn, kOther, false}, {Level::Error, kOther, true}}},
        FilterCase{"LongestPrefixDecides", "orvalo_app_lib::shortcut=error,orvalo_app_lib=trace", std::nullopt,
                   {{Level::Warn, kShortcut, false}, {Level::Trace, kOther, true}, {Level::Error, "webview", false}}},
        FilterCase{"LaterDirectiveForTheSamePrefixWins", "info,warn", std::nullopt,
                   {{Level::Info, kOther, false}, {Level::Warn, kOther, true}}},
        FilterCase{"OffSilencesEverything", "off", std::nullopt, {{Level::Error, kOther, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleFilter, BadRegularExpressionFallsBackToInfoWithItsError) {
  const auto setup = console_filter_from_value("ORVALO_LOG", "debug/(unclosed");
  ASSERT_TRUE(setup.warning);
  EXPECT_TRUE(setup.warning->starts_with("Ignoring invalid ORVALO_LOG value 'debug/(unclosed': error parsing logger "
                                         "filter: invalid regex filter - "))
      << *setup.warning;
  EXPECT_TRUE(setup.warning->ends_with(". Falling back to info-level console logging"));
  EXPECT_TRUE(setup.filter.enabled(Level::Info, kOther));
  EXPECT_FALSE(setup.filter.enabled(Level::Debug, kOther));
}

TEST(ConsoleFilter, FirstOfSeveralErrorsIsReported) {
  const auto parsed = parse_filter_spec("a=x,b=y/(");
  ASSERT_EQ(parsed.errors.size(), 3u);
  EXPECT_EQ(parsed.errors[0], "invalid logging spec 'x'");
  EXPECT_EQ(parsed.errors[1], "invalid logging spec 'y'");
  EXPECT_TRUE(parsed.errors[2].starts_with("invalid regex filter - "));
}

TEST(ConsoleFilter, MostVerboseLevelBoundsTheFastPath) {
  EXPECT_EQ(ConsoleFilter::everything_at(LevelFilter::Info).most_verbose(), Level::Info);
  EXPECT_EQ(console_filter_from_value("X", "warn,orvalo_app_lib::shortcut=debug").filter.most_verbose(),
            Level::Debug);
  EXPECT_EQ(ConsoleFilter::everything_at(LevelFilter::Off).most_verbose(), std::nullopt);
}

}  // namespace
}  // namespace orvalo::logging
