#include "zav/bridge/events.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include "../../../tests/peers/peer_process.hpp"
#include "net/testing/descriptors.hpp"
#include "net/ws_frame.hpp"
#include "zav/bridge/testing.hpp"

namespace zt::bridge {
namespace {

using namespace testing;

json::Value numbered(int i) {
  json::Value data = json::Value::object();
  data.set("i", i);
  return data;
}

// The upgrade written by hand, for clients that misbehave after it.
std::unique_ptr<net::TcpStream> raw_subscriber(const RunningBridge& running) {
  auto s = connect_to(running.bridge->port);
  const std::string head = "GET /v1/events HTTP/1.1\r\nHost: " + running.host() + "\r\n" + running.auth() +
                           "uPgRaDe: WebSocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  EXPECT_TRUE(s->write_all(head, 5s));
  std::string reply;
  char c;
  while (!reply.ends_with("\r\n\r\n")) {
    auto got = s->read_some(std::span<char>(&c, 1), 5s);
    if (!got || got->kind != net::ReadResult::Kind::data) break;
    reply += c;
  }
  EXPECT_EQ(reply,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  return s;
}

TEST(BridgeSubscribers, APushDropsTheQueuesWhoseStreamEndedAndKeepsTheOthersInOrder) {
  std::vector<std::shared_ptr<SubscriberQueue>> queues;
  for (int i = 0; i < 4; ++i) queues.push_back(std::make_shared<SubscriberQueue>(2));
  auto a = queues[0], b = queues[1], c = queues[2], d = queues[3];
  b->receiver_gone();
  bridge_push_subscribers(queues, std::make_shared<const std::string>("1"));
  EXPECT_EQ(queues, (std::vector<std::shared_ptr<SubscriberQueue>>{a, c, d}));
  // A queue at its capacity is dropped by the push that would pass it, and its stream told so.
  Message m;
  ASSERT_EQ(c->wait_pop(0ms, m), SubscriberQueue::Wait::message);
  bridge_push_subscribers(queues, std::make_shared<const std::string>("2"));
  bridge_push_subscribers(queues, std::make_shared<const std::string>("3"));
  EXPECT_EQ(queues, (std::vector<std::shared_ptr<SubscriberQueue>>{c}));
  EXPECT_EQ(a->wait_pop(0ms, m), SubscriberQueue::Wait::closed);
  ASSERT_EQ(c->wait_pop(0ms, m), SubscriberQueue::Wait::message);
  EXPECT_EQ(*m, "2");
}

TEST(BridgeSubscribers, AQueueIsBoundedInBytesAndItsWakeDescriptorFollowsIt) {
  auto readable = [](const SubscriberQueue& queue) {
    pollfd p{queue.wake_fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  };
  auto text = [](std::size_t n) { return std::make_shared<const std::string>(n, 'x'); };
  SubscriberQueue queue(1024, 100);
  ASSERT_GE(queue.wake_fd(), 0);
  EXPECT_FALSE(readable(queue));
  EXPECT_TRUE(queue.push(text(60)));
  EXPECT_TRUE(readable(queue));
  std::vector<Message> taken;
  queue.take_ready(10, taken);
  EXPECT_FALSE(readable(queue));
  // One message above the bound goes to a client that has read everything else.
  EXPECT_TRUE(queue.push(text(150)));
  queue.take_ready(10, taken);
  EXPECT_TRUE(queue.push(text(60)));
  EXPECT_TRUE(queue.push(text(40)));
  EXPECT_FALSE(queue.push(text(1))) << "101 bytes waiting";
  EXPECT_TRUE(readable(queue)) << "the receiver wakes to its end";
  Message m;
  EXPECT_EQ(queue.wait_pop(0ms, m), SubscriberQueue::Wait::closed);
}

TEST(BridgeEvents, APythonClientGetsTheExactMessagesInOrderAndItsPingAndCloseAnswered) {
  RunningBridge running;
  ASSERT_TRUE(running.bridge);
  running.fake.clock.set_unix_ms(1765000000999);
  zt::testing::PeerProcess peer(
      {"/usr/bin/python3", zt::testing::source_dir() + "/tests/peers/bridge_client.py",
       std::to_string(running.bridge->port), running.bridge->key, std::string(kHelloLabel)},
      "READY");
  peer.send_line("subscribe");
  ASSERT_TRUE(peer.wait_value("OPEN", "1"));
  ASSERT_TRUE(wait_subscribers(*running.bridge, 1));

  json::Value amount = json::Value::object();
  amount.set("amount", 5);
  bridge_emit(*running.bridge, "donation", amount);
  ASSERT_TRUE(peer.wait_value("COUNT", "1"));
  EXPECT_EQ(peer.value("LAST"), R"({"data":{"amount":5},"event":"donation","ts":1765000000})");

  peer.send_line("ping");
  EXPECT_TRUE(peer.wait_value("PONG", "1"));

  for (int i = 1; i <= 600; ++i) bridge_emit(*running.bridge, "donation", numbered(i));
  EXPECT_TRUE(peer.wait_value("COUNT", "601"));
  EXPECT_EQ(peer.value("ORDERED"), "");
  EXPECT_EQ(peer.value("LAST"), R"({"data":{"i":600},"event":"donation","ts":1765000000})");

  peer.send_line("close");
  EXPECT_TRUE(peer.wait_value("CLOSED", "1000"));
  std::this_thread::sleep_for(100ms);
  bridge_emit(*running.bridge, "donation", nullptr);
  EXPECT_TRUE(wait_subscribers(*running.bridge, 0));
}

TEST(BridgeEvents, TwoClientsGetTheSameTextAndAClosedOneIsRemovedAtOnce) {
  RunningBridge running;
  ASSERT_TRUE(running.bridge);
  auto first = subscribe(running);
  auto second = subscribe(running);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(wait_subscribers(*running.bridge, 2));
  bridge_emit(*running.bridge, "donation", "x");
  for (auto* ws : {first.get(), second.get()}) {
    auto got = ws->read_message(5s);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->data, R"({"data":"x","event":"donation","ts":)" +
                                std::to_string(running.fake.clock.unix_ms() / 1000) + "}");
  }
  first->close();
  // The stream sees the close on its socket and its queue leaves the list without a publish.
  EXPECT_TRUE(wait_subscribers(*running.bridge, 1));
  for (int i = 0; i < 3; ++i) bridge_emit(*running.bridge, "donation", i);
  std::optional<net::Message> last;
  for (;;) {
    auto got = second->read_message(300ms);
    if (!got || !*got) break;
    last = **got;
  }
  ASSERT_TRUE(last);
  EXPECT_NE(last->data.find(R"("event":"donation")"), std::string::npos);
}

TEST(BridgeEvents, AnIdleStreamIsPingedAfterItsQuietTime) {
  BridgeOptions options;
  options.stream.ping_after = 200ms;
  RunningBridge running(options);
  ASSERT_TRUE(running.bridge);
  const auto start = std::chrono::steady_clock::now();  // before the stream's quiet time begins
  auto ws = subscribe(running);
  ASSERT_TRUE(ws);
  int pings = 0;
  while (pings < 2 && std::chrono::steady_clock::now() - start < 10s) {
    auto got = ws->read_message(1s);
    ASSERT_TRUE(got);
    if (*got && (*got)->opcode == net::Opcode::ping) ++pings;
  }
  EXPECT_EQ(pings, 2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * 200ms);
}

TEST(BridgeEvents, ProtocolFaultsEndOnlyTheirOwnStream) {
  RunningBridge running;
  ASSERT_TRUE(running.bridge);
  auto good = subscribe(running);
  ASSERT_TRUE(good);
  // An unmasked frame, and a frame announcing 70 MiB: each ends its stream.
  auto unmasked = raw_subscriber(running);
  ASSERT_TRUE(unmasked->write_all(net::encode_frame(net::Opcode::text, "hi", true, std::nullopt), 5s));
  auto huge = raw_subscriber(running);
  const std::string head("\x82\xFF\x00\x00\x00\x00\x04\x60\x00\x00\x01\x02\x03\x04", 14);  // 70 MiB, masked
  ASSERT_TRUE(huge->write_all(head + std::string(65536, 'a'), 5s));
  for (auto* s : {unmasked.get(), huge.get()}) {
    std::string rest = read_to_close(*s, 5s);
    EXPECT_TRUE(rest.empty() || rest[0] == '\x89') << "only a ping may come before the end";
  }
  // A stream lets go of its queue as it ends, with nothing published.
  EXPECT_TRUE(wait_subscribers(*running.bridge, 1));
  bridge_emit(*running.bridge, "donation", 1);
  auto got = good->read_message(5s);
  ASSERT_TRUE(got && *got);
  EXPECT_NE((*got)->data.find(R"("data":1)"), std::string::npos);
}

// A client that stops reading fills its socket, then its queue; it is dropped at the queue's limit
// while the publisher never waits and a second client gets everything.
TEST(BridgeEvents, AClientThatStopsReadingIsDroppedAtItsQueueLimit) {
  BridgeOptions options;
  options.stream.write_timeout = 60s;  // only the queue limit can end it here
  RunningBridge running(options);
  ASSERT_TRUE(running.bridge);
  auto stalled = raw_subscriber(running);
  auto reader = subscribe(running);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(wait_subscribers(*running.bridge, 2));

  const std::string filler(16 * 1024, 'f');
  constexpr int kCount = 3000;
  std::atomic<int> received{0};
  std::thread drain([&] {
    while (received < kCount) {
      auto got = reader->read_message(10s);
      if (!got || !*got) return;
      if ((*got)->opcode == net::Opcode::text) ++received;
    }
  });
  std::chrono::steady_clock::duration publishing{};
  for (int i = 0; i < kCount; ++i) {
    json::Value data = numbered(i);
    data.set("fill", filler);
    const auto start = std::chrono::steady_clock::now();
    bridge_emit(*running.bridge, "donation", data);
    publishing += std::chrono::steady_clock::now() - start;
    // The reading client keeps within a few hundred messages; the stalled one falls behind for good.
    if (i % 200 == 199) {
      for (int w = 0; w < 1000 && received < i - 200; ++w) std::this_thread::sleep_for(5ms);
    }
  }
  drain.join();
  EXPECT_EQ(received.load(), kCount);
  // A publisher that waited on the stalled client would wait out its 60 s write time-out; the bound
  // sits well below that and well above 3,000 emits on a loaded machine.
  EXPECT_LT(publishing, 30s) << "publishing waited on a client";
  EXPECT_TRUE(wait_subscribers(*running.bridge, 1));
}

// A sibling program that reconnects all evening with no event published: each closed stream gives
// back its queue, its wake descriptor, its slot and its connection.
TEST(BridgeEvents, ClosedStreamsFreeTheirDescriptorsWithoutAnyEvent) {
  RunningBridge running;
  ASSERT_TRUE(running.bridge);
  {
    auto warm = subscribe(running);  // first-use allocations of the client and the server
    ASSERT_TRUE(warm && wait_subscribers(*running.bridge, 1));
  }
  ASSERT_TRUE(wait_subscribers(*running.bridge, 0));
  const std::size_t before = net::testing::open_descriptors();
  for (int i = 0; i < 300; ++i) {
    auto ws = subscribe(running);
    ASSERT_TRUE(ws);
    ASSERT_TRUE(wait_subscribers(*running.bridge, 1));
    if (i % 2 == 0) ws->close();  // half with a close frame, half by dropping the connection
    ws.reset();
    ASSERT_TRUE(wait_subscribers(*running.bridge, 0)) << "cycle " << i;
  }
  // A few may still be on their way out on a loaded machine; 300 are not.
  EXPECT_LE(net::testing::wait_descriptors_at_most(before + 2), before + 2);
}

TEST(BridgeEvents, AClientWhoseWriteStallsPastTheTimeOutIsDropped) {
  BridgeOptions options;
  options.stream.write_timeout = 300ms;
  RunningBridge running(options);
  ASSERT_TRUE(running.bridge);
  auto stalled = raw_subscriber(running);
  ASSERT_TRUE(wait_subscribers(*running.bridge, 1));
  const std::string big(1 << 20, 'b');
  // A few megabytes fill the socket's buffers; the stream's write then gives up after 300 ms.
  for (int i = 0; i < 40 && running.bridge->subscribers.size() == 1; ++i) {
    bridge_emit(*running.bridge, "donation", big);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(running.bridge->subscribers.size(), 0u);
}

}  // namespace
}  // namespace zt::bridge
