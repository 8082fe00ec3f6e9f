/*
 * Parses short texts into key-value trees and compares each tree, flattened to one line by show(),
 * with the expected string. The other tests look at single tokens, at lookup by key, and at inputs
 * large or deep enough to exhaust memory or the stack if the reader recursed or kept every token.
 */
#include "shared/steam/key_values.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zt::steam {
namespace {

// The tree in a short form: key=value, key{...}, entries separated by ';'.
std::string show(const KvBlock& block) {
  std::string out;
  for (const KvEntry& entry : block) {
    // An entry adds at least "=" or "{}", so `out` is empty only before the first entry, even when
    // a key is empty.
    if (!out.empty()) out += ';';
    out += entry.key;
    if (const std::string* text = entry.value.text()) {
      out += '=' + *text;
    } else {
      // Recurses once per nested block, which suits the small trees of the table; the very deep
      // tree below is not passed through here.
      out += '{' + show(*entry.value.block()) + '}';
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::string text;
  std::string tree;
};

TEST(KeyValues, ReadsTheFormAndForgivesWhatDoesNotFit) {
  const Case cases[] = {
      {"empty", "", ""},
      {"blanks and comments only", "  \n// \"x\" \"y\"\n\t// last", ""},
      {"surplus close brace ends the root", R"("a" "b" "c" } "d" "e")", "a=b"},
      {"leading open brace passed over", R"({ "a" "b" })", "a=b"},
      {"missing quote runs to the line end", "\"k\" \"v\n\"next\" \"x\"", "k=v;next=x"},
      {"missing quote runs to the text end", "\"k\" \"v", "k=v"},
      {"carriage return stays in the string", "\"k\" \"v\r\n", "k=v\r"},
      {"backslash is no escape", "\"k\" \"a\\\"b\"", "k=a\\"},
      {"comment hides its strings", "\"a\" // \"x\" \"y\"\n\"b\" \"c\"", "a=b"},
      {"lone slash ignored", R"("a" / "b")", "a=b"},
      {"duplicate keys kept in order", R"("k" "1" "k" "2")", "k=1;k=2"},
      {"nesting", R"("outer" { "inner" { "x" "1" } "y" "2" })", "outer{inner{x=1};y=2}"},
      {"unclosed blocks end with the text", R"("a" { "b" { "c" "d")", "a{b{c=d}}"},
      {"key before a close brace dropped", R"("a" { "k" } "z" "1")", "a{};z=1"},
      {"unquoted words and conditions vanish", "#base \"x.vdf\"\n\"k\" \"v\" [$WIN32]", "x.vdf=k"},
      {"cs2 key file",
       "\"config\"\n{\n\t\"bindings\"\n\t{\n\t\t\"w\"\t\"+forward\"\n\t\t\"MOUSE1\"\t\"+attack\"\n\t}\n}\n",
       "config{bindings{w=+forward;MOUSE1=+attack}}"},
      {"utf-8 text", "\"имя\" \"значение\"", "имя=значение"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(tokenize_key_values(c.text)), c.tree) << c.name;
}

TEST(KeyValues, TokensOfEachKind) {
  // The slash and the bare x give no token, so three remain.
  const auto tokens = key_value_tokens("{\"a\"}/x");
  ASSERT_EQ(tokens.size(), 3U);
  EXPECT_EQ(tokens[0].kind, KvToken::Kind::open_brace);
  EXPECT_EQ(tokens[1], (KvToken{KvToken::Kind::string, "a"}));
  EXPECT_EQ(tokens[2].kind, KvToken::Kind::close_brace);
}

TEST(KeyValues, HugeAndDeepInputsNeitherRecurseNorBlowUp) {
  // Ten megabytes of open braces: nothing to read, and no token list held in memory.
  EXPECT_TRUE(tokenize_key_values(std::string(10 * 1024 * 1024, '{')).empty());

  // Two hundred thousand nested blocks: read and torn down without recursion.
  std::string deep;
  for (int i = 0; i < 200'000; ++i) deep += "\"k\"{";
  // The tree is destroyed when the test ends, so its teardown is exercised as well as its parsing.
  KvBlock root = tokenize_key_values(deep);
  ASSERT_EQ(root.size(), 1U);
  EXPECT_TRUE(root[0].value.is_block());
}

TEST(KeyValues, FindsKeysWithoutAsciiCase) {
  const KvBlock root = tokenize_key_values(R"("Config" "1" "CONFIG" "2")");
  ASSERT_NE(find_entry_ascii_nocase(root, "config"), nullptr);
  // Both keys match without case; the first in file order wins, hence "1" and not "2".
  EXPECT_EQ(*find_entry_ascii_nocase(root, "config")->value.text(), "1");
  // A key has to match over its full length: a mere prefix finds nothing.
  EXPECT_EQ(find_entry_ascii_nocase(root, "conf"), nullptr);
}

}  // namespace
}  // namespace zt::steam
