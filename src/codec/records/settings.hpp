// The settings tree of config.json: `Config` and every record under it.
//
// Plain aggregates with the field names of the file. Member initialisers hold each record's own
// default, the value a reader gives a missing key, except where the default is translated: the
// reward title and prompt of `PointsSource` and the sample `rules` of `Config` start empty here and
// are filled only by `music_config_default` and `config_default` (defaults.hpp), which decide when a
// translation happens. So `Config{}` is not the configuration a new user gets; `config_default()` is.
//
// The three maps are ordered by the bytes of their keys, so equal settings always give equal texts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/records/step.hpp"

namespace zt::records {

// What fires a legacy rule.
enum class Trigger : std::uint8_t { donation, points };
// How a price is compared with an amount.
enum class MatchMode : std::uint8_t { exact, range, min };

// A channel-points reward.
struct Reward {
  std::string id{};
  std::string title{};
  std::uint32_t cost = 1000;
  std::string prompt{};
  friend bool operator==(const Reward&, const Reward&) = default;
};

// One effect; also the unit of the effects queue.
struct Rule {
  std::string id{};
  std::string name{};
  bool enabled = true;
  Trigger trigger = Trigger::donation;
  Reward reward{};
  MatchMode mode = MatchMode::exact;
  double amount = 100.0;
  double amount_to = 0.0;
  std::uint32_t cooldown_s = 0;
  std::vector<Step> steps{};
  bool block_input = false;
  friend bool operator==(const Rule&, const Rule&) = default;
};

// A viewer permission rule; everything off by default.
struct Who {
  bool everyone = false;
  bool subscribers = false;
  std::uint32_t min_sub_months = 0;
  bool vip = false;
  bool moderators = false;
  bool followers = false;
  std::uint32_t min_follow_days = 0;
  std::uint32_t min_streak = 0;
  std::vector<std::string> users{};
  friend bool operator==(const Who&, const Who&) = default;
};

// A viewer's watch streak.
struct Streak {
  std::string name{};
  std::uint32_t value = 0;
  std::uint64_t at = 0;  // Unix seconds
  friend bool operator==(const Streak&, const Streak&) = default;
};

// Progress of the main window's guided tours.
struct Tutor {
  std::map<std::string, std::uint32_t, std::less<>> done{};
  bool off = false;
  friend bool operator==(const Tutor&, const Tutor&) = default;
};

// The Twitch sign-in as the settings hold it. Always written through its stored form, whose
// members come sorted by name and whose tokens are blank when `shared` is set.
struct Auth {
  std::string access{};
  std::string refresh{};
  std::string broadcaster_id{};
  std::string login{};
  std::vector<std::string> scopes{};
  bool shared = false;
  friend bool operator==(const Auth&, const Auth&) = default;
};

struct TtsCommand {
  std::string id = "t-main";
  bool enabled = true;
  std::string trigger = "!tts";
  std::string reward{};  // a reward id
  std::string speaker{};
  Who who{.subscribers = true, .vip = true, .moderators = true};
  std::uint32_t cooldown_s = 30;
  friend bool operator==(const TtsCommand&, const TtsCommand&) = default;
};

struct Tts {
  bool enabled = false;
  bool muted = false;
  std::string toggle_hotkey = "Ctrl+Shift+Home";
  std::string skip_hotkey = "Ctrl+Shift+PageDown";
  bool chat_control = true;
  std::string cmd_on = "!ttson";
  std::string cmd_off = "!ttsoff";
  std::string cmd_skip = "!skip";
  std::string channel{};
  std::string client_id{};
  std::vector<TtsCommand> commands{TtsCommand{}};
  std::string speaker = "aidar";
  std::string rate = "medium";
  std::uint8_t volume = 80;
  std::string device{};
  std::uint32_t max_chars = 200;
  std::uint64_t max_queue = 15;  // a count
  bool say_name = true;
  bool skip_links = true;
  std::vector<std::string> banned_words{};
  std::vector<std::string> blocked_users{};
  double donation_min = 0.0;
  std::uint32_t river_wait_ms = 300;
  friend bool operator==(const Tts&, const Tts&) = default;
};

struct DonationSource {
  bool on = true;
  double min = 100.0;
  bool exclusive = true;
  friend bool operator==(const DonationSource&, const DonationSource&) = default;
};

struct PointsSource {
  bool on = true;
  std::string title{};  // translated by its default
  std::uint32_t cost = 500;
  std::string prompt{};  // translated by its default
  std::uint32_t cooldown_s = 0;
  std::string reward_id{};
  friend bool operator==(const PointsSource&, const PointsSource&) = default;
};

struct ChatSource {
  bool on = false;
  std::string command = "!sr";
  Who who{.everyone = true};
  std::uint32_t cooldown_s = 120;
  friend bool operator==(const ChatSource&, const ChatSource&) = default;
};

struct OverlayLook {
  std::string style = "full";
  std::string pos = "bl";
  friend bool operator==(const OverlayLook&, const OverlayLook&) = default;
};

struct MusicConfig {
  bool enabled = true;
  std::string mode = "audio";
  std::uint32_t max_height = 480;
  std::string output = "local";
  std::uint8_t volume = 70;
  bool muted = false;
  DonationSource donation{};
  PointsSource points{};
  ChatSource chat{};
  std::uint64_t max_queue = 20;  // a count
  std::uint64_t per_viewer = 2;  // a count
  std::uint32_t max_minutes = 8;
  bool approve = false;
  std::uint32_t skip_votes = 0;
  bool song_reply = true;
  std::vector<std::string> banned_words{};
  std::vector<std::string> banned_tracks{};
  std::vector<std::string> banned_users{};
  OverlayLook overlay{};
  std::string key{};
  std::string dock_key{};
  friend bool operator==(const MusicConfig&, const MusicConfig&) = default;
};

// A key action: a key or mouse button bound to a price, trigger words and a reward.
struct AiAction {
  std::string id{};
  bool enabled = false;
  double min_amount = 100.0;
  std::string code{};
  std::vector<std::string> mods{};
  float hold_s = 0.0f;
  std::uint32_t repeat = 1;
  std::uint32_t gap_ms = 500;
  float for_s = 0.0f;
  std::optional<std::string> then_click{};  // left out of every written form when unset
  bool manual = false;
  std::string custom_name{};
  std::string group{};
  bool amount_on = false;
  MatchMode amount_mode = MatchMode::exact;
  double amount_to = 0.0;
  std::string words{};
  bool require_both = false;
  bool points_on = false;
  Reward reward{};
  std::uint32_t points_cooldown_s = 0;
  std::vector<Step> extra{};
  bool block_input = false;
  friend bool operator==(const AiAction&, const AiAction&) = default;
};

struct Group {
  std::string id{};
  std::string name{};
  bool enabled = true;
  friend bool operator==(const Group&, const Group&) = default;
};

struct Ai {
  bool enabled = false;
  std::string game{};
  float min_confidence = 0.6f;
  bool fallback_rules = true;
  std::uint32_t cooldown_s = 10;
  bool read_binds = true;
  std::uint32_t steam_account = 0;
  std::map<std::string, std::vector<AiAction>, std::less<>> games{};
  std::vector<AiAction> custom{};
  std::vector<Group> groups{};
  std::string active_group{};
  bool migrated = false;
  bool repeats_restored = false;
  friend bool operator==(const Ai&, const Ai&) = default;
};

struct RouletteOption {
  std::string id{};
  std::string name{};
  bool enabled = true;
  std::uint32_t cooldown_s = 0;
  std::string key{};
  std::vector<Step> steps{};
  std::uint32_t weight = 10;
  bool safe_only = false;
  friend bool operator==(const RouletteOption&, const RouletteOption&) = default;
};

struct Roulette {
  bool enabled = false;
  double amount = 300.0;
  std::string mode = "wheel";
  float spin_s = 12.0f;
  std::vector<RouletteOption> options{};
  bool chat_announce = true;
  std::string chat_text = "Рулетка от {who}: {name}";
  std::string chat_command = "!рулетка";
  std::uint32_t chat_command_cooldown_s = 30;
  bool vote = false;
  std::uint32_t vote_s = 30;
  std::uint32_t vote_count = 3;
  friend bool operator==(const Roulette&, const Roulette&) = default;
};

struct EventAction {
  std::string kind = "off";  // plain text: "off", "key", "roulette", "steps"; others do nothing
  std::string key{};
  std::vector<Step> steps{};
  friend bool operator==(const EventAction&, const EventAction&) = default;
};

struct TwitchEvents {
  bool bits_on = true;
  double rub_per_100_bits = 100.0;
  EventAction follow{};
  EventAction raid{};
  std::uint32_t raid_min_viewers = 1;
  EventAction sub{};
  EventAction resub{};
  EventAction gift{};
  std::uint32_t gift_min_count = 1;
  friend bool operator==(const TwitchEvents&, const TwitchEvents&) = default;
};

// The root of every setting.
struct Config {
  std::string token{};  // the donation widget token in clear: memory only, never written
  std::string token_sealed{};
  bool paused = false;
  bool use_test_alerts = true;
  std::string game = "dota2";
  std::string game_exe = "dota2.exe";
  std::vector<std::string> risk_ok{};
  std::uint32_t game_wait_s = 20;
  std::uint32_t gap_ms = 400;
  std::uint64_t max_queue = 30;  // a count
  std::string kill_hotkey = "Ctrl+Shift+End";
  bool close_to_tray = true;
  std::vector<Rule> rules{};  // config_default() fills the sample rules
  Tts tts{};
  std::map<std::string, Streak, std::less<>> streaks{};
  Auth twitch_auth{};
  bool twitch_here_off = false;
  MusicConfig music{};  // config_default() translates its reward texts
  std::vector<std::string> owned_rewards{};
  Tutor tutor{};
  Ai ai{};
  Roulette roulette{};
  TwitchEvents twitch_events{};
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace zt::records
