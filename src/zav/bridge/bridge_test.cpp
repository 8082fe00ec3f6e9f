#include "zav/bridge/bridge.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "../../../tests/peers/peer_process.hpp"
#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "net/testing/descriptors.hpp"
#include "net/testing/drips.hpp"
#include "zav/bridge/testing.hpp"

namespace zt::bridge {
namespace {

using namespace testing;

std::string hex_of(std::string_view bytes) {
  std::string out;
  keyring::bytes_to_hex(bytes, out);
  return out;
}

TEST(BridgeHmac, MatchesTheRfc4231Vectors) {
  // RFC 4231 test cases 2 and 6 (the second with a key longer than the block, hashed first).
  EXPECT_EQ(bridge_hmac_sha256("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(
      bridge_hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
      "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(BridgeStart, PublishesKeyPidPortAndVersionAndOverwritesThemAtTheNextStart) {
  RunningBridge first;
  ASSERT_TRUE(first.bridge);
  EXPECT_EQ(first.bridge->key,
            hex_of(std::string("\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
                               "\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20\x21\x22\x23\x24\x25\x26",
                               32)));
  auto entry = keyring::keyring_get(first.keyring, "bridge:test");
  ASSERT_TRUE(entry && *entry);
  json::Value expected = json::Value::object();
  expected.set("key", first.bridge->key);
  expected.set("pid", static_cast<std::int64_t>(::getpid()));
  expected.set("port", first.bridge->port);
  expected.set("version", "1.2.3");
  EXPECT_EQ(**entry, expected);

  // A second start in the same keyring: a new key and port replace the entry.
  first.fake.random.use_counting_bytes(100);
  auto second = bridge_start("test", "1.2.4", {}, {}, {}, first.keyring, first.fake.random);
  ASSERT_TRUE(second);
  auto replaced = keyring::keyring_get(first.keyring, "bridge:test");
  ASSERT_TRUE(replaced && *replaced);
  EXPECT_EQ((*replaced)->find("key")->as_string(), (*second)->key);
  EXPECT_NE((*second)->key, first.bridge->key);
  EXPECT_EQ((*replaced)->find("port")->as_unsigned(), (*second)->port);
  EXPECT_EQ((*replaced)->find("version")->as_string(), "1.2.4");
}

TEST(BridgeStart, AKeyringThatCannotBeWrittenFailsTheStart) {
  platform::fake::FakePlatform fake;
  fake.random.use_counting_bytes();
  // The keyring's folder is a file: nothing can be created in it.
  {
    std::FILE* f = std::fopen((fake.root / "ZAV").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  keyring::Keyring keyring(fake.root / "ZAV", fake.clock, fake.sealer);
  auto started = bridge_start("test", "1", {}, {}, {}, keyring, fake.random);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().key, "keyring.failed");
}

TEST(BridgeReply, TheHeadIsExactAndTheBodyCompactWithSortedMembers) {
  json::Value body = json::Value::object();
  body.set("z", json::Value::array());
  body.set("a", json::Value(json::Object{{"y", 1}, {"b", "x y"}}));
  EXPECT_EQ(bridge_reply_text(413, body),
            "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 30\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n"
            R"({"a":{"b":"x y","y":1},"z":[]})");
  const std::pair<int, const char*> reasons[] = {{200, "200 OK"},           {400, "400 Bad Request"},
                                                 {401, "401 Unauthorized"}, {403, "403 Forbidden"},
                                                 {404, "404 Not Found"},    {500, "500 Error"}};
  for (auto [status, line] : reasons) {
    EXPECT_TRUE(bridge_reply_text(status, nullptr).starts_with(std::string("HTTP/1.1 ") + line + "\r\n"))
        << status;
  }
}

// Every route and every refusal, as raw requests over loopback.
TEST(BridgeServer, RoutesAndRefusals) {
  RunningBridge running;
  ASSERT_TRUE(running.bridge);
  const std::string host = "Host: " + running.host() + "\r\n";
  const std::string auth = running.auth();
  const std::string key = running.bridge->key;
  auto proof = [&](std::string_view nonce) {
    return R"({"proof":")" + bridge_hmac_sha256(key, std::string(kHelloLabel) + std::string(nonce)) + R"("})";
  };
  auto post = [&](std::string_view body, std::string length_header) {
    return "POST /v1/call HTTP/1.1\r\n" + host + auth + length_header + "\r\n" + std::string(body);
  };
  auto call = [&](std::string_view body) {
    return post(body, "Content-Length: " + std::to_string(body.size()) + "\r\n");
  };
  const std::string nonce200(200, 'n');
  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"hello", "GET /v1/hello?nonce=abc HTTP/1.1\r\n" + host + "\r\n", 200, proof("abc")},
      {"hello: the nonce runs to the next nonce=, & included",
       "GET /v1/hello?nonce=a&b=1nonce=c HTTP/1.1\r\n" + host + "\r\n", 200, proof("a&b=1")},
      {"hello: 200 characters prove as their first 128",
       "GET /v1/hello?nonce=" + nonce200 + " HTTP/1.1\r\n" + host + "\r\n", 200,
       proof(nonce200.substr(0, 128))},
      {"hello: 128 Cyrillic letters, not 128 bytes",
       "GET /v1/hello?nonce=" +
           [] {
             std::string s;
             for (int i = 0; i < 130; ++i) s += "я";
             return s;
           }() +
           " HTTP/1.1\r\n" + host + "\r\n",
       200, proof([] {
         std::string s;
         for (int i = 0; i < 128; ++i) s += "я";
         return s;
       }())},
      {"hello without nonce=", "GET /v1/hello HTTP/1.1\r\n" + host + "\r\n", 200, proof("")},
      {"/v1/hellox is a hello too", "GET /v1/hellox?nonce=q HTTP/1.1\r\n" + host + "\r\n", 200, proof("q")},
      {"hello with an origin", "GET /v1/hello?nonce=abc HTTP/1.1\r\n" + host + "Origin: http://evil\r\n\r\n",
       403, R"({"error":"not allowed","ok":false})"},
      {"hello from localhost",
       "GET /v1/hello HTTP/1.1\r\nHost: localhost:" + std::to_string(running.bridge->port) + "\r\n\r\n", 403,
       R"({"error":"not allowed","ok":false})"},
      {"hello without a host", "GET /v1/hello HTTP/1.1\r\n\r\n", 403,
       R"({"error":"not allowed","ok":false})"},
      {"a POST to /v1/hello goes through the check and the routes",
       "POST /v1/hello HTTP/1.1\r\n" + host + auth + "\r\n", 404, R"({"error":"not found","ok":false})"},
      {"an unknown path without the key", "GET /nothing HTTP/1.1\r\n" + host + "\r\n", 401,
       R"({"error":"bad key","ok":false})"},
      {"the key with an origin", "GET /v1/manifest HTTP/1.1\r\n" + host + auth + "origin: x\r\n\r\n", 403,
       R"({"error":"origin not allowed","ok":false})"},
      {"the key from localhost",
       "GET /v1/manifest HTTP/1.1\r\nHost: localhost:" + std::to_string(running.bridge->port) + "\r\n" +
           auth + "\r\n",
       403, R"({"error":"wrong host","ok":false})"},
      {"bearer in lower case",
       "GET /v1/manifest HTTP/1.1\r\n" + host + "Authorization: bearer " + key + "\r\n\r\n", 401,
       R"({"error":"bad key","ok":false})"},
      {"two Authorization headers: the first counts",
       "GET /v1/manifest HTTP/1.1\r\n" + host + "Authorization: Bearer 00\r\n" + auth + "\r\n", 401,
       R"({"error":"bad key","ok":false})"},
      {"blanks around the key",
       "GET /v1/manifest?x HTTP/1.1\r\n" + host + "Authorization: Bearer   " + key + "   \r\n\r\n", 200,
       json::json_value_to_string(bridge_manifest(*running.bridge))},
      {"/v1/manifest/", "GET /v1/manifest/ HTTP/1.1\r\n" + host + auth + "\r\n", 404,
       R"({"error":"not found","ok":false})"},
      {"methods are case-sensitive", "get /v1/manifest HTTP/1.1\r\n" + host + auth + "\r\n", 404,
       R"({"error":"not found","ok":false})"},
      {"a call without args passes an empty object", call(R"({"tool":"echo"})"), 200,
       R"({"ok":true,"result":{}})"},
      {"args null counts as none", call(R"({"tool":"echo","args":null})"), 200, R"({"ok":true,"result":{}})"},
      {"args of any kind pass as they are", call(R"({"args":[1,"2"],"tool":"echo"})"), 200,
       R"({"ok":true,"result":[1,"2"]})"},
      {"a handler error", call(R"({"tool":"fail"})"), 400, R"({"error":"nope","ok":false})"},
      {"a tool that is no text", call(R"({"tool": 5})"), 404, R"({"error":"unknown tool ","ok":false})"},
      {"an unknown tool", call(R"({"tool":"Echo"})"), 404, R"({"error":"unknown tool Echo","ok":false})"},
      {"a body that is no object", call("[1]"), 404, R"({"error":"unknown tool ","ok":false})"},
      {"no content-length", post(R"({"tool":"echo"})", ""), 400, R"({"error":"not json","ok":false})"},
      {"an unreadable content-length", post(R"({"tool":"echo"})", "Content-Length: 1x\r\n"), 400,
       R"({"error":"not json","ok":false})"},
      {"content-length with a plus", post(R"({"tool":"echo"})", "Content-Length: +15\r\n"), 200,
       R"({"ok":true,"result":{}})"},
      {"not JSON", call("{tool"), 400, R"({"error":"not json","ok":false})"},
      {"a body that is not UTF-8", call("\"\xFF\""), 400, R"({"error":"not json","ok":false})"},
      {"a body shorter than announced", post("{}", "Content-Length: 10\r\n"), 400,
       R"({"error":"short body","ok":false})"},
      {"1048577 bytes announced", post("", "Content-Length: 1048577\r\n"), 413,
       R"({"error":"body too large","ok":false})"},
      {"events without an upgrade", "GET /v1/events HTTP/1.1\r\n" + host + auth + "\r\n", 404,
       R"({"error":"not found","ok":false})"},
      {"upgrade websocketx", "GET /v1/events HTTP/1.1\r\n" + host + auth + "Upgrade: websocketx\r\n\r\n", 404,
       R"({"error":"not found","ok":false})"},
      {"upgrade without a key header",
       "GET /v1/events HTTP/1.1\r\n" + host + auth + "Upgrade: WebSocket\r\n\r\n", 400,
       R"({"error":"no websocket key","ok":false})"},
  };
  for (const auto& c : cases) {
    const std::string reply = send_raw(running.bridge->port, c.request);
    EXPECT_EQ(status_of(reply), c.status) << c.what << "\n" << reply;
    EXPECT_EQ(body_of(reply), c.body) << c.what;
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << c.what;
  }
}

TEST(BridgeServer, AMegabyteBodyIsReadAndTheConnectionClosesEvenWhenAskedToStay) {
  RunningBridge running;
  ASSERT_TRUE(running.bridge);
  std::string body = R"({"tool":"echo","args":")";
  const std::string text(1048576 - body.size() - 2, 'x');
  body += text + "\"}";
  ASSERT_EQ(body.size(), 1048576u);
  const std::string reply = send_raw(
      running.bridge->port, "POST /v1/call HTTP/1.1\r\nHost: " + running.host() + "\r\n" + running.auth() +
                                "Connection: keep-alive\r\nContent-Length: 1048576\r\n\r\n" + body);
  EXPECT_EQ(status_of(reply), 200);
  EXPECT_EQ(body_of(reply), R"({"ok":true,"result":")" + text + R"("})");
}

TEST(BridgeServer, HeadsBeyondTheLimitsOrNotUtf8AreClosedWithoutAReply) {
  RunningBridge running;
  ASSERT_TRUE(running.bridge);
  const std::string start = "GET /v1/manifest HTTP/1.1\r\nHost: " + running.host() + "\r\n" + running.auth();
  auto head_of = [&](std::size_t total) {
    const std::size_t fill = total - start.size() - 2 - std::string("X: \r\n").size();
    return start + "X: " + std::string(fill, 'a') + "\r\n\r\n";
  };
  EXPECT_EQ(status_of(send_raw(running.bridge->port, head_of(16384))), 200);
  EXPECT_EQ(send_raw(running.bridge->port, head_of(16385)), "");
  EXPECT_EQ(send_raw(running.bridge->port, start + "X: \xC0\xAF\r\n\r\n"), "");
  EXPECT_EQ(send_raw(running.bridge->port, "GET\r\n\r\n"), "");
}

TEST(BridgeServer, BadClientsNeverStopTheOthersOrTheAcceptLoop) {
  BridgeOptions options;
  options.receive_timeout = 300ms;
  RunningBridge running(options);
  ASSERT_TRUE(running.bridge);
  const std::uint16_t port = running.bridge->port;
  const std::string manifest =
      "GET /v1/manifest HTTP/1.1\r\nHost: " + running.host() + "\r\n" + running.auth() + "\r\n";

  // Random bytes, then a close.
  {
    auto s = connect_to(port);
    std::string noise;
    for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919 + 13) % 256);
    ASSERT_TRUE(s->write_all(noise, 5s));
    EXPECT_EQ(read_to_close(*s), "");
  }
  // A head trickled with pauses longer than the receive time-out is dropped; a request in between is
  // served.
  {
    auto slow = connect_to(port);
    ASSERT_TRUE(slow->write_all("GET /v1/man", 5s));
    EXPECT_EQ(status_of(send_raw(port, manifest)), 200);
    std::this_thread::sleep_for(400ms);
    (void)slow->write_all("ifest", 1s);
    EXPECT_EQ(read_to_close(*slow), "");
  }
  // 100 connections at once that send nothing: beyond 32, each new one closes the oldest without a
  // reply; when they go, the bridge serves again.
  {
    std::vector<std::unique_ptr<net::TcpStream>> held;
    for (int i = 0; i < 100; ++i) held.push_back(connect_to(port));
    int refused = 0;
    for (auto& s : held) {
      char c;
      auto got = s->read_some(std::span<char>(&c, 1), 100ms);
      if (got && got->kind == net::ReadResult::Kind::closed) ++refused;
    }
    EXPECT_GE(refused, 60);
    held.clear();
    bool served = false;
    for (int i = 0; i < 100 && !served; ++i) {
      served = status_of(send_raw(port, manifest)) == 200;
      if (!served) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(served);
  }
}

// The whole reply of one request, or "" when the connection is refused or closed unanswered.
std::string try_raw(std::uint16_t port, std::string_view request) {
  auto stream = net::TcpStream::connect("127.0.0.1", port, 5s);
  if (!stream) return "";
  if (!(*stream)->write_all(request, 5s)) return "";
  ::shutdown((*stream)->fd(), SHUT_WR);
  return read_to_close(**stream, 5s);
}

TEST(BridgeStop, NoToolRunsOnceTheStopReturnsAndEveryConnectionEnds) {
  // The handler uses what its owner frees right after the stop (ASan sees any later use).
  struct Used {
    std::atomic<int> calls{0};
  };
  auto used = std::make_unique<Used>();
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0};
  RunningBridge running({}, [&stopped, &late, raw = used.get()](const std::string&, const json::Value&) {
    if (stopped.load()) ++late;
    std::this_thread::sleep_for(2ms);
    raw->calls.fetch_add(1);
    if (stopped.load()) ++late;
    return ToolResult(json::Value::object());
  });
  ASSERT_TRUE(running.bridge);
  const std::uint16_t port = running.bridge->port;
  const std::string call = running.call_request("echo");

  std::atomic<bool> quit{false};
  std::atomic<int> answered{0};
  std::vector<std::jthread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      while (!quit.load()) {
        if (status_of(try_raw(port, call)) == 200) ++answered;
      }
    });
  }
  auto stream = subscribe(running);
  ASSERT_TRUE(stream);
  auto idle = connect_to(port);  // sends nothing: waits in its head's read
  for (int i = 0; i < 1000 && used->calls.load() < 20; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(used->calls.load(), 20);

  const auto before = std::chrono::steady_clock::now();
  running.bridge->stop();
  stopped.store(true);
  // Neither the stream nor the idle connection kept the stop waiting for a time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  used.reset();
  const int answered_at_stop = answered.load();
  EXPECT_EQ(read_to_close(*idle, 5s), "");
  // The event stream has ended too (a time-out would give nothing instead).
  auto ended = stream->read_message(5s);
  EXPECT_TRUE(!ended || (*ended && (*ended)->opcode == net::Opcode::close));
  // Calls go on arriving: nothing answers them.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(try_raw(port, call), "");
  quit.store(true);
  callers.clear();
  EXPECT_EQ(late.load(), 0);
  EXPECT_LE(answered.load(), answered_at_stop + 4);  // at most the calls in flight as it began
  running.bridge->stop();                            // a second stop does nothing
}

using net::testing::Drips;

// The connection count settles at `count` (a closed connection's thread ends just after the close).
bool wait_connections(const Bridge& bridge, std::size_t count) {
  for (int i = 0; i < 1000; ++i) {
    if (bridge.connections.load() == count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// At the cap the oldest connection still in its head makes room; connections past their heads
// (event streams here) are never closed for a newcomer, until their clients leave.
TEST(BridgeServer, AtTheCapTheOldestUnfinishedHeadMakesRoomAndBusyConnectionsDoNot) {
  BridgeOptions options;
  options.receive_timeout = 30s;
  RunningBridge running(options);
  ASSERT_TRUE(running.bridge);
  const std::uint16_t port = running.bridge->port;
  const std::string manifest =
      "GET /v1/manifest HTTP/1.1\r\nHost: " + running.host() + "\r\n" + running.auth() + "\r\n";
  std::vector<std::unique_ptr<net::TcpStream>> silent;
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    silent.push_back(connect_to(port));
    // One at a time, so that their order is the bridge's.
    ASSERT_TRUE(wait_connections(*running.bridge, i + 1));
  }
  EXPECT_EQ(status_of(try_raw(port, manifest)), 200);
  EXPECT_EQ(read_to_close(*silent.front(), 5s), "") << "the oldest was closed for it";
  char c;
  auto second = silent[1]->read_some(std::span<char>(&c, 1), 0ms);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, net::ReadResult::Kind::timed_out) << "the others stay";
  silent.clear();
  ASSERT_TRUE(wait_connections(*running.bridge, 0));

  std::vector<std::unique_ptr<net::WebSocket>> streams;
  for (std::size_t i = 0; i < kMaxConnections; ++i) streams.push_back(subscribe(running));
  ASSERT_TRUE(wait_subscribers(*running.bridge, kMaxConnections));
  EXPECT_EQ(try_raw(port, manifest), "") << "every connection is past its head";
  // Clients that close their streams free their slots at once: the very next request is served.
  streams.clear();
  EXPECT_EQ(status_of(try_raw(port, manifest)), 200);
}

using net::testing::Drips;

// Drippers that reconnect the moment they are closed never lock a quick client out, on every slot
// or twice as many as there are slots, nor do holders past their heads that owe their bodies: the
// connection that has held its slot longest without sending its whole request makes room, and a
// quick client's request that waits whole in its socket is not taken for one unsent.
TEST(BridgeServer, ReconnectingDrippersNeverKeepAQuickClientOut) {
  struct Case {
    std::size_t count;
    bool holders;  // a call's head whole, then its body a byte at a time, never whole
  };
  for (const Case c :
       {Case{kMaxConnections, false}, Case{2 * kMaxConnections, false}, Case{2 * kMaxConnections, true}}) {
    const std::size_t count = c.count;
    SCOPED_TRACE(std::to_string(count) + (c.holders ? " holders" : " drippers"));
    BridgeOptions options;
    options.receive_timeout = 5s;
    // Long enough for every dripper to be in before the first is closed, on a loaded machine.
    options.head_timeout = 5s;
    RunningBridge running(options);
    ASSERT_TRUE(running.bridge);
    const std::uint16_t port = running.bridge->port;
    const std::string manifest =
        "GET /v1/manifest HTTP/1.1\r\nHost: " + running.host() + "\r\n" + running.auth() + "\r\n";
    // A head that would take 100 ms a byte, over 10 s in all.
    const std::string held = "POST /v1/call HTTP/1.1\r\nHost: " + running.host() + "\r\n" + running.auth() +
                             "Content-Length: 100\r\n\r\n";
    Drips drips = c.holders ? Drips(port, count, "x", true, held) : Drips(port, count, manifest, true);
    ASSERT_TRUE(wait_connections(*running.bridge, kMaxConnections));
    int asked = 0;
    int answered = 0;
    {
      // The drippers go on beside the client, as another process's would.
      std::jthread dripping([&drips](const std::stop_token& stop) { drips.go_on(stop, 100ms); });
      const auto started = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - started < 7s) {
        std::this_thread::sleep_for(100ms);
        ++asked;
        if (status_of(try_raw(port, manifest)) == 200) ++answered;
      }
    }
    if (count == kMaxConnections) {
      EXPECT_EQ(answered, asked);
    } else {
      EXPECT_GE(answered * 10, asked * 9) << answered << " of " << asked;
    }
    EXPECT_GE(drips.reconnects, c.holders ? 1U : kMaxConnections) << "they were closed and came back";
  }
}

// The head's time runs from the accept: a client that waits before its first byte does not get a
// fresh head time with it. A call's body has its own limit from the end of the head.
TEST(BridgeServer, TheHeadsTimeRunsFromTheAcceptAndABodyHasItsOwnLimit) {
  BridgeOptions options;
  options.receive_timeout = 30s;
  options.head_timeout = 2s;
  options.body_timeout = 1s;
  RunningBridge running(options);
  ASSERT_TRUE(running.bridge);
  const std::uint16_t port = running.bridge->port;

  auto late = connect_to(port);
  const auto connected = std::chrono::steady_clock::now();
  // The first byte just before the head's limit.
  std::this_thread::sleep_until(connected + 1900ms);
  ASSERT_TRUE(late->write_all("G", 1s));
  EXPECT_EQ(read_to_close(*late, 10s), "");
  EXPECT_LT(std::chrono::steady_clock::now() - connected, 3s) << "closed near 2 s, not at 3.9 s";

  // A whole head, then its body a byte every 100 ms: 16 bytes would need 1.6 s.
  const std::string body = R"({"tool":"echo"})";
  auto slow = connect_to(port);
  ASSERT_TRUE(slow->write_all("POST /v1/call HTTP/1.1\r\nHost: " + running.host() + "\r\n" + running.auth() +
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n",
                              1s));
  const auto head_sent = std::chrono::steady_clock::now();
  bool closed = false;
  std::string reply;
  for (std::size_t i = 0; i < body.size() && !closed; ++i) {
    char buffer[512];
    auto got = slow->read_some(std::span<char>(buffer, sizeof buffer), 100ms);
    if (got && got->kind == net::ReadResult::Kind::data) reply.append(buffer, got->size);
    closed = !got || got->kind == net::ReadResult::Kind::closed || !slow->write_all(body.substr(i, 1), 1s);
  }
  reply += read_to_close(*slow, 5s);
  EXPECT_EQ(status_of(reply), 400);
  EXPECT_EQ(body_of(reply), R"({"error":"short body","ok":false})");
  EXPECT_LT(std::chrono::steady_clock::now() - head_sent, 3s);

  // A head that declares a megabyte and sends nothing more: its time is what it sent, one second,
  // not the 17 s a declared megabyte would once have bought.
  auto claimer = connect_to(port);
  ASSERT_TRUE(claimer->write_all("POST /v1/call HTTP/1.1\r\nHost: " + running.host() + "\r\n" +
                                     running.auth() + "Content-Length: " + std::to_string(kMaxBody) +
                                     "\r\n\r\n",
                                 1s));
  const auto claimed = std::chrono::steady_clock::now();
  EXPECT_EQ(status_of(read_to_close(*claimer, 10s)), 400);
  EXPECT_LT(std::chrono::steady_clock::now() - claimed, 3s);

  for (const auto& [kept, seconds] :
       std::vector<std::pair<std::uint64_t, int>>{{0, 10}, {65535, 10}, {65536, 11}, {kMaxBody, 26}}) {
    EXPECT_EQ(bridge_body_time(10s, kept), std::chrono::seconds(seconds)) << kept;
  }
}

TEST(BridgeAcceptDeathTest, RunningOutOfDescriptorsWaitsInsteadOfSpinning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RunningBridge running;
        const long cpu =
            running.bridge ? net::testing::cpu_ms_while_out_of_descriptors(running.bridge->port) : -1;
        std::fprintf(stderr, "cpu %ld ms\n", cpu);
        ::_exit(cpu >= 0 && cpu < 100 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// curl as the client: the hello, the manifest and a call.
std::string curl(const std::vector<std::string>& args) {
  std::string command = "curl -s --max-time 10";
  for (const auto& a : args) command += " '" + a + "'";
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

TEST(BridgeServer, CurlSaysHelloReadsTheManifestAndCallsATool) {
  RunningBridge running;
  ASSERT_TRUE(running.bridge);
  const std::string base = "http://" + running.host();
  const std::string bearer = "Authorization: Bearer " + running.bridge->key;
  EXPECT_EQ(curl({base + "/v1/hello?nonce=abc"}),
            R"({"proof":")" + bridge_hmac_sha256(running.bridge->key, "zav-bridge-hello:abc") + R"("})");
  EXPECT_EQ(curl({"-H", bearer, base + "/v1/manifest"}),
            R"({"app":"test","events":["donation"],"tools":[)"
            R"({"danger":false,"description":"Answers its args.","name":"echo","params":{}},)"
            R"({"danger":true,"description":"Always fails.","name":"fail","params":{}}],"version":"1.2.3"})");
  EXPECT_EQ(curl({"-H", bearer, "--data-binary", R"({"tool":"echo","args":{"a":"б"}})", base + "/v1/call"}),
            R"({"ok":true,"result":{"a":"б"}})");
  EXPECT_EQ(curl({"-H", bearer, "-H", "Origin: https://example.com", base + "/v1/manifest"}),
            R"({"error":"origin not allowed","ok":false})");
}

TEST(BridgeServer, PythonsHmacAgreesWithTheHelloProof) {
  RunningBridge running;
  ASSERT_TRUE(running.bridge);
  zt::testing::PeerProcess peer(
      {"/usr/bin/python3", zt::testing::source_dir() + "/tests/peers/bridge_client.py",
       std::to_string(running.bridge->port), running.bridge->key, std::string(kHelloLabel)},
      "READY");
  int asked = 0;
  for (const std::string& nonce :
       {std::string("abc"), std::string(), std::string(200, 'z'), std::string("a&b=c")}) {
    peer.send_line("hello " + nonce);
    EXPECT_TRUE(peer.wait_value("HELLO", std::to_string(++asked) + " match"))
        << nonce << ": " << peer.value("HELLO");
  }
}

}  // namespace
}  // namespace zt::bridge
