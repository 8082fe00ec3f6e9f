/*
 * Turns a donation payload into a DonationAlert, accepting fields whose JSON type varies.
 * parse_donation_alert() first rejects payloads by type and amount, then fills the record through
 * field_text() and field_number(). Amounts sent as strings go through parse_plain_decimal(), which
 * checks the grammar itself before converting.
 */
#include "donations/alert.hpp"

#include <charconv>
#include <cmath>

#include "codec/json/writer.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

namespace zt::donations {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The field as text: missing or null is empty, a string its content, anything else its JSON.
std::string field_text(const json::Value& payload, std::string_view key) {
  const json::Value* v = payload.find(key);
  if (!v || v->is_null()) return {};
  if (v->is_string()) return v->as_string();
  return json::json_value_to_string(*v);
}

std::optional<double> field_number(const json::Value& payload, std::string_view key) {
  const json::Value* v = payload.find(key);
  if (!v) return std::nullopt;
  if (v->is_number()) {
    double d = v->number_as_double();
    // JSON numbers skip the text parser, so finiteness is checked here as well.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }
  if (v->is_string()) return parse_plain_decimal(v->as_string());
  return std::nullopt;
}

}  // namespace

std::optional<double> parse_plain_decimal(std::string_view text) {
  std::string_view t = trim_unicode_white_space(text);
  // Check the grammar first: from_chars would also take "inf", "nan" and "infinity".
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++frac_digits;
  }
  // Digits on either side of the point are enough: ".5" and "5." pass, "." does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over rejects the whole text, so "10,5" is not read as 10 and "0x10" not as 0.
  if (i != t.size()) return std::nullopt;

  // from_chars takes no leading plus, so the sign is removed here and applied to the result: "-3"
  // is converted as 3, then negated.
  std::string_view digits = t;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  double value = 0.0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // An overflowing text such as "1e999" passes the grammar and is refused here.
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

std::optional<DonationAlert> parse_donation_alert(const json::Value& payload) {
  if (!payload.is_object()) return std::nullopt;
  // Comparing as text accepts both the string "1" and the number 1, while true and " 1" differ
  // from it.
  if (field_text(payload, "alert_type") != "1") return std::nullopt;
  auto amount = field_number(payload, "amount");
  if (!amount) return std::nullopt;

  DonationAlert alert;
  alert.amount = *amount;
  // A missing or unreadable main amount falls back to the paid amount and does not reject the
  // alert.
  alert.amount_main = field_number(payload, "amount_main").value_or(*amount);
  alert.id = field_text(payload, "id");
  alert.username = field_text(payload, "username");
  alert.currency = field_text(payload, "currency");
  alert.message = field_text(payload, "message");
  const json::Value* test = payload.find("_is_test_alert");
  // Accepts JSON true, the number 1 or the string "1"; the string "true" matches neither test.
  alert.is_test =
      (test && test->is_bool() && test->as_bool()) || field_text(payload, "_is_test_alert") == "1";
  return alert;
}

}  // namespace zt::donations
