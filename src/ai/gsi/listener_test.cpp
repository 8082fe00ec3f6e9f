#include "ai/gsi/listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/json/parse.hpp"
#include "net/testing/descriptors.hpp"
#include "net/testing/drips.hpp"

namespace zt::ai::gsi {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A client socket connected to the listener; nothing but POSIX, so it can send what curl cannot.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  [[nodiscard]] int fd() const { return fd_; }
  void send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  void half_close() const { ::shutdown(fd_, SHUT_WR); }
  // Everything until the server closes (or `limit` passes): the reply, or "" when closed without one.
  [[nodiscard]] std::string read_all(std::chrono::milliseconds limit = 5s) const {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out + "<still open>";
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string post(std::string_view path, std::string_view body, std::string_view extra_headers = "") {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

std::string dota_doc(std::string_view token, std::string_view hero = "npc_dota_hero_axe", int health = 500) {
  return R"({"auth":{"token":")" + std::string(token) + R"("},"hero":{"name":")" + std::string(hero) +
         R"(","health":)" + std::to_string(health) +
         R"(,"alive":true},"items":{"slot0":{"name":"item_blink"},"neutral0":{"name":"item_trinket"}}})";
}

struct GsiListenerTest : ::testing::Test {
  void start(GsiLimits limits = {}) {
    target.ai = ai;
    target.token = std::string(kToken);
    target.now = [this] { return now; };
    auto started = GsiListener::start(0, target, limits);
    ASSERT_TRUE(started) << started.error().key;
    listener = std::move(*started);
  }
  void SetUp() override { start(); }

  std::string hero() const { return gsi_context_for(*ai, "dota2", now); }
  // Serves one request and gives the raw reply.
  std::string exchange(std::string_view request) const {
    RawClient client(listener->port());
    client.send(request);
    return client.read_all();
  }
  // Waits until the listener has finished with every connection, so what a request stores is there.
  void settle() const {
    for (int i = 0; i < 500 && listener->active_connections() != 0; ++i) std::this_thread::sleep_for(2ms);
  }

  std::shared_ptr<AiState> ai = std::make_shared<AiState>("/nonexistent");
  MonoTime now = std::chrono::steady_clock::time_point{} + 1000s;
  GsiTarget target;
  std::unique_ptr<GsiListener> listener;
};

TEST(GsiHead, PathLengthAndOrigin) {
  struct Case {
    const char* head;
    std::string path;
    std::uint64_t length;
    bool origin;
  };
  const Case cases[] = {
      {"POST /dota2 HTTP/1.1\r\nContent-Length: 12", "/dota2", 12, false},
      {"POST //dota2 HTTP/1.1\r\nCONTENT-LENGTH: 7", "//dota2", 7, false},
      {"GET /cs2?x=1 HTTP/1.1\r\ncontent-length:+3 ", "/cs2?x=1", 3, false},
      {"POST /cs2 HTTP/1.1\r\nContent-Length : 5", "/cs2", 0, false},
      {"POST /cs2 HTTP/1.1\r\n Content-Length: 5", "/cs2", 0, false},
      {"POST /cs2 HTTP/1.1\r\nContent-Length: abc", "/cs2", 0, false},
      {"POST /cs2 HTTP/1.1\r\nContent-Length: -5", "/cs2", 0, false},
      {"POST /cs2 HTTP/1.1\r\nContent-Length: 18446744073709551616", "/cs2", 0, false},
      {"POST /cs2 HTTP/1.1\r\nContent-Length: 18446744073709551615", "/cs2", 18446744073709551615ULL, false},
      {"POST /cs2 HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 9", "/cs2", 4, false},
      {"POST /cs2 HTTP/1.1\r\nHost: x", "/cs2", 0, false},
      {"POST\u00a0/x\u2003HTTP/1.1", "/x", 0, false},
      {"POST", "/", 0, false},
      {"POST /cs2 HTTP/1.1\r\nOrigin: https://evil.example", "/cs2", 0, true},
      {"POST /cs2 HTTP/1.1\r\norigin: null", "/cs2", 0, true},
  };
  for (const Case& c : cases) {
    const GsiHead head = read_gsi_head(c.head);
    EXPECT_EQ(head.path, c.path) << c.head;
    EXPECT_EQ(head.declared_length, c.length) << c.head;
    EXPECT_EQ(head.has_origin, c.origin) << c.head;
  }
}

TEST(GsiDocument, ItemsWeaponsAndRoutes) {
  auto parse = [](std::string_view text) { return *json::parse_json(text); };
  EXPECT_EQ(collect_item_names(parse(R"({"slot0":{"name":"item_blink"},"slot1":{"name":"empty"},
      "slot7":{"name":"item_tango"},"neutral0":{"name":"item_trinket"},"slot+05":{"name":"item_ward"},
      "slot256":{"name":"item_x"},"stash0":{"name":"item_y"}})")),
            (ItemList{{"neutral_item", "item_trinket"},
                      {"item_6", "item_ward"},
                      {"item_1", "item_blink"}}));  // key order
  EXPECT_TRUE(collect_item_names(parse("[1]")).empty());

  EXPECT_EQ(active_weapon_name(parse(R"({"weapon_0":{"state":"holstered","name":"a"},
      "weapon_1":{"state":"active"},"weapon_2":{"state":"active","name":"weapon_ak47"}})")
                                   .as_object()),
            std::nullopt);
  EXPECT_EQ(active_weapon_name(parse(R"({"weapon_1":{"state":"active","name":"weapon_awp"}})").as_object()),
            "weapon_awp");

  const auto ai = std::make_shared<AiState>("/nonexistent");
  const MonoTime now = std::chrono::steady_clock::now();
  GsiTarget target{ai, std::string(kToken), [now] { return now; }};
  const json::Value cs2 = parse(R"({"auth":{"token":")" + std::string(kToken) +
                                R"("},"player":{"weapons":{"w":{"state":"active","name":"weapon_awp"}}}})");
  for (std::string_view path : {"/cs2/", "/CS2", "/cs2?x=1", "/dota2", "cs"}) {
    apply_gsi_document(target, path, cs2);
    EXPECT_EQ(gsi_context_for(*ai, "cs2", now), "") << path;
  }
  apply_gsi_document(target, "//cs2", cs2);
  EXPECT_EQ(gsi_context_for(*ai, "cs2", now), "weapon_awp");
}

TEST(GsiDocument, HeroHealthAndTheFightWindow) {
  const auto ai = std::make_shared<AiState>("/nonexistent");
  MonoTime now = std::chrono::steady_clock::time_point{} + 100s;
  GsiTarget target{ai, std::string(kToken), [&now] { return now; }};
  auto send = [&](std::string_view hero) {
    apply_gsi_document(target, "/dota2",
                       *json::parse_json(R"({"auth":{"token":")" + std::string(kToken) + R"("},"hero":)" +
                                         std::string(hero) + "}"));
  };
  auto damaged = [&] { return recently_damaged(*ai, now); };

  send(R"({"health":500,"alive":true})");
  EXPECT_FALSE(damaged());  // the first health is never a drop
  send(R"({"health":400,"alive":true})");
  EXPECT_TRUE(damaged());
  now += 7999ms;
  EXPECT_TRUE(damaged());
  now += 1ms;
  EXPECT_FALSE(damaged());

  send(R"({"health":300,"alive":true})");
  EXPECT_TRUE(damaged());
  send(R"({"health":300,"alive":false})");  // dead: forgotten at once
  EXPECT_FALSE(damaged());
  send(R"({"health":200,"alive":true})");
  send(R"({"health":500,"alive":true})");  // a rise is no drop
  EXPECT_FALSE(damaged());
  send(R"({"health":400,"alive":true})");
  send(R"({"health":350.5,"alive":true})");  // fractional: absent, the record resets
  EXPECT_FALSE(damaged());
  send(R"({"health":9223372036854775808,"alive":true})");
  send(R"({"health":100,"alive":true})");  // beyond 64 bits counted as absent: no drop from it
  EXPECT_FALSE(damaged());

  // No hero name: the items stay, the health is still tracked.
  ai->set_gsi_items("dota2", {{"item_1", "item_blink"}});
  send(R"({"health":90,"alive":true})");
  EXPECT_TRUE(damaged());
  EXPECT_EQ(ai->gsi_items().items, (ItemList{{"item_1", "item_blink"}}));

  // A wrong or missing token stores nothing, the health included.
  now += 60s;
  for (std::string_view doc :
       {R"({"hero":{"name":"npc_dota_hero_axe","health":1,"alive":true}})",
        R"({"auth":{"token":"wrong"},"hero":{"name":"npc_dota_hero_axe","health":1,"alive":true}})",
        R"({"auth":"x","hero":{"name":"npc_dota_hero_axe","health":1,"alive":true}})"}) {
    apply_gsi_document(target, "/dota2", *json::parse_json(doc));
    EXPECT_EQ(gsi_context_for(*ai, "dota2", now), "") << doc;
    EXPECT_FALSE(damaged()) << doc;
  }
}

TEST_F(GsiListenerTest, AnswersAndStoresTheGamesPosts) {
  EXPECT_EQ(exchange(post("/dota2", dota_doc(kToken))), kGsiReply);
  settle();
  EXPECT_EQ(hero(), "npc_dota_hero_axe");
  EXPECT_EQ(ai->gsi_items().items, (ItemList{{"neutral_item", "item_trinket"}, {"item_1", "item_blink"}}));
  EXPECT_EQ(ai->gsi_items().game, "dota2");

  // A GET with a body is handled alike; a trickled head too.
  const std::string cs2 = R"({"auth":{"token":")" + std::string(kToken) +
                          R"("},"player":{"weapons":{"weapon_0":{"state":"active","name":"weapon_awp"}}}})";
  std::string get = post("/cs2", cs2);
  get.replace(0, 4, "GET");
  EXPECT_EQ(exchange(get), kGsiReply);
  settle();
  EXPECT_EQ(gsi_context_for(*ai, "cs2", now), "weapon_awp");

  RawClient trickle(listener->port());
  const std::string slow = post("//dota2", dota_doc(kToken, "npc_dota_hero_lina"));
  for (char c : slow) trickle.send(std::string_view(&c, 1));
  EXPECT_EQ(trickle.read_all(), kGsiReply);
  settle();
  EXPECT_EQ(hero(), "npc_dota_hero_lina");
}

TEST_F(GsiListenerTest, RefusesWhatNoGameSends) {
  // An Origin header: closed without a word.
  EXPECT_EQ(
      exchange(post("/dota2", dota_doc(kToken, "npc_dota_hero_pudge"), "Origin: http://evil.example\r\n")),
      "");
  // No declared length: answered, an empty body stores nothing.
  EXPECT_EQ(exchange("POST /dota2 HTTP/1.1\r\n\r\n" + dota_doc(kToken)), kGsiReply);
  // A head past the limit without a blank line.
  EXPECT_EQ(exchange("POST /dota2 HTTP/1.1\r\nX: " + std::string(600 * 1024, 'a')), "");
  // A body of "[" half a megabyte deep: answered, the parse fails on the nesting limit.
  EXPECT_EQ(exchange(post("/dota2", std::string(512 * 1024, '['))), kGsiReply);
  // A declared length above the limit: only the first 524288 bytes count, so a longer document fails.
  std::string long_doc = dota_doc(kToken, "npc_dota_hero_zeus");
  long_doc.insert(1, R"("pad":")" + std::string(600 * 1024, 'x') + R"(",)");
  EXPECT_EQ(exchange(post("/dota2", long_doc)), kGsiReply);
  settle();
  EXPECT_EQ(hero(), "");

  // A body shorter than declared, then a half-close: what arrived is used.
  RawClient short_body(listener->port());
  const std::string doc = dota_doc(kToken, "npc_dota_hero_sven");
  short_body.send("POST /dota2 HTTP/1.1\r\nContent-Length: 99999\r\n\r\n" + doc);
  short_body.half_close();
  EXPECT_EQ(short_body.read_all(), kGsiReply);
  settle();
  EXPECT_EQ(hero(), "npc_dota_hero_sven");
}

TEST_F(GsiListenerTest, APostLongerThanTheLimitIsReadToItsEndAndAnswered) {
  RawClient client(listener->port());
  const std::string body(600000, ' ');
  std::thread sender([&] { client.send(post("/dota2", body)); });
  EXPECT_EQ(client.read_all(10s), kGsiReply);
  sender.join();
}

// Holders that declare 4 GiB and then send little or nothing take every slot past its head. Their
// time is what they sent, not what they declared: a game's post makes room from the oldest, and each
// of the others gets the reply within the body's own time and is closed.
TEST_F(GsiListenerTest, HoldersDeclaringFourGibibytesAreAnsweredAndClosedWithinTheirTime) {
  struct Case {
    const char* name;
    std::size_t sent_first;  // body bytes sent at once after the head
    bool drips;              // then a byte every 200 ms
  };
  const Case cases[] = {
      {"silent after the head", 0, false},
      {"a byte every 200 ms", 0, true},
      {"70 KiB, then a byte every 200 ms", 70000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener.reset();
    start(GsiLimits{.read_timeout = 5s, .request_deadline = 10s, .max_connections = 16, .body_deadline = 1s});
    // 70 KiB kept earns one second more; nothing else does.
    const auto allowed = 1s + std::chrono::seconds(c.sent_first / 65536);
    std::vector<std::unique_ptr<RawClient>> holders;
    for (int i = 0; i < 16; ++i) {
      holders.push_back(std::make_unique<RawClient>(listener->port()));
      holders.back()->send("POST /dota2 HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\n" +
                           std::string(c.sent_first, ' '));
    }
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000 && (listener->active_connections() < 16 || listener->connections_in_head() > 0);
         ++i)
      std::this_thread::sleep_for(2ms);
    ASSERT_EQ(listener->active_connections(), 16U);
    std::atomic<bool> dripping = c.drips;
    std::thread dripper([&] {
      while (dripping.load()) {
        for (auto& holder : holders) holder->send(" ");
        std::this_thread::sleep_for(200ms);
      }
    });
    // A game's post while they hold every slot; it would try again until answered.
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() - began < allowed + 10s) {
      answered = exchange(post("/dota2", dota_doc(kToken))) == kGsiReply;
      if (!answered) std::this_thread::sleep_for(20ms);
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(answered);
    EXPECT_LT(took, allowed + 3s) << "the holders kept their slots past their time";
    int replied = 0;
    for (auto& holder : holders) {
      const std::string got = holder->read_all(5s);
      EXPECT_TRUE(got == kGsiReply || got.empty()) << got;
      replied += got == kGsiReply ? 1 : 0;
    }
    EXPECT_GE(replied, 14) << "only those closed for the game's posts go unanswered";
    dripping = false;
    dripper.join();
  }
}

TEST(GsiAcceptDeathTest, RunningOutOfDescriptorsWaitsInsteadOfSpinning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto listener = GsiListener::start(0, GsiTarget{std::make_shared<AiState>("/nonexistent"), "t"});
        const long cpu = listener ? net::testing::cpu_ms_while_out_of_descriptors((*listener)->port()) : -1;
        std::fprintf(stderr, "cpu %ld ms\n", cpu);
        ::_exit(cpu >= 0 && cpu < 100 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(GsiListenerTest, StallsAndSlowClientsAreCutOff) {
  listener.reset();
  // The slow client's gaps stay far below the read time-out even when this thread is scheduled
  // late, so only the request's deadline can end it.
  start(GsiLimits{.read_timeout = 700ms, .request_deadline = 1000ms, .max_connections = 16});

  // The head, then a stall past the read time-out before the body.
  RawClient stall(listener->port());
  stall.send("POST /dota2 HTTP/1.1\r\nContent-Length: 10\r\n\r\n{");
  EXPECT_EQ(stall.read_all(), "");

  // A byte well inside every read time-out, but the whole request past its deadline.
  RawClient slow(listener->port());
  const auto began = std::chrono::steady_clock::now();
  std::string got = "<none>";
  std::thread reader([&] { got = slow.read_all(); });
  const std::string request = post("/dota2", dota_doc(kToken));
  bool other_served = false;
  for (std::size_t i = 0; i < request.size() && std::chrono::steady_clock::now() - began < 3s; ++i) {
    slow.send(request.substr(i, 1));
    // Another game's post meanwhile is answered at once.
    if (i == 2) other_served = exchange(post("/cs2", "{}")) == kGsiReply;
    std::this_thread::sleep_for(100ms);
    if (got != "<none>") break;
  }
  reader.join();
  EXPECT_TRUE(other_served);
  EXPECT_EQ(got, "");
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1000ms);
  settle();
  EXPECT_EQ(hero(), "");
}

TEST_F(GsiListenerTest, AtMostSixteenConnectionsAtOnceAndTheOldestUnfinishedHeadMakesRoom) {
  // Sixteen that send nothing: a post beside them is answered, the oldest of them closed for it.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<RawClient>(listener->port()));
    for (int w = 0; w < 1000 && listener->active_connections() < idle.size(); ++w)
      std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(listener->active_connections(), 16U);
  EXPECT_EQ(exchange(post("/dota2", dota_doc(kToken))), kGsiReply);
  EXPECT_EQ(idle.front()->read_all(), "");
  idle.clear();
  for (int i = 0; i < 1000 && listener->active_connections() != 0; ++i) std::this_thread::sleep_for(2ms);

  // Sixteen past their heads, waiting on their bodies (and given the time to): each post beside
  // them is answered too, the oldest still waiting closed for it.
  listener.reset();
  start(GsiLimits{.read_timeout = 30s, .request_deadline = 30s, .max_connections = 16, .body_deadline = 30s});
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 16; ++i) {
    busy.push_back(std::make_unique<RawClient>(listener->port()));
    busy.back()->send("POST /dota2 HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
  }
  for (int i = 0; i < 1000 && (listener->active_connections() < 16 || listener->connections_in_head() > 0);
       ++i)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(listener->active_connections(), 16U);
  ASSERT_EQ(listener->connections_in_head(), 0U);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(exchange(post("/dota2", dota_doc(kToken))), kGsiReply);
  EXPECT_EQ(busy.front()->read_all(), "");
  char c;
  EXPECT_EQ(::recv(busy.back()->fd(), &c, 1, MSG_DONTWAIT), -1) << "the youngest stays";
}

// Drippers in their heads, and holders past theirs, twice as many as there are slots and each
// reconnecting the moment it is closed, never lock a game out: the connection that has held its
// slot longest without sending its whole post makes room, and a post waiting whole in its socket is
// never taken for one still owed.
TEST_F(GsiListenerTest, ReconnectingDrippersAndHoldersPastTheCapLockNoGameOut) {
  const std::string game = post("/dota2", dota_doc(kToken));
  struct Case {
    const char* name;
    std::string dripped;  // a byte of it at each step
    std::string at_once;  // sent whole as each connects
  };
  const Case cases[] = {
      {"drippers", game, ""},
      {"holders", "", "POST /dota2 HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener.reset();
    start(GsiLimits{.read_timeout = 5s, .request_deadline = 10s, .max_connections = 16, .body_deadline = 5s});
    net::testing::Drips crowd(listener->port(), 32, c.dripped, true, c.at_once);
    for (int i = 0; i < 1000 && listener->active_connections() < 16; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_GE(listener->active_connections(), 16U);
    int asked = 0;
    int answered = 0;
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < 5s) {
      for (int i = 0; i < 4; ++i) {
        crowd.step();
        std::this_thread::sleep_for(25ms);
      }
      ++asked;
      if (exchange(game) == kGsiReply) ++answered;
    }
    EXPECT_GE(answered * 10, asked * 9) << answered << " of " << asked;
    EXPECT_GE(crowd.reconnects, 16U) << "they were closed and came back";
  }
}

TEST_F(GsiListenerTest, TheHeadsTimeRunsFromTheAcceptAndTheBodyHasItsOwn) {
  listener.reset();
  start(GsiLimits{.read_timeout = 5s, .request_deadline = 4s, .max_connections = 16, .body_deadline = 1s});
  RawClient late(listener->port());
  const auto connected = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(connected + 3900ms);  // the first byte just before the limit
  late.send("P");
  EXPECT_EQ(late.read_all(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - connected, 5500ms) << "closed near 4 s, not later";

  // A whole head, then its body a byte every 100 ms past the body's second (the head's 4 s would
  // end it much later).
  RawClient slow(listener->port());
  const std::string doc = dota_doc(kToken, "npc_dota_hero_lion");
  slow.send("POST /dota2 HTTP/1.1\r\nContent-Length: " + std::to_string(doc.size()) + "\r\n\r\n");
  const auto head_sent = std::chrono::steady_clock::now();
  std::string got = "<none>";
  std::thread reader([&] { got = slow.read_all(); });
  for (std::size_t i = 0; i < doc.size() && got == "<none>"; ++i) {
    slow.send(doc.substr(i, 1));
    std::this_thread::sleep_for(100ms);
    if (std::chrono::steady_clock::now() - head_sent > 5s) break;
  }
  reader.join();
  EXPECT_EQ(got, "");
  EXPECT_LT(std::chrono::steady_clock::now() - head_sent, 3s);
  settle();
  EXPECT_EQ(hero(), "");
}

TEST_F(GsiListenerTest, CurlPostsWithAndWithoutTheToken) {
  const std::string url = "http://127.0.0.1:" + std::to_string(listener->port()) + "/dota2";
  auto curl = [&](const std::string& body, const std::string& extra) {
    const std::string command =
        "curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' " + extra +
        " --data-binary '" + body + "' " + url + " 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[64];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) ::pclose(pipe);
    return out;
  };
  EXPECT_EQ(curl(dota_doc("not-the-token", "npc_dota_hero_tiny"), ""), "200");
  settle();
  EXPECT_EQ(hero(), "");
  EXPECT_EQ(curl(dota_doc(kToken, "npc_dota_hero_tiny"), "-H 'Origin: https://page.example'"), "000");
  settle();
  EXPECT_EQ(hero(), "");
  EXPECT_EQ(curl(dota_doc(kToken, "npc_dota_hero_tiny"), ""), "200");
  settle();
  EXPECT_EQ(hero(), "npc_dota_hero_tiny");
}

TEST(GsiListenerPort, ATakenPortIsLoggedAndTheProgramRunsOn) {
  const auto ai = std::make_shared<AiState>("/nonexistent");
  auto first = GsiListener::start(0, GsiTarget{ai, "t"});
  ASSERT_TRUE(first);
  std::vector<std::string> lines;
  auto second = spawn_gsi_listener(
      (*first)->port(), GsiTarget{ai, "t"},
      [&](std::string_view kind, std::string text) { lines.push_back(std::string(kind) + " " + text); });
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], "info gsi.port_busy");  // no catalogue in this test: the key itself
}

}  // namespace
}  // namespace zt::ai::gsi
