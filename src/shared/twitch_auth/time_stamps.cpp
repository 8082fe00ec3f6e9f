/*
 * Turns the fixed-width date and time at the start of a text into numbers by integer arithmetic,
 * with no calendar or zone library. Both text readers get the date through day_number and differ
 * in what they do with the day count. Fields are found by position and the separators are not
 * looked at; a value out of range is counted on, not refused.
 */
#include "shared/twitch_auth/time_stamps.hpp"

#include <algorithm>

namespace zt::twitch_auth {
namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The field at [from, from + length): an optional sign and then only digits. A field whose edge
// falls inside a multi-byte character is no field.
std::optional<std::int64_t> field(std::string_view text, std::size_t from, std::size_t length) {
  // The callers have checked the text's length, so this index exists and the field holds at least
  // two bytes.
  if (is_continuation(text[from])) return std::nullopt;
  if (from + length < text.size() && is_continuation(text[from + length])) return std::nullopt;
  std::string_view digits = text.substr(from, length);
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// Days from 1970-01-01 to the proleptic Gregorian date, any field values (H. Hinnant,
// "chrono-Compatible Low-Level Date Algorithms", days_from_civil).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // The year is counted from March, which puts the leap day last. 2024-01-01 becomes y 2023, mp
  // 10, doy 306, era 5, yoe 23, doe 8706, and so day 19723.
  y -= m <= 2 ? 1 : 0;
  // Division rounds towards zero, so a negative year is shifted first: y = -1 gives era -1 and yoe
  // 399, not era 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = m > 2 ? m - 3 : m + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> day_number(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  const auto year = field(text, 0, 4);
  const auto month = field(text, 5, 2);
  const auto day = field(text, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  return days_from_civil(*year, *month, *day);
}

}  // namespace

std::uint64_t unix_now_secs(const platform::Clock& clock) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(clock.unix_ms(), 0) / 1000);
}

std::optional<std::int64_t> days_since_date(const platform::Clock& clock, std::string_view text) {
  const auto date = day_number(text);
  if (!date) return std::nullopt;
  const std::int64_t today = std::max<std::int64_t>(clock.unix_ms(), 0) / 86'400'000;
  return today - *date;
}

std::optional<std::int64_t> rfc3339_to_unix(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  const auto days = day_number(text);
  const auto hour = field(text, 11, 2);
  const auto minute = field(text, 14, 2);
  const auto second = field(text, 17, 2);
  if (!days || !hour || !minute || !second) return std::nullopt;
  return *days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace zt::twitch_auth
