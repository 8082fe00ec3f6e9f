// The game-state listener: Dota 2 and Counter-Strike 2 post their live state to
// http://127.0.0.1:47811/dota2 and /cs2 (the config files in the games' folders say so). From Dota 2
// it keeps the hero, its items and its health, from Counter-Strike 2 the weapon in hand.
//
// Any web page can post to 127.0.0.1, so only the games' own posts count: a request with an Origin
// header (browsers always send one, the games never) is closed unanswered, and a document whose
// auth.token is not this install's token is answered and dropped. At most 16 connections are
// served at once; at the cap the oldest one still in its head is closed to make room for the new
// one (only when all are past their heads is the new one closed). A head has 10 s from the accept, a
// body 10 s from its head plus 1 s for every 64 KiB of it kept so far (at most the 512 KiB that
// count), whatever length the head declares. A body longer than 512 KiB is still read and dropped
// until its end, so that the reply arrives, or until that time is up: then it is answered, the
// connection half-closed and closed.
//
// Thread rules: the listener owns its accept thread; each connection is served on a detached
// thread that shares ownership of what it touches. Destroying the listener stops the accepting and
// cuts the open connections short.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ai/catalogue.hpp"
#include "codec/json/value.hpp"
#include "core/owned_threads.hpp"
#include "core/result.hpp"
#include "net/slots.hpp"

namespace zt::ai::gsi {

inline constexpr std::uint16_t GSI_PORT = 47811;

// The reply to every request that is answered: 57 bytes, no body.
inline constexpr std::string_view kGsiReply =
    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct GsiLimits {
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds request_deadline{10000};  // the head, from the accept
  std::size_t max_connections = 16;
  std::chrono::milliseconds body_deadline{10000};  // the body, from its head, plus 1 s per 64 KiB kept
};

// How far a connection being served has come, for the accept loop that makes room at the cap.
using GsiProgress = net::SlotProgress;

// Where the games' state goes, and the token their posts must carry.
struct GsiTarget {
  std::shared_ptr<AiState> ai;
  std::string token;
  std::function<MonoTime()> now = [] { return std::chrono::steady_clock::now(); };
};

// What the listener needs of a request's head.
struct GsiHead {
  std::string path = "/";
  std::uint64_t declared_length = 0;
  bool has_origin = false;
};
[[nodiscard]] GsiHead read_gsi_head(std::string_view head);

using ItemList = std::vector<std::pair<std::string, std::string>>;

// The name of the first weapon (in key order) whose state is "active"; nothing when that one has
// no name.
[[nodiscard]] std::optional<std::string> active_weapon_name(const json::Object& weapons);
// (slot key, item name) for slot0..slot5 (item_1..item_6) and neutral0 (neutral_item), key order.
[[nodiscard]] ItemList collect_item_names(const json::Value& items);
// Stores what a parsed document of `path` says, when it carries the install's token.
void apply_gsi_document(const GsiTarget& target, std::string_view path, const json::Value& document);

// Serves one connection on `fd` (closed by the caller): reads the request within the limits,
// answers, and applies the document. `stop` cuts every wait short.
enum class GsiOutcome : std::uint8_t { answered, closed };
[[nodiscard]] GsiOutcome handle_gsi_request(int fd, const GsiTarget& target, const GsiLimits& limits,
                                            int stop_fd = -1, GsiProgress* progress = nullptr);

class GsiListener {
 public:
  // Binds 127.0.0.1:`port` (0 picks a free one) and starts accepting. Fails with
  // "io.listen_failed" {error} when the port cannot be had, or "gsi.thread_failed" {error}.
  [[nodiscard]] static Result<std::unique_ptr<GsiListener>> start(std::uint16_t port, GsiTarget target,
                                                                  GsiLimits limits = {});
  GsiListener(const GsiListener&) = delete;
  GsiListener& operator=(const GsiListener&) = delete;
  ~GsiListener();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Connections being served now, and how many of them are still in their heads.
  [[nodiscard]] std::size_t active_connections() const;
  [[nodiscard]] std::size_t connections_in_head() const;

  struct Shared;

 private:
  GsiListener() = default;
  void accept_loop();

  std::shared_ptr<Shared> shared_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // One per connection being served (at most the limit's), joined by the destructor.
  OwnedThreads requests_;
};

// `spawn_gsi_listener`: starts the listener on GSI_PORT (tests pass their own port); a port that is
// taken logs "gsi.port_busy" {port, error} with kind "info" and gives nothing, and the program runs
// on without game state. A thread that cannot start is the failure.
using LogLine = std::function<void(std::string_view kind, std::string text)>;
[[nodiscard]] Result<std::unique_ptr<GsiListener>> spawn_gsi_listener(std::uint16_t port, GsiTarget target,
                                                                      const LogLine& log);

}  // namespace zt::ai::gsi
