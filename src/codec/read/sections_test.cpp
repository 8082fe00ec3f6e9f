// The roulette and the Twitch-event sections.
#include <gtest/gtest.h>

#include <limits>

#include "codec/read/testing/cases.hpp"
#include "codec/records/defaults.hpp"

namespace zt::read {
namespace {

using namespace testing;
using records::EventAction;
using records::Roulette;
using records::RouletteOption;
using records::TwitchEvents;

// Covers four record types, from the sections down to the options and actions they hold. Expected
// values start from the section's defaults where those differ from zero, so a reader that cleared
// absent fields would fail here.
TEST(SectionFamily, Table) {
  // Numbers are checked for type but not for sense: an amount of -5 is accepted. `spin_s` is a
  // float, and 1e39 lies above its largest value of about 3.4e38, so it is clamped to that maximum
  // instead of failing or becoming infinity. `mode` is a plain string here, so `nonsense` is kept
  // as it stands, unlike the mode of a rule. Twelve elements fill the array form; the thirteenth,
  // at column 51, is refused.
  run_cases<Roulette>({
      {"{}", gives<Roulette>(records::roulette_default)},
      {"[]", gives<Roulette>(records::roulette_default)},
      {"[true,150]", with<Roulette>([](Roulette& r) { r.enabled = true, r.amount = 150.0; })},
      {R"([true,-5,"wheel",7])",
       with<Roulette>([](Roulette& r) { r.enabled = true, r.amount = -5.0, r.spin_s = 7.0f; })},
      {R"({"mode":"nonsense","Mode":1})", with<Roulette>([](Roulette& r) { r.mode = "nonsense"; })},
      {R"({"spin_s":1e39})",
       with<Roulette>([](Roulette& r) { r.spin_s = std::numeric_limits<float>::max(); })},
      {R"({"options":[{},["o"]]})", with<Roulette>([](Roulette& r) {
         // An empty object in the list still counts as an option and takes the option defaults, so
         // two elements give two options. Object and array forms may stand side by side in one
         // list.
         r.options = {RouletteOption{}, RouletteOption{.id = "o"}};
       })},
      {R"({"options":{}})", fails<Roulette>("invalid type: map, expected a sequence at line 1 column 11")},
      {R"({"options":[null]})",
       fails<Roulette>("invalid type: null, expected struct RouletteOption at line 1 column 16")},
      {R"({"options":[],"options":[]})", fails<Roulette>("duplicate field `options` at line 1 column 23"),
       gives<Roulette>(records::roulette_default)},
      {R"({"vote_s":30.0})",
       fails<Roulette>("invalid type: floating point `30.0`, expected u32 at line 1 column 14")},
      {R"({"vote_count":4294967296})",
       fails<Roulette>("invalid value: integer `4294967296`, expected u32 at line 1 column 24")},
      // Text: the first bad entry of the text; values: amount sorts before vote.
      {R"({"vote":1,"amount":"x"})",
       fails<Roulette>("invalid type: integer `1`, expected a boolean at line 1 column 9"),
       fails<Roulette>(R"(invalid type: string "x", expected f64)")},
      {"[null]", fails<Roulette>("invalid type: null, expected a boolean at line 1 column 5")},
      {R"([false,300,"wheel",12,[],true,"","",30,false,30,3,0])",
       fails<Roulette>("trailing characters at line 1 column 51"),
       fails<Roulette>("invalid length 13, expected fewer elements in array")},
  });

  // The first row spells out the non-zero defaults, enabled and a weight of 10, which the other
  // rows take from the struct itself. A weight of 0 that is present stays 0 and is not replaced by
  // 10. Eight elements fill an option, and what follows the eighth decides the message at column
  // 30: a closing bracket there means a trailing comma, while a further `1` means trailing
  // characters.
  run_cases<RouletteOption>({
      {"{}", gives<RouletteOption>([] { return RouletteOption{.enabled = true, .weight = 10}; })},
      {R"(["o"])", gives<RouletteOption>([] { return RouletteOption{.id = "o"}; })},
      {R"({"weight":0})", gives<RouletteOption>([] { return RouletteOption{.weight = 0}; })},
      {R"({"weight":10.5})",
       fails<RouletteOption>("invalid type: floating point `10.5`, expected u32 at line 1 column 14")},
      {R"({"cooldown_s":-1})",
       fails<RouletteOption>("invalid value: integer `-1`, expected u32 at line 1 column 16")},
      {R"({"key":null})", fails<RouletteOption>("invalid type: null, expected a string at line 1 column 11")},
      {R"({"weight":1,"weight":1})", fails<RouletteOption>("duplicate field `weight` at line 1 column 20"),
       gives<RouletteOption>([] { return RouletteOption{.weight = 1}; })},
      {R"(["","",true,0,"",[],10,false,])",
       fails<RouletteOption>("trailing comma at line 1 column 30"),
       {},
       true},
      {R"(["","",true,0,"",[],10,false,1])", fails<RouletteOption>("trailing characters at line 1 column 30"),
       fails<RouletteOption>("invalid length 9, expected fewer elements in array")},
      {"[null]", fails<RouletteOption>("invalid type: null, expected a string at line 1 column 5")},
  });

  // `kind` is kept as written, without a check against known names or a change of case, so `KEY`
  // survives as it is. The array form takes three elements, the last of them the steps; a fourth,
  // at column 13, is refused. Repeating a key is an error in text even when both values are equal.
  run_cases<EventAction>({
      {"{}", gives_default<EventAction>()},
      {"[]", gives_default<EventAction>()},
      {R"(["KEY"])", gives<EventAction>([] { return EventAction{.kind = "KEY"}; })},
      {R"({"kind":null})", fails<EventAction>("invalid type: null, expected a string at line 1 column 12")},
      {R"({"steps":null})",
       fails<EventAction>("invalid type: null, expected a sequence at line 1 column 13")},
      {R"({"kind":"key","kind":"key"})", fails<EventAction>("duplicate field `kind` at line 1 column 20"),
       gives<EventAction>([] { return EventAction{.kind = "key"}; })},
      {R"(["a","b",[],1])", fails<EventAction>("trailing characters at line 1 column 13"),
       fails<EventAction>("invalid length 4, expected fewer elements in array")},
  });

  // Unknown keys such as `bits` and `cheer` are skipped even though they resemble real members;
  // `bits` does not set `bits_on`. An action given in part, like `{"kind":"key"}`, changes that
  // one field. Zero is a valid `raid_min_viewers` and is not taken as unset. Nine elements fill
  // the array form, so the tenth, at column 28, is refused.
  run_cases<TwitchEvents>({
      {"{}", gives<TwitchEvents>(records::twitch_events_default)},
      {"[]", gives<TwitchEvents>(records::twitch_events_default)},
      {R"([false,50,["key","F5"]])", with<TwitchEvents>([](TwitchEvents& t) {
         // Array forms nest: the third element is itself an array, whose two strings become the
         // kind and the key of the `follow` action. Elements left out of the outer array keep the
         // section's defaults.
         t.bits_on = false, t.rub_per_100_bits = 50.0, t.follow = EventAction{.kind = "key", .key = "F5"};
       })},
      {R"({"follow":{"kind":"key"},"bits":1,"cheer":{}})",
       with<TwitchEvents>([](TwitchEvents& t) { t.follow.kind = "key"; })},
      {R"({"follow":null})",
       fails<TwitchEvents>("invalid type: null, expected struct EventAction at line 1 column 14")},
      {R"([true,1,"x"])",
       fails<TwitchEvents>(R"(invalid type: string "x", expected struct EventAction at line 1 column 11)")},
      {R"({"raid_min_viewers":0})", with<TwitchEvents>([](TwitchEvents& t) { t.raid_min_viewers = 0; })},
      {R"({"gift_min_count":2.5})",
       fails<TwitchEvents>("invalid type: floating point `2.5`, expected u32 at line 1 column 21")},
      {R"({"gift":{},"gift":{}})", fails<TwitchEvents>("duplicate field `gift` at line 1 column 17"),
       gives<TwitchEvents>(records::twitch_events_default)},
      {R"([true,1,{},{},1,{},{},{},1,0])", fails<TwitchEvents>("trailing characters at line 1 column 28"),
       fails<TwitchEvents>("invalid length 10, expected fewer elements in array")},
  });
}

}  // namespace
}  // namespace zt::read
