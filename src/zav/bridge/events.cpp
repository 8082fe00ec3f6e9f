#include "zav/bridge/events.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "codec/json/writer.hpp"
#include "net/ws_frame.hpp"

namespace zt::bridge {

bool SubscriberQueue::push(const Message& message) {
  bool keep = true;
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_ || overflowed_) return false;
    if (messages_.size() >= capacity_) {
      overflowed_ = true;
      messages_.clear();
      keep = false;
    } else {
      messages_.push_back(message);
    }
  }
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
  return Wait::message;
}

void SubscriberQueue::take_ready(std::size_t max, std::vector<Message>& out) {
  std::lock_guard lock(mutex_);
  while (max-- > 0 && !messages_.empty()) {
    out.push_back(std::move(messages_.front()));
    messages_.pop_front();
  }
}

void SubscriberQueue::receiver_gone() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  messages_.clear();
}

void SubscriberQueue::close() {
  {
    std::lock_guard lock(mutex_);
    overflowed_ = true;
    messages_.clear();
  }
  ready_.notify_all();
}

void bridge_push_subscribers(std::vector<std::shared_ptr<SubscriberQueue>>& queues, const Message& message) {
  std::erase_if(queues, [&](const std::shared_ptr<SubscriberQueue>& queue) { return !queue->push(message); });
}

void Subscribers::add(std::shared_ptr<SubscriberQueue> queue) {
  std::lock_guard lock(mutex_);
  queues_.push_back(std::move(queue));
}

void Subscribers::push(const Message& message) {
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

  // One read pass: whatever the client sent within the read time-out is taken in and dropped,
  // pings answered, a close answered and the stream ended. False when the stream is over.
  [[nodiscard]] bool read_pass() {
    if (closed_) return false;
    auto got = stream_.read_some(std::span<char>(buffer_.data(), buffer_.size()), timings_.read_timeout);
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

void bridge_ws_session(net::Stream& stream, SubscriberQueue& queue, const StreamTimings& timings) {
  ServerSocket socket(stream, timings);
  std::uint64_t turn = 0;
  auto last_read = Clock::now();
  auto read_pass = [&] {
    last_read = Clock::now();
    return socket.read_pass();
  };
  std::vector<Message> batch;
  std::string bytes;
  for (;;) {
    ++turn;
    Message first;
    const auto waited = queue.wait_pop(timings.queue_wait, first);
    if (waited == SubscriberQueue::Wait::closed) break;
    if (waited == SubscriberQueue::Wait::message) {
      batch.clear();
      batch.push_back(std::move(first));
      queue.take_ready(kBatch - 1, batch);
      bytes.clear();
      for (const auto& message : batch)
        bytes += net::encode_frame(net::Opcode::text, *message, true, std::nullopt);
      if (!socket.write(bytes)) break;
      turn = 0;
      if (Clock::now() - last_read >= timings.read_interval && !read_pass()) break;
      continue;
    }
    if (timings.ping_every != 0 && turn % timings.ping_every == 0 && !socket.send(net::Opcode::ping, {}))
      break;
    if (!read_pass()) break;
  }
  // The queue first: a client that sees its connection end may count on the next publish
  // dropping it.
  queue.receiver_gone();
  stream.close();
}

}  // namespace zt::bridge
