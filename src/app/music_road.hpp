// The music inside the running program: what its requests reach (the maker's music service, the
// chat posts, the audience rules, channel points), its start after the rewards sync and before the
// start task, with the local page server serving the program's own assets and fonts and carrying
// the roulette page, and its end at exit.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/setup.hpp"
#include "music/http/server.hpp"

namespace zt::app {

// The page server's fonts, from the program's own font files.
[[nodiscard]] std::map<std::string, std::string_view, std::less<>> page_fonts();

// Fills the State's music links and its exit hook, then starts the music. Set-up calls it once,
// after the Twitch context, the audience rules, the roulette and the sound layer exist.
void start_music_road(App& app);

}  // namespace zt::app
