/*
 * Exercises key action listing, id text, executable matching, the choice of the game in play,
 * display names and the age limit of game state. Settings are built in memory, and fill_catalogue
 * gives the AiState a small catalogue, so expected values depend on what that helper leaves out.
 * The interface language is shared state rather than an argument: name checks hold for the
 * language set last. Times are passed in as values, so expiry is checked without waiting.
 */
#include "ai/key_actions.hpp"

#include <gtest/gtest.h>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::ai {
namespace {

records::AiAction named(std::string id, std::string custom = {}) {
  records::AiAction a;
  a.id = std::move(id);
  a.custom_name = std::move(custom);
  return a;
}

// Only "dota2" gets a document; "cs2" is in the games list alone, so name look-ups there fall back
// to the id. The number 7 and the entry with a numeric id stand before the usable ones, so
// look-ups must get past malformed entries to reach "tp" and "jump".
void fill_catalogue(AiState& ai) {
  ai.set_games_list({{"dota2", "Dota 2", {"dota2.exe"}, 1}, {"cs2", "CS2", {"cs2.exe", "CS2"}, 1}});
  ai.set_game_doc("dota2", *json::parse_json(R"({"actions":[7,{"id":5},
      {"id":"tp","name_ru":"","name_uk":"Телепорт","name_en":"Teleport"},
      {"id":"jump","name_ru":"Прыжок"}]})"));
}

TEST(KeyActions, ListsAndKeyIds) {
  records::Config c;
  c.ai.custom = {named("g1"), named("g2")};
  c.ai.games["dota2"] = {named("tp")};
  c.ai.games["cs2"] = {named("jump")};
  auto all = all_key_actions(c);
  std::vector<std::string> ids;
  for (const auto& r : all) ids.push_back(qualified_id(r));
  // "cs2" comes before "dota2" although it was inserted later: the order is the map's, not that of
  // insertion.
  EXPECT_EQ(ids, (std::vector<std::string>{"g1", "g2", "cs2:jump", "dota2:tp"}));

  // Two general actions plus the one of "dota2" make 3; "apex" has no list and leaves the 2
  // general ones.
  EXPECT_EQ(collect_key_actions(c, std::string("dota2")).size(), 3u);
  EXPECT_EQ(collect_key_actions(c, std::string("apex")).size(), 2u);
  EXPECT_EQ(collect_key_actions(c, std::nullopt).size(), 2u);

  auto [game, id] = split_once_colon("dota2:tp:x");
  EXPECT_EQ(game, "dota2");
  EXPECT_EQ(id, "tp:x");
  auto [no_game, whole] = split_once_colon("jump");
  EXPECT_FALSE(no_game);
  EXPECT_EQ(whole, "jump");
}

TEST(KeyActions, ExecutableNames) {
  EXPECT_TRUE(exe_names_match("dota2.exe", "dota2"));
  EXPECT_TRUE(exe_names_match("DOTA2", "dota2.EXE"));
  EXPECT_TRUE(exe_names_match("cs2.exe", "CS2.exe"));
  EXPECT_FALSE(exe_names_match("dota2.exe", "dota"));
  // One ".exe" is dropped, not a run of them: "dota2.exe" remains and differs from "dota2".
  EXPECT_FALSE(exe_names_match("dota2.exe.exe", "dota2"));
  EXPECT_FALSE(exe_names_match("ДОТА", "дота"));  // ASCII case only
}

TEST(KeyActions, GameInPlay) {
  AiState ai("/nonexistent");
  fill_catalogue(ai);
  records::Config c;
  c.ai.game = "unknown-game";
  // The game set under `ai` wins even though the catalogue does not know it and another game's
  // program is in front.
  EXPECT_EQ(current_game(c, ai, "cs2.exe"), "unknown-game");
  c.ai.game.clear();
  c.game = "dota2";
  EXPECT_EQ(current_game(c, ai, "cs2.exe"), "dota2");
  c.game = "custom";  // picked by executable, not in the catalogue
  EXPECT_EQ(current_game(c, ai, "Cs2"), "cs2");
  EXPECT_EQ(current_game(c, ai, "notepad"), std::nullopt);
  EXPECT_EQ(current_game(c, ai, ""), std::nullopt);
  AiState empty("/nonexistent");
  EXPECT_EQ(current_game(c, empty, "dota2.exe"), std::nullopt);
}

TEST(KeyActions, Names) {
  AiState ai("/nonexistent");
  fill_catalogue(ai);
  i18n::i18n_set_lang(i18n::Lang::ru);
  EXPECT_EQ(action_name_ru(ai, "dota2", "tp"), "");
  EXPECT_EQ(action_display_name(ai, "dota2", "tp"), "Teleport");  // empty Russian falls through
  EXPECT_EQ(action_display_name(ai, "dota2", "jump"), "Прыжок");
  i18n::i18n_set_lang(i18n::Lang::uk);
  EXPECT_EQ(action_display_name(ai, "dota2", "tp"), "Телепорт");
  i18n::i18n_set_lang(i18n::Lang::en);
  EXPECT_EQ(action_display_name(ai, "dota2", "jump"), "jump");  // no English name: the id
  // Without a document for "cs2" the Russian look-up gives the id, whereas the empty `name_ru` of
  // "tp" above came back as "".
  EXPECT_EQ(action_name_ru(ai, "cs2", "jump"), "jump");

  EXPECT_EQ(action_display_name_for_game(ai, std::string("dota2"), named("tp", "Домой!")), "Домой!");
  EXPECT_EQ(action_display_name_for_game(ai, std::string("dota2"), named("tp")), "Teleport");
  EXPECT_EQ(action_display_name_for_game(ai, std::nullopt, named("tp")), "tp");

  auto a = named("jump");
  auto b = named("tp", "Мой тп");
  // The language is still English here, yet "jump" gets its Russian name: this JSON does not
  // follow the interface language.
  EXPECT_EQ(json::json_value_to_string(ai_actions_json(ai, "dota2", {&a, &b})),
            R"([{"id":"jump","name":"Прыжок"},{"id":"tp","name":"Мой тп"}])");
}

TEST(KeyActions, GameStateIsFreshForItsGameOnly) {
  AiState ai("/nonexistent");
  const MonoTime t0{std::chrono::hours(1)};
  EXPECT_EQ(gsi_context_for(ai, "dota2", t0), "");
  ai.set_gsi_context("dota2", "npc_dota_hero_pudge", t0);
  // The limit is 120 s, exclusive: 119999 ms is still fresh, 120 s is not.
  EXPECT_EQ(gsi_context_for(ai, "dota2", t0 + std::chrono::milliseconds(119999)), "npc_dota_hero_pudge");
  EXPECT_EQ(gsi_context_for(ai, "dota2", t0 + std::chrono::seconds(120)), "");
  EXPECT_EQ(gsi_context_for(ai, "cs2", t0), "");
  // A time before the stored one counts as fresh.
  EXPECT_EQ(gsi_context_for(ai, "dota2", t0 - std::chrono::seconds(5)), "npc_dota_hero_pudge");
}

}  // namespace
}  // namespace zt::ai
