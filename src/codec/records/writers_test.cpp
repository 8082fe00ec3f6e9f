/*
 * Checks the settings writers by comparing their output with golden files, literal JSON and
 * fragments of it. Small helpers run a writer over a fresh string and return the text, so a test
 * only supplies a record and a form. The cases cover which members are left out, where sign-in
 * tokens may appear, key order, number formatting and nesting depth. The last tests use the
 * section texts and the reward index, which tell whether a part of the configuration has changed
 * and which reward belongs to an action.
 */
#include "codec/records/writers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "codec/records/defaults.hpp"
#include "codec/records/descriptors.hpp"
#include "codec/records/sections.hpp"
#include "codec/records/testing/golden.hpp"
#include "codec/records/write_generic.hpp"

// No text source is installed here, so the translated defaults hold their keys
// ("music.reward_title"): the golden files stay the same whatever the catalogues say.

namespace zt::records {
namespace {

using json::Form;

// Runs `fn` with a new writer over an empty string, so each text starts at depth 0. The string is
// returned while the writer still exists, so everything must have been appended by the time `fn`
// returns.
template <class Fn>
std::string text(Form form, Fn&& fn) {
  std::string out;
  json::Writer w(out, form);
  fn(w);
  return out;
}
std::string pretty(const Config& c) {
  return text(Form::indented, [&](json::Writer& w) { write_config_pretty(c, w); });
}
std::string compact(const Config& c) {
  return text(Form::compact, [&](json::Writer& w) { write_config_compact(c, w); });
}
// Goes through `write_json` with its default audience, so an Auth passed here comes out in the
// form meant for config.json, not in the page's form.
template <class R>
std::string record_text(const R& r, Form form) {
  return text(form, [&](json::Writer& w) { write_json(w, r); });
}

// A configuration in which every member that may be left out is present, and every map and list
// holds something.
Config full_config() {
  Config c = config_default();
  // This member is set so that the golden files would show it if the omission rule for the clear
  // token stopped working.
  c.token = "clear-token-never-written";
  c.token_sealed = "c2VhbGVk";
  // The shortened list keeps one rule, enough to exercise the list of records.
  c.rules.resize(1);  // the sample rules are in the default's golden file already
  c.risk_ok = {"cs2"};
  c.streaks["viewer"] = Streak{.name = "Viewer", .value = 3, .at = 1700000000};
  // With `shared` false the same record gives two results: the indented golden file holds the
  // tokens and the compact one has them blank.
  c.twitch_auth = Auth{.access = "acc",
                       .refresh = "ref",
                       .broadcaster_id = "42",
                       .login = "streamer",
                       .scopes = {"bits:read"},
                       .shared = false};
  c.owned_rewards = {"rw-1"};
  c.tutor.done["intro"] = 2;
  // `then_click` has a value here and is set but empty in the custom action below, so both written
  // cases are covered; an unset one would be left out.
  AiAction tp{.id = "tp", .enabled = true, .code = "KeyT", .mods = {"ctrl"}, .then_click = "left"};
  tp.reward = Reward{.id = "rw-1", .title = "Teleport", .cost = 300, .prompt = ""};
  // The step sits in a list inside an action inside a list inside a map, which takes the writer
  // through each of those kinds in turn.
  tp.extra = {step::MouseWander{}};
  c.ai.games["dota2"] = {tp};
  c.ai.custom = {AiAction{.id = "custom-1", .then_click = "", .custom_name = "Jump"}};
  c.ai.groups = {Group{.id = "g-legacy", .name = "My rules"}};
  c.roulette.options = {
      RouletteOption{.id = "o1", .name = "Spin", .key = "dota2:tp", .steps = {step::Delay{.ms = 5}}}};
  c.twitch_events.raid = EventAction{.kind = "steps", .key = "", .steps = {step::CloseGame{}}};
  return c;
}

// Each configuration is written in both forms, so a change in member order, defaults or omission
// rules shows up as a golden file difference.
TEST(ConfigWriter, GoldenFiles) {
  testing::expect_golden("config_default.pretty.json", pretty(config_default()));
  testing::expect_golden("config_default.compact.json", compact(config_default()));
  testing::expect_golden("config_full.pretty.json", pretty(full_config()));
  testing::expect_golden("config_full.compact.json", compact(full_config()));
}

// Only `shared` changes between the two texts, so any difference between the golden files comes
// from that flag.
TEST(ConfigWriter, TwitchAuthGoldenFiles) {
  Auth a{.access = "acc",
         .refresh = "ref",
         .broadcaster_id = "42",
         .login = "streamer",
         .scopes = {"bits:read"}};
  a.shared = false;
  testing::expect_golden("auth_unshared.pretty.json", record_text(a, Form::indented));
  a.shared = true;
  testing::expect_golden("auth_shared.pretty.json", record_text(a, Form::indented));
}

TEST(ConfigWriter, TokensAndStoredSignIn) {
  Config c = config_default();
  c.token = "clear";
  // `shared` keeps its default of false, the case in which the file form retains the tokens.
  c.twitch_auth = Auth{.access = "acc", .refresh = "ref", .login = "me"};
  // No sealed token: the first member is `paused`, with no separator before it, and `token` never.
  EXPECT_TRUE(compact(c).starts_with(R"({"paused":false,)"));
  EXPECT_TRUE(pretty(c).starts_with("{\n  \"paused\": false,\n"));
  // Searching for the value rather than the member name catches the token wherever it might appear
  // in the text.
  EXPECT_EQ(compact(c).find("clear"), std::string::npos);
  EXPECT_EQ(pretty(c).find("clear"), std::string::npos);
  EXPECT_EQ(json::json_value_to_string(config_to_value(c)).find("clear"), std::string::npos);
  // `find` on a value gives a null pointer for a missing member, which separates a member left out
  // from one written as an empty string.
  EXPECT_EQ(config_to_value(c).find("token_sealed"), nullptr);

  // Once set, the sealed token comes before `paused`, so the separator now has to appear between
  // them.
  c.token_sealed = "S";
  EXPECT_TRUE(compact(c).starts_with(R"({"token_sealed":"S","paused":false,)"));
  EXPECT_TRUE(pretty(c).starts_with("{\n  \"token_sealed\": \"S\",\n  \"paused\": false,\n"));
  EXPECT_EQ(config_to_value(c).find("token_sealed")->as_string(), "S");

  // Tokens kept only in this configuration stay in config.json (sealed by the save before writing)
  // and in the value form, but never reach the page; a shared sign-in keeps them nowhere.
  const std::string page_auth =
      R"("twitch_auth":{"access":"","broadcaster_id":"","login":"me","refresh":"","scopes":[],"shared":false})";
  // The members inside `twitch_auth` are in key order, not declaration order, because its stored
  // form is a json::Value. The login survives while access, refresh, broadcaster id and scopes are
  // blank.
  EXPECT_NE(compact(c).find(page_auth), std::string::npos);
  EXPECT_NE(pretty(c).find("\"access\": \"acc\""), std::string::npos);
  EXPECT_EQ(config_to_value(c).find("twitch_auth")->find("refresh")->as_string(), "ref");
  c.twitch_auth.shared = true;
  // The closing quote is part of the search: without it the member name "access" would match and
  // the check would fail.
  EXPECT_EQ(pretty(c).find("\"acc\""), std::string::npos);
  EXPECT_EQ(config_to_value(c).find("twitch_auth")->find("access")->as_string(), "");
  EXPECT_EQ(c.twitch_auth.access, "acc");  // the record itself keeps its tokens
}

TEST(ConfigWriter, EqualMapsInsertedInDifferentOrdersWriteEqualTexts) {
  Config a = config_default();
  Config b = config_default();
  // Each container receives the same keys in exactly the reverse order in `a` and `b`, so equal
  // texts show that the output order depends on the keys alone.
  for (const char* id : {"dota2", "cs2", "apex", "Zeta", "\xd0\x96"}) a.ai.games[id] = {AiAction{.id = id}};
  for (const char* id : {"\xd0\x96", "Zeta", "apex", "cs2", "dota2"}) b.ai.games[id] = {AiAction{.id = id}};
  for (const char* v : {"b", "a", "c"}) a.streaks[v] = Streak{.name = v};
  for (const char* v : {"c", "a", "b"}) b.streaks[v] = Streak{.name = v};
  for (const char* t : {"t2", "t1"}) a.tutor.done[t] = 1;
  for (const char* t : {"t1", "t2"}) b.tutor.done[t] = 1;
  EXPECT_EQ(pretty(a), pretty(b));
  EXPECT_EQ(compact(a), compact(b));
  EXPECT_EQ(ai_sections_json(a), ai_sections_json(b));
  // Byte order: upper case before lower case, multi-byte UTF-8 last.
  EXPECT_TRUE(ai_sections_json(a).starts_with(R"([[],{"Zeta":)"));
}

// Output rules of single records, each row one record in one form.
TEST(RecordWriter, OutputTable) {
  // Trigger and mode are set here, so the expected texts do not depend on what `new_rule` chooses
  // for them.
  Rule rule = new_rule("r", "", 100, {});
  rule.trigger = Trigger::points;
  rule.mode = MatchMode::min;
  // One row per rule, with `actual` computed while the table is built. The streak row uses
  // 18446744073709551615, the largest 64-bit value, which a signed integer or a double could not
  // carry exactly. Whole floating-point amounts keep their fraction, as in 100.0, while integer
  // members such as cost 1000 have none.
  struct Case {
    const char* what;
    std::string actual;
    const char* expected;
  } cases[] = {
      {"rule without steps, compact", record_text(rule, Form::compact),
       R"({"id":"r","name":"","enabled":false,"trigger":"points","reward":{"id":"","title":"","cost":1000,"prompt":""},"mode":"min","amount":100.0,"amount_to":0.0,"cooldown_s":30,"steps":[],"block_input":false})"},
      {"rule without steps, indented: reward one level deeper", record_text(rule, Form::indented),
       "{\n  \"id\": \"r\",\n  \"name\": \"\",\n  \"enabled\": false,\n  \"trigger\": \"points\",\n"
       "  \"reward\": {\n    \"id\": \"\",\n    \"title\": \"\",\n    \"cost\": 1000,\n    \"prompt\": "
       "\"\"\n  },\n"
       "  \"mode\": \"min\",\n  \"amount\": 100.0,\n  \"amount_to\": 0.0,\n  \"cooldown_s\": 30,\n"
       "  \"steps\": [],\n  \"block_input\": false\n}"},
      {"who with two users, indented", record_text(Who{.users = {"a", "b"}}, Form::indented),
       "{\n  \"everyone\": false,\n  \"subscribers\": false,\n  \"min_sub_months\": 0,\n  \"vip\": false,\n"
       "  \"moderators\": false,\n  \"followers\": false,\n  \"min_follow_days\": 0,\n  \"min_streak\": 0,\n"
       "  \"users\": [\n    \"a\",\n    \"b\"\n  ]\n}"},
      {"streak at u64 max", record_text(Streak{.name = "x", .value = 1, .at = ~0ull}, Form::compact),
       R"({"name":"x","value":1,"at":18446744073709551615})"},
      {"tutor, map empty", record_text(Tutor{}, Form::indented), "{\n  \"done\": {},\n  \"off\": false\n}"},
      {"event action off", record_text(EventAction{}, Form::compact),
       R"({"kind":"off","key":"","steps":[]})"},
      {"group", record_text(Group{.id = "g"}, Form::compact), R"({"id":"g","name":"","enabled":true})"},
      {"music overlay look", record_text(OverlayLook{}, Form::compact), R"({"style":"full","pos":"bl"})"},
      {"reward value form sorted",
       json::json_value_to_string(reward_to_value(Reward{.id = "i", .title = "t"})),
       R"({"cost":1000,"id":"i","prompt":"","title":"t"})"},
      {"match mode", json::json_value_to_string(match_mode_to_value(MatchMode::range)), R"("range")"},
      {"f64 NaN and f32 infinity become null",
       json::json_value_to_string(roulette_to_value(
           Roulette{.amount = std::nan(""), .spin_s = std::numeric_limits<float>::infinity()})),
       R"({"amount":null,"chat_announce":true,"chat_command":"!рулетка","chat_command_cooldown_s":30,"chat_text":"Рулетка от {who}: {name}","enabled":false,"mode":"wheel","options":[],"spin_s":null,"vote":false,"vote_count":3,"vote_s":30})"},
      {"f32 widened exactly in the value form", json::json_value_to_string(ai_to_value(Ai{})),
       R"({"active_group":"","cooldown_s":10,"custom":[],"enabled":false,"fallback_rules":true,"game":"","games":{},"groups":[],"migrated":false,"min_confidence":0.6000000238418579,"read_binds":true,"repeats_restored":false,"steam_account":0})"},
      {"f32 shortest in the text forms", record_text(Ai{}, Form::compact),
       R"({"enabled":false,"game":"","min_confidence":0.6,"fallback_rules":true,"cooldown_s":10,"read_binds":true,"steam_account":0,"games":{},"custom":[],"groups":[],"active_group":"","migrated":false,"repeats_restored":false})"},
  };
  // EXPECT does not stop the loop, so one run reports every row that differs, each with its label.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(AiActionWriter, ThenClickAndListForms) {
  // The name holds a quote, a newline and a Cyrillic letter: the first two must be escaped, while
  // the letter is written as it is.
  AiAction a{.id = "a", .hold_s = 0.6f, .custom_name = "say \"hi\"\nЖ"};
  std::vector<AiAction> one{a};
  const auto compact_list = text(Form::compact, [&](json::Writer& w) { write_ai_action_compact(one, w); });
  // `then_click` is declared between these two members, so finding them side by side proves that
  // it was left out with no stray separator.
  EXPECT_NE(compact_list.find(R"("for_s":0.0,"manual":false)"), std::string::npos) << compact_list;
  EXPECT_NE(compact_list.find(R"("hold_s":0.6,)"), std::string::npos);
  EXPECT_NE(compact_list.find(R"("custom_name":"say \"hi\"\nЖ")"), std::string::npos);
  EXPECT_NE(compact_list.find(R"("mods":[],)"), std::string::npos);
  EXPECT_NE(compact_list.find(R"("extra":[],)"), std::string::npos);
  EXPECT_EQ(ai_action_to_value(a).find("then_click"), nullptr);

  // An empty string is still a value: the optional is now set, so the member must appear between
  // `for_s` and `manual`.
  one[0].then_click = "";
  const auto set = text(Form::compact, [&](json::Writer& w) { write_ai_action_compact(one, w); });
  EXPECT_NE(set.find(R"("for_s":0.0,"then_click":"","manual":false)"), std::string::npos) << set;
  // The value form sorts its members, which moves `then_click` close to the end, and shows
  // `hold_s` widened from 0.6f.
  EXPECT_EQ(
      json::json_value_to_string(ai_action_to_value(one[0])),
      R"({"amount_mode":"exact","amount_on":false,"amount_to":0.0,"block_input":false,"code":"","custom_name":"say \"hi\"\nЖ","enabled":false,"extra":[],"for_s":0.0,"gap_ms":500,"group":"","hold_s":0.6000000238418579,"id":"a","manual":false,"min_amount":100.0,"mods":[],"points_cooldown_s":0,"points_on":false,"repeat":1,"require_both":false,"reward":{"cost":1000,"id":"","prompt":"","title":""},"then_click":"","words":""})");

  // Placed after a key, the indented list leaves the writer at the depth it found.
  const auto empty = text(Form::indented, [&](json::Writer& w) {
    w.begin_object();
    w.key("custom");
    // An empty list is written as [] on one line even in the indented form, and "next" then
    // returns to the two-space indent of "custom".
    write_ai_action_pretty({}, w);
    w.key("next");
    w.boolean(true);
    w.end_object();
  });
  EXPECT_EQ(empty, "{\n  \"custom\": [],\n  \"next\": true\n}");
}

// The section texts act as fingerprints: two configurations count as equal in a section when its
// texts match.
TEST(SectionTexts, ChangesThatCountAndThatDoNot) {
  Config a = config_default();
  a.rules.clear();
  EXPECT_EQ(rules_json(a), "[]");
  // The outer array holds the custom actions first and the map of games second, both empty by
  // default.
  EXPECT_EQ(ai_sections_json(a), "[[],{}]");
  EXPECT_EQ(
      twitch_events_json(a),
      R"({"bits_on":true,"rub_per_100_bits":100.0,"follow":{"kind":"off","key":"","steps":[]},"raid":{"kind":"off","key":"","steps":[]},"raid_min_viewers":1,"sub":{"kind":"off","key":"","steps":[]},"resub":{"kind":"off","key":"","steps":[]},"gift":{"kind":"off","key":"","steps":[]},"gift_min_count":1})");

  Config old_c = config_default();
  Config new_c = old_c;
  // `paused` belongs to none of the three sections, so flipping it must leave all their texts
  // unchanged.
  new_c.paused = true;
  EXPECT_EQ(rules_json(old_c), rules_json(new_c));
  EXPECT_EQ(ai_sections_json(old_c), ai_sections_json(new_c));
  EXPECT_EQ(twitch_events_json(old_c), twitch_events_json(new_c));
  // This needs at least two rules in the default configuration. Only the rules text may change; a
  // difference in the AI text would mean the sections overlap.
  new_c.rules[1].name = "renamed";
  EXPECT_NE(rules_json(old_c), rules_json(new_c));
  EXPECT_EQ(ai_sections_json(old_c), ai_sections_json(new_c));
}

TEST(SectionTexts, RewardIndexKeysActionsByGame) {
  // Three actions share the id "tp", so only the game, or its absence, can keep their entries
  // apart.
  AiAction custom{.id = "tp"};
  custom.reward.id = "r-custom";
  AiAction in_game{.id = "tp"};
  in_game.reward.id = "r-game";
  AiAction no_reward{.id = "ult"};
  AiAction later{.id = "tp"};
  later.reward.id = "r-later";
  // The pairs point at the local actions above, which must outlive the call. An action without a
  // game is keyed by its id alone, and one with a game as "cs2:tp".
  const KeyActionRef pairs[] = {
      {std::nullopt, &custom}, {"cs2", &in_game}, {"cs2", &no_reward}, {"cs2", &later}};
  const auto index = action_reward_index(pairs);
  // The second "cs2:tp" replaces the first, so r-later remains and r-game is gone. An action
  // without a reward keeps its entry with an empty id instead of being skipped.
  EXPECT_EQ(index, (std::map<std::string, std::string, std::less<>>{
                       {"tp", "r-custom"}, {"cs2:tp", "r-later"}, {"cs2:ult", ""}}));
}

}  // namespace
}  // namespace zt::records
