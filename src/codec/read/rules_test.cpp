// Rules, rewards and the two string enums they hold.
#include <gtest/gtest.h>

#include "codec/read/testing/cases.hpp"

namespace zt::read {
namespace {

using namespace testing;
using records::MatchMode;
using records::Reward;
using records::Rule;
using records::Trigger;

// Starts from a default Rule, so a row states just the fields its input changes and the comparison
// still covers the rest. The parameter is a plain function pointer, which means the lambda passed
// in cannot capture anything.
Rule rule(void (*edit)(Rule&)) {
  Rule r;
  edit(r);
  return r;
}

// In a row with two outcomes, the first is for reading JSON text and the second for reading a
// value tree, whose messages carry no line or column. Rows that end in `{}, true` hold malformed
// JSON, so there is no tree to read and just the text outcome counts.
TEST(RuleFamily, Table) {
  // A wrong scalar is reported at its last character: in `{"cost":1000.0}` the number fills
  // columns 9 to 14, hence 14. The u32 limit is tested on both sides, with 4294967295 accepted and
  // 4294967296 refused. Text refuses a repeated `id` as soon as the second key ends, at column 14,
  // while a tree has already kept one of the two. `ID` is an unknown key because names match by
  // case; its nested value is skipped, and repeating it is no error.
  run_cases<Reward>({
      {"{}", gives_default<Reward>()},
      {"[]", gives_default<Reward>()},
      {R"(["a"])", gives<Reward>([] { return Reward{.id = "a"}; })},
      {R"({"cost":0})", gives<Reward>([] { return Reward{.cost = 0}; })},
      {R"({"cost":1000.0})",
       fails<Reward>("invalid type: floating point `1000.0`, expected u32 at line 1 column 14")},
      {R"({"cost":-1})", fails<Reward>("invalid value: integer `-1`, expected u32 at line 1 column 10")},
      // An array or object where a single value belongs: placed behind what was read before it.
      {R"({"id":[1]})", fails<Reward>("invalid type: sequence, expected a string at line 1 column 6")},
      {R"({"cost": {}})", fails<Reward>("invalid type: map, expected u32 at line 1 column 9")},
      {R"({"cost":4294967296})",
       fails<Reward>("invalid value: integer `4294967296`, expected u32 at line 1 column 18")},
      {R"({"cost":4294967295})", gives<Reward>([] { return Reward{.cost = 4294967295u}; })},
      {R"({"id":"a","id":"a"})", fails<Reward>("duplicate field `id` at line 1 column 14"),
       gives<Reward>([] { return Reward{.id = "a"}; })},
      {R"({"ID":[1,{"x":[]}],"ID":2})", gives_default<Reward>()},
      {R"({"id":5})", fails<Reward>("invalid type: integer `5`, expected a string at line 1 column 7")},
      {R"({"id":null})", fails<Reward>("invalid type: null, expected a string at line 1 column 10")},
      {R"("x")", fails<Reward>(R"(invalid type: string "x", expected struct Reward at line 1 column 3)")},
      {R"(["a","b",1,"c",5])", fails<Reward>("trailing characters at line 1 column 16"),
       fails<Reward>("invalid length 5, expected fewer elements in array")},
      {R"(["a",])", fails<Reward>("trailing comma at line 1 column 6"), {}, true},
      {R"(["a" "b"])", fails<Reward>("expected `,` or `]` at line 1 column 6"), {}, true},
      {R"({"id":"a",})", fails<Reward>("trailing comma at line 1 column 11"), {}, true},
      {R"({"id":"a" "b"})", fails<Reward>("expected `,` or `}` at line 1 column 11"), {}, true},
      {R"({"id")", fails<Reward>("EOF while parsing an object at line 1 column 5"), {}, true},
      {R"({"id":"a",)", fails<Reward>("EOF while parsing a value at line 1 column 10"), {}, true},
  });

  // Null does not stand for an absent member: `reward` and `steps` both refuse it. For a repeated
  // `reward`, the tree keeps the later `{}` whole, so the cost of 1 from the earlier one is gone
  // and the default rule results. In the last row eleven elements fill the rule, and the twelfth,
  // at column 50, is refused. With two members in `mode`, text stops at the comma after the first,
  // column 22, where it needs the closing brace.
  run_cases<Rule>({
      {"{}", gives_default<Rule>()},
      {"[]", gives_default<Rule>()},
      {R"({"reward":{}})", gives_default<Rule>()},
      {R"({"amount":50,"amount_to":-2})",
       gives<Rule>([] { return rule([](Rule& r) { r.amount = 50.0, r.amount_to = -2.0; }); })},
      {R"({"id":"r","reward":["p","T",7]})", gives<Rule>([] {
         // A nested record may use the array form inside an object: `["p","T",7]` fills id, title
         // and cost by position, so reordering the fields of Reward would change what such input
         // means.
         return rule([](Rule& r) { r.id = "r", r.reward = Reward{.id = "p", .title = "T", .cost = 7}; });
       })},
      {R"(["a","b",false,"points"])", gives<Rule>([] {
         // The array may stop early. Four elements set the first four fields in order, and the
         // fields after `trigger` keep their defaults.
         return rule(
             [](Rule& r) { r.id = "a", r.name = "b", r.enabled = false, r.trigger = Trigger::points; });
       })},
      {R"({"trigger":{"points":null},"mode":"range"})", gives<Rule>([] {
         // A variant can be written as a bare string or as an object with the variant as its
         // single key and null as its value. Here one rule mixes both forms.
         return rule([](Rule& r) { r.trigger = Trigger::points, r.mode = MatchMode::range; });
       })},
      {R"({"trigger":"Points"})",
       fails<Rule>("unknown variant `Points`, expected `donation` or `points` at line 1 column 19")},
      {R"({"mode":"minimum"})",
       fails<Rule>("unknown variant `minimum`, expected one of `exact`, `range`, `min` at line 1 column 17")},
      {R"({"mode":""})",
       fails<Rule>("unknown variant ``, expected one of `exact`, `range`, `min` at line 1 column 10")},
      {R"({"mode":{"min":null}})",
       gives<Rule>([] { return rule([](Rule& r) { r.mode = MatchMode::min; }); })},
      {R"({"mode":{"min":1}})", fails<Rule>("invalid type: integer `1`, expected unit at line 1 column 16")},
      {R"({"trigger":{"points":false}})",
       fails<Rule>("invalid type: boolean `false`, expected unit at line 1 column 26")},
      // The enum forms: over text only a string or a one-member object is a variant at all.
      {R"({"mode":2})", fails<Rule>("expected value at line 1 column 9"),
       fails<Rule>("invalid type: integer `2`, expected string or map")},
      {R"({"mode":null})", fails<Rule>("expected value at line 1 column 9"),
       fails<Rule>("invalid type: null, expected string or map")},
      {R"({"mode":{}})", fails<Rule>("expected value at line 1 column 10"),
       fails<Rule>("invalid value: map, expected map with a single key")},
      {R"({"mode":{"exact":null,"range":null}})", fails<Rule>("expected value at line 1 column 22"),
       fails<Rule>("invalid value: map, expected map with a single key")},
      {R"({"mode":{"Min":null}})",
       fails<Rule>("unknown variant `Min`, expected one of `exact`, `range`, `min` at line 1 column 14")},
      {R"({"mode":{"min":nul}})", fails<Rule>("expected ident at line 1 column 19"), {}, true},
      // Text reports the first bad entry of the text, values the first in key order.
      {R"({"trigger":5,"amount":"x"})", fails<Rule>("expected value at line 1 column 12"),
       fails<Rule>(R"(invalid type: string "x", expected f64)")},
      {R"({"cooldown_s":2.5})",
       fails<Rule>("invalid type: floating point `2.5`, expected u32 at line 1 column 17")},
      {R"({"reward":null})", fails<Rule>("invalid type: null, expected struct Reward at line 1 column 14")},
      {R"({"steps":null})", fails<Rule>("invalid type: null, expected a sequence at line 1 column 13")},
      {R"({"steps":{}})", fails<Rule>("invalid type: map, expected a sequence at line 1 column 9")},
      {R"({"reward":{"cost":1},"reward":{}})", fails<Rule>("duplicate field `reward` at line 1 column 29"),
       gives_default<Rule>()},
      {R"({"Name":"x","name ":"y"})", gives_default<Rule>()},
      {R"(["","",true,"donation",{},"exact",1,2,3,[],false,0])",
       fails<Rule>("trailing characters at line 1 column 50"),
       fails<Rule>("invalid length 12, expected fewer elements in array")},
  });
}

}  // namespace
}  // namespace zt::read

namespace zt::read {
namespace {

using namespace testing;

// The error from a bad step becomes the error of the rule, so the good steps before it are not
// returned as a partial list.
TEST(StepLists, OneBadStepFailsTheWholeList) {
  // A missing `kind` is known once the step's object has closed. In the second row the third step
  // fills columns 57 to 64, so the failure is placed at 64, on its closing brace.
  run_cases<Rule>({
      {R"({"steps":[{"kind":"delay","ms":1},["close_game",true]]})", gives<Rule>([] {
         // The second step arrives as an array, with the kind first and its fields after it, so
         // `true` lands in `force`. The steps keep the order of the input.
         return rule([](Rule& r) {
           r.steps = {records::step::Delay{.ms = 1}, records::step::CloseGame{.force = true}};
         });
       })},
      {R"({"steps":[{"kind":"delay","ms":1},{"kind":"close_game"},{"ms":3}]})",
       fails<Rule>("missing field `kind` at line 1 column 64")},
      {R"({"steps":[]})", gives_default<Rule>()},
  });
}

// Reads one large tree through the borrowed and the owned reader and expects equal rules from
// both.
TEST(StepLists, LongListFromAValue) {
  json::Array steps;
  for (int i = 0; i < 100000; ++i) steps.push_back(*json::parse_json(R"({"kind":"delay","ms":5})"));
  json::Value rule_value = json::Value::object();
  rule_value.set("steps", json::Value(std::move(steps)));
  // The borrowed read has to come first, because the owned read below is given the tree by move
  // and may leave nothing usable in it.
  auto borrowed = read_value_ref<Rule>(rule_value);
  // ASSERT ends the test here on failure; going on would dereference a result that holds no rule.
  ASSERT_TRUE(borrowed.has_value());
  EXPECT_EQ(borrowed->steps.size(), 100000u);
  auto owned = read_value<Rule>(std::move(rule_value));
  ASSERT_TRUE(owned.has_value());
  // Compares the whole rules, steps included. EXPECT_TRUE reports a false condition, where
  // EXPECT_EQ would also try to print two rules of 100000 steps.
  EXPECT_TRUE(*owned == *borrowed);
}

}  // namespace
}  // namespace zt::read
