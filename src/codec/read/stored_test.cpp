// The games catalogue and the keyring's Twitch sign-in: read from text and from owned values.
#include <gtest/gtest.h>

#include "codec/read/testing/cases.hpp"

namespace zt::read {
namespace {

using namespace testing;
using records::GameInfo;
using records::TwitchToken;

// `id` and `name` are required, while `exe` and `version` may be left out. The array form follows
// the same rule: `["i"]` fails with length 1, but `["i","n"]` is enough, although the message
// speaks of 4 elements. A key in the wrong case does not satisfy a requirement: `ID` is skipped
// and `id` is then reported missing at the closing brace, column 21.
TEST(StoredFamily, GameInfoTable) {
  // The required fields are checked after the whole object, in declaration order; a bad value of any
  // key fails first.
  run_cases<GameInfo>({
      {R"({"id":"dota2","name":"Dota 2"})",
       gives<GameInfo>([] { return GameInfo{.id = "dota2", .name = "Dota 2"}; })},
      {"{}", fails<GameInfo>("missing field `id` at line 1 column 2")},
      {R"({"name":"n"})", fails<GameInfo>("missing field `id` at line 1 column 12")},
      {R"({"id":"i"})", fails<GameInfo>("missing field `name` at line 1 column 10")},
      {R"({"ID":"i","name":"n"})", fails<GameInfo>("missing field `id` at line 1 column 21")},
      {R"({"exe":5})", fails<GameInfo>("invalid type: integer `5`, expected a sequence at line 1 column 8")},
      {R"({"id":"i","name":"n","exe":"a.exe"})",
       fails<GameInfo>(R"(invalid type: string "a.exe", expected a sequence at line 1 column 34)")},
      {R"({"id":"i","name":"n","exe":[],"version":18446744073709551615,"x":{}})",
       gives<GameInfo>([] { return GameInfo{.id = "i", .name = "n", .version = 18446744073709551615u}; })},
      {R"({"id":"i","name":"n","version":-1})",
       fails<GameInfo>("invalid value: integer `-1`, expected u64 at line 1 column 33")},
      {R"({"id":"i","name":"n","version":2.0})",
       fails<GameInfo>("invalid type: floating point `2.0`, expected u64 at line 1 column 34")},
      {R"({"id":"i","id":"i","name":"n"})", fails<GameInfo>("duplicate field `id` at line 1 column 14"),
       gives<GameInfo>([] { return GameInfo{.id = "i", .name = "n"}; })},
      {"null", fails<GameInfo>("invalid type: null, expected struct GameInfo at line 1 column 4")},
      {"[]",
       fails<GameInfo>("invalid length 0, expected struct GameInfo with 4 elements at line 1 column 2")},
      {R"(["i"])",
       fails<GameInfo>("invalid length 1, expected struct GameInfo with 4 elements at line 1 column 5")},
      {"[7]", fails<GameInfo>("invalid type: integer `7`, expected a string at line 1 column 2")},
      {R"(["i","n"])", gives<GameInfo>([] { return GameInfo{.id = "i", .name = "n"}; })},
      {R"(["i","n",["a.exe"],3])",
       gives<GameInfo>([] { return GameInfo{.id = "i", .name = "n", .exe = {"a.exe"}, .version = 3}; })},
      {R"(["i","n",[],0,0])", fails<GameInfo>("trailing characters at line 1 column 15"),
       fails<GameInfo>("invalid length 5, expected fewer elements in array")},
  });
}

TEST(StoredFamily, GamesCatalogue) {
  // Entries may use either form within one list, and whitespace before the comma or after the
  // closing bracket is accepted.
  auto games = parse_games_json(R"([{"id":"a","name":"A","exe":["a.exe"]}, ["b","B"]] )");
  ASSERT_TRUE(games.has_value());
  EXPECT_EQ(*games,
            (std::vector<GameInfo>{{.id = "a", .name = "A", .exe = {"a.exe"}}, {.id = "b", .name = "B"}}));
  // An empty list is a valid catalogue without games, not a failure.
  EXPECT_TRUE(parse_games_json("[]")->empty());
  // Column 0 follows from placing the error behind what was read before the bad value: the brace
  // is the first character, so nothing precedes it.
  EXPECT_EQ(parse_games_json("{}").error().to_string(),
            "invalid type: map, expected a sequence at line 1 column 0");
  // One incomplete entry fails the whole catalogue. The second object fills columns 24 to 35, and
  // its missing `id` is reported where it closes.
  EXPECT_EQ(parse_games_json(R"([{"id":"a","name":"A"},{"name":"B"}])").error().to_string(),
            "missing field `id` at line 1 column 35");
  EXPECT_EQ(parse_games_json("[] x").error().to_string(), "trailing characters at line 1 column 4");

  // Dereferencing the temporary parse result gives an rvalue, so the tree can be handed over to
  // the reader without a named copy.
  auto listed = game_info_list_from_value(*json::parse_json(R"([{"id":"a","name":"A"}])"));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 1u);
  // The same mistake as in the text case above, but a tree has no positions, so the message ends
  // after the expected type.
  EXPECT_EQ(game_info_list_from_value(json::Value::object()).error().to_string(),
            "invalid type: map, expected a sequence");
}

// No field is required here, in contrast to GameInfo: an empty object and an empty array both give
// a default token.
TEST(StoredFamily, TwitchTokenTable) {
  // `expires` is the seventh element of the array form. 1.5e9 there is refused as floating point
  // although it is a whole number, at columns 20 to 24. Eight elements fit, so the ninth is one
  // too many. `broadcaster_id` is an unknown key and is skipped.
  run_cases<TwitchToken>({
      {"{}", gives_default<TwitchToken>()},
      {"[]", gives_default<TwitchToken>()},
      {R"({"access":"a","user_id":"1","extra":[1],"broadcaster_id":"x"})",
       gives<TwitchToken>([] { return TwitchToken{.access = "a", .user_id = "1"}; })},
      {R"({"expires":-1})",
       fails<TwitchToken>("invalid value: integer `-1`, expected u64 at line 1 column 13")},
      {R"({"expires":1.5})",
       fails<TwitchToken>("invalid type: floating point `1.5`, expected u64 at line 1 column 14")},
      {R"({"scopes":["a",1]})",
       fails<TwitchToken>("invalid type: integer `1`, expected a string at line 1 column 16")},
      // A member given twice makes the stored entry unreadable.
      {R"({"access":"a","access":"b"})", fails<TwitchToken>("duplicate field `access` at line 1 column 22"),
       gives<TwitchToken>([] { return TwitchToken{.access = "b"}; })},
      {R"(["","",[],"","","",1.5e9])",
       fails<TwitchToken>("invalid type: floating point `1500000000.0`, expected u64 at line 1 column 24")},
      {R"(["","",[],"","","",0,0,0])", fails<TwitchToken>("trailing characters at line 1 column 24"),
       fails<TwitchToken>("invalid length 9, expected fewer elements in array")},
  });
  // `message` holds the bare reason, without the position that `to_string()` adds for text input.
  // Two equal logins are still refused.
  EXPECT_EQ(twitch_token_from_text(R"({"login":"a","login":"a"})").error().message,
            "duplicate field `login`");
  // The object is complete and readable by itself; the extra `1` after it is enough to refuse the
  // text.
  EXPECT_EQ(twitch_token_from_text(R"({"login":"a"} 1)").error().message, "trailing characters");
}

// The checked reader reports a wrong shape instead of returning an empty or shortened list.
TEST(StoredFamily, CheckedStringList) {
  EXPECT_EQ(*read_string_list_checked_value(*json::parse_json(R"(["a","b"])")),
            (std::vector<std::string>{"a", "b"}));
  // A lone string is not accepted as a list of one.
  EXPECT_EQ(read_string_list_checked_value(json::Value("a")).error().message,
            R"(invalid type: string "a", expected a sequence)");
  // The null is neither skipped nor turned into an empty string, and the good `a` before it is not
  // returned.
  EXPECT_EQ(read_string_list_checked_value(*json::parse_json(R"(["a",null])")).error().message,
            "invalid type: null, expected a string");
}

}  // namespace
}  // namespace zt::read
