#include "meeting_import/import_date.h"

#include <gtest/gtest.h>

#include <clocale>

namespace orvalo::meeting_import {
namespace {

struct DateCase {
  const char* text;
  std::optional<std::int64_t> ms;
};

TEST(ImportDate, EveryRuleAndItsOrder) {
  const DateCase cases[] = {
      {"2024-03-05T10:30:00Z", 1'709'634'600'000},
      {"2024-03-05t10:30:00z", 1'709'634'600'000},
      {"2024-03-05 12:30:00+02:00", 1'709'634'600'000},
      {"2024-03-05T05:30:00-05:00", 1'709'634'600'000},
      {"2024-03-05T10:30:00.2509Z", 1'709'634'600'250},
      {"  2024-03-05 10:30:00  ", 1'709'634'600'000},  // no offset: first date-time format, UTC
      {"2024-03-05T10:30:00", 1'709'634'600'000},
      {"2024/03/05 10:30:00", 1'709'634'600'000},
      {"03/05/2024 10:30:00", 1'709'634'600'000},
      {"03/05/2024 10:30", 1'709'634'600'000},
      {"Mar 05, 2024 03:15 PM", 1'709'651'700'000},
      {"mar 5, 2024 12:05 am", 1'709'597'100'000},
      {"2024-03-05", 1'709'596'800'000},
      {"03/05/2024", 1'709'596'800'000},
      {"Mar 05, 2024", 1'709'596'800'000},
      {"05 Mar 2024", 1'709'596'800'000},
      {"5 March 2024", 1'709'596'800'000},
      {"1709634600", 1'709'634'600'000},
      {"1709634600000", 1'709'634'600'000},
      {"100000000000", 100'000'000'000'000},
      {"100000000001", 100'000'000'001},
      {"20240305", 20'240'305'000},
      {"-5", -5'000},
      {"+7", 7'000},
      {"2024-03-05T10:30:00.250", std::nullopt},  // a fraction but no offset
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-02-29", 1'709'164'800'000},
      {"2024-03-05 25:00:00", std::nullopt},
      {"Mar 05, 2024 13:15 PM", std::nullopt},
      {"2024-03-05 10:30:00 extra", std::nullopt},
      {"--5", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-9223372036854775808", std::nullopt},  // seconds that do not fit as milliseconds
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_import_date(c.text), c.ms) << c.text;
  }
}

TEST(ImportDate, MonthNamesAreEnglishWhateverTheLocale) {
  // The C library's own month names would follow LC_TIME; ours never do.
  if (std::setlocale(LC_TIME, "fr_FR.UTF-8") == nullptr) std::setlocale(LC_TIME, "C.UTF-8");
  EXPECT_EQ(parse_import_date("Mar 05, 2024"), 1'709'596'800'000);
  EXPECT_EQ(parse_import_date("05 mars 2024"), std::nullopt);
  std::setlocale(LC_TIME, "C");
}

TEST(ImportDate, TimeWithMillisecondsAndOffset) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"2024-05-02 14:03:27.512 +0200", 1'714'651'407'512},
      {"2024-05-02 14:03:27.512 +02:00", 1'714'651'407'512},
      {"2024-05-02 12:03:27.512 -0000", 1'714'651'407'512},
      {"2024-05-02 09:33:27.512 -0230", 1'714'651'407'512},
      {"2024-05-02T14:03:27Z", std::nullopt},
      {"2024-05-02 14:03:27 +0200", std::nullopt},      // no fraction
      {"2024-05-02 14:03:27.51 +0200", std::nullopt},   // two digits
      {"2024-05-02 14:03:27.5123 +0200", std::nullopt}, // four digits
      {"2024-05-02 14:03:27.512", std::nullopt},        // no offset
      {"2024-05-02 14:03:27.512 +2400", std::nullopt},
      {"2024-02-30 14:03:27.512 +0200", std::nullopt},
      {" 2024-05-02 14:03:27.512 +0200", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_time_with_millis_and_offset(c.text), c.ms) << c.text;
}

}  // namespace
}  // namespace orvalo::meeting_import
