// The descriptor of every settings record and effect step (see describe.hpp for how readers and
// writers walk them). Field order is declaration order; leaf records come first because a
// descriptor can only name records described above it.
#pragma once

#include <array>
#include <string_view>
#include <tuple>

#include "codec/json/value.hpp"
#include "codec/records/defaults.hpp"
#include "codec/records/describe.hpp"
#include "codec/records/settings.hpp"
#include "codec/records/step.hpp"

namespace zt::records {

// The stored form of a sign-in: the six members sorted by name; `access` and `refresh` blank when the
// tokens live in the shared keyring (`shared`) or when the text is for a page.
[[nodiscard]] json::Value auth_to_value(const Auth& a);
// Same as `auth_stored_value_for` with `Audience::file`: an unshared sign-in keeps both tokens, a
// shared one has them blanked.
[[nodiscard]] json::Value auth_to_stored_value(const Auth& a);
// Blanking writes empty strings over the two members instead of removing them, so the value has
// six members in both cases. With `shared` false, a file gets the tokens and a page gets blanks;
// with `shared` true, both get blanks.
[[nodiscard]] json::Value auth_stored_value_for(const Auth& a, Audience audience);

// `enum_name` indexes `names` by the enumerator's numeric value with no bounds check, and
// `enum_from_name` casts the index back. The names must therefore follow the enumerators in order,
// with values running from 0 and no gaps.
template <>
struct DescribeEnum<Trigger> {
  static constexpr std::string_view name = "Trigger";
  static constexpr std::array<std::string_view, 2> names{"donation", "points"};
};
// Matching is by exact bytes: "range" gives the value 1, while "Range" gives no value. With three
// names the list of accepted ones reads: one of `exact`, `range`, `min`.
template <>
struct DescribeEnum<MatchMode> {
  static constexpr std::string_view name = "MatchMode";
  static constexpr std::array<std::string_view, 3> names{"exact", "range", "min"};
};

// ---- effect steps ----

template <>
struct Describe<Media> {
  static constexpr std::string_view name = "Media";
  static constexpr std::string_view expecting = "struct Media";
  // Places run along the row and then down: `file` is 0, `name` 1, `pos` 2, `size` 3. Keep that
  // order and add new fields at the end, since the array form reads by place and an insertion
  // would shift the later ones.
  static constexpr auto fields = std::tuple{
      field("file", &Media::file), field("name", &Media::name),       field("pos", &Media::pos),
      field("size", &Media::size), field("seconds", &Media::seconds), field("volume", &Media::volume),
  };
  static Media make_default() { return {}; }
};

// `code` is the one required field and stands first, so `required_prefix` is 1 and an array of one
// element is enough. `{}` fails for the missing `code`, and `[]` fails with "struct variant
// Step::Key with 6 elements" as the expected form.
template <>
struct Describe<step::Key> {
  static constexpr std::string_view name = "Key";
  static constexpr std::string_view expecting = "struct variant Step::Key";
  static constexpr auto fields = std::tuple{
      required_field("code", &step::Key::code), field("mods", &step::Key::mods),
      field("hold_ms", &step::Key::hold_ms),    field("repeat", &step::Key::repeat),
      field("gap_ms", &step::Key::gap_ms),      field("for_s", &step::Key::for_s),
  };
  // A reader must still fail when `code` was not given, because this default alone cannot show
  // that it is missing.
  static step::Key make_default() { return {}; }
};

// The third place is `seconds` here but `hold_ms` in Key, so an array written for one does not
// mean the same for the other.
template <>
struct Describe<step::Hold> {
  static constexpr std::string_view name = "Hold";
  static constexpr std::string_view expecting = "struct variant Step::Hold";
  static constexpr auto fields = std::tuple{
      required_field("code", &step::Hold::code),
      field("mods", &step::Hold::mods),
      field("seconds", &step::Hold::seconds),
  };
  static step::Hold make_default() { return {}; }
};

// The only field is required, so neither `{}` nor `[]` is a valid delay.
template <>
struct Describe<step::Delay> {
  static constexpr std::string_view name = "Delay";
  static constexpr std::string_view expecting = "struct variant Step::Delay";
  // A tuple even for one field, because `field_count` and `std::apply` work on tuples.
  static constexpr auto fields = std::tuple{required_field("ms", &step::Delay::ms)};
  static step::Delay make_default() { return {}; }
};

template <>
struct Describe<step::Dim> {
  static constexpr std::string_view name = "Dim";
  static constexpr std::string_view expecting = "struct variant Step::Dim";
  static constexpr auto fields = std::tuple{
      field("level", &step::Dim::level),
      field("color", &step::Dim::color),
      field("seconds", &step::Dim::seconds),
  };
  static step::Dim make_default() { return {}; }
};

// `level` is required here and optional in Dim: `{}` fails for this record but reads as a default
// there.
template <>
struct Describe<step::Brightness> {
  static constexpr std::string_view name = "Brightness";
  static constexpr std::string_view expecting = "struct variant Step::Brightness";
  static constexpr auto fields = std::tuple{
      required_field("level", &step::Brightness::level),
      field("seconds", &step::Brightness::seconds),
  };
  static step::Brightness make_default() { return {}; }
};

// Has `repeat`, `gap_ms` and `for_s` in the same order as Key, but from place 1 instead of place
// 3, as there are no `mods` or `hold_ms` before them.
template <>
struct Describe<step::Click> {
  static constexpr std::string_view name = "Click";
  static constexpr std::string_view expecting = "struct variant Step::Click";
  static constexpr auto fields = std::tuple{
      field("button", &step::Click::button),
      field("repeat", &step::Click::repeat),
      field("gap_ms", &step::Click::gap_ms),
      field("for_s", &step::Click::for_s),
  };
  static step::Click make_default() { return {}; }
};

// `path` alone is required. With the required field in front, a short array can end at any place
// after it; making `hidden` required would raise `required_prefix` from 1 to 3 and refuse arrays
// that read now.
template <>
struct Describe<step::Run> {
  static constexpr std::string_view name = "Run";
  static constexpr std::string_view expecting = "struct variant Step::Run";
  static constexpr auto fields = std::tuple{
      required_field("path", &step::Run::path),
      field("args", &step::Run::args),
      field("hidden", &step::Run::hidden),
  };
  static step::Run make_default() { return {}; }
};

template <>
struct Describe<step::Open> {
  static constexpr std::string_view name = "Open";
  static constexpr std::string_view expecting = "struct variant Step::Open";
  static constexpr auto fields = std::tuple{
      required_field("url", &step::Open::url),
      field("on_game_screen", &step::Open::on_game_screen),
  };
  static step::Open make_default() { return {}; }
};

template <>
struct Describe<step::CloseGame> {
  static constexpr std::string_view name = "CloseGame";
  static constexpr std::string_view expecting = "struct variant Step::CloseGame";
  static constexpr auto fields = std::tuple{field("force", &step::CloseGame::force)};
  static step::CloseGame make_default() { return {}; }
};

template <>
struct Describe<step::Block> {
  static constexpr std::string_view name = "Block";
  static constexpr std::string_view expecting = "struct variant Step::Block";
  static constexpr auto fields = std::tuple{
      field("keyboard", &step::Block::keyboard),
      field("mouse", &step::Block::mouse),
      field("seconds", &step::Block::seconds),
  };
  static step::Block make_default() { return {}; }
};

template <>
struct Describe<step::MouseSpeed> {
  static constexpr std::string_view name = "MouseSpeed";
  static constexpr std::string_view expecting = "struct variant Step::MouseSpeed";
  static constexpr auto fields = std::tuple{
      required_field("speed", &step::MouseSpeed::speed),
      field("seconds", &step::MouseSpeed::seconds),
  };
  static step::MouseSpeed make_default() { return {}; }
};

// `seconds` comes first here, while in Hold, Dim, Brightness, Block and MouseSpeed it comes last.
// An array of one element therefore sets `seconds`, not `range`.
template <>
struct Describe<step::MouseWander> {
  static constexpr std::string_view name = "MouseWander";
  static constexpr std::string_view expecting = "struct variant Step::MouseWander";
  static constexpr auto fields = std::tuple{
      field("seconds", &step::MouseWander::seconds),
      field("range", &step::MouseWander::range),
  };
  static step::MouseWander make_default() { return {}; }
};

// What a whole step is expected to be, for errors of the tag dispatch.
inline constexpr std::string_view step_expecting = "internally tagged enum Step";

// ---- small shared records ----

template <>
struct Describe<Reward> {
  static constexpr std::string_view name = "Reward";
  static constexpr std::string_view expecting = "struct Reward";
  // `Rule::reward` is a record of this type, while `TtsCommand::reward` is a text, so the key
  // `reward` takes an object or array in one place and a string in the other.
  static constexpr auto fields = std::tuple{
      field("id", &Reward::id),
      field("title", &Reward::title),
      field("cost", &Reward::cost),
      field("prompt", &Reward::prompt),
  };
  static Reward make_default() { return {}; }
};

// Reward, Trigger and MatchMode must be described above this record, because `field` works out a
// member's kind at compile time and has to see their descriptions by then.
template <>
struct Describe<Rule> {
  static constexpr std::string_view name = "Rule";
  static constexpr std::string_view expecting = "struct Rule";
  static constexpr auto fields = std::tuple{
      field("id", &Rule::id),
      field("name", &Rule::name),
      field("enabled", &Rule::enabled),
      field("trigger", &Rule::trigger),
      field("reward", &Rule::reward),
      field("mode", &Rule::mode),
      field("amount", &Rule::amount),
      field("amount_to", &Rule::amount_to),
      field("cooldown_s", &Rule::cooldown_s),
      field("steps", &Rule::steps),
      field("block_input", &Rule::block_input),
  };
  // Uses the plain initialisers, not `new_rule`: a rule read without `cooldown_s` gets the
  // member's own initial value, and the 30 set by `new_rule` plays no part.
  static Rule make_default() { return {}; }
};

// In the array form `users` is place 8, so giving names there means giving the eight fields before
// it as well; in the object form `users` can stand alone.
template <>
struct Describe<Who> {
  static constexpr std::string_view name = "Who";
  static constexpr std::string_view expecting = "struct Who";
  static constexpr auto fields = std::tuple{
      field("everyone", &Who::everyone),
      field("subscribers", &Who::subscribers),
      field("min_sub_months", &Who::min_sub_months),
      field("vip", &Who::vip),
      field("moderators", &Who::moderators),
      field("followers", &Who::followers),
      field("min_follow_days", &Who::min_follow_days),
      field("min_streak", &Who::min_streak),
      field("users", &Who::users),
  };
  static Who make_default() { return {}; }
};

template <>
struct Describe<Streak> {
  static constexpr std::string_view name = "Streak";
  static constexpr std::string_view expecting = "struct Streak";
  static constexpr auto fields = std::tuple{
      field("name", &Streak::name),
      field("value", &Streak::value),
      field("at", &Streak::at),
  };
  static Streak make_default() { return {}; }
};

template <>
struct Describe<Tutor> {
  static constexpr std::string_view name = "Tutor";
  static constexpr std::string_view expecting = "struct Tutor";
  static constexpr auto fields = std::tuple{
      field("done", &Tutor::done),
      field("off", &Tutor::off),
  };
  static Tutor make_default() { return {}; }
};

// The field order matters for reading only. With `stored_value` present, writers start from the
// JSON value instead, so moving a field changes the array form that is accepted but not the
// written text.
template <>
struct Describe<Auth> {
  static constexpr std::string_view name = "Auth";
  static constexpr std::string_view expecting = "struct Auth";
  static constexpr auto fields = std::tuple{
      field("access", &Auth::access),
      field("refresh", &Auth::refresh),
      field("broadcaster_id", &Auth::broadcaster_id),
      field("login", &Auth::login),
      field("scopes", &Auth::scopes),
      field("shared", &Auth::shared),
  };
  static Auth make_default() { return {}; }
  // Keep this hook: without it a writer would walk `fields` and write `access` and `refresh` as
  // they stand, for a page too. A blanked token reads back as an empty text.
  static json::Value stored_value(const Auth& a, Audience audience) {
    return auth_stored_value_for(a, audience);
  }
};

// ---- voice and music ----

template <>
struct Describe<TtsCommand> {
  static constexpr std::string_view name = "TtsCommand";
  static constexpr std::string_view expecting = "struct TtsCommand";
  // `trigger` and `reward` are texts here, so an array may give "" for both. In Rule they are an
  // enum and a record.
  static constexpr auto fields = std::tuple{
      field("id", &TtsCommand::id),
      field("enabled", &TtsCommand::enabled),
      field("trigger", &TtsCommand::trigger),
      field("reward", &TtsCommand::reward),
      field("speaker", &TtsCommand::speaker),
      field("who", &TtsCommand::who),
      field("cooldown_s", &TtsCommand::cooldown_s),
  };
  // Shared with `tts_default`, so a command read from `{}` equals the one in the default list.
  static TtsCommand make_default() { return tts_command_default(); }
};

template <>
struct Describe<Tts> {
  static constexpr std::string_view name = "Tts";
  static constexpr std::string_view expecting = "struct Tts";
  // `max_queue` needs `usize_field`: its C++ type is the same as a u64 member's, and plain `field`
  // would make the error for -1 say "u64" instead of "usize". `commands` is place 10, so an array
  // of three elements keeps the default commands.
  static constexpr auto fields = std::tuple{
      field("enabled", &Tts::enabled),
      field("muted", &Tts::muted),
      field("toggle_hotkey", &Tts::toggle_hotkey),
      field("skip_hotkey", &Tts::skip_hotkey),
      field("chat_control", &Tts::chat_control),
      field("cmd_on", &Tts::cmd_on),
      field("cmd_off", &Tts::cmd_off),
      field("cmd_skip", &Tts::cmd_skip),
      field("channel", &Tts::channel),
      field("client_id", &Tts::client_id),
      field("commands", &Tts::commands),
      field("speaker", &Tts::speaker),
      field("rate", &Tts::rate),
      field("volume", &Tts::volume),
      field("device", &Tts::device),
      field("max_chars", &Tts::max_chars),
      usize_field("max_queue", &Tts::max_queue),
      field("say_name", &Tts::say_name),
      field("skip_links", &Tts::skip_links),
      field("banned_words", &Tts::banned_words),
      field("blocked_users", &Tts::blocked_users),
      field("donation_min", &Tts::donation_min),
      field("river_wait_ms", &Tts::river_wait_ms),
  };
  // The default already has one command. {"volume":10} therefore gives one command, and an
  // explicit "commands":[] is needed to have none.
  static Tts make_default() { return tts_default(); }
};

template <>
struct Describe<DonationSource> {
  static constexpr std::string_view name = "DonationSource";
  static constexpr std::string_view expecting = "struct DonationSource";
  static constexpr auto fields = std::tuple{
      field("on", &DonationSource::on),
      field("min", &DonationSource::min),
      field("exclusive", &DonationSource::exclusive),
  };
  static DonationSource make_default() { return {}; }
};

template <>
struct Describe<PointsSource> {
  static constexpr std::string_view name = "PointsSource";
  static constexpr std::string_view expecting = "struct PointsSource";
  // In an object, a given `title` replaces the translated one while a missing `prompt` stays
  // translated. The default translates both in either case, so reading one such record asks for
  // two texts.
  static constexpr auto fields = std::tuple{
      field("on", &PointsSource::on),
      field("title", &PointsSource::title),
      field("cost", &PointsSource::cost),
      field("prompt", &PointsSource::prompt),
      field("cooldown_s", &PointsSource::cooldown_s),
      field("reward_id", &PointsSource::reward_id),
  };
  // Translates the title and prompt on every call.
  static PointsSource make_default() { return points_source_default(); }
};

template <>
struct Describe<ChatSource> {
  static constexpr std::string_view name = "ChatSource";
  static constexpr std::string_view expecting = "struct ChatSource";
  static constexpr auto fields = std::tuple{
      field("on", &ChatSource::on),
      field("command", &ChatSource::command),
      field("who", &ChatSource::who),
      field("cooldown_s", &ChatSource::cooldown_s),
  };
  static ChatSource make_default() { return {}; }
};

template <>
struct Describe<OverlayLook> {
  static constexpr std::string_view name = "OverlayLook";
  static constexpr std::string_view expecting = "struct OverlayLook";
  static constexpr auto fields = std::tuple{
      field("style", &OverlayLook::style),
      field("pos", &OverlayLook::pos),
  };
  static OverlayLook make_default() { return {}; }
};

template <>
struct Describe<MusicConfig> {
  static constexpr std::string_view name = "MusicConfig";
  static constexpr std::string_view expecting = "struct MusicConfig";
  // `max_queue` and `per_viewer` are marked as counts by hand, so their errors say "usize";
  // `max_minutes` takes the kind of its C++ type.
  static constexpr auto fields = std::tuple{
      field("enabled", &MusicConfig::enabled),
      field("mode", &MusicConfig::mode),
      field("max_height", &MusicConfig::max_height),
      field("output", &MusicConfig::output),
      field("volume", &MusicConfig::volume),
      field("muted", &MusicConfig::muted),
      field("donation", &MusicConfig::donation),
      field("points", &MusicConfig::points),
      field("chat", &MusicConfig::chat),
      usize_field("max_queue", &MusicConfig::max_queue),
      usize_field("per_viewer", &MusicConfig::per_viewer),
      field("max_minutes", &MusicConfig::max_minutes),
      field("approve", &MusicConfig::approve),
      field("skip_votes", &MusicConfig::skip_votes),
      field("song_reply", &MusicConfig::song_reply),
      field("banned_words", &MusicConfig::banned_words),
      field("banned_tracks", &MusicConfig::banned_tracks),
      field("banned_users", &MusicConfig::banned_users),
      field("overlay", &MusicConfig::overlay),
      field("key", &MusicConfig::key),
      field("dock_key", &MusicConfig::dock_key),
  };
  // Translates two texts by building the default `points`. If the input gives "points":{} as well,
  // that record builds its own default too, and the count is four.
  static MusicConfig make_default() { return music_config_default(); }
};

// ---- key actions, roulette, Twitch events ----

template <>
struct Describe<AiAction> {
  static constexpr std::string_view name = "AiAction";
  static constexpr std::string_view expecting = "struct AiAction";
  // An unset `then_click` is not written, so for it to survive a write and a read the default must
  // leave it unset. It still holds place 9 in an array: to reach `manual` at 10, put null or a
  // text there.
  static constexpr auto fields = std::tuple{
      field("id", &AiAction::id),
      field("enabled", &AiAction::enabled),
      field("min_amount", &AiAction::min_amount),
      field("code", &AiAction::code),
      field("mods", &AiAction::mods),
      field("hold_s", &AiAction::hold_s),
      field("repeat", &AiAction::repeat),
      field("gap_ms", &AiAction::gap_ms),
      field("for_s", &AiAction::for_s),
      field("then_click", &AiAction::then_click, Omit::when_unset),
      field("manual", &AiAction::manual),
      field("custom_name", &AiAction::custom_name),
      field("group", &AiAction::group),
      field("amount_on", &AiAction::amount_on),
      field("amount_mode", &AiAction::amount_mode),
      field("amount_to", &AiAction::amount_to),
      field("words", &AiAction::words),
      field("require_both", &AiAction::require_both),
      field("points_on", &AiAction::points_on),
      field("reward", &AiAction::reward),
      field("points_cooldown_s", &AiAction::points_cooldown_s),
      field("extra", &AiAction::extra),
      field("block_input", &AiAction::block_input),
  };
  static AiAction make_default() { return {}; }
};

template <>
struct Describe<Group> {
  static constexpr std::string_view name = "Group";
  static constexpr std::string_view expecting = "struct Group";
  static constexpr auto fields = std::tuple{
      field("id", &Group::id),
      field("name", &Group::name),
      field("enabled", &Group::enabled),
  };
  static Group make_default() { return {}; }
};

// A member whose type is a described record or enum needs that description above this point.
// Otherwise `kind_of` finds no match and the build stops with "no JSON form for this type".
template <>
struct Describe<Ai> {
  static constexpr std::string_view name = "Ai";
  static constexpr std::string_view expecting = "struct Ai";
  // No field here is given an `Omit`, so all of them are written, equal to the default or not; a
  // reader still accepts an object that lacks some of them.
  static constexpr auto fields = std::tuple{
      field("enabled", &Ai::enabled),
      field("game", &Ai::game),
      field("min_confidence", &Ai::min_confidence),
      field("fallback_rules", &Ai::fallback_rules),
      field("cooldown_s", &Ai::cooldown_s),
      field("read_binds", &Ai::read_binds),
      field("steam_account", &Ai::steam_account),
      field("games", &Ai::games),
      field("custom", &Ai::custom),
      field("groups", &Ai::groups),
      field("active_group", &Ai::active_group),
      field("migrated", &Ai::migrated),
      field("repeats_restored", &Ai::repeats_restored),
  };
  static Ai make_default() { return {}; }
};

template <>
struct Describe<RouletteOption> {
  static constexpr std::string_view name = "RouletteOption";
  static constexpr std::string_view expecting = "struct RouletteOption";
  // The order is row by row: `id` 0, `name` 1, `enabled` 2, `cooldown_s` 3, then `key`, `steps`,
  // `weight` and, at 7, `safe_only`. Reading down the columns would give the wrong places.
  static constexpr auto fields = std::tuple{
      field("id", &RouletteOption::id),           field("name", &RouletteOption::name),
      field("enabled", &RouletteOption::enabled), field("cooldown_s", &RouletteOption::cooldown_s),
      field("key", &RouletteOption::key),         field("steps", &RouletteOption::steps),
      field("weight", &RouletteOption::weight),   field("safe_only", &RouletteOption::safe_only),
  };
  static RouletteOption make_default() { return {}; }
};

template <>
struct Describe<Roulette> {
  static constexpr std::string_view name = "Roulette";
  static constexpr std::string_view expecting = "struct Roulette";
  static constexpr auto fields = std::tuple{
      field("enabled", &Roulette::enabled),
      field("amount", &Roulette::amount),
      field("mode", &Roulette::mode),
      field("spin_s", &Roulette::spin_s),
      field("options", &Roulette::options),
      field("chat_announce", &Roulette::chat_announce),
      field("chat_text", &Roulette::chat_text),
      field("chat_command", &Roulette::chat_command),
      field("chat_command_cooldown_s", &Roulette::chat_command_cooldown_s),
      field("vote", &Roulette::vote),
      field("vote_s", &Roulette::vote_s),
      field("vote_count", &Roulette::vote_count),
  };
  // `config_default` uses the same function, so a missing roulette section and an empty `{}` give
  // equal records.
  static Roulette make_default() { return roulette_default(); }
};

template <>
struct Describe<EventAction> {
  static constexpr std::string_view name = "EventAction";
  static constexpr std::string_view expecting = "struct EventAction";
  // `kind` is an ordinary member at place 0 here. In a Step the key "kind" is the tag that picks
  // the record, so the two must not be handled alike.
  static constexpr auto fields = std::tuple{
      field("kind", &EventAction::kind),
      field("key", &EventAction::key),
      field("steps", &EventAction::steps),
  };
  static EventAction make_default() { return {}; }
};

template <>
struct Describe<TwitchEvents> {
  static constexpr std::string_view name = "TwitchEvents";
  static constexpr std::string_view expecting = "struct TwitchEvents";
  // `raid_min_viewers` and `gift_min_count` are members of this record, not of `raid` or `gift`,
  // so in JSON they stand beside those keys, not inside them.
  static constexpr auto fields = std::tuple{
      field("bits_on", &TwitchEvents::bits_on),
      field("rub_per_100_bits", &TwitchEvents::rub_per_100_bits),
      field("follow", &TwitchEvents::follow),
      field("raid", &TwitchEvents::raid),
      field("raid_min_viewers", &TwitchEvents::raid_min_viewers),
      field("sub", &TwitchEvents::sub),
      field("resub", &TwitchEvents::resub),
      field("gift", &TwitchEvents::gift),
      field("gift_min_count", &TwitchEvents::gift_min_count),
  };
  static TwitchEvents make_default() { return twitch_events_default(); }
};

// ---- the root ----

template <>
struct Describe<Config> {
  // Reading a valid configuration object asks for at least four texts: two rule names and the
  // music title and prompt. With "music":{"points":{}} the two nested records build their defaults
  // as well, two texts each, which makes eight.
  static constexpr std::string_view name = "Config";
  static constexpr std::string_view expecting = "struct Config";
  // `token` is not written, yet it keeps place 0, so an array must still begin with it and
  // `paused` is place 2. An empty `token_sealed` is left out; it reads back as empty only while
  // the default is empty too. A given `rules` replaces the sample rules: "rules":[] leaves none.
  static constexpr auto fields = std::tuple{
      field("token", &Config::token, Omit::always),
      field("token_sealed", &Config::token_sealed, Omit::when_empty),
      field("paused", &Config::paused),
      field("use_test_alerts", &Config::use_test_alerts),
      field("game", &Config::game),
      field("game_exe", &Config::game_exe),
      field("risk_ok", &Config::risk_ok),
      field("game_wait_s", &Config::game_wait_s),
      field("gap_ms", &Config::gap_ms),
      usize_field("max_queue", &Config::max_queue),
      field("kill_hotkey", &Config::kill_hotkey),
      field("close_to_tray", &Config::close_to_tray),
      field("rules", &Config::rules),
      field("tts", &Config::tts),
      field("streaks", &Config::streaks),
      field("twitch_auth", &Config::twitch_auth),
      field("twitch_here_off", &Config::twitch_here_off),
      field("music", &Config::music),
      field("owned_rewards", &Config::owned_rewards),
      field("tutor", &Config::tutor),
      field("ai", &Config::ai),
      field("roulette", &Config::roulette),
      field("twitch_events", &Config::twitch_events),
  };
  // Translates (sample rule names, music reward texts) on every call.
  static Config make_default() { return config_default(); }
};

// Each step kind's descriptor in variant order, for readers that map a "kind" index to its record.
template <std::size_t I>
using StepAlternative = std::variant_alternative_t<I, StepVariant>;

}  // namespace zt::records
