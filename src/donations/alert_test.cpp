/*
 * Feeds JSON texts through the parser into parse_donation_alert() and checks which payloads become
 * alerts and with what values. The loops splice one raw JSON fragment into an otherwise acceptable
 * payload, so a rejection can only come from that fragment. Fragments that stand for JSON strings
 * therefore carry their own quotes.
 */
#include "donations/alert.hpp"

#include <gtest/gtest.h>

#include "codec/json/parse.hpp"

namespace zt::donations {
namespace {

std::optional<DonationAlert> alert_of(std::string_view json_text) {
  auto v = json::parse_json(json_text);
  EXPECT_TRUE(v) << json_text;
  return parse_donation_alert(*v);
}

TEST(ParseDonationAlert, ReadsEveryField) {
  // The numeric id must come back as text and the padded amount string as a number; the unknown
  // "extra" field is ignored.
  auto a = alert_of(R"({"alert_type":"1","id":1234,"username":"Вася","currency":"RUB","message":"прыгай!",
                       "amount":"  150.5 ","amount_main":150.5,"_is_test_alert":false,"extra":[1]})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, "1234");
  EXPECT_EQ(a->username, "Вася");
  EXPECT_EQ(a->currency, "RUB");
  EXPECT_EQ(a->message, "прыгай!");
  EXPECT_EQ(a->amount, 150.5);
  EXPECT_EQ(a->amount_main, 150.5);
  EXPECT_FALSE(a->is_test);

  // The smallest accepted payload: absent texts become empty and amount_main takes the value of
  // amount.
  auto bare = alert_of(R"({"alert_type":1,"amount":5})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->username, "");
  EXPECT_EQ(bare->message, "");
  EXPECT_EQ(bare->amount_main, 5.0);
}

TEST(ParseDonationAlert, AlertTypeMustBeExactlyOne) {
  for (const char* type : {R"("1")", "1"}) {
    EXPECT_TRUE(alert_of(std::string(R"({"amount":1,"alert_type":)") + type + "}")) << type;
  }
  // 1.0 equals 1 as a number but is refused, because the type is compared as text.
  for (const char* type : {R"("2")", "1.0", R"(" 1")", "true", "null"}) {
    EXPECT_FALSE(alert_of(std::string(R"({"amount":1,"alert_type":)") + type + "}")) << type;
  }
  EXPECT_FALSE(alert_of(R"({"amount":1})"));
  for (const char* not_object : {"null", "[1]", R"("x")", "5"})
    EXPECT_FALSE(alert_of(not_object)) << not_object;
}

TEST(ParseDonationAlert, AmountsAreFinitePlainDecimals) {
  struct Case {
    const char* amount;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"100", 100.0},
      {"\"100\"", 100.0},
      {"\" \\t 99.5 \\n\"", 99.5},
      {"\"\u00a012.25\"", 12.25},
      {"\"-3\"", -3.0},
      {"\"+3\"", 3.0},
      {"\".5\"", 0.5},
      {"\"5.\"", 5.0},
      {"\"1e2\"", 100.0},
      {"\"10,5\"", {}},
      {"\"\"", {}},
      {"\"inf\"", {}},
      {"\"Infinity\"", {}},
      {"\"nan\"", {}},
      {"\"0x10\"", {}},
      {"\"1e999\"", {}},
      {"\"1 000\"", {}},
      {"\"5e\"", {}},
      {"\".\"", {}},
      {"true", {}},
      {"null", {}},
      {"[1]", {}},
  };
  for (const auto& c : cases) {
    auto a = alert_of(std::string(R"({"alert_type":"1","amount":)") + c.amount + "}");
    if (!c.want) {
      EXPECT_FALSE(a) << c.amount;
      continue;
    }
    // ASSERT ends the test here, as the next line dereferences the alert.
    ASSERT_TRUE(a) << c.amount;
    EXPECT_EQ(a->amount, *c.want) << c.amount;
  }
}

TEST(ParseDonationAlert, MainAmountFallsBackToThePaidOne) {
  // Each value is present but gives no finite number, so the 7 from "amount" must appear, itself
  // read from a string.
  for (const char* main : {R"("x")", R"("inf")", "null", "{}"}) {
    auto a = alert_of(std::string(R"({"alert_type":"1","amount":"7","amount_main":)") + main + "}");
    ASSERT_TRUE(a) << main;
    EXPECT_EQ(a->amount_main, 7.0) << main;
  }
  // A readable main amount wins even when it differs from the paid one.
  EXPECT_EQ(alert_of(R"({"alert_type":"1","amount":5,"amount_main":"450.5"})")->amount_main, 450.5);
}

TEST(ParseDonationAlert, TestMark) {
  for (const char* yes : {"true", R"("1")", "1"}) {
    EXPECT_TRUE(
        alert_of(std::string(R"({"alert_type":"1","amount":1,"_is_test_alert":)") + yes + "}")->is_test)
        << yes;
  }
  // The string "true" and the number 1.0 look affirmative, yet only the boolean or the exact text
  // "1" sets the mark.
  for (const char* no : {"false", "0", R"("true")", "1.0"}) {
    EXPECT_FALSE(
        alert_of(std::string(R"({"alert_type":"1","amount":1,"_is_test_alert":)") + no + "}")->is_test)
        << no;
  }
  EXPECT_FALSE(alert_of(R"({"alert_type":"1","amount":1})")->is_test);
}

}  // namespace
}  // namespace zt::donations
