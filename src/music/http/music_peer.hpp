// The music behind the page server as the program runs it, for the page server peer's music mode.
#pragma once

#include <filesystem>

#include "music/http/server.hpp"

namespace zt::music {

// Serves until standard input closes; prints the page server's port first. The hooks give the
// pages' assets and the roulette's opening; the music gives the rest.
int run_music_peer(const std::filesystem::path& folder, const ServerHooks& page_assets,
                   const ServerOptions& options);

}  // namespace zt::music
