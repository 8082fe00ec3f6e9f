// The bridge's event stream: one bounded queue per open WebSocket on "/v1/events", the publish that
// fills them, and the loop that drains one queue into its socket.
//
// A publish builds its message once and only adds a shared copy to each queue: it never waits on a
// client. A client that stops reading is dropped once its queue holds `queue_capacity` messages or
// `queue_bytes` bytes, or a batch's write has waited `write_timeout`; the other streams go on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json/value.hpp"
#include "net/stream.hpp"
#include "net/tcp.hpp"

namespace zt::bridge {

using Message = std::shared_ptr<const std::string>;

struct StreamTimings {
  net::Millis ping_after{20000};  // a stream this long without a message is pinged
  net::Millis write_timeout{10000};
  std::size_t queue_capacity = 1024;
  std::size_t queue_bytes = 4u << 20;
};

// One stream's queue, shared by the publisher (sending end) and the stream's thread (receiving end).
class SubscriberQueue {
 public:
  explicit SubscriberQueue(std::size_t capacity, std::size_t byte_capacity = std::size_t(4) << 20);

  // Sending end. False when the queue is to be removed: its stream has ended, or this message would
  // pass the capacity (the stream is then told to end). Never blocks on the stream.
  [[nodiscard]] bool push(const Message& message);

  enum class Wait : std::uint8_t { message, timed_out, closed };
  // Receiving end: the oldest message within `timeout`; `closed` once the queue overflowed.
  [[nodiscard]] Wait wait_pop(std::chrono::milliseconds timeout, Message& out);
  // Up to `max` messages already waiting, without waiting.
  void take_ready(std::size_t max, std::vector<Message>& out);
  // The stream has ended: the next push removes the queue.
  void receiver_gone();
  // The server ends the stream: the receiver's next wait answers `closed`.
  void close();
  // Readable while a message waits or the queue was closed, so that the receiver can wait on its
  // socket and its queue at once; `take_ready` and `wait_pop` reset it. -1 when no descriptor was left.
  [[nodiscard]] int wake_fd() const { return wake_.get(); }
  [[nodiscard]] bool closed() const;

 private:
  void wake();
  void settle();  // under mutex_: the wake descriptor follows the queue

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Message> messages_;
  std::size_t capacity_;
  std::size_t byte_capacity_;
  std::size_t bytes_ = 0;   // of the messages waiting
  net::Fd wake_;            // an eventfd
  bool signalled_ = false;  // wake_ holds a count
  bool overflowed_ = false;
  bool receiver_gone_ = false;
};

// The subscriber list of one bridge, in the order the streams were opened.
class Subscribers {
 public:
  void add(std::shared_ptr<SubscriberQueue> queue);
  // The stream of `queue` has ended: the list lets go of it now, with its messages and its wake
  // descriptor, instead of at the next publish (which may be hours away).
  void remove(const SubscriberQueue& queue);
  // `bridge_push_subscribers` under the list's lock.
  void push(const Message& message);
  [[nodiscard]] std::size_t size() const;
  // Ends every stream (the bridge is stopping) and forgets them.
  void close_all();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SubscriberQueue>> queues_;
};

// Hands a copy to each queue and removes those that answer false, keeping the others' order.
void bridge_push_subscribers(std::vector<std::shared_ptr<SubscriberQueue>>& queues, const Message& message);

// {"data":...,"event":"...","ts":...}, compact, members sorted; `unix_ms` below 0 counts as 0.
[[nodiscard]] std::string bridge_event_text(std::string_view name, const json::Value& data,
                                            std::int64_t unix_ms);

// Runs one open stream on its connection's thread until the client goes, a write or read fails, or
// the queue overflows; then lets go of the queue. The caller closes the connection. The session
// waits on the socket and on the queue together, so a message goes out the moment it is queued and a
// client's close is seen at once. Server side of RFC 6455: frames sent are not masked, frames
// received must be (an unmasked one ends the stream); pings are answered and what the client sends
// is otherwise dropped.
void bridge_ws_session(net::TcpStream& stream, SubscriberQueue& queue, const StreamTimings& timings);

}  // namespace zt::bridge
