/*
 * Keeps the AI side's shared data behind locks and answers questions from it: the games list, one
 * document per game, the latest game context and its items. The getters shown return copies and
 * the setters replace whole values, so callers hold no references into the state. The name lookups
 * work inside the callback of with_game_doc and copy their answer out before it ends.
 */
#include "ai/catalogue.hpp"

#include "zav/i18n/i18n.hpp"

namespace zt::ai {
namespace {

// The first object of the document's "actions" whose "id" is the action id.
const json::Value* find_action(const json::Value* doc, std::string_view action_id) {
  // A null document and a missing or malformed "actions" all end in nullptr, so callers can pass
  // on what they were given. A pointer that is returned leads into the document and lives no
  // longer than it.
  if (!doc) return nullptr;
  const json::Value* actions = doc->find("actions");
  if (!actions || !actions->is_array()) return nullptr;
  for (const auto& a : actions->as_array()) {
    if (!a.is_object()) continue;
    const json::Value* id = a.find("id");
    if (id && id->is_string() && id->as_string() == action_id) return &a;
  }
  return nullptr;
}

}  // namespace

std::vector<GameInfo> AiState::games_list() const {
  std::lock_guard lock(list_mutex_);
  return game_list_;
}

void AiState::set_games_list(std::vector<GameInfo> list) {
  std::lock_guard lock(list_mutex_);
  game_list_ = std::move(list);
}

// Guarded by the same mutex as the list, but locked separately, so a reader can see a new list
// beside an old problem.
std::string AiState::games_problem() const {
  std::lock_guard lock(list_mutex_);
  return games_problem_;
}

void AiState::set_games_problem(std::string problem) {
  std::lock_guard lock(list_mutex_);
  games_problem_ = std::move(problem);
}

std::optional<json::Value> AiState::game_doc(std::string_view game) const {
  // The copy is made inside the callback, so the pointer is not used after it.
  return with_game_doc(game, [](const json::Value* doc) { return doc ? std::optional(*doc) : std::nullopt; });
}

bool AiState::has_game_doc(std::string_view game) const {
  return with_game_doc(game, [](const json::Value* doc) { return doc != nullptr; });
}

void AiState::set_game_doc(std::string game, json::Value doc) {
  std::lock_guard lock(docs_mutex_);
  game_docs_.insert_or_assign(std::move(game), std::move(doc));
}

void AiState::set_gsi_context(std::string game, std::string value, MonoTime now) {
  std::lock_guard lock(gsi_mutex_);
  // Game, value and time change together under one lock, so a reader cannot get one game's text
  // with another's time.
  gsi_ = GsiContext{std::move(game), std::move(value), now};
}

GsiContext AiState::gsi_context() const {
  std::lock_guard lock(gsi_mutex_);
  return gsi_;
}

void AiState::set_gsi_items(std::string game, std::vector<std::pair<std::string, std::string>> items) {
  std::lock_guard lock(items_mutex_);
  gsi_items_ = GsiItems{std::move(game), std::move(items)};
}

GsiItems AiState::gsi_items() const {
  std::lock_guard lock(items_mutex_);
  return gsi_items_;
}

// Uses the Russian name whatever the current language is and accepts an empty one, unlike
// action_display_name.
std::string action_name_ru(const AiState& ai, std::string_view game, std::string_view action_id) {
  return ai.with_game_doc(game, [&](const json::Value* doc) {
    const json::Value* entry = find_action(doc, action_id);
    const json::Value* name = entry ? entry->find("name_ru") : nullptr;
    return name && name->is_string() ? name->as_string() : std::string(action_id);
  });
}

std::string action_display_name(const AiState& ai, std::string_view game, std::string_view action_id) {
  static constexpr std::string_view ru[] = {"name_ru", "name_en"};
  static constexpr std::string_view uk[] = {"name_uk", "name_en"};
  static constexpr std::string_view en[] = {"name_en"};
  std::span<const std::string_view> keys;
  switch (i18n::i18n_current_lang()) {
    case i18n::Lang::ru: keys = ru; break;
    case i18n::Lang::uk: keys = uk; break;
    case i18n::Lang::en: keys = en; break;
  }
  return ai.with_game_doc(game, [&](const json::Value* doc) {
    if (const json::Value* entry = find_action(doc, action_id)) {
      // An empty name counts as missing: with an empty name_uk and a name_en of "Jump", Ukrainian
      // shows "Jump". The id is the last resort.
      for (auto key : keys) {
        const json::Value* name = entry->find(key);
        if (name && name->is_string() && !name->as_string().empty()) return name->as_string();
      }
    }
    return std::string(action_id);
  });
}

json::Value game_catalogue_json(const AiState& ai, std::string_view game) {
  return ai.game_doc(game).value_or(json::Value());
}

std::string gsi_context_for(const AiState& ai, std::string_view game, MonoTime now) {
  GsiContext c = ai.gsi_context();
  if (!c.at || c.game != game) return {};
  // A time ahead of now counts as fresh, which can happen when another thread sets the context
  // after the caller read the clock.
  if (*c.at > now) return c.value;
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *c.at);
  // The age is cut to whole seconds, so 119.9 seconds still passes and 120 gives an empty text.
  return age.count() < 120 ? c.value : std::string();
}

}  // namespace zt::ai
