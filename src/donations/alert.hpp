// One donation as the DonationAlerts feed delivers it, and how it is read from the feed's JSON.
#pragma once

#include <optional>
#include <string>

#include "codec/json/value.hpp"

namespace zt::donations {

struct DonationAlert {
  std::string id;            // the feed's id of the alert; may be empty
  std::string username;      // as the donor typed it; may be empty
  std::string currency;      // of `amount`
  std::string message;       // may be empty
  double amount_main = 0.0;  // in the streamer's main currency; `amount` when the feed gives none
  double amount = 0.0;       // what the donor paid, in `currency`
  bool is_test = false;      // sent from the DonationAlerts dashboard

  friend bool operator==(const DonationAlert&, const DonationAlert&) = default;
};

// The alert of one "donation" payload, or nothing when the payload is not an alert we act on:
// not an object, "alert_type" other than exactly "1", or no readable "amount". Amounts are finite
// plain decimal numbers only: infinities, NaN, hexadecimal and overflowing texts read as no number,
// so nothing downstream ever compares a price with a non-finite amount.
[[nodiscard]] std::optional<DonationAlert> parse_donation_alert(const json::Value& payload);

// A number given as text: white space (Unicode White_Space) trimmed at both ends, then an optional
// sign, digits with an optional fraction and an optional exponent. Exposed for its tests.
[[nodiscard]] std::optional<double> parse_plain_decimal(std::string_view text);

}  // namespace zt::donations
