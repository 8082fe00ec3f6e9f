// The maker's chat relay (the hub): one long-lived GET to the maker's service that streams the
// streamer's Twitch chat and channel-points redemptions as server-sent events. One hub thread per hub
// generation holds the stream, hands what it carries to the chat sources, tells them when it is up
// (`HubOnline`) and when chat must come straight from Twitch (`HubDirect`), and reconnects with waits
// that depend on how the last connection ended.
//
// Thread rules: `SseReader` and the answer helpers are pure. `Hub` may be used from any thread; its
// destructor stops every hub thread (each ends within 250 ms of a wait or 100 ms of a request) and
// waits for them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chat/sources.hpp"
#include "core/generation.hpp"
#include "platform/clock.hpp"
#include "shared/http/client.hpp"

namespace zt::chat {

// The most data one event may carry.
inline constexpr std::size_t kMostEventData = 1u << 20;

// One completed event of an event stream; `id` is the stream's id at that point (ids carry over).
struct SseEvent {
  std::string name;
  std::string data;
  std::string id;
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};
struct SseComment {
  friend bool operator==(const SseComment&, const SseComment&) = default;
};
using SseItem = std::variant<SseComment, SseEvent>;

// The event-stream grammar over bytes as they arrive, in pieces of any size. Lines end in LF (trailing
// CRs dropped); ":" starts a comment; "event", "data" and "id" fields; an empty line ends an event.
// Data stops growing at 1 MiB and such an event is dropped; an id holding a control character is
// ignored, so it can never reach a request header.
class SseReader {
 public:
  // Appends the items completed by `bytes`. False when a line is not UTF-8: the stream is unusable.
  [[nodiscard]] bool feed(std::string_view bytes, std::vector<SseItem>& items);

 private:
  [[nodiscard]] bool take_line(std::vector<SseItem>& items);

  std::string line_;
  bool line_too_long_ = false;
  std::string name_;
  std::string data_;
  bool has_data_ = false;
  bool data_too_long_ = false;
  std::string id_;
};

// How one connection ended.
enum class HubEndKind : std::uint8_t { Stopped, Direct, TooMany, Replaced, Failed };
struct HubEnd {
  HubEndKind kind = HubEndKind::Failed;
  std::optional<std::string> text;  // translated
  std::uint32_t retry_seconds = 0;  // TooMany
  friend bool operator==(const HubEnd&, const HubEnd&) = default;
};

// "Retry-After" as whole seconds: trimmed decimal with an optional "+"; 60 when absent or unreadable.
[[nodiscard]] std::uint32_t retry_after_seconds(std::optional<std::string_view> header);
// The end of a connection whose answer was not 200, from its status, headers and body.
[[nodiscard]] HubEnd hub_answer_end(long status, std::optional<std::string_view> retry_after,
                                    std::string_view body);

// What a hub thread is given when it starts.
struct HubRun {
  std::string channel_id;
  const Generation* generation = nullptr;
  std::uint64_t started = 0;
  std::function<void(const HubEvent&)> sink;
};

struct HubOptions {
  platform::Clock& clock;
  // No total time-out: a stream may last for hours. `idle_timeout` ends a quiet one.
  std::shared_ptr<const http::Client> client;
  // The maker's service, without a trailing '/'.
  std::string service_url;
  // The maker-service access token of the moment ("" when signed out).
  std::function<std::string()> maker_token;
  // No byte for this long ends the stream ("hub.silent").
  http::Millis idle_timeout{45000};
  // Makes the hub threads; empty: std::thread (tests make it fail).
  ThreadMaker make_thread{};
};

class Hub {
 public:
  explicit Hub(HubOptions options);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Starts a hub thread; it runs until `run.generation` moves on from `run.started`. The system's
  // reason when no thread could be made (nothing runs then).
  std::optional<std::string> start(HubRun run);

  // The hub thread's body (exposed for tests).
  void hub_poll_task(const HubRun& run);
  // One connection; `last_event_id` is read and updated.
  [[nodiscard]] HubEnd hub_stream(const HubRun& run, const std::string& token, std::string& last_event_id);

 private:
  [[nodiscard]] bool current(const HubRun& run) const;
  // Waits `duration` in 250 ms slices; false as soon as the generation moved on or the hub stops.
  bool wait(const HubRun& run, platform::Duration duration);
  // (process id XOR Unix milliseconds) modulo `modulus`, in milliseconds.
  [[nodiscard]] std::chrono::milliseconds jitter(std::uint32_t modulus) const;

  HubOptions options_;
  std::mutex stop_mutex_;
  platform::Condition stop_wake_;
  std::atomic<bool> stopping_{false};

  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_mutex_;
  std::vector<Running> threads_;
};

}  // namespace zt::chat
