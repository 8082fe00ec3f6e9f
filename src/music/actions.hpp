// The streamer's control of the music, from the music tab (the `music_cmd` command) and from the
// dock page (its control posts to the page server): one named action with a few optional
// arguments, and the player commands a saved change of the music settings calls for.
//
// Errors are texts already translated into the interface language; callers pass them on as they are.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "music/snapshot.hpp"

namespace zt::music {

using ActionResult = std::expected<void, std::string>;

// "play", "pause", "seek", "replay", "skip", "volume", "mute", "move", "approve", "remove", "decline",
// "clear", "previous", "add", "ban_user", "ban_track", "new_key", "new_dock_key"; any other name fails
// with "unknown action " and the name. "skip" and "previous" carry the number of the track they were
// shown for (none: nothing was current) and do nothing once another one is current. Every action
// that succeeds publishes the music state.
ActionResult music_action(MusicContext& context, std::string_view action, std::optional<std::uint64_t> n,
                          std::optional<double> value, std::optional<std::string> text);

// A dock control post: the body read strictly as JSON ("music.bad_request" otherwise), its members
// taken when they have the right form, then music_action.
ActionResult music_control_request(MusicContext& context, std::string_view body);

// After a settings save: a stop for the output that is left, else the new volume; a pause when the
// music was switched off; then the state.
void apply_music_config_change(MusicContext& context, const records::MusicConfig& previous,
                               const records::MusicConfig& now);

}  // namespace zt::music
