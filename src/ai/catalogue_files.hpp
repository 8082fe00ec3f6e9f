// The games catalogue on disk and from the maker's service: "list.json" (the list of games) and one
// "<game id>.json" per game (its action document) in the games folder.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/catalogue.hpp"
#include "ai/maker_service.hpp"

namespace zt::ai {

// Ids become file names and URL segments: only [A-Za-z0-9_.-]{1,64}, never "." or "..".
[[nodiscard]] bool is_acceptable_game_id(std::string_view id);

// A JSON list of catalogue entries: "id" and "name" required, "exe" (default empty) and "version"
// (default 0, a non-negative integer) optional, other keys ignored, a key given twice refused.
// Entries with an unacceptable id are skipped. The reader's message on failure.
[[nodiscard]] std::expected<std::vector<GameInfo>, std::string> read_games_list(std::string_view json_text);

// `serialize_game_info`: {"id","name","exe","version"} in that order, compact.
[[nodiscard]] std::string serialize_game_info(const GameInfo& game);
// The compact text of list.json.
[[nodiscard]] std::string serialize_games_list(const std::vector<GameInfo>& games);
// `serialize_game_context`: {"game","hero"}, compact.
[[nodiscard]] std::string serialize_game_context(std::string_view game, std::string_view hero);

// The reply of `ai_games`: {"games": [GameInfo...], "context": {game, hero} or null}, the context
// only while it is younger than 120 s.
[[nodiscard]] std::string ai_games_json(const AiState& ai, MonoTime now);

// The catalogue kept in `games_dir`; an empty one when the folder or the list is missing or
// damaged. A game document that is missing or damaged leaves that game without one. Never fails,
// never writes.
[[nodiscard]] std::shared_ptr<AiState> load_games_catalogue(const std::filesystem::path& games_dir);

// Downloads the list and every document whose version changed (or that is missing) and replaces
// the copy on disk and in memory. Stops at the first failed request with its text; write failures
// are ignored (memory stays ahead of the disk until the next download). `should_stop` ends a request
// under way, and with it the download, when it turns true (the program is ending).
[[nodiscard]] std::expected<void, std::string> sync_games_catalogue(AiState& ai, const MakerService& service,
                                                                    std::function<bool()> should_stop = {});

}  // namespace zt::ai
