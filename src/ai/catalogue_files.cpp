/*
 * Moves the games catalogue between the service, the games folder and the shared `AiState`, and
 * renders it as JSON for replies. Loading and syncing both pass the list through
 * `read_games_list`, which drops unusable ids before they are joined to a path or URL. Both handle
 * the documents first and publish the list last. In a sync, the versions in that published list
 * decide which documents the next sync may skip.
 */
#include "ai/catalogue_files.hpp"

#include <map>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "codec/read/readers.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"

namespace zt::ai {
namespace {

// The read result has two layers, a failed read and an absent file; both end as no document, as do
// bad UTF-8 and bad JSON.
std::optional<json::Value> read_json_file(const std::filesystem::path& file) {
  auto text = platform::read_file(file);
  if (!text || !*text || !is_valid_utf8(**text)) return std::nullopt;
  auto value = json::parse_json(**text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

void write_ignoring_failure(const std::filesystem::path& file, std::string_view bytes) {
  (void)platform::write_file_replacing(file, bytes, platform::pid_temp_name(file.filename().string()));
}

}  // namespace

bool is_acceptable_game_id(std::string_view id) {
  // Only the exact names "." and ".." are refused, so "..a" passes; without a slash it cannot
  // climb out of the folder.
  if (id.empty() || id.size() > 64 || id == "." || id == "..") return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::vector<GameInfo>, std::string> read_games_list(std::string_view json_text) {
  if (!is_valid_utf8(json_text)) return std::unexpected(std::string("invalid UTF-8"));
  auto read = read::parse_games_json(json_text);
  if (!read) return std::unexpected(read.error().to_string());
  std::vector<GameInfo> games;
  for (auto& game : *read) {
    // One unusable id costs only its own entry, while a malformed list fails as a whole. Repeated
    // ids are not merged here.
    if (is_acceptable_game_id(game.id)) games.push_back(std::move(game));
  }
  return games;
}

std::string serialize_game_info(const GameInfo& game) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  w.begin_object();
  w.key("id");
  w.string(game.id);
  w.key("name");
  w.string(game.name);
  w.key("exe");
  w.begin_array();
  for (const auto& e : game.exe) w.string(e);
  w.end_array();
  w.key("version");
  w.u64(game.version);
  w.end_object();
  return out;
}

std::string serialize_games_list(const std::vector<GameInfo>& games) {
  std::string out = "[";
  for (std::size_t i = 0; i < games.size(); ++i) {
    if (i) out += ',';
    out += serialize_game_info(games[i]);
  }
  return out + "]";
}

std::string serialize_game_context(std::string_view game, std::string_view hero) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  w.begin_object();
  w.key("game");
  w.string(game);
  w.key("hero");
  w.string(hero);
  w.end_object();
  return out;
}

std::string ai_games_json(const AiState& ai, MonoTime now) {
  std::string out = "{\"games\":[";
  const std::vector<GameInfo> games = ai.games_list();
  for (std::size_t i = 0; i < games.size(); ++i) {
    if (i > 0) out += ',';
    out += serialize_game_info(games[i]);
  }
  out += "],\"context\":";
  const GsiContext context = ai.gsi_context();
  // This looks at the state a second time. If the listener has switched games since the copy
  // above, the look-up for the old game gives "" and the context becomes null, so a game is never
  // paired with another game's hero.
  const std::string hero = gsi_context_for(ai, context.game, now);
  out += hero.empty() ? std::string("null") : serialize_game_context(context.game, hero);
  if (games.empty()) {
    const std::string problem = ai.games_problem();
    if (!problem.empty()) {
      out += ",\"problem\":";
      json::append_escaped(out, problem);
    }
  }
  out += '}';
  return out;
}

std::shared_ptr<AiState> load_games_catalogue(const std::filesystem::path& games_dir) {
  auto ai = std::make_shared<AiState>(games_dir);
  auto text = platform::read_file(games_dir / "list.json");
  if (!text || !*text) return ai;
  auto games = read_games_list(**text);
  if (!games) return ai;
  for (const auto& g : *games) {
    // A game whose document cannot be read stays in the list. The next sync then fetches it even
    // at an unchanged version, because `has_game_doc` is false.
    if (auto doc = read_json_file(games_dir / (g.id + ".json"))) ai->set_game_doc(g.id, std::move(*doc));
  }
  ai->set_games_list(std::move(*games));
  return ai;
}

std::expected<void, std::string> sync_games_catalogue(AiState& ai, const MakerService& service,
                                                      std::function<bool()> should_stop) {
  auto text = service.get_text("/games", should_stop);
  if (!text) return std::unexpected(std::move(text).error());
  auto games = read_games_list(*text);
  if (!games) return std::unexpected(std::move(games).error());

  (void)platform::create_folders(ai.games_dir());
  std::map<std::string, std::uint64_t, std::less<>> old_versions;
  for (const auto& g : ai.games_list()) old_versions.emplace(g.id, g.version);

  for (const auto& g : *games) {
    auto old = old_versions.find(g.id);
    // Versions are compared for equality, not order: going from 3 back to 2 also downloads.
    if (old != old_versions.end() && old->second == g.version && ai.has_game_doc(g.id)) continue;
    auto doc = service.get("/games/" + percent_encode_segment(g.id), should_stop);
    if (!doc) return std::unexpected(std::move(doc).error());
    // The document is written out before the next line moves it away.
    write_ignoring_failure(ai.games_dir() / (g.id + ".json"), json::json_value_to_string(*doc));
    ai.set_game_doc(g.id, std::move(*doc));
  }
  // Reached only when every needed document has arrived. After an earlier failure the old versions
  // stay in memory, so the next sync asks again for each changed document, even those already
  // stored.
  write_ignoring_failure(ai.games_dir() / "list.json", serialize_games_list(*games));
  ai.set_games_list(std::move(*games));
  return {};
}

}  // namespace zt::ai
