// The local page server on 127.0.0.1 through which OBS reaches the music and the roulette: the
// player, dock and roulette pages, their fonts and assets, their event streams, the downloaded
// tracks, the player's reports and the dock's control.
//
// One request per connection (at most 48 open), each served by one of a pool of reused worker threads
// that grows to the number open at once. At the cap a newcomer first waits (up to a second) for a
// connection that is answering to leave; then the oldest connection whose head is not yet whole is
// closed to make room; only when every one is past its head is the new one closed unanswered. A
// request head has 10 s in all from the accept and a body 10 s from its head (plus 1 s per 64 KiB it
// declares), so a client that trickles its request holds its slot for a bounded time; an event
// stream whose client closes frees its slot and its subscriber at once. Fonts need nothing; every other
// request must name this server in its Host header, and everything but the built-in assets needs the page key
// ("k") or the dock key ("d") in its query. The server calls into the music only through its ServerHooks, on
// the connection's thread, holding none of its own locks.
//
// Thread rules: every member may be called from any thread. stop() (also run by the destructor)
// ends the accept thread, the stream watcher and every connection, and joins them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace zt::music {

struct PageKeys {
  std::string key;       // the player page, the roulette page and the media ("k")
  std::string dock_key;  // the dock ("d")
};

// An independent copy of both keys, to compare with after the lock that guards them is released.
[[nodiscard]] inline PageKeys clone_string_pair(const PageKeys& keys) {
  return PageKeys{.key = std::string(keys.key), .dock_key = std::string(keys.dock_key)};
}

struct Asset {
  std::string_view bytes;  // owned by the built-in table, which outlives the server
  std::string content_type;
};

// The seven ways the server reaches the music, in this order.
struct ServerHooks {
  // The downloaded file of queue item n.
  std::function<std::optional<std::filesystem::path>(std::uint64_t n)> media_file;
  // The current music state message, as JSON text.
  std::function<std::string()> state_text;
  // A report the player page posted (any text; the music reads it as JSON).
  std::function<void(std::string body)> report_from_page;
  // A player page has opened its event stream.
  std::function<void()> player_page_opened;
  // The dock's control request: success, or the error text to show.
  std::function<std::expected<void, std::string>(std::string body)> control;
  // A built-in asset by its exact path in the table ("assets/x.js", "roulette.html").
  std::function<std::optional<Asset>(std::string_view path)> asset;
  // The first roulette message a newly opened roulette page receives.
  std::function<std::string()> roulette_opening;
};

// Where the built-in page templates sit in the asset table.
inline constexpr std::string_view kDockTemplate = "music/dock.html";
inline constexpr std::string_view kPlayerTemplate = "music/player.html";
inline constexpr std::string_view kRoulettePage = "roulette/roulette.html";

struct ServerOptions {
  std::uint16_t first_port = 17421;
  std::uint16_t last_port = 17430;
  // The built-in fonts by name ("u800c", "u800l", "m600c", "m600l"): their WOFF2 bytes.
  std::map<std::string, std::string_view, std::less<>> fonts;
  std::chrono::milliseconds receive_timeout{10000};  // one wait for the client's next bytes
  std::chrono::milliseconds head_timeout{10000};     // the whole head, from the accept
  std::chrono::milliseconds body_timeout{10000};     // a whole body, from its head
  std::chrono::milliseconds send_timeout{10000};
  platform::Duration keep_alive = std::chrono::seconds(15);
  std::size_t max_connections = 48;
  std::size_t client_queue = 1024;
  std::size_t client_queue_bytes = std::size_t(4) << 20;
};

class MusicServer {
 public:
  ~MusicServer();
  MusicServer(const MusicServer&) = delete;
  MusicServer& operator=(const MusicServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:<port>/music?k=<key>" and the others; keys go in as they are. A track's media is
  // the host-relative "/media/<n>?k=<key>", so that a page opened under either loopback name plays it.
  [[nodiscard]] std::string music_page_url() const;
  [[nodiscard]] std::string dock_page_url() const;
  [[nodiscard]] std::string roulette_page_url() const;
  [[nodiscard]] std::string media_url(std::uint64_t n) const;
  // Older addresses stop working at once; open streams go on.
  void set_page_keys(PageKeys keys);
  [[nodiscard]] PageKeys page_keys() const;

  // To every "/events" client: the text itself to the dock, its reduced view to player pages (worked
  // out once). Clients that are gone are forgotten.
  void music_events_send(std::string_view text);
  // The same with the player pages' view already made by the caller.
  void music_events_send(std::string_view text, std::string_view page_view);
  // To every "/roulette/events" client.
  void roulette_events_send(std::string_view text);
  // How many player pages have their event stream open (closed ones are noticed at once).
  [[nodiscard]] std::size_t player_page_count();
  [[nodiscard]] std::size_t open_connections() const;

  void stop();

  struct Core;

 private:
  friend std::expected<std::shared_ptr<MusicServer>, std::string> bind_music_server(PageKeys, ServerHooks,
                                                                                    platform::Clock&,
                                                                                    ServerOptions);
  explicit MusicServer(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

// Binds the first free port of the range and starts the accept thread; "music.ports_busy" (translated)
// when none binds. The clock must outlive the server.
[[nodiscard]] std::expected<std::shared_ptr<MusicServer>, std::string> bind_music_server(
    PageKeys keys, ServerHooks hooks, platform::Clock& clock, ServerOptions options = {});

// An answer in the server's fixed form: status, type, length, no-store, no-referrer, nosniff, close.
[[nodiscard]] std::string plain_answer(int status, std::string_view content_type, std::string_view body);

}  // namespace zt::music
