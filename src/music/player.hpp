// Player control: the current track as commands for the active output ("obs": the player page;
// anything else: the native player), and the output's reports as progress of the queue.
//
// Locks: the queue and the player status are never held together, and neither while a command is
// sent, an event emitted or a line logged.
#pragma once

#include <string>
#include <string_view>

#include "codec/json/value.hpp"
#include "music/snapshot.hpp"

namespace zt::music {

// Routes one command ("cmd" of load, stop, play, pause, seek, volume) to the active output; a seek's
// position is "pos".
void player_command(MusicContext& context, json::Value command);
// Tells the output to load the current track, if there is one; after an output switch, from where the
// other output was, without announcing it again.
void play_next(MusicContext& context);
// With the player lock held, just before `playing` is cleared so that the track is loaded again (an
// output switch, a player page that opens): the next start of that item goes on from where it is now
// and is not announced again. Nothing when nothing is loaded; a place kept before still holds then.
void keep_place(PlayerStatus& player, platform::MonotonicTime now);
// Ends the current track (played: heard to its end or skipped) and goes on to the next.
void advance_player(MusicContext& context, bool played);
// The same for item `n` only: checked and ended in one hold of the queue lock, so that a report, an
// action or a vote about one track never ends the next. False, and nothing changed, when `n` is no
// longer the current track.
bool advance_player_if(MusicContext& context, std::uint64_t n, bool played);
// The rest of an advance once the caller took the current item out of the queue itself (`finished`;
// none when nothing was current): the player reset, the item disposed of, the next track started.
void advance_after_finish(MusicContext& context, std::optional<QueueItem> finished, bool played);
// One report {"e": "ended" | "error" | "progress", "n", "msg", "pos", "dur", "paused", "loaded"} from
// the output `source` ("obs" or "local"); reports of the other output or another track change
// nothing, and a player page's progress or end only counts with "loaded": true.
void player_report(MusicContext& context, const json::Value& report, std::string_view source);
// Deletes the item's file and fulfils (played) or refunds its redemption; `reason` says why it did
// not play ("" for "music.not_played").
void dispose_item(MusicContext& context, QueueItem item, bool played, std::string_view reason);
void set_music_muted(MusicContext& context, bool muted);
void ban_music_user(MusicContext& context, std::string_view name);

}  // namespace zt::music
