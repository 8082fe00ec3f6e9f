// Reads the streamer's own key binds from a game's settings files: Counter-Strike 2 and Dota 2
// through Steam's account folders, Apex Legends and PUBG through their profile folders (the Proton
// prefix of the game, or USERPROFILE and LOCALAPPDATA when set). Only reads; nothing is cached.
// Every file problem is a report with `found` false and a note in the current language; a file that
// cannot be read as UTF-8 text gives the read error's own text.
//
// Thread rules: stateless; any thread (the blocking pool runs it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/records/payload_records.hpp"

namespace zt::ai::binds {

using records::BindsReport;
using records::KeyCombo;

using BindMap = std::map<std::string, KeyCombo, std::less<>>;

// (game key name, command), in the file's priority order.
using BindPair = std::pair<std::string, std::string>;

// Every whole command, then every ';' piece, to the first known key; a keyboard key beats a mouse
// button or wheel bound earlier.
[[nodiscard]] BindMap map_bind_actions(const std::vector<BindPair>& pairs);

// `account` is the Steam account to read (0: the active one, else the newest).
[[nodiscard]] BindsReport read_game_binds(std::string_view game, std::uint32_t account);

// The readers over a file's text, for the files found above.
[[nodiscard]] BindsReport read_cs2_binds_text(std::string_view text, std::string path);
[[nodiscard]] BindsReport read_dota_binds_text(std::string_view text, std::string path);
[[nodiscard]] BindsReport read_apex_binds_text(std::string_view text, std::string path);
[[nodiscard]] BindsReport read_pubg_binds_text(std::string_view text, std::string path);

}  // namespace zt::ai::binds
