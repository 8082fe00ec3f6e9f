/*
 * Fans each published event out to per-stream queues and drains each queue into its WebSocket.
 * `Subscribers::push` hands one shared text to each queue's `push`; on the stream's own thread
 * `bridge_ws_session` takes batches with `take_ready`, frames them and writes them through
 * `ServerSocket`. The two threads share only the queue state under its mutex, and an eventfd lets
 * the session sleep in one `poll` on both socket and queue. Overflow and `close` set the same
 * flag, which ends the session at its next look at the queue.
 */
#include "zav/bridge/events.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <span>

#include "codec/json/writer.hpp"
#include "net/ws_frame.hpp"

namespace zt::bridge {

SubscriberQueue::SubscriberQueue(std::size_t capacity, std::size_t byte_capacity)
    : capacity_(capacity), byte_capacity_(byte_capacity), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Touches the descriptor only when its state must change: three pushes to an empty queue write
// once, and the take that empties it reads once. A failed write leaves `signalled_` false, so the
// next call tries again.
void SubscriberQueue::settle() {
  if (!wake_.valid()) return;
  const bool due = overflowed_ || !messages_.empty();
  if (due && !signalled_) {
    const std::uint64_t one = 1;
    signalled_ = ::write(wake_.get(), &one, sizeof one) == static_cast<ssize_t>(sizeof one);
  } else if (!due && signalled_) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
    signalled_ = false;
  }
}

bool SubscriberQueue::push(const Message& message) {
  bool keep = true;
  std::deque<Message> dropped;  // let go of outside the lock
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_ || overflowed_) return false;
    // One message larger than the byte bound still goes to a client that has read everything else.
    const bool over_bytes = !messages_.empty() && bytes_ + message->size() > byte_capacity_;
    if (messages_.size() >= capacity_ || over_bytes) {
      // Overflow is final: the waiting messages go as well as the new one, so the client never
      // sees a stream with a gap in it.
      overflowed_ = true;
      dropped.swap(messages_);
      bytes_ = 0;
      keep = false;
    } else {
      messages_.push_back(message);
      bytes_ += message->size();
    }
    settle();
  }
  // Notified on overflow too, since a thread in `wait_pop` must wake to learn of the end.
  ready_.notify_one();
  return keep;
}

SubscriberQueue::Wait SubscriberQueue::wait_pop(std::chrono::milliseconds timeout, Message& out) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [this] { return overflowed_ || !messages_.empty(); });
  if (overflowed_) return Wait::closed;
  if (messages_.empty()) return Wait::timed_out;
  out = std::move(messages_.front());
  messages_.pop_front();
  // The size is read through `out` because the front entry is already gone; the text is const, so
  // it equals what `push` added.
  bytes_ -= out->size();
  settle();
  return Wait::message;
}

void SubscriberQueue::take_ready(std::size_t max, std::vector<Message>& out) {
  std::lock_guard lock(mutex_);
  while (max-- > 0 && !messages_.empty()) {
    // Must come before the move, which leaves the front pointer null.
    bytes_ -= messages_.front()->size();
    out.push_back(std::move(messages_.front()));
    messages_.pop_front();
  }
  // If more than `max` were waiting, the descriptor stays readable and the receiver's next `poll`
  // returns at once.
  settle();
}

bool SubscriberQueue::closed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

void SubscriberQueue::receiver_gone() {
  // Declared before the lock, so it is destroyed after the unlock and the messages are freed
  // without holding up a publisher.
  std::deque<Message> dropped;
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  dropped.swap(messages_);
  bytes_ = 0;
}

void SubscriberQueue::close() {
  std::deque<Message> dropped;
  {
    std::lock_guard lock(mutex_);
    overflowed_ = true;
    dropped.swap(messages_);
    bytes_ = 0;
    settle();
  }
  ready_.notify_all();
}

void bridge_push_subscribers(std::vector<std::shared_ptr<SubscriberQueue>>& queues, const Message& message) {
  // The predicate does the delivery itself; `erase_if` calls it exactly once per element, so no
  // queue gets a message twice.
  std::erase_if(queues, [&](const std::shared_ptr<SubscriberQueue>& queue) { return !queue->push(message); });
}

void Subscribers::add(std::shared_ptr<SubscriberQueue> queue) {
  std::lock_guard lock(mutex_);
  queues_.push_back(std::move(queue));
}

void Subscribers::remove(const SubscriberQueue& queue) {
  std::shared_ptr<SubscriberQueue> gone;  // let go of outside the lock
  std::lock_guard lock(mutex_);
  const auto it = std::ranges::find_if(queues_, [&](const auto& q) { return q.get() == &queue; });
  // Normal when a publish has already erased the queue, for instance after an overflow.
  if (it == queues_.end()) return;
  gone = std::move(*it);
  queues_.erase(it);
}

void Subscribers::push(const Message& message) {
  // Held over the whole delivery, so concurrent publishes reach all queues in the same order. The
  // list's lock is taken before a queue's; keep that order.
  std::lock_guard lock(mutex_);
  bridge_push_subscribers(queues_, message);
}

void Subscribers::close_all() {
  std::vector<std::shared_ptr<SubscriberQueue>> queues;
  {
    std::lock_guard lock(mutex_);
    queues.swap(queues_);
  }
  for (auto& queue : queues) queue->close();
}

std::size_t Subscribers::size() const {
  std::lock_guard lock(mutex_);
  return queues_.size();
}

std::string bridge_event_text(std::string_view name, const json::Value& data, std::int64_t unix_ms) {
  json::Value event = json::Value::object();
  event.set("data", data);
  event.set("event", name);
  // Whole seconds, rounded down: 1765000000999 gives 1765000000.
  event.set("ts", static_cast<std::uint64_t>(std::max<std::int64_t>(unix_ms, 0) / 1000));
  return json::json_value_to_string(event);
}

namespace {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kMaxFrame = 16u << 20;
inline constexpr std::size_t kMaxMessage = 64u << 20;
inline constexpr std::size_t kBatch = 512;

// The server end of one WebSocket: what it sends is unmasked, what it reads must be masked.
class ServerSocket {
 public:
  ServerSocket(net::Stream& stream, const StreamTimings& timings)
      : stream_(stream),
        timings_(timings),
        parser_(net::Receiver::server, kMaxFrame),
        assembler_(kMaxMessage) {}

  // Sends `bytes` within the write time-out in all; a slow reader past it fails.
  [[nodiscard]] bool write(std::string_view bytes) {
    // One deadline covers all pieces: 150 KiB goes out as 64, 64 and 22 KiB, each given only the
    // time still left.
    const auto deadline = Clock::now() + timings_.write_timeout;
    constexpr std::size_t kPiece = 64 * 1024;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      const auto left = std::chrono::duration_cast<net::Millis>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      if (!stream_.write_all(bytes.substr(at, kPiece), left)) return false;
    }
    return true;
  }

  [[nodiscard]] bool send(net::Opcode opcode, std::string_view payload) {
    return write(net::encode_frame(opcode, payload, true, std::nullopt));
  }

  // One read pass, once the socket is readable: what the client sent is taken in and dropped,
  // pings answered, a close answered and the stream ended. False when the stream is over.
  [[nodiscard]] bool read_pass() {
    if (closed_) return false;
    // A zero wait keeps the session from blocking here. Input beyond the buffer stays in the
    // socket, and the next `poll` reports it again.
    auto got = stream_.read_some(std::span<char>(buffer_.data(), buffer_.size()), net::Millis(0));
    if (!got) return false;
    if (got->kind == net::ReadResult::Kind::timed_out) return true;
    if (got->kind == net::ReadResult::Kind::closed) return false;
    std::vector<net::Frame> frames;
    if (!parser_.feed(std::string_view(buffer_.data(), got->size), frames)) return false;
    for (auto& frame : frames) {
      auto message = assembler_.push(std::move(frame));
      if (!message) return false;
      if (!*message) continue;
      if ((*message)->opcode == net::Opcode::ping && !send(net::Opcode::pong, (*message)->data)) return false;
      if ((*message)->opcode == net::Opcode::close) {
        // RFC 6455 §5.5.1: answer the close, then the connection ends.
        (void)send(net::Opcode::close,
                   net::close_payload((*message)->close_code ? (*message)->close_code : 1000));
        closed_ = true;
        return false;
      }
    }
    return true;
  }

 private:
  net::Stream& stream_;
  const StreamTimings& timings_;
  net::FrameParser parser_;
  net::MessageAssembler assembler_;
  std::array<char, 64 * 1024> buffer_{};
  bool closed_ = false;
};

}  // namespace

void bridge_ws_session(net::TcpStream& stream, SubscriberQueue& queue, const StreamTimings& timings) {
  ServerSocket socket(stream, timings);
  std::vector<Message> batch;
  std::string bytes;
  // Moved on by messages and pings sent, not by pongs or by anything received.
  auto last_sent = Clock::now();
  for (;;) {
    if (queue.closed()) break;
    batch.clear();
    queue.take_ready(kBatch, batch);
    if (!batch.empty()) {
      bytes.clear();
      for (const auto& message : batch)
        bytes += net::encode_frame(net::Opcode::text, *message, true, std::nullopt);
      if (!socket.write(bytes)) break;
      last_sent = Clock::now();
    }
    // With `ping_after` at 20000 and the last send 5 s ago, `poll` may sleep 15000 ms.
    auto left = std::chrono::duration_cast<net::Millis>(last_sent + timings.ping_after - Clock::now());
    if (left.count() <= 0) {
      if (!socket.send(net::Opcode::ping, {})) break;
      last_sent = Clock::now();
      continue;
    }
    // Without a wake descriptor the queue is looked at every 50 ms instead.
    const int wake = queue.wake_fd();
    if (wake < 0) left = std::min(left, net::Millis(50));
    pollfd fds[2] = {{stream.fd(), POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, wake < 0 ? 1 : 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    // Any event counts, not just POLLIN, because `poll` also reports hang-ups and errors, and the
    // read then finds the end. The wake entry needs no check: the loop's top looks at the queue
    // anyway.
    if (ready > 0 && fds[0].revents != 0 && !socket.read_pass()) break;
  }
  // The queue first: a publish racing the end drops its message instead of queueing it; the
  // caller then takes the queue off the list.
  queue.receiver_gone();
}

}  // namespace zt::bridge
