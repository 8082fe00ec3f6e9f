// The pages' live event streams: one subscriber per open "/events" or "/roulette/events" connection,
// and the texts the pages get (the reduced view of the music state that viewers may see, the page
// texts in the interface language).
//
// A subscriber's queue is bounded: a page that stops reading is dropped once it holds
// kClientQueueLimit unsent messages or kClientQueueBytes bytes of them, so the music never waits for
// it and never grows without end; what it held is let go of at once.
//
// Thread rules: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "codec/json/value.hpp"
#include "platform/clock.hpp"

namespace zt::music {

inline constexpr std::size_t kClientQueueLimit = 1024;
inline constexpr std::size_t kClientQueueBytes = std::size_t(4) << 20;

// The sending side of one event-stream client; its connection thread is the receiver.
class Subscriber {
 public:
  // `connected` tells whether the client's connection is still open (a closed page is then noticed by
  // the next probe, not only by the next write); none: always.
  Subscriber(platform::Clock& clock, bool is_page_client, std::size_t limit = kClientQueueLimit,
             std::function<bool()> connected = {}, std::size_t byte_limit = kClientQueueBytes)
      : page_client(is_page_client),
        limit_(limit),
        byte_limit_(byte_limit),
        connected_(std::move(connected)),
        condition_(clock) {}

  // The client presented the page key (and not the dock key): it gets the reduced views.
  const bool page_client;

  // Queues a text for the client. An empty text only probes. False once the client is gone or was
  // dropped (a full queue drops it): the sender then forgets the subscriber.
  bool send(std::string_view text);
  // Ends the stream from the server's side (a full queue, or the server stopping).
  void drop();

  enum class Next { message, idle, ended };
  // The receiver: waits up to `idle` for the next message.
  Next next(platform::Duration idle, std::string& out);
  // The receiver left (its connection failed or closed).
  void receiver_gone();

 private:
  // Under mutex_: the queue is emptied and its bytes counted out; the caller frees them unlocked.
  [[nodiscard]] std::deque<std::string> take_all();

  const std::size_t limit_;
  const std::size_t byte_limit_;
  const std::function<bool()> connected_;
  std::mutex mutex_;
  platform::Condition condition_;
  std::deque<std::string> queue_;
  std::size_t bytes_ = 0;  // of the texts in queue_
  bool dropped_ = false;
  bool gone_ = false;
};

// The music state as a player page may show it: for a JSON object whose "t" is "state", only the
// settings the page needs, the current track without its requester, and the position; any other
// text unchanged.
[[nodiscard]] std::string page_view_of_message(std::string_view text);
// The same view of a state snapshot (an object whose "t" is "state") that is already a value: only
// the few fields the page shows are copied, never the queue.
[[nodiscard]] json::Value page_view_of_state(const json::Value& state);

// {"t":"strings","s":{every "overlay." catalogue entry in the interface language}}.
[[nodiscard]] std::string page_strings_json();

// A page template with its first "/*LANG*/" replaced by the interface language's code and its first
// "/*STRINGS*/{}" by the "overlay." entries.
[[nodiscard]] std::string fill_page_template(std::string_view html);

// The value of the one-letter query parameter `name` of a request target, not percent-decoded.
[[nodiscard]] std::optional<std::string_view> query_parameter(std::string_view target, char name);

}  // namespace zt::music
