// Key actions, their groups and the key-action section.
#include <gtest/gtest.h>

#include <limits>

#include "codec/read/testing/cases.hpp"

namespace zt::read {
namespace {

using namespace testing;
using records::Ai;
using records::AiAction;
using records::Group;
using records::Reward;

// Runs tables of short JSON inputs through the readers for Group, AiAction and Ai and compares the
// record or the error message with the expected one. A row gives the input, then the outcome of
// reading it as text, then a second outcome where reading an already parsed value tree ends
// differently. Errors from a tree name no line or column, because positions exist only in text.
// Rows that close with an empty outcome and true hold input that cannot become a tree. A record
// may be written as an object or as an array whose elements follow the field order.
TEST(AiFamily, Table) {
  // Group has three fields, so a fourth element is too many. The text reader stops on it, at
  // column 15 of the last input, after filling the fields and without knowing how long the array
  // is; the tree knows its size and reports length 4.
  run_cases<Group>({
      {"{}", gives<Group>([] { return Group{.enabled = true}; })},
      {"[]", gives_default<Group>()},
      {R"(["g"])", gives<Group>([] { return Group{.id = "g"}; })},
      {R"("g")", fails<Group>(R"(invalid type: string "g", expected struct Group at line 1 column 3)")},
      {R"(["a","b",true,1])", fails<Group>("trailing characters at line 1 column 15"),
       fails<Group>("invalid length 4, expected fewer elements in array")},
  });

  // Text reports the first bad entry as written, while a tree is walked in key order: with a bad
  // repeat before a bad code, text blames repeat and the tree blames code. In the optional string
  // slot a leading n commits the reader to null, so nul fails at column 34, on the comma found
  // where the last letter was due. The fifteenth element belongs to an enum field, where null gets
  // a different message from each reader.
  run_cases<AiAction>({
      {"{}", gives_default<AiAction>()},
      {"[]", gives_default<AiAction>()},
      {R"({"then_click":null})", gives_default<AiAction>()},
      {R"({"then_click":""})", with<AiAction>([](AiAction& a) { a.then_click = ""; })},
      {R"({"then_click":5})",
       fails<AiAction>("invalid type: integer `5`, expected a string at line 1 column 15")},
      // null counts as given: a second then_click is a repeat even after null.
      {R"({"then_click":null,"then_click":"Mouse1"})",
       fails<AiAction>("duplicate field `then_click` at line 1 column 31"),
       with<AiAction>([](AiAction& a) { a.then_click = "Mouse1"; })},
      {R"(["",false,100,"",[],0,1,500,0,null])", gives_default<AiAction>()},
      {R"(["",false,100,"",[],0,1,500,0,nul,1])",
       fails<AiAction>("expected ident at line 1 column 34"),
       {},
       true},
      {R"(["",false,100,"",[],0,1,500,0,1])",
       fails<AiAction>("invalid type: integer `1`, expected a string at line 1 column 31")},
      {R"(["",false,100,"",[],0,1,500,0,false])",
       fails<AiAction>("invalid type: boolean `false`, expected a string at line 1 column 35")},
      {R"(["",false,100,"",[],0,1,500,0,"",false,"","",false,null])",
       fails<AiAction>("expected value at line 1 column 52"),
       fails<AiAction>("invalid type: null, expected string or map")},
      {R"({"min_amount":50,"hold_s":0.1,"repeat":0})",
       with<AiAction>([](AiAction& a) { a.min_amount = 50.0, a.hold_s = 0.1f, a.repeat = 0; })},
      {R"(["a",true,150,"KeyF",["ctrl"],0.25])", with<AiAction>([](AiAction& a) {
         // Six elements fill the first six fields and the rest keep their defaults. The integer
         // 150 is accepted for a floating-point field, whereas 2.0 is refused for the integer
         // field gap_ms, even though it is whole.
         a.id = "a", a.enabled = true, a.min_amount = 150.0, a.code = "KeyF", a.mods = {"ctrl"},
         a.hold_s = 0.25f;
       })},
      {R"({"repeat":-1})", fails<AiAction>("invalid value: integer `-1`, expected u32 at line 1 column 12")},
      {R"({"gap_ms":2.0})",
       fails<AiAction>("invalid type: floating point `2.0`, expected u32 at line 1 column 13")},
      {R"({"words":[]})", fails<AiAction>("invalid type: sequence, expected a string at line 1 column 9")},
      {R"({"mods":"ctrl"})",
       fails<AiAction>(R"(invalid type: string "ctrl", expected a sequence at line 1 column 14)")},
      {R"({"enabled":null})", fails<AiAction>("invalid type: null, expected a boolean at line 1 column 15")},
      {R"({"reward":{}})", gives_default<AiAction>()},
      {R"({"reward":7})",
       fails<AiAction>("invalid type: integer `7`, expected struct Reward at line 1 column 11")},
      {R"({"reward":[1]})",
       fails<AiAction>("invalid type: integer `1`, expected a string at line 1 column 12")},
      {R"({"amount_mode":"range","amount_to":300})",
       with<AiAction>([](AiAction& a) { a.amount_mode = records::MatchMode::range, a.amount_to = 300.0; })},
      {R"({"amount_mode":"Range"})",
       fails<AiAction>(
           "unknown variant `Range`, expected one of `exact`, `range`, `min` at line 1 column 22")},
      {R"({"Enabled":{"any":[1,2]}})", gives_default<AiAction>()},
      {R"({"repeat":"x","code":5})",
       fails<AiAction>(R"(invalid type: string "x", expected u32 at line 1 column 13)"),
       fails<AiAction>("invalid type: integer `5`, expected a string")},
  });

  // Repeated keys are treated by where they stand: a repeated record field such as enabled is an
  // error in text, but a repeated map key such as cs2 lets the later list win in both readers. Ai
  // has 13 fields, so a fourteenth element is refused, and a comma with nothing after it gets its
  // own message. 1e39 still fits a double and is clamped to the float limit; 1e400 fits neither
  // and fails while the number is parsed.
  run_cases<Ai>({
      {"{}", gives_default<Ai>()},
      {"[]", gives_default<Ai>()},
      {R"([true,"dota2",1])",
       with<Ai>([](Ai& a) { a.enabled = true, a.game = "dota2", a.min_confidence = 1.0f; })},
      {R"({"games":{"cs2":[{"id":"a"}],"cs2":[]}})", with<Ai>([](Ai& a) { a.games["cs2"] = {}; })},
      {R"({"games":{"b":[],"a":[["x"]]}})", with<Ai>([](Ai& a) {
         // The input names b before a; the comparison does not depend on which entry was added
         // first.
         a.games["b"] = {};
         // The inner array is one action in array form, so its single element becomes the id.
         a.games["a"] = {AiAction{.id = "x"}};
       })},
      {R"({"games":[]})", fails<Ai>("invalid type: sequence, expected a map at line 1 column 9")},
      {R"({"games":{"g":{}}})", fails<Ai>("invalid type: map, expected a sequence at line 1 column 14")},
      {R"({"custom":[{},[]],"groups":[{"id":"g"}]})", with<Ai>([](Ai& a) {
         // An empty object and an empty array both read as a default action.
         a.custom = {AiAction{}, AiAction{}};
         a.groups = {Group{.id = "g"}};
       })},
      {R"({"custom":[{},{"repeat":-1}]})",
       fails<Ai>("invalid value: integer `-1`, expected u32 at line 1 column 26")},
      {R"({"min_confidence":"x"})",
       fails<Ai>(R"(invalid type: string "x", expected f32 at line 1 column 21)")},
      // Beyond the f32 range: the largest finite f32, so the section can be written and read again.
      {R"({"min_confidence":1e39})",
       with<Ai>([](Ai& a) { a.min_confidence = std::numeric_limits<float>::max(); })},
      {R"({"min_confidence":-1e39})",
       with<Ai>([](Ai& a) { a.min_confidence = -std::numeric_limits<float>::max(); })},
      {R"({"min_confidence":1e400})", fails<Ai>("number out of range at line 1 column 23"), {}, true},
      {R"({"game":null})", fails<Ai>("invalid type: null, expected a string at line 1 column 12")},
      {R"({"enabled":true,"enabled":true})", fails<Ai>("duplicate field `enabled` at line 1 column 25"),
       with<Ai>([](Ai& a) { a.enabled = true; })},
      {R"([false,"",0.6,true,10,true,0,{},[],[],"",false,false,1])",
       fails<Ai>("trailing characters at line 1 column 54"),
       fails<Ai>("invalid length 14, expected fewer elements in array")},
      {R"([false,"",0.6,true,10,true,0,{},[],[],"",false,false,])",
       fails<Ai>("trailing comma at line 1 column 54"),
       {},
       true},
      {"null", fails<Ai>("invalid type: null, expected struct Ai at line 1 column 4")},
  });
}

}  // namespace
}  // namespace zt::read
