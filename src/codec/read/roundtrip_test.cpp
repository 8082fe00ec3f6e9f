// What the writers write, the readers read back as an equal record: from both text forms, from the
// value form (owned and borrowed), and from the array form built from the same record. The two
// documented exceptions: the clear-text `token` is never written, and the Twitch tokens are written
// blank for a shared sign-in (and always for a page).
#include <gtest/gtest.h>

#include <string>

#include "codec/json/writer.hpp"
#include "codec/read/testing/cases.hpp"
#include "codec/records/defaults.hpp"
#include "codec/records/write_generic.hpp"
#include "codec/records/writers.hpp"

namespace zt::read {
namespace {

using namespace records;
using json::Form;

// Every field away from its default, every list and map filled, every step kind once.
Config full_config(bool shared) {
  Config c = config_default();
  // Must not be empty: a writer that let the clear text through would then break the comparison
  // with as_stored.
  c.token = "clear";
  c.token_sealed = "c2VhbGVk";
  c.paused = true;
  c.use_test_alerts = false;
  c.game = "cs2";
  c.game_exe = "cs2.exe";
  // The second entry is a two-byte UTF-8 character, so text beyond ASCII is covered too.
  c.risk_ok = {"a", "\xd0\xb1"};
  c.game_wait_s = 7;
  c.gap_ms = 4294967295u;
  // The largest 64-bit value. A double cannot hold it exactly, so a detour through floating point
  // on either side would show up as a difference.
  c.max_queue = 18446744073709551615u;
  c.kill_hotkey = "F12";
  c.close_to_tray = false;
  // The quote and the newline in the id have to be escaped in JSON text and restored on reading.
  // The amounts cover a negative fraction and a very large exponent.
  Rule rule{.id = "r\"1\n",
            .name = "Rule",
            .enabled = false,
            .trigger = Trigger::points,
            .reward = Reward{.id = "rw", .title = "T", .cost = 0, .prompt = "P"},
            .mode = MatchMode::range,
            .amount = -0.5,
            .amount_to = 1e300,
            .cooldown_s = 9,
            .block_input = true};
  rule.steps = {
      step::Key{.code = "KeyA", .mods = {"ctrl"}, .hold_ms = 1, .repeat = 2, .gap_ms = 3, .for_s = 0.25f},
      step::Hold{.code = "KeyB", .mods = {"alt"}, .seconds = 1.5f},
      step::Delay{.ms = 10},
      step::Dim{.level = 1, .color = "#ffffff", .seconds = 2.0f},
      step::Brightness{.level = 50, .seconds = 3.0f},
      step::Click{.button = "right", .repeat = 4, .gap_ms = 5, .for_s = 6.0f},
      Media{.file = "a.png", .name = "A", .pos = "tl", .size = 10, .seconds = 1.0f, .volume = 0},
      step::Run{.path = "/bin/x", .args = "-v", .hidden = true},
      step::Open{.url = "https://example.org", .on_game_screen = true},
      step::CloseGame{.force = true},
      step::Block{.keyboard = true, .mouse = true, .seconds = 1.0f},
      step::MouseSpeed{.speed = 20, .seconds = 2.0f},
      step::MouseWander{.seconds = 3.0f, .range = 10}};
  c.rules.push_back(rule);
  c.tts.enabled = true;
  c.tts.commands.push_back(
      TtsCommand{.id = "t2", .enabled = false, .who = Who{.min_sub_months = 3, .users = {"u"}}});
  c.tts.volume = 255;
  c.tts.donation_min = 12.5;
  c.tts.banned_words = {"x"};
  c.streaks["b"] = Streak{.name = "B", .value = 2, .at = 18446744073709551615u};
  c.streaks["a"] = Streak{.name = "A"};
  c.twitch_auth = Auth{.access = "acc",
                       .refresh = "ref",
                       .broadcaster_id = "42",
                       .login = "me",
                       .scopes = {"s1", "s2"},
                       .shared = shared};
  c.twitch_here_off = true;
  c.music.points.title = "Request";
  c.music.chat.who = Who{.followers = true, .min_follow_days = 4};
  c.music.overlay.pos = "tr";
  c.music.per_viewer = 0;
  c.owned_rewards = {"rw"};
  c.tutor = Tutor{.done = {{"intro", 2}, {"ai", 4294967295u}}, .off = true};
  AiAction action{.id = "a1",
                  .enabled = true,
                  .min_amount = 0.1,
                  .code = "KeyF",
                  .mods = {"shift"},
                  .hold_s = 0.6f,
                  .repeat = 0,
                  .then_click = "Mouse1",
                  .amount_mode = MatchMode::min,
                  .words = "jump, hop"};
  action.extra = {step::Delay{.ms = 1}};
  c.ai.enabled = true;
  // 0.3f has no exact binary form, so equality holds only if the number written leads back to the
  // same float. The same goes for hold_s and spin_s, while the step durations above are exact.
  c.ai.min_confidence = 0.3f;
  c.ai.games["dota2"] = {action, AiAction{.id = "a2", .then_click = ""}};
  // A key with an empty list must survive as well; dropping it would make the maps unequal.
  c.ai.games["cs2"] = {};
  c.ai.custom = {AiAction{.id = "c1"}};
  c.ai.groups = {Group{.id = "g", .name = "G", .enabled = false}};
  c.roulette.spin_s = 1e-7f;
  c.roulette.options = {
      RouletteOption{.id = "o", .steps = {step::CloseGame{}}, .weight = 0, .safe_only = true}};
  c.twitch_events.follow = EventAction{.kind = "key", .key = "cs2:a1"};
  c.twitch_events.gift = EventAction{.kind = "steps", .steps = {step::MouseWander{}}};
  return c;
}

// What the file forms bring back: no clear-text token, and no tokens of a shared sign-in.
Config as_stored(Config c) {
  c.token.clear();
  // Only the two tokens are blanked. The login, the scopes and the shared flag stay and are still
  // compared.
  if (c.twitch_auth.shared) c.twitch_auth.access.clear(), c.twitch_auth.refresh.clear();
  return c;
}

template <class Fn>
std::string text_of(Form form, Fn&& write) {
  // The writer is still alive when `out` is returned, so this relies on all text having reached
  // `out` by the time `write` comes back.
  std::string out;
  json::Writer w(out, form);
  write(w);
  return out;
}

// The array form of a record, built from its descriptor: every record at every level as an array.
template <class T, FieldKind K = kind_of<T>()>
json::Value array_form(const T& v) {
  if constexpr (K == FieldKind::record) {
    json::Array a;
    // The readers match array elements to fields by position, so the fields must be visited in
    // declaration order with none left out. This includes `token`, which the writers skip.
    for_each_field<T>([&](const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      // The kind comes from the field's descriptor and is passed on, not worked out again from the
      // member's type.
      a.push_back(array_form<typename F::member_type, F::kind>(f.get(v)));
    });
    return a;
  } else if constexpr (K == FieldKind::list) {
    json::Array a;
    for (const auto& e : v) a.push_back(array_form(e));
    return a;
  } else if constexpr (K == FieldKind::map) {
    json::Object o;
    // A map stays an object because its keys are data, not field names; only its values are turned
    // into array form.
    for (const auto& [key, e] : v) o.emplace(key, array_form(e));
    return o;
  } else if constexpr (K == FieldKind::optional_text) {
    // No value becomes an explicit null. Leaving the element out would shift every later field of
    // the enclosing array by one place.
    return v ? json::Value(*v) : json::Value(nullptr);
  } else {
    return to_json_value<T, K>(v);
  }
}

template <class R>
void expect_reads_back(const json::Value& value, const R& want, const char* what) {
  SCOPED_TRACE(what);
  auto text = testing::whole_text<R>(json::json_value_to_string(value));
  // A failed ASSERT leaves only this helper, so the remaining forms of this value are skipped but
  // the calling test goes on.
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_TRUE(*text == want) << "text";
  // `value` is const, so the by-value parameter receives a copy. The reader consumes that copy and
  // the original stays whole for the borrowed read below.
  auto owned = read_value<R>(value);
  ASSERT_TRUE(owned.has_value()) << owned.error().to_string();
  EXPECT_TRUE(*owned == want) << "owned";
  // GameInfo and TwitchToken are compiled without borrowed readers; for such records the branch is
  // discarded at compile time and no missing instance is called.
  if constexpr (testing::HasBorrowedReader<R>) {
    auto borrowed = read_value_ref<R>(value);
    ASSERT_TRUE(borrowed.has_value()) << borrowed.error().to_string();
    EXPECT_TRUE(*borrowed == want) << "borrowed";
  }
}

TEST(RoundTrip, ConfigThroughEveryWrittenForm) {
  // With an own sign-in config.json must bring the tokens back; with a shared one they must come
  // back blank.
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared sign-in" : "own sign-in");
    const Config full = full_config(shared);
    const Config stored = as_stored(full);

    auto pretty =
        config_from_text(text_of(Form::indented, [&](json::Writer& w) { write_config_pretty(full, w); }));
    ASSERT_TRUE(pretty.has_value()) << pretty.error().to_string();
    EXPECT_TRUE(*pretty == stored) << "config.json";

    // The main window's copy never carries the Twitch tokens.
    Config page = stored;
    // Changes something only in the pass with an own sign-in, as `stored` already has blank tokens
    // for a shared one.
    page.twitch_auth.access.clear();
    page.twitch_auth.refresh.clear();
    auto compact =
        config_from_text(text_of(Form::compact, [&](json::Writer& w) { write_config_compact(full, w); }));
    ASSERT_TRUE(compact.has_value()) << compact.error().to_string();
    EXPECT_TRUE(*compact == page) << "compact";

    // The value form leaves out the same texts as config.json, so both reads are compared with
    // `stored`.
    const json::Value value = config_to_value(full);
    auto owned = read_config_value(value);
    auto borrowed = read_config_value_ref(value);
    ASSERT_TRUE(owned.has_value() && borrowed.has_value());
    EXPECT_TRUE(*owned == stored && *borrowed == stored) << "value form";

    // array_form goes round the config writers and copies each field, so the clear-text token and
    // the tokens of a shared sign-in are present. The expected record is therefore `full`, not
    // `stored`.
    expect_reads_back<Config>(array_form(full), full, "array form");
  }
}

TEST(RoundTrip, DefaultsAndEveryRecordAlone) {
  expect_reads_back<Config>(config_to_value(config_default()), config_default(), "default");
  const Config full = full_config(false);
  // The rule was appended after whatever rules the defaults bring, so back() finds it without
  // relying on their number.
  expect_reads_back<Rule>(to_json_value(full.rules.back()), full.rules.back(), "rule");
  // The second action sets only an id and then_click, which leaves its other fields at their
  // defaults, unlike the first. at() is needed because `full` is const.
  expect_reads_back<AiAction>(to_json_value(full.ai.games.at("dota2")[1]), full.ai.games.at("dota2")[1],
                              "action");
  expect_reads_back<Tts>(to_json_value(full.tts), full.tts, "tts");
  expect_reads_back<MusicConfig>(to_json_value(full.music), full.music, "music");
  expect_reads_back<Roulette>(array_form(full.roulette), full.roulette, "roulette array");
  expect_reads_back<TwitchEvents>(array_form(full.twitch_events), full.twitch_events, "events array");
  const GameInfo game{.id = "dota2", .name = "Dota 2", .exe = {"dota2"}, .version = 3};
  expect_reads_back<GameInfo>(to_json_value(game), game, "game");
  expect_reads_back<GameInfo>(array_form(game), game, "game array");
  // Unlike the sign-in inside Config, this record is written with its access and refresh texts, so
  // it is compared whole.
  const TwitchToken token{.access = "a",
                          .refresh = "r",
                          .scopes = {"s"},
                          .login = "l",
                          .user_id = "1",
                          .name = "N",
                          .expires = 5,
                          .updated = 6};
  expect_reads_back<TwitchToken>(to_json_value(token), token, "token");
  expect_reads_back<TwitchToken>(array_form(token), token, "token array");
}

}  // namespace
}  // namespace zt::read
