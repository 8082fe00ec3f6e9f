// The chat river: ZAV Corvel, the maker's chat-moderation program, judges the streamer's chat and
// publishes its local bridge in the shared keyring as "bridge:river" {port, key}. A link thread keeps
// a WebSocket to its "/v1/events" for the life of the program and records which messages it judged,
// which it removed and which users it timed out or banned. Reading aloud holds a chat message briefly
// and drops it when the river removed it or its author (`river_allows`); song requests ask its
// "check_text" tool (`river_ask`). Both fail open: without the river everything passes.
//
// Nothing here logs, and the bridge key never appears in any text.
//
// Thread rules: one link thread writes `RiverState`; any thread may read it through the functions
// below, which hold its mutex only for in-memory work, never across network I/O. `River` may be used
// from any thread; its destructor stops the link thread and waits for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "codec/json/value.hpp"
#include "core/result.hpp"
#include "net/websocket.hpp"
#include "platform/clock.hpp"
#include "shared/http/client.hpp"
#include "zav/keyring/keyring.hpp"

namespace zt::chat {

inline constexpr std::string_view kRiverEntry = "bridge:river";
// Pruning starts above this many message verdicts and removes what is this old.
inline constexpr std::size_t kRiverPruneAbove = 4000;
inline constexpr std::chrono::seconds kRiverPruneAge{180};

struct RiverVerdict {
  bool removed = false;
  platform::MonotonicTime at{};
};

struct RiverState {
  explicit RiverState(platform::Clock& clock_in) : clock(clock_in), wake(clock_in) {}
  RiverState(const RiverState&) = delete;
  RiverState& operator=(const RiverState&) = delete;

  platform::Clock& clock;
  std::mutex mutex;
  bool linked = false;
  std::unordered_map<std::string, RiverVerdict> verdicts;
  std::unordered_map<std::string, platform::MonotonicTime> marked;
  // Raised with every wake-up, so that a waiter tells a wake-up from a spurious return.
  std::uint64_t changes = 0;
  // Set when the program ends: nobody waits for a verdict any more.
  bool closed = false;
  platform::Condition wake;
};

[[nodiscard]] std::shared_ptr<RiverState> new_river_state(platform::Clock& clock);

// The bridge's address as the keyring entry gives it: port 1 to 65535 and a text key, else nothing.
struct RiverEndpoint {
  std::uint16_t port = 0;
  std::string key;
};
[[nodiscard]] std::optional<RiverEndpoint> river_endpoint(const json::Value& entry);

// One mark ("delete" a message, "timeout"/"ban" a user and their message). With the mutex held.
void river_apply(std::unordered_map<std::string, RiverVerdict>& verdicts,
                 std::unordered_map<std::string, platform::MonotonicTime>& marked, std::string_view kind,
                 std::string_view message_id, std::string_view user_id, platform::MonotonicTime at);
// One text frame of the event stream: marks, the judged record, pruning and the wake-up.
void river_frame(RiverState& state, std::string_view text);
[[nodiscard]] bool river_connected(RiverState& state);
// Ends every wait for a verdict, now and later, as if the river were not linked (the program is
// ending and the speech worker must stop).
void river_close_waits(RiverState& state);

// May a chat message be read? Waits for the river's word at most until `hold_until`; the user's mark
// first, then the message's verdict, else true.
[[nodiscard]] bool river_allows(RiverState& state, std::string_view message_id, std::string_view user_id,
                                platform::MonotonicTime received, platform::MonotonicTime hold_until);

// The refusal of a "check_text" result: its `reason` when it is a text, else "river.filtered".
[[nodiscard]] std::string river_filtered_text(const json::Value& result);

// The longest answer of a "check_text" call taken.
inline constexpr std::size_t kMostAskAnswer = std::size_t{1} << 20;

struct RiverOptions {
  http::Millis connect_timeout{2000};
  http::Millis answer_timeout{5000};
  // A link with no data for this long is over.
  http::Millis read_limit{60000};
  http::Millis ask_timeout{3000};
  platform::Duration turn{std::chrono::seconds(5)};
  // The end's stop: it ends the link (its connect, handshake and reads) and every check's request.
  std::stop_token stop{};
};

// The handshake with the bridge's "/v1/events", Authorization right after Host.
[[nodiscard]] Result<std::unique_ptr<net::WebSocket>> river_socket_connect(std::uint16_t port,
                                                                           const std::string& key,
                                                                           const RiverOptions& options = {});

class River {
 public:
  explicit River(std::shared_ptr<RiverState> state, RiverOptions options = {});
  ~River();
  River(const River&) = delete;
  River& operator=(const River&) = delete;

  // Keeps the keyring for river_ask (the first call's one stays) and starts the link thread; without
  // a thread from the system the link is left out (written to the error output).
  void spawn_river_thread(const keyring::Keyring& keyring);
  // The river's refusal of a text, or nothing when it passes or nothing could be asked (within
  // about 3 s).
  [[nodiscard]] std::optional<std::string> river_ask(std::string_view text);

  [[nodiscard]] RiverState& state() { return *state_; }

 private:
  void river_link(const keyring::Keyring& keyring);
  void river_event_loop(net::WebSocket& socket);
  [[nodiscard]] bool stopping() const { return stopping_.load(); }

  std::shared_ptr<RiverState> state_;
  RiverOptions options_;

  std::mutex cell_mutex_;
  std::optional<keyring::Keyring> keyring_;
  std::unique_ptr<http::Client> ask_client_;

  std::atomic<bool> stopping_{false};
  std::mutex stop_mutex_;
  platform::Condition stop_wake_;
  std::thread link_;
  // Ends the link when the end begins, as the destructor does without the join.
  std::optional<std::stop_callback<std::function<void()>>> on_end_;
};

}  // namespace zt::chat
