// The tutorial state, streaks and the Twitch sign-in of the settings.
#include <gtest/gtest.h>

#include "codec/read/testing/cases.hpp"

namespace zt::read {
namespace {

using namespace testing;
using records::Auth;
using records::Streak;
using records::Tutor;

// These records are small enough that the rows mostly test limits and types: signed input for
// unsigned fields, numbers for booleans and null for containers.
TEST(SmallRecordFamily, Table) {
  // `off` needs a real boolean, so 0 is refused instead of being read as false. `done` needs an
  // object, and neither an empty array nor null counts as an empty map.
  run_cases<Tutor>({
      {"{}", gives_default<Tutor>()},
      {"[]", gives_default<Tutor>()},
      {R"([{"b":2,"a":1}])", gives<Tutor>([] {
         // The input lists `b` before `a`; the order of keys in the map makes no difference to the
         // result.
         return Tutor{.done = {{"a", 1}, {"b", 2}}};
       })},
      // A key repeated inside the map keeps its later value, in every form.
      {R"({"done":{"a":1,"a":2}})", gives<Tutor>([] {
         // Keys of this map are data, not field names, so the duplicate check for fields does not
         // apply to them: 2 replaces 1.
         return Tutor{.done = {{"a", 2}}};
       })},
      {R"({"done":{"a":-1}})", fails<Tutor>("invalid value: integer `-1`, expected u32 at line 1 column 15")},
      {R"({"done":[]})", fails<Tutor>("invalid type: sequence, expected a map at line 1 column 8")},
      {R"({"done":null})", fails<Tutor>("invalid type: null, expected a map at line 1 column 12")},
      {R"({"off":0})", fails<Tutor>("invalid type: integer `0`, expected a boolean at line 1 column 8")},
      {R"({"Done":{"x":1}})", gives_default<Tutor>()},
      {R"([{},false,1])", fails<Tutor>("trailing characters at line 1 column 11"),
       fails<Tutor>("invalid length 3, expected fewer elements in array")},
  });

  // The largest u64, 18446744073709551615, must come through exactly, which a detour through a
  // double would not allow. The way a number is written decides its type: 2e9 is a whole number
  // but counts as floating point, so it is refused and shown as 2000000000.0. A negative integer
  // has an acceptable type but a bad value, hence the different wording for -5.
  run_cases<Streak>({
      {"{}", gives_default<Streak>()},
      {R"({"at":18446744073709551615})", gives<Streak>([] { return Streak{.at = 18446744073709551615u}; })},
      {R"({"at":-5})", fails<Streak>("invalid value: integer `-5`, expected u64 at line 1 column 8")},
      {R"({"at":2e9})",
       fails<Streak>("invalid type: floating point `2000000000.0`, expected u64 at line 1 column 9")},
      {R"({"value":4294967296})",
       fails<Streak>("invalid value: integer `4294967296`, expected u32 at line 1 column 19")},
      {R"(["n",3,9])", gives<Streak>([] { return Streak{.name = "n", .value = 3, .at = 9}; })},
      {"[1]", fails<Streak>("invalid type: integer `1`, expected a string at line 1 column 2")},
      {R"({"name":"a","name":"a"})", fails<Streak>("duplicate field `name` at line 1 column 18"),
       gives<Streak>([] { return Streak{.name = "a"}; })},
  });

  // A single string for `scopes` is refused, not wrapped into a list of one. Six elements fill the
  // array form, and the seventh, at column 23, is refused. For a repeated `login`, text fails
  // while the tree yields the later value, `b`.
  run_cases<Auth>({
      {"{}", gives_default<Auth>()},
      {"[]", gives_default<Auth>()},
      {R"(["a","r"])", gives<Auth>([] { return Auth{.access = "a", .refresh = "r"}; })},
      // The reader never looks into the keyring: a shared sign-in reads back with empty tokens.
      {R"({"shared":true})", gives<Auth>([] { return Auth{.shared = true}; })},
      {R"({"scopes":"chat:read"})",
       fails<Auth>(R"(invalid type: string "chat:read", expected a sequence at line 1 column 21)")},
      {R"({"shared":1})", fails<Auth>("invalid type: integer `1`, expected a boolean at line 1 column 11")},
      {R"({"access":null})", fails<Auth>("invalid type: null, expected a string at line 1 column 14")},
      {R"({"Access":"x","token":"y","user_id":"z"})", gives_default<Auth>()},
      {R"({"login":"a","login":"b"})", fails<Auth>("duplicate field `login` at line 1 column 20"),
       gives<Auth>([] { return Auth{.login = "b"}; })},
      {R"(["","","","",[],false,0])", fails<Auth>("trailing characters at line 1 column 23"),
       fails<Auth>("invalid length 7, expected fewer elements in array")},
  });
}

}  // namespace
}  // namespace zt::read
