// The root record: its table, the whole-document entry and the save_config argument.
#include <gtest/gtest.h>

#include <string>

#include "codec/read/save_config_arg.hpp"
#include "codec/read/testing/cases.hpp"
#include "codec/records/defaults.hpp"

namespace zt::read {
namespace {

using namespace testing;
using records::Config;

// Checks the root Config reader through three entries: the table of small inputs, the
// whole-document reader and the save_config argument. Expected records are written as edits to the
// sample defaults, so a row names just the fields its input changes. The edit is a plain function
// pointer, which means the lambdas passed here cannot capture anything. The argument tests then
// check that the same reader's messages come back behind a fixed prefix, and that the text entry
// is stricter about repeated keys than a parsed tree can be.
Outcome<Config> with(void (*edit)(Config&)) {
  return gives<Config>([edit] {
    // Built inside the lambda, so each call edits a fresh copy of the defaults.
    Config c = records::config_default();
    edit(c);
    return c;
  });
}

// Depth 2 gives [[]]: balanced brackets with an empty innermost array, hence valid JSON at
// whatever depth is asked for.
std::string nested_arrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ConfigFamily, Table) {
  // Limits are tested at their edge: 18446744073709551615 is the largest 64-bit value and is kept,
  // while 4294967296 is one more than a u32 can hold. Field names are case-sensitive, so Token is
  // skipped as unknown. A repeated token fails in text, but a tree has already merged the two and
  // reads normally. The last row has 24 elements for 23 fields, so the extra 0 is what both
  // readers refuse.
  run_cases<Config>({
      {"{}", gives<Config>(records::config_default)},
      {"[]", gives<Config>(records::config_default)},
      {" {}\n\t ", gives<Config>(records::config_default)},
      {R"(["tok"])", with([](Config& c) { c.token = "tok"; })},
      {R"(["tok","plain:x"])", with([](Config& c) { c.token = "tok", c.token_sealed = "plain:x"; })},
      {R"({"token":"a","token_sealed":"b"})", with([](Config& c) { c.token = "a", c.token_sealed = "b"; })},
      {R"({"Token":"a"})", gives<Config>(records::config_default)},
      {R"({"token":"a","token":"a"})", fails<Config>("duplicate field `token` at line 1 column 20"),
       with([](Config& c) { c.token = "a"; })},
      // An absent list takes the sample rules, an empty one stays empty; a short array keeps them.
      {R"({"rules":[]})", with([](Config& c) { c.rules.clear(); })},
      {R"(["","",false,true,"dota2","dota2.exe",[],20,400,30,"Ctrl+Shift+End",true])",
       gives<Config>(records::config_default)},
      {R"({"ai":{},"tts":{},"music":[],"roulette":{},"twitch_events":[],"tutor":{},"twitch_auth":[]})",
       gives<Config>(records::config_default)},
      {R"({"max_queue":18446744073709551615})", with([](Config& c) { c.max_queue = 18446744073709551615u; })},
      {R"({"max_queue":-1})",
       fails<Config>("invalid value: integer `-1`, expected usize at line 1 column 15")},
      {R"({"max_queue":30.0})",
       fails<Config>("invalid type: floating point `30.0`, expected usize at line 1 column 17")},
      {R"({"game_wait_s":4294967296})",
       fails<Config>("invalid value: integer `4294967296`, expected u32 at line 1 column 25")},
      {R"({"tts":null})", fails<Config>("invalid type: null, expected struct Tts at line 1 column 11")},
      {R"({"risk_ok":null})", fails<Config>("invalid type: null, expected a sequence at line 1 column 15")},
      {R"({"streaks":[]})", fails<Config>("invalid type: sequence, expected a map at line 1 column 11")},
      {R"({"rules":{}})", fails<Config>("invalid type: map, expected a sequence at line 1 column 9")},
      {R"({"streaks":{"b":["bob",2,7],"a":{}}})", with([](Config& c) {
         // An empty object leaves this entry at its defaults.
         c.streaks["a"] = {};
         // The array form maps by position: name, then value, then at.
         c.streaks["b"] = {.name = "bob", .value = 2, .at = 7};
       })},
      // A failure deep inside a section is reported with that section's message alone.
      {R"({"music":{"volume":300}})",
       fails<Config>("invalid value: integer `300`, expected u8 at line 1 column 22")},
      // Text: the first bad entry of the text; values: `ai` sorts before `paused`.
      {R"({"paused":1,"ai":5})",
       fails<Config>("invalid type: integer `1`, expected a boolean at line 1 column 11"),
       fails<Config>("invalid type: integer `5`, expected struct Ai")},
      {"null", fails<Config>("invalid type: null, expected struct Config at line 1 column 4")},
      {"", fails<Config>("EOF while parsing a value at line 1 column 0"), {}, true},
      {"\xEF\xBB\xBF{}", fails<Config>("expected value at line 1 column 1"), {}, true},
      {"{} {}", fails<Config>("trailing characters at line 1 column 4"), {}, true},
      {R"({"paused":tru})", fails<Config>("expected ident at line 1 column 14"), {}, true},
      {R"({"x":[1,}]})", fails<Config>("expected value at line 1 column 9"), {}, true},
      // A value under a key that names no field is skipped whole, at any depth: the record's nesting
      // budget is not spent on it. A value tree cannot hold it at all.
      {R"({"x":)" + nested_arrays(500) + "}", gives<Config>(records::config_default), {}, true},
      {R"(["","",false,true,"","",[],0,0,0,"",true,[],{},{},{},false,{},[],{},{},{},{},0])",
       fails<Config>("trailing characters at line 1 column 78"),
       fails<Config>("invalid length 24, expected fewer elements in array")},
  });
}

TEST(ConfigEntry, WholeDocument) {
  // The newline after the closing brace must not count as trailing characters.
  auto read = config_from_text("{\n  \"paused\": true\n}\n");
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->paused);
  // Columns restart on each line: two spaces, the quoted key, the colon and a space take 12
  // columns, which puts the 3 at column 13.
  EXPECT_EQ(config_from_text("{\n  \"paused\": 3\n}").error().to_string(),
            "invalid type: integer `3`, expected a boolean at line 2 column 13");
}

TEST(SaveConfigArgument, ReadsTheBorrowedArgumentAndWrapsItsFailures) {
  // Failures of the argument share this prefix, so the checks below spell out just the part that
  // differs.
  const std::string head = "invalid args `config` for command `save_config`: ";
  // The key extra beside config is ignored rather than refused.
  auto ok = save_config_arg_config(*json::parse_json(R"({"config":{"paused":true},"extra":1})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->paused);

  EXPECT_EQ(save_config_arg_config(json::Value::object()).error(),
            head + "command save_config missing required key config");
  // An argument that is not an object gets the same missing-key message, not a type error.
  EXPECT_EQ(save_config_arg_config(json::Value::array()).error(),
            head + "command save_config missing required key config");
  // The argument is an already parsed tree, so the reader's message follows the prefix without a
  // position.
  EXPECT_EQ(save_config_arg_config(*json::parse_json(R"({"config":5})")).error(),
            head + "invalid type: integer `5`, expected struct Config");
  // The path to the bad value is not part of the message: neither music nor volume is mentioned.
  EXPECT_EQ(save_config_arg_config(*json::parse_json(R"({"config":{"music":{"volume":300}}})")).error(),
            head + "invalid value: integer `300`, expected u8");
  EXPECT_EQ(
      save_config_bytes_payload_failure(),
      head + "command save_config expected a value for key config but the IPC call used a bytes payload");

  // A key given twice refuses the call instead of keeping one of the two silently.
  EXPECT_TRUE(save_config_arg_config_text(R"({"config":{"paused":true}})").has_value());
  // The repeat sits inside config, not at the top level. It has to be caught from the text, since
  // a parsed tree holds each key once and the first paused would be lost.
  auto twice = save_config_arg_config_text(R"({"config":{"paused":true,"paused":false}})");
  // Ends the test here on an unexpected success, because the next line needs an error to look at.
  ASSERT_FALSE(twice.has_value());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test;
  // whatever follows the key name is not compared.
  EXPECT_EQ(twice.error().rfind(head + "duplicate key `paused`", 0), 0u) << twice.error();
}

}  // namespace
}  // namespace zt::read
