// The end's stop against peers that go silent at each step of a connection: the name lookup, the
// TCP connect, the TLS handshake, the WebSocket upgrade and a read. Every wait is given far longer
// than the test allows, so only the stop can have ended it.
#include <gtest/gtest.h>

#include "net/resolve.hpp"
#include "net/testing/stalls.hpp"
#include "net/tls.hpp"
#include "net/websocket.hpp"

namespace zt::net {
namespace {

using namespace std::chrono_literals;
using testing::SilentNameServer;
using testing::SilentServer;
using testing::StopWhen;
using testing::time_of;

constexpr Millis kForever{60000};
// Far under any time-out above, far over a loaded machine's delays.
constexpr Millis kPrompt{5000};

TEST(NameLookup, FindsNumericAddressesAndTheHostsFile) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto found = resolve(host, 8080, 5s, nullptr);
    ASSERT_TRUE(found) << host << ": " << io_error_text(found.error());
    ASSERT_FALSE(found->empty());
    bool loopback = false;
    for (const Address& a : *found) loopback |= a.text() == "127.0.0.1" || a.text() == "::1";
    EXPECT_TRUE(loopback) << host;
  }
  EXPECT_FALSE(resolve("", 80, 1s, nullptr));
}

TEST(NameLookup, ASilentNameServerEndsByTheStopOrTheDeadline) {
  SilentNameServer dns;
  ASSERT_FALSE(dns.address().empty());
  use_name_server(dns.address());

  // A numeric address asks no name server.
  auto numeric = resolve("127.0.0.1", 443, 2s, nullptr);
  ASSERT_TRUE(numeric) << io_error_text(numeric.error());

  auto timed_out = resolve("stall.invalid", 443, 300ms, nullptr);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().key, "io.timeout");

  std::stop_source end;
  const auto started = std::chrono::steady_clock::now();
  StopWhen raise(end, [&] { return std::chrono::steady_clock::now() - started > 100ms; });
  StopWake wake(end.get_token());
  Result<std::vector<Address>> cut;
  EXPECT_LT(time_of([&] { cut = resolve("stall.invalid", 443, kForever, &wake); }), kPrompt);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().key, "io.stopped");
  use_name_server({});
}

// A name the name server answers for without an address fails by its kind, in the fixed words the
// feed translates (system_detail) and with the name it looked up: never c-ares' own English.
TEST(NameLookup, ANameThatDoesNotResolveFailsByItsKind) {
  struct Case {
    std::uint8_t rcode;
    std::string detail;
    std::string or_detail;  // an older c-ares tells a refusal as the server's failure
  };
  const std::string failed = "Name lookup of nowhere.invalid failed: ";
  const Case cases[] = {{3, failed + "name not found", failed + "name not found"},
                        {2, failed + "the name server failed", failed + "the name server failed"},
                        {5, "Name lookup of nowhere.invalid was refused by the name server",
                         failed + "the name server failed"}};
  for (const auto& [rcode, detail, or_detail] : cases) {
    SCOPED_TRACE(static_cast<int>(rcode));
    testing::AnsweringNameServer dns(rcode);
    ASSERT_FALSE(dns.address().empty());
    use_name_server(dns.address());
    auto found = resolve("nowhere.invalid", 443, 10s, nullptr);
    use_name_server({});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().key, "io.resolve_failed");
    const std::string text = io_error_text(found.error());
    EXPECT_TRUE(text == detail || text == or_detail) << text;
  }
}

TEST(EndStop, CutsEveryStepOfAConnection) {
  // The upgrade's head is read, then nothing: the WebSocket layer waits for its answer.
  SilentServer tls_peer;
  SilentServer ws_peer({}, 16);
  SilentServer talking_peer("HTTP/1.1 101 Switching Protocols\r\n", 16);

  struct Case {
    const char* name;
    SilentServer* peer;
    std::function<Status(std::stop_token)> run;
  } cases[] = {
      {"tls handshake", &tls_peer,
       [&](std::stop_token stop) -> Status {
         auto tcp = ZT_TRY(TcpStream::connect("127.0.0.1", tls_peer.port(), kForever, stop));
         ZT_TRY(TlsStream::handshake(std::move(tcp), "localhost", {}, kForever));
         return ok();
       }},
      {"websocket upgrade", &ws_peer,
       [&](std::stop_token stop) -> Status {
         WsOptions options;
         options.connect_timeout = options.handshake_timeout = kForever;
         options.stop = stop;
         ZT_TRY(WebSocket::connect("ws://127.0.0.1:" + std::to_string(ws_peer.port()) + "/", options));
         return ok();
       }},
      {"upgrade head half sent", &talking_peer,
       [&](std::stop_token stop) -> Status {
         WsOptions options;
         options.connect_timeout = options.handshake_timeout = kForever;
         options.stop = stop;
         ZT_TRY(WebSocket::connect("ws://127.0.0.1:" + std::to_string(talking_peer.port()) + "/", options));
         return ok();
       }},
      {"read", &tls_peer,
       [&](std::stop_token stop) -> Status {
         auto tcp = ZT_TRY(TcpStream::connect("127.0.0.1", tls_peer.port(), kForever, stop));
         char buffer[16];
         for (;;) {
           auto r = ZT_TRY(tcp->read_some(buffer, kForever));
           if (r.kind != ReadResult::Kind::timed_out) return ok();
         }
       }},
  };
  for (const Case& c : cases) {
    std::stop_source end;
    const int before = c.peer->accepted();
    StopWhen raise(end, [&] { return c.peer->accepted() > before; });
    Status result = ok();
    EXPECT_LT(time_of([&] { result = c.run(end.get_token()); }), kPrompt) << c.name;
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().key, "io.stopped") << c.name;
  }
}

TEST(EndStop, ARaisedStopStartsNoConnection) {
  SilentServer peer;
  std::stop_source end;
  end.request_stop();
  auto tcp = TcpStream::connect("127.0.0.1", peer.port(), kForever, end.get_token());
  ASSERT_FALSE(tcp);
  EXPECT_EQ(tcp.error().key, "io.stopped");
}

}  // namespace
}  // namespace zt::net
