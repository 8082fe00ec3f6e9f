/*
 * Checks the time stamp readers against tables of texts and expected numbers, and the clock's
 * seconds against a fake clock.
 */
#include "shared/twitch_auth/time_stamps.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_clock.hpp"

namespace zt::twitch_auth {
namespace {

TEST(TimeStamps, Rfc3339TimesAreReadAsUtcWithoutTheirZone) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> unix;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-01-01T00:00:00Z", 1704067200},
      {"2024-01-01T00:00:00.123+03:00", 1704067200},  // the offset is not applied
      {"2024-02-30T00:00:00Z", 1709251200},           // no range check: 1 March
      {"2024-1-01T00:00:00Z", std::nullopt},          // a one-digit month is no number
      {"2024-01-01T00:00:0", std::nullopt},
      {"2024-01-01T00:00:\xd0\x96", std::nullopt},  // a field ending inside a character
  };
  // The last row is exactly 19 bytes long, so it passes the length check and is refused by its
  // field.
  for (const auto& c : cases) EXPECT_EQ(rfc3339_to_unix(c.text), c.unix) << c.text;
}

TEST(TimeStamps, DaysSinceADateCountFromTodayInUtc) {
  // Five hours into the day shows that dates are counted, not spans of 24 hours: 2023-12-22T10:00
  // lies 9 days and 19 hours back and still gives 10.
  platform::fake::FakeClock clock(1704067200LL * 1000 + 5 * 3600 * 1000);  // 2024-01-01 05:00 UTC
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> days;
  } cases[] = {
      {"2023-12-22T10:00:00Z", 10},          {"2024-01-01", 0},           {"2024-01-02T00:00:00Z", -1},
      {"2024-1-02T00:00:00Z", std::nullopt}, {"2024-01-0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(days_since_date(clock, c.text), c.days) << c.text;
  EXPECT_EQ(unix_now_secs(clock), 1704067200u + 5 * 3600);
  // A clock before 1970 must give 0, not wrap round to a huge unsigned number.
  clock.set_unix_ms(-5);
  EXPECT_EQ(unix_now_secs(clock), 0u);
}

}  // namespace
}  // namespace zt::twitch_auth
