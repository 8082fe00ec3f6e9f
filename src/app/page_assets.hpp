// The built-in files the local page server hands to OBS: its page templates by their own names
// ("music/player.html", "roulette/roulette.html") and, under "assets/", the files of the OBS pages'
// folders and the two files of ui/lib the music's pages share ("lib/music_pages.js", also the main
// window's, and "lib/music_pages.css"). Nothing else of the built-in pages (the main window's, the
// overlay's) is reachable there.
#pragma once

#include <optional>
#include <string_view>

#include "music/http/server.hpp"
#include "platform/shell/assets.hpp"

namespace zt::app {

[[nodiscard]] std::optional<music::Asset> page_server_asset(platform::shell::AssetTable table,
                                                            std::string_view path);

}  // namespace zt::app
