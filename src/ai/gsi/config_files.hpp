// The game-state config files: at every start, each of Dota 2 and Counter-Strike 2 that Steam has
// installed gets gamestate_integration_zav_stream.cfg in its cfg folder, pointing the game at the
// listener and carrying this install's token. A file already holding exactly those bytes is left
// alone (its modification time stays); anything else is rewritten in place.
//
// Thread rules: any thread; the writer runs once, on a short-lived thread of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "platform/random.hpp"

namespace zt::ai::gsi {

inline constexpr std::string_view kGsiFileName = "gamestate_integration_zav_stream.cfg";
inline constexpr std::string_view kTokenFileName = "gsi-token";

// The file's exact bytes for "dota2" or "cs2".
[[nodiscard]] std::string gsi_config_text(std::string_view game, std::uint16_t port, std::string_view token);

struct GsiFile {
  std::string game;
  std::filesystem::path path;
  friend bool operator==(const GsiFile&, const GsiFile&) = default;
};
struct GsiWriteFailure {
  std::string game;
  std::filesystem::path path;
  std::string error;  // the system's text
};
struct GsiWriteRun {
  std::vector<GsiFile> in_place;  // Dota 2 first
  std::vector<GsiWriteFailure> failed;
};

// Puts both games' files in place where the games are installed; a game that is not installed is
// passed over silently.
[[nodiscard]] GsiWriteRun write_gsi_config(std::uint16_t port, std::string_view token);

using GsiLog = std::function<void(std::string_view kind, std::string text)>;

// Runs the writer and logs "start.gsi_set" {game, path} for every file in place and
// "gsi.write_failed" {game, path, error} for every installed game whose file could not be written.
void setup_gsi_configs(std::uint16_t port, std::string_view token, const GsiLog& log);

// Starts setup_gsi_configs on a thread of its own; "gsi.thread_failed" {error} when none can start.
[[nodiscard]] Result<std::jthread> spawn_gsi_config_writer(std::uint16_t port, std::string token, GsiLog log);

// This install's token: 32 random bytes in hex, kept in `folder`/gsi-token (mode 0600), made once
// and read back at every later start. A file that cannot be kept gives a token for this run only
// (a folder that cannot even be searched is logged through `log`).
[[nodiscard]] std::string load_gsi_token(const std::filesystem::path& folder, platform::Random& random,
                                         const GsiLog& log = {});

}  // namespace zt::ai::gsi
