// The games catalogue and the shared game-integration state (`AiState`): which games we know, each
// game's action document, the latest game-state context and the key-action cooldowns.
//
// One `AiState` per process, shared by the donation thread, command tasks and the game-state
// listener. Every field has a lock of its own, held only for a copy, a look-up or an insert; no
// operation holds two at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/hero_health.hpp"
#include "codec/json/value.hpp"
#include "codec/records/keyring_and_catalogue.hpp"

namespace zt::ai {

// One catalogue entry (the settings codec owns the record and its readers).
using GameInfo = records::GameInfo;

using MonoTime = std::chrono::steady_clock::time_point;

// The latest game-state value: the Dota 2 hero's internal name or the Counter-Strike 2 weapon.
struct GsiContext {
  std::string game;
  std::string value;
  std::optional<MonoTime> at;
};

struct GsiItems {
  std::string game;
  std::vector<std::pair<std::string, std::string>> items;
};

class AiState {
 public:
  explicit AiState(std::filesystem::path games_dir) : games_dir_(std::move(games_dir)) {}

  [[nodiscard]] const std::filesystem::path& games_dir() const { return games_dir_; }

  // `ai_games_list`: a copy of the catalogue list.
  [[nodiscard]] std::vector<GameInfo> games_list() const;
  void set_games_list(std::vector<GameInfo> list);
  // Why the list could not be had from the maker's service, in the streamer's language ("" while
  // nothing failed); the layout tab shows it while the list is empty.
  [[nodiscard]] std::string games_problem() const;
  void set_games_problem(std::string problem);

  // A copy of a game's document, or none.
  [[nodiscard]] std::optional<json::Value> game_doc(std::string_view game) const;
  [[nodiscard]] bool has_game_doc(std::string_view game) const;
  void set_game_doc(std::string game, json::Value doc);
  // Runs `f` on the game's document under its lock (nullptr when there is none): for look-ups
  // that should not copy a whole document.
  template <typename F>
  auto with_game_doc(std::string_view game, F&& f) const {
    std::lock_guard lock(docs_mutex_);
    auto it = game_docs_.find(game);
    return f(it == game_docs_.end() ? nullptr : &it->second);
  }

  void set_gsi_context(std::string game, std::string value, MonoTime now);
  [[nodiscard]] GsiContext gsi_context() const;
  // The hero's items (slot key, item name) in the listener's order, kept with the game they came
  // from so that they are never sent along with another game's question.
  void set_gsi_items(std::string game, std::vector<std::pair<std::string, std::string>> items);
  [[nodiscard]] GsiItems gsi_items() const;

  // The Dota 2 hero's health, kept by the game-state listener; the roulette's safe-only options
  // ask it whether the hero is in a fight.
  [[nodiscard]] HeroHealth& hero_health() { return hero_health_; }
  [[nodiscard]] const HeroHealth& hero_health() const { return hero_health_; }

  // The cooldown map (key action let-through times), under its own lock for the whole of `f`, so a
  // look-up, the decision and the insert are one step.
  template <typename F>
  auto with_cooldowns(F&& f) {
    std::lock_guard lock(cooldowns_mutex_);
    return f(cooldowns_);
  }

 private:
  const std::filesystem::path games_dir_;
  mutable std::mutex list_mutex_;
  std::vector<GameInfo> game_list_;
  std::string games_problem_;
  mutable std::mutex docs_mutex_;
  std::map<std::string, json::Value, std::less<>> game_docs_;
  mutable std::mutex gsi_mutex_;
  GsiContext gsi_;
  mutable std::mutex items_mutex_;
  GsiItems gsi_items_;
  std::mutex cooldowns_mutex_;
  std::map<std::string, MonoTime, std::less<>> cooldowns_;
  HeroHealth hero_health_;
};

// `recently_damaged`: the Dota 2 hero lost health less than 8 s before `now`.
[[nodiscard]] inline bool recently_damaged(const AiState& ai, MonoTime now) {
  return ai.hero_health().recently_damaged(now);
}

// `action_name_ru`: the action's "name_ru" from the game's document (even an empty one), else the id.
[[nodiscard]] std::string action_name_ru(const AiState& ai, std::string_view game,
                                         std::string_view action_id);
// `action_display_name`: the first non-empty name in the interface language's order (Russian:
// name_ru, name_en; Ukrainian: name_uk, name_en; English: name_en), else the id.
[[nodiscard]] std::string action_display_name(const AiState& ai, std::string_view game,
                                              std::string_view action_id);

// A game's document as the "game_data" command answers it: a copy, or null when there is none.
[[nodiscard]] json::Value game_catalogue_json(const AiState& ai, std::string_view game);

// `gsi_context_for`: the stored value when it belongs to `game` and is younger than 120 whole
// seconds (a time ahead of `now` counts as fresh), else "".
[[nodiscard]] std::string gsi_context_for(const AiState& ai, std::string_view game, MonoTime now);

}  // namespace zt::ai
