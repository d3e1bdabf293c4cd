// RFC 3339 parsing and writing, and plain dates, independent of the process's time zone.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/rfc3339.h"

namespace orvalo::core {
namespace {

using namespace std::chrono;

TEST(Rfc3339, ParsesOffsetsFractionsAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"2025-03-01T10:00:00+01:00", 1'740'819'600'000},  // 09:00 UTC
      {"2025-03-01T09:00:00Z", 1'740'819'600'000},
      {"2025-03-01t09:00:00z", 1'740'819'600'000},
      {"2025-03-01 04:30:00-04:30", 1'740'819'600'000},
      {"2024-03-05T12:30:00.250+02:00", 1'709'634'600'250},
      {"2024-03-05T10:30:00.2Z", 1'709'634'600'200},
      {"2024-03-05T10:30:00.123999Z", 1'709'634'600'123},  // digits past the third ignored
      {"2024-02-29T00:00:00Z", 1'709'164'800'000},         // leap day
      {"1969-12-31T23:59:59Z", -1'000},
      {" 2024-03-05T10:30:00Z", std::nullopt},
      {"2024-03-05T10:30:00Z ", std::nullopt},
      {"2024-03-05T10:30:00", std::nullopt},  // no offset
      {"2024-03-05T10:30Z", std::nullopt},    // no seconds
      {"2024-03-05T10:30:00.Z", std::nullopt},
      {"2024-03-05T10:30:00+0100", std::nullopt},
      {"2024-03-05T10:30:00+24:00", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-03-05T24:00:00Z", std::nullopt},
      {"2024-3-05T10:30:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.ms) << c.text;
}

TEST(Rfc3339, PlainDatesAreMidnightUtcWhateverTheZone) {
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/Los_Angeles"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    EXPECT_EQ(parse_ymd_date("2025-03-01"), 1'740'787'200'000) << zone;
  }
  if (saved) ::setenv("TZ", before.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(parse_ymd_date("2025-3-1"), 1'740'787'200'000);
  for (std::string_view bad : {"2025-02-30", "2025-03-01T00:00:00Z", "25-03-01", "2025/03/01", ""})
    EXPECT_EQ(parse_ymd_date(bad), std::nullopt) << bad;
}

TEST(Rfc3339, WritesWholeSecondsInUtc) {
  const auto at = sys_days{year{2025} / 3 / 1} + hours{9} + minutes{30} + seconds{5} + milliseconds{999};
  EXPECT_EQ(format_rfc3339_utc_seconds(at), "2025-03-01T09:30:05Z");
  EXPECT_EQ(format_rfc3339_utc_seconds(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}),
            "1999-12-31T23:59:59Z");
  const auto parsed = parse_rfc3339(format_rfc3339_utc_seconds(at));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, duration_cast<milliseconds>(floor<seconds>(at).time_since_epoch()).count());
}

}  // namespace
}  // namespace orvalo::core
