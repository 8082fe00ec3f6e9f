// Twitch's time stamps (RFC 3339, "2024-01-01T00:00:00Z") as numbers, and the clock as Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/clock.hpp"

namespace zt::twitch_auth {

// Whole seconds since 1970 by the wall clock; 0 for a clock set before it.
[[nodiscard]] std::uint64_t unix_now_secs(const platform::Clock& clock);

// Whole days from the date at the start of `text` (bytes 0-9) to today, UTC; negative for a date
// in the future. Nothing when the text is too short or a field is not a number.
[[nodiscard]] std::optional<std::int64_t> days_since_date(const platform::Clock& clock,
                                                          std::string_view text);

// The date and time at the start of `text` (bytes 0-18) as Unix seconds. Fractions and the zone
// are not read: the time is taken as UTC.
[[nodiscard]] std::optional<std::int64_t> rfc3339_to_unix(std::string_view text);

}  // namespace zt::twitch_auth
