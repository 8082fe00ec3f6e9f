// The song queue: what plays now, what waits, what was played, and the rules that decide whether a
// resolved song may join.
//
// Every function here takes the queue already locked (MusicState::queue, state.hpp) and does no
// input or output: callers copy what they need and let the lock go before any network call, file
// operation, log line or chat reply.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/records/payload_records.hpp"
#include "codec/records/settings.hpp"

namespace zt::music {

using records::ItemStatus;
using records::RequestSource;

// The translated display label of a source ("music.source.<name>").
[[nodiscard]] std::string request_source_label(RequestSource source);
// "donation", "points", "chat", "streamer".
[[nodiscard]] std::string_view request_source_name(RequestSource source);
// "pending", "queued", "fetching", "ready", "playing", "failed".
[[nodiscard]] std::string_view item_status_name(ItemStatus status);

// The channel-points redemption that paid for a request: fulfilled once the song played, refunded
// otherwise.
struct RedemptionRef {
  std::string reward_id;
  std::string redemption_id;
  friend bool operator==(const RedemptionRef&, const RedemptionRef&) = default;
};

// The music service's answer for a query.
struct Track {
  std::string id{};
  std::string title{};
  std::string channel{};
  std::uint32_t duration = 0;  // seconds
  std::string thumbnail{};     // may be empty
  bool has_video = false;
  friend bool operator==(const Track&, const Track&) = default;
};

struct QueueItem {
  std::string id{};  // equal ids are the same song
  std::string title{};
  std::string channel{};
  std::string thumbnail{};
  std::uint32_t duration = 0;
  bool has_video = false;
  std::string by{};     // the requester's name
  std::string user{};   // the requester's user id; empty for donations and the streamer
  std::string error{};  // why the download failed
  std::optional<std::filesystem::path> file{};
  std::optional<RedemptionRef> redemption{};
  std::uint64_t n = 0;  // unique, from 1, never reused while the process runs
  float progress = 0;   // download progress 0..1
  bool video = false;   // play it as video
  RequestSource source = RequestSource::chat;
  ItemStatus status = ItemStatus::queued;

  [[nodiscard]] Track track() const;
};

inline constexpr std::size_t kHistoryLimit = 30;

struct SongQueue {
  std::vector<QueueItem> items;    // waiting, in play order
  std::vector<QueueItem> history;  // oldest first, at most kHistoryLimit
  std::vector<std::string> skip_voters;
  std::optional<QueueItem> current;
  std::uint64_t last_n = 0;
};

// Full Unicode lower-casing, then every "ё" as "е": how titles and banned words are compared.
[[nodiscard]] std::string normalize_for_words(std::string_view text);

// Nothing when the song may join; else the refusal, translated.
[[nodiscard]] std::optional<std::string> admit_request(const SongQueue& queue,
                                                       const records::MusicConfig& music, const Track& track,
                                                       std::string_view by, RequestSource source);

// Appends the song (pending when approval is on and the streamer did not ask) and gives its number.
std::uint64_t queue_push(SongQueue& queue, const records::MusicConfig& music, const Track& track,
                         std::string by, std::string user, RequestSource source,
                         std::optional<RedemptionRef> redemption);

// Moves the current item to the history and promotes the first ready item, unless a song before it
// is still on its way (queued, fetching, ready or playing). Gives the item that was current, with its
// file and redemption, for the caller to dispose of.
std::optional<QueueItem> finish_current(SongQueue& queue);

// Removes the waiting item `n` (never the current one).
std::optional<QueueItem> take_item(SongQueue& queue, std::uint64_t n);
// Moves the waiting item `n` to index min(position, count of the others); false when there is none.
bool move_item(SongQueue& queue, std::uint64_t n, std::size_t position);
// Removes the newest history entry and gives its track.
std::optional<Track> pop_history(SongQueue& queue);
// Removes the waiting items of one requester (ASCII case ignored), in order.
std::vector<QueueItem> take_items_by(SongQueue& queue, std::string_view name);
// Records a skip vote for the current item; true once `needed` viewers voted. A repeated vote
// counts once; with nothing playing or `needed` 0 nothing is recorded.
bool add_skip_vote(SongQueue& queue, std::string_view login, std::uint32_t needed);
// The numbers of the queued items among the first k items that are on their way to play.
[[nodiscard]] std::vector<std::uint64_t> collect_playable_items(const SongQueue& queue, std::size_t k);
// Removes the waiting items with these numbers, in the list's order; unknown numbers are skipped.
std::vector<QueueItem> take_queue_items(SongQueue& queue, const std::vector<std::uint64_t>& numbers);

// Letter-case-insensitive equality of ASCII letters; other bytes compare exactly.
[[nodiscard]] bool ascii_eq_ignore_case(std::string_view a, std::string_view b);

}  // namespace zt::music
