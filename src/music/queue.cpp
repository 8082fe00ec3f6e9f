/*
 * Judges song requests and carries accepted ones from the waiting list through playing to the
 * history, all on the one SongQueue passed in. admit_request only reads the queue, and queue_push
 * repeats none of its checks, so a request is judged only if admit_request is called first.
 * queue_push hands out the number by which later calls find a waiting item. The code here sets the
 * statuses pending, queued and playing; finish_current and collect_playable_items act on whatever
 * status an item has when they are called.
 */
#include "music/queue.hpp"

#include <algorithm>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

// Pending and failed are left out, so such an item neither holds back the songs behind it in
// finish_current nor uses up a place in collect_playable_items.
bool is_waiting_on_its_way(ItemStatus s) {
  return s == ItemStatus::queued || s == ItemStatus::fetching || s == ItemStatus::ready ||
         s == ItemStatus::playing;
}

// Bytes outside A to Z pass through unchanged, so multi-byte UTF-8 sequences stay intact.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Removes the waiting item `n`; the rest keep their order.
std::optional<QueueItem> remove_item(std::vector<QueueItem>& items, std::uint64_t n) {
  auto it = std::find_if(items.begin(), items.end(), [n](const QueueItem& i) { return i.n == n; });
  if (it == items.end()) return std::nullopt;
  // The item must be moved out before the erase, which shifts later items over its slot.
  QueueItem taken = std::move(*it);
  items.erase(it);
  return taken;
}

}  // namespace

// These names also end the translation keys built in request_source_label, so changing one changes
// the key that is looked up.
std::string_view request_source_name(RequestSource source) {
  switch (source) {
    case RequestSource::donation: return "donation";
    case RequestSource::points: return "points";
    case RequestSource::chat: return "chat";
    case RequestSource::streamer: return "streamer";
  }
  return "chat";
}

std::string_view item_status_name(ItemStatus status) {
  switch (status) {
    case ItemStatus::pending: return "pending";
    case ItemStatus::queued: return "queued";
    case ItemStatus::fetching: return "fetching";
    case ItemStatus::ready: return "ready";
    case ItemStatus::playing: return "playing";
    case ItemStatus::failed: return "failed";
  }
  return "queued";
}

std::string request_source_label(RequestSource source) {
  return i18n::tr("music.source." + std::string(request_source_name(source)));
}

// Drops everything tied to one request, such as requester, file and status. Designated
// initializers must follow the declaration order of Track, which puts duration before thumbnail,
// unlike QueueItem.
Track QueueItem::track() const {
  return Track{.id = id,
               .title = title,
               .channel = channel,
               .duration = duration,
               .thumbnail = thumbnail,
               .has_video = has_video};
}

bool ascii_eq_ignore_case(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal with three iterators would read past the end of a
  // shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string normalize_for_words(std::string_view text) {
  std::string lower = to_lower_full(text);
  // ё (U+0451) is D1 91 in UTF-8, е (U+0435) is D0 B5: equal lengths, so replace in place.
  std::string out;
  out.reserve(lower.size());
  for (std::size_t i = 0; i < lower.size(); ++i) {
    // Lower-casing has already turned Ё into ё, so one byte pair covers both cases. The bounds
    // test guards the look at the second byte when D1 is the last one.
    if (lower[i] == '\xD1' && i + 1 < lower.size() && lower[i + 1] == '\x91') {
      out += "\xD0\xB5";
      ++i;
    } else {
      out += lower[i];
    }
  }
  return out;
}

// The first rule that fails supplies the message, so the order of the checks decides what a
// requester is told. The streamer skips the viewer ban and the length, queue size and per-viewer
// limits, but not the track, word and duplicate checks.
std::optional<std::string> admit_request(const SongQueue& queue, const records::MusicConfig& music,
                                         const Track& track, std::string_view by, RequestSource source) {
  const bool streamer = source == RequestSource::streamer;
  if (!streamer) {
    const std::string_view name = trim_unicode_white_space(by);
    for (const auto& banned : music.banned_users) {
      if (ascii_eq_ignore_case(name, trim_unicode_white_space(banned)))
        return i18n::tr("music.admit.viewer_banned");
    }
  }
  if (std::ranges::find(music.banned_tracks, track.id) != music.banned_tracks.end()) {
    return i18n::tr("music.admit.track_banned");
  }
  // Title and channel are searched as one text, so a banned phrase can span both: "Nice bad" by
  // "Chan" contains "bad chan".
  const std::string text = normalize_for_words(track.title + " " + track.channel);
  for (const auto& word : music.banned_words) {
    const std::string wanted = normalize_for_words(trim_unicode_white_space(word));
    // An empty string is found in every text, so a blank entry would otherwise refuse every song.
    if (wanted.empty()) continue;
    if (text.find(wanted) != std::string::npos) return i18n::tr("music.admit.word", {{"word", word}});
  }
  // Widening to 64 bits keeps the multiplication from wrapping. With 8 minutes the limit is 480
  // seconds: 480 is admitted and 481 refused.
  if (!streamer && music.max_minutes != 0 &&
      static_cast<std::uint64_t>(music.max_minutes) * 60 < track.duration) {
    return i18n::tr("music.admit.too_long", {{"minutes", music.max_minutes}});
  }
  // Status is ignored here, so a pending or failed item blocks its song too; the history does not.
  const bool queued = (queue.current && queue.current->id == track.id) ||
                      std::ranges::any_of(queue.items, [&](const QueueItem& i) { return i.id == track.id; });
  if (queued) return i18n::tr("music.admit.queued");
  if (streamer) return std::nullopt;
  // A limit of 0 works as 1: an empty queue admits a song, one waiting item makes it full. The
  // current song is not counted.
  if (queue.items.size() >= std::max<std::uint64_t>(music.max_queue, 1)) return i18n::tr("music.admit.full");
  if (queue.items.empty()) return std::nullopt;
  const auto count = static_cast<std::uint64_t>(
      std::ranges::count_if(queue.items, [&](const QueueItem& i) { return ascii_eq_ignore_case(i.by, by); }));
  // The count excludes the new request, so a limit of 2 refuses the third.
  if (music.per_viewer != 0 && count >= music.per_viewer) {
    return i18n::tr("music.admit.yours", {{"count", count}});
  }
  return std::nullopt;
}

std::uint64_t queue_push(SongQueue& queue, const records::MusicConfig& music, const Track& track,
                         std::string by, std::string user, RequestSource source,
                         std::optional<RedemptionRef> redemption) {
  // Incrementing first makes 1 the first number. Removing items leaves last_n alone, so numbers
  // are not handed out twice.
  const std::uint64_t n = ++queue.last_n;
  QueueItem item;
  item.id = track.id;
  item.title = track.title;
  item.channel = track.channel;
  item.thumbnail = track.thumbnail;
  item.duration = track.duration;
  item.has_video = track.has_video;
  item.by = std::move(by);
  item.user = std::move(user);
  item.redemption = std::move(redemption);
  item.n = n;
  item.video = music.mode == "video" && track.has_video;
  item.source = source;
  item.status = music.approve && source != RequestSource::streamer ? ItemStatus::pending : ItemStatus::queued;
  queue.items.push_back(std::move(item));
  return n;
}

// Also works with nothing playing: it then returns nothing, adds no history entry and still
// promotes a ready item.
std::optional<QueueItem> finish_current(SongQueue& queue) {
  std::optional<QueueItem> finished = std::move(queue.current);
  // A moved-from optional still holds a value, so without the reset the old song would seem to be
  // playing when nothing is promoted.
  queue.current.reset();
  if (finished) {
    QueueItem entry = *finished;
    // Only the history copy loses its file; the returned item keeps it.
    entry.file.reset();
    queue.history.push_back(std::move(entry));
    // Each call adds at most one entry, so dropping one is enough to hold the limit.
    if (queue.history.size() > kHistoryLimit) queue.history.erase(queue.history.begin());
  }
  queue.skip_voters.clear();
  for (auto it = queue.items.begin(); it != queue.items.end(); ++it) {
    if (it->status == ItemStatus::ready) {
      QueueItem next = std::move(*it);
      // The erase invalidates the iterator, so the loop must end before it is advanced.
      queue.items.erase(it);
      next.status = ItemStatus::playing;
      queue.current = std::move(next);
      break;
    }
    if (is_waiting_on_its_way(it->status)) break;  // a song before it is still on its way
  }
  return finished;
}

std::optional<QueueItem> take_item(SongQueue& queue, std::uint64_t n) {
  return remove_item(queue.items, n);
}

bool move_item(SongQueue& queue, std::uint64_t n, std::size_t position) {
  auto item = remove_item(queue.items, n);
  if (!item) return false;
  // The position counts after removal: moving 1 to 100 in 1, 2, 3 leaves 2, 3, so it goes in at
  // index 2.
  const std::size_t at = std::min(position, queue.items.size());
  queue.items.insert(queue.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(*item));
  return true;
}

std::optional<Track> pop_history(SongQueue& queue) {
  if (queue.history.empty()) return std::nullopt;
  Track track = queue.history.back().track();
  queue.history.pop_back();
  return track;
}

// The name must not view the text of an item in this queue, because items are moved away while it
// is still being compared.
std::vector<QueueItem> take_items_by(SongQueue& queue, std::string_view name) {
  std::vector<QueueItem> taken;
  std::vector<QueueItem> kept;
  for (auto& item : queue.items) {
    (ascii_eq_ignore_case(item.by, name) ? taken : kept).push_back(std::move(item));
  }
  queue.items = std::move(kept);
  return taken;
}

bool add_skip_vote(SongQueue& queue, std::string_view login, std::uint32_t needed) {
  if (needed == 0 || !queue.current) return false;
  std::string voter = to_lower_full(login);
  if (std::ranges::find(queue.skip_voters, voter) == queue.skip_voters.end()) {
    queue.skip_voters.push_back(std::move(voter));
  }
  // A repeated vote also returns true once enough voters are recorded, and the total is compared
  // with the number passed in this call.
  return queue.skip_voters.size() >= needed;
}

std::vector<std::uint64_t> collect_playable_items(const SongQueue& queue, std::size_t k) {
  std::vector<std::uint64_t> numbers;
  std::size_t seen = 0;
  for (const auto& item : queue.items) {
    if (seen >= k) break;
    if (!is_waiting_on_its_way(item.status)) continue;
    // Fetching, ready and playing items use up a place without being returned, so the result can
    // be shorter than k.
    ++seen;
    if (item.status == ItemStatus::queued) numbers.push_back(item.n);
  }
  return numbers;
}

std::vector<QueueItem> take_queue_items(SongQueue& queue, const std::vector<std::uint64_t>& numbers) {
  std::vector<QueueItem> taken;
  for (std::uint64_t n : numbers) {
    // A number listed twice gives its item once, since the first hit removes it.
    if (auto item = remove_item(queue.items, n)) taken.push_back(std::move(*item));
  }
  return taken;
}

}  // namespace zt::music
