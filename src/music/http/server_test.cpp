/*
 * Exercises the page server over real loopback sockets, as a browser or OBS source would, and
 * checks its answers byte for byte. Scripted stands in for the music: its hooks run on the
 * server's connection threads, and the tests read back what they collected. One-shot requests go
 * through exchange(), which reads to the close, while StreamClient keeps a connection open and
 * collects event frames. Socket limits run in real time, but keep-alives follow the fake clock, so
 * a quiet stream stays quiet until a test advances it. Tests that need other limits bind a second
 * server of their own beside the fixture's.
 */
#include "music/http/server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own (sanitizer/allocator_interface.h, not always installed).
extern "C" void __sanitizer_purge_allocator();
#endif

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "music/http/media.hpp"
#include "music/http/streams.hpp"
#include "net/tcp.hpp"
#include "net/testing/descriptors.hpp"
#include "net/testing/drips.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/temp_dir.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

using namespace std::chrono_literals;

// The music as the tests script it.
struct Scripted {
  // The hooks run on connection threads while the test runs on its own, so they hold this around
  // state, reports, controls, control_answer and media. The assets map is read without it and must
  // not change while a server is up.
  std::mutex mutex;
  std::string state = R"({"t":"state","current":null,"items":[]})";
  std::vector<std::string> reports;
  std::vector<std::string> controls;
  // A default-constructed expected holds success, so controls are accepted until a test assigns an
  // error.
  std::expected<void, std::string> control_answer;
  // Atomic because tests poll it while a connection thread may be counting.
  std::atomic<int> pages_opened{0};
  std::map<std::uint64_t, std::filesystem::path> media;
  // The transparent comparison lets the asset hook look up a string_view without building a
  // string. Both page templates carry the language placeholder, so a served page shows whether it
  // was filled in.
  std::map<std::string, std::string, std::less<>> assets{
      {"assets/app.js", "js!"},
      {"music/player.html", "<html lang=\"/*LANG*/\">/*STRINGS*/{}"},
      {"music/dock.html", "dock /*LANG*/"}};

  // The hooks capture this object by pointer, so it must outlive every server they are given to.
  ServerHooks hooks() {
    return ServerHooks{
        .media_file = [this](std::uint64_t n) -> std::optional<std::filesystem::path> {
          std::lock_guard lock(mutex);
          auto it = media.find(n);
          // An unknown number yields no path, which the client sees as a 404 with the body "gone".
          if (it == media.end()) return std::nullopt;
          return it->second;
        },
        .state_text =
            [this] {
              std::lock_guard lock(mutex);
              return state;
            },
        .report_from_page =
            [this](std::string body) {
              std::lock_guard lock(mutex);
              reports.push_back(std::move(body));
            },
        .player_page_opened = [this] { ++pages_opened; },
        .control =
            [this](std::string body) {
              std::lock_guard lock(mutex);
              controls.push_back(std::move(body));
              return control_answer;
            },
        .asset = [this](std::string_view path) -> std::optional<Asset> {
          auto it = assets.find(path);
          if (it == assets.end()) return std::nullopt;
          // The bytes are a view into the map's own string, valid while the entry stays unchanged.
          // Each asset gets the same type, the HTML templates included.
          return Asset{it->second, "text/javascript"};
        },
        .roulette_opening = [] { return std::string(R"({"t":"options"})"); },
    };
  }
};

// A raw client: sends bytes as they are and reads until the server closes.
std::string exchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds limit = 5s) {
  // The two markers in angle brackets keep a failed connect or write apart from an empty result,
  // which the tests read as a connection closed without an answer.
  auto stream = net::TcpStream::connect("127.0.0.1", port, 2s);
  if (!stream) return "<no connection>";
  if (!bytes.empty() && !(*stream)->write_all(bytes, 2s)) return "<write failed>";
  std::string got;
  std::array<char, 65536> buffer;
  // The limit uses the machine's steady clock, since the fake clock would never reach it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Reading in slices of 100 ms lets the loop look at its deadline again. A timed-out slice
    // neither ends the loop nor adds bytes; a close or an error ends it and keeps what has already
    // arrived.
    auto r = (*stream)->read_some(buffer, 100ms);
    if (!r || r->kind == net::ReadResult::Kind::closed) break;
    if (r->kind == net::ReadResult::Kind::data) got.append(buffer.data(), r->size);
  }
  return got;
}

// Splits at the first blank line, so later blank lines stay part of the body. An answer without a
// complete head gives an empty body.
std::string body_of(const std::string& answer) {
  const auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// Without a line break, find gives npos and the whole text is returned. An unanswered request
// therefore stays "", and exchange()'s markers show up in the failure message.
std::string status_of(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

class PageServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The texts must be loaded before any request, because the expected refusals are compared with
    // what i18n::tr returns in this same process.
    config::testing::use_app_catalogues();
    ServerOptions options;
    // Port 0 asks the system for any free port, so test runs side by side do not collide.
    options.first_port = 0;
    options.last_port = 0;
    options.fonts = {{"u800l", "FONTBYTES"}};
    // Far below the 5 s that exchange() waits, so a request left unfinished is closed by the
    // server while the client is still listening.
    options.receive_timeout = 300ms;
    options.send_timeout = 300ms;
    auto bound = bind_music_server({"pk", "dk"}, scripted.hooks(), clock, options);
    ASSERT_TRUE(bound) << bound.error();
    server = std::move(*bound);
    // The Host line has to name the port, which is known only once the server is bound.
    host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  }
  // Each line in extra must bring its own CRLF; the blank line that ends the head is added here.
  std::string get(std::string_view target, std::string extra = "") {
    return exchange(server->port(), "GET " + std::string(target) + " HTTP/1.1\r\n" + host + extra + "\r\n");
  }

  // Members are destroyed in reverse order: the server goes first and joins its threads while the
  // clock and the hooks' data still exist. Keep server declared after both.
  platform::fake::FakeClock clock;
  Scripted scripted;
  std::shared_ptr<MusicServer> server;
  std::string host;
};

TEST_F(PageServerTest, BindsTheFirstFreePortOfItsRange) {
  // Three neighbouring ports, the first two taken.
  for (int tries = 0; tries < 50; ++tries) {
    // The system picks p, and the listener holds it until the end of this round, so the server
    // below finds it taken.
    auto first = net::TcpListener::bind_loopback(0);
    ASSERT_TRUE(first);
    const std::uint16_t p = first->port();
    // Leaves room for p + 2 within 16 bits; a port near 65535 would wrap when cast.
    if (p > 65000) continue;
    auto second = net::TcpListener::bind_loopback(static_cast<std::uint16_t>(p + 1));
    if (!second) continue;
    ServerOptions options;
    options.first_port = p;
    options.last_port = static_cast<std::uint16_t>(p + 2);
    // With p and p + 1 held by the two listeners, the server has to step past both and settle on p
    // + 2.
    auto bound = bind_music_server({"k1", "d1"}, scripted.hooks(), clock, options);
    if (!bound) continue;  // the third was taken by someone else
    EXPECT_EQ((*bound)->port(), p + 2);
    const std::string base = "http://127.0.0.1:" + std::to_string(p + 2);
    EXPECT_EQ((*bound)->music_page_url(), base + "/music?k=k1");
    EXPECT_EQ((*bound)->dock_page_url(), base + "/dock?d=d1");
    EXPECT_EQ((*bound)->roulette_page_url(), base + "/roulette?k=k1");
    EXPECT_EQ((*bound)->media_url(7), "/media/7?k=k1");  // host-relative: either loopback name plays it
    // This range covers just the two held ports, so no port can be bound and the translated error
    // must come back.
    ServerOptions none;
    none.first_port = p;
    none.last_port = static_cast<std::uint16_t>(p + 1);
    auto busy = bind_music_server({}, scripted.hooks(), clock, none);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), i18n::tr("music.ports_busy"));
    return;
  }
  FAIL() << "no three neighbouring ports";
}

// Each row is a raw request, so odd Host lines, missing headers and short bodies reach the server
// exactly as written.
TEST_F(PageServerTest, RoutesAndChecks) {
  const std::string port = std::to_string(server->port());
  struct Case {
    std::string request;
    std::string status;
    std::string body;  // empty: not checked
  };
  const std::string need_link = i18n::tr("music.need_link");
  // Some rows depend on the order of checks. A bad Host is refused even with the right key, while
  // fonts are served with no Host at all. A path with ".." gets no keyless pass as an asset: 403
  // without a key, 404 with one. A valid key of the wrong kind gives 404, not 403. Key values are
  // compared undecoded, so "pk%20" fails. The number 18446744073709551616 is 2^64, one past the
  // largest item number. The control that declares 10 bytes and sends 5 meets the 300 ms receive
  // limit and gets 400.
  const std::vector<Case> cases = {
      {"GET /music?k=pk HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", "HTTP/1.1 200 OK",
       "<html lang=\"en\">"},
      {"GET /music?k=pk HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 403 Forbidden", "bad host"},
      {"GET /music?k=pk HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "HTTP/1.1 403 Forbidden", "bad host"},
      {"GET /music?k=pk HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", "HTTP/1.1 403 Forbidden",
       "bad host"},
      {"GET /music?k=pk HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden", "bad host"},
      {"GET /font/u800l.woff2 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "FONTBYTES"},
      {"POST /font/u800l.woff2 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "FONTBYTES"},
      {"GET /font/x.woff2 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "no"},
      {"GET /assets/app.js HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", "js!"},
      {"GET /assets/missing.js HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", "not found"},
      {"GET /assets/../music/dock.html HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 403 Forbidden", need_link},
      {"GET /assets/../music/dock.html?d=dk HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found",
       "not found"},
      {"GET /music?x=1&k=pk HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", ""},
      {"GET /music?kk=pk HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 403 Forbidden", need_link},
      {"GET /music?k=pk%20 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 403 Forbidden", need_link},
      {"GET /music?k=PK HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 403 Forbidden", need_link},
      {"GET /music?d=dk HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", "not found"},
      {"GET /dock?k=pk HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", "not found"},
      {"GET /dock?d=dk HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", "dock en"},
      {"HEAD /music?k=pk HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", "not found"},
      {"POST /control?k=pk HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", "not found"},
      {"GET /roulette?k=pk HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found",
       "roulette page is not built"},
      {"GET /nowhere?k=pk HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", "not found"},
      {"GET /state?k=pk HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", ""},
      {"POST /player?k=pk HTTP/1.1\r\n" + host + "Content-Length: 8\r\n\r\nnot json", "HTTP/1.1 200 OK",
       "{}"},
      {"POST /control?d=dk HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\nshort", "HTTP/1.1 400 Error",
       "{}"},
      {"GET /media/18446744073709551616?k=pk HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", "gone"},
      {"GET /media/5x?k=pk HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", "gone"},
      {"GET /media/+5?k=pk HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", "gone"},  // no file for 5
  };
  for (const auto& c : cases) {
    const std::string answer = exchange(server->port(), c.request);
    EXPECT_EQ(status_of(answer), c.status) << c.request;
    if (!c.body.empty()) {
      // Only the start is compared, so a page row need not spell out the strings filled in after
      // its first tag.
      EXPECT_TRUE(body_of(answer).starts_with(c.body)) << c.request << "\n" << answer;
    }
  }
  // Of all the rows, only the POST to /player may reach the report hook, and its body arrives as
  // sent although it is not JSON.
  ASSERT_EQ(scripted.reports.size(), 1U);
  EXPECT_EQ(scripted.reports[0], "not json");
}

// The whole answer is compared, which pins the order of the headers as well as their values; the
// length 3 is that of "js!".
TEST_F(PageServerTest, TheFixedAnswerHead) {
  EXPECT_EQ(
      get("/assets/app.js"),
      "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: 3\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\njs!");
}

TEST_F(PageServerTest, ControlBodies) {
  // Longer than the 16384 bytes of a control body that reach the hook, so the cut shows in the
  // size checked at the end.
  const std::string big(20000, 'x');
  scripted.control_answer = std::unexpected(std::string("nope \"quoted\""));
  std::string answer = exchange(
      server->port(), "POST /control?d=dk HTTP/1.1\r\n" + host + "Content-Length: 20000\r\n\r\n" + big);
  // The error text is escaped as JSON, and the keys come out in alphabetical order.
  EXPECT_EQ(body_of(answer), R"({"error":"nope \"quoted\"","ok":false})");
  EXPECT_NE(answer.find("application/json; charset=utf-8"), std::string::npos);
  scripted.control_answer = {};
  // A plus sign before the length is accepted, giving 3 bytes: 0xFF, "a" and "b". The literal is
  // split because a hex escape runs on through every following hex digit, and "a" and "b" would be
  // swallowed by it.
  answer = exchange(server->port(), "POST /control?d=dk HTTP/1.1\r\n" + host +
                                        "Content-Length: +3\r\n\r\n\xff"
                                        "ab");
  EXPECT_EQ(body_of(answer), R"({"ok":true})");
  // A negative length, one beyond 64 bits and an empty one. None of them may fail the request or
  // make the server wait for a body.
  for (auto length : {"-1", "99999999999999999999", ""}) {
    answer = exchange(server->port(),
                      "POST /control?d=dk HTTP/1.1\r\n" + host + "Content-Length: " + length + "\r\n\r\n");
    EXPECT_EQ(body_of(answer), R"({"ok":true})") << length;  // read as 0
  }
  // One oversized control, one with a plus sign and three with unreadable lengths make five calls
  // of the hook, in the order sent.
  ASSERT_EQ(scripted.controls.size(), 5U);
  // The client declared and sent 20000 bytes; the hook gets the first 16384, and the request is
  // still answered normally.
  EXPECT_EQ(scripted.controls[0].size(), 16384U);
  // The lone 0xFF is not valid UTF-8 and reaches the hook as U+FFFD, whose three bytes are EF BF
  // BD.
  EXPECT_EQ(scripted.controls[1],
            "\xEF\xBF\xBD"
            "ab");
  EXPECT_EQ(scripted.controls[2], "");
}

TEST_F(PageServerTest, BadRequestsAreClosedUnanswered) {
  const std::string port = std::to_string(server->port());
  std::string many;
  // With the Host line these make 66 header names, over the limit of 64.
  for (int i = 0; i < 65; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  std::string sixty_four;
  // 63 names plus Host make exactly 64, the most that is accepted.
  for (int i = 0; i < 63; ++i) sixty_four += "X-" + std::to_string(i) + ": v\r\n";
  // One request for each limit of the head: line length, bytes that are not valid text, number of
  // headers, and time.
  const std::vector<std::string> closed = {
      "GET /" + std::string(8192, 'a') + " HTTP/1.1\r\n\r\n",
      "GET /assets/app.js HTTP/1.1\r\n" + host + "X-Bad: \xff\xfe\r\n\r\n",
      "GET /assets/app.js HTTP/1.1\r\n" + host + many + "\r\n",
      "GET /assets/app.js HTTP/1.1\r\n" + host,  // never ends: the receive limit closes it
  };
  // An empty result means that not even an error status was sent before the close.
  for (const auto& request : closed)
    EXPECT_EQ(exchange(server->port(), request), "") << request.substr(0, 60);
  // A line of exactly 8192 bytes with its line feed is still read; 64 names pass.
  const std::string target = "/assets/app.js?" + std::string(8192 - 30, 'a');
  // The request line adds up to the limit exactly: "GET " is 4 bytes, "/assets/app.js?" 15, the
  // filler 8192 - 30 = 8162, and " HTTP/1.1" with its CRLF 11, together 8192.
  EXPECT_EQ(status_of(exchange(server->port(), "GET " + target + " HTTP/1.1\r\n" + host + "\r\n")),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(
      status_of(exchange(server->port(), "GET /assets/app.js HTTP/1.1\r\n" + host + sixty_four + "\r\n")),
      "HTTP/1.1 200 OK");
}

// Reads event-stream frames from an open connection.
class StreamClient {
 public:
  // Sends the whole request at once but reads nothing; a test that needs the stream to be open
  // must wait for its first frame with read_until(). A server must already be listening on the
  // port.
  StreamClient(std::uint16_t port, const std::string& request) {
    stream_ = std::move(*net::TcpStream::connect("127.0.0.1", port, 2s));
    (void)stream_->write_all(request, 2s);
  }
  // Everything received so far plus what comes within `wait`, until `until` appears.
  const std::string& read_until(std::string_view until, std::chrono::milliseconds wait = 3s) {
    std::array<char, 65536> buffer;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Only what came since the last look for the same text is searched: a long stream stays linear.
    if (until != searched_for_) {
      searched_for_ = until;
      searched_ = 0;
    }
    while (got_.find(until, searched_) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      // Steps back by the length of the text, so that a match split between two reads is still
      // found. With 100 bytes held and "\n\n" wanted, the next search starts at 98.
      searched_ = got_.size() > until.size() ? got_.size() - until.size() : 0;
      auto r = stream_->read_some(buffer, 50ms);
      if (!r || r->kind == net::ReadResult::Kind::closed) {
        // Set for an error as well as for an orderly close; either way nothing more will come.
        closed_ = true;
        break;
      }
      if (r->kind == net::ReadResult::Kind::data) got_.append(buffer.data(), r->size);
    }
    return got_;
  }
  [[nodiscard]] bool closed() const { return closed_; }
  void close() { stream_->close(); }
  // Gives a test the descriptor, to set socket options before closing.
  net::TcpStream& raw() { return *stream_; }

 private:
  std::unique_ptr<net::TcpStream> stream_;
  std::string searched_for_;
  std::size_t searched_ = 0;
  std::string got_;
  bool closed_ = false;
};

TEST_F(PageServerTest, EventStreamsGiveTheDockTheWholeStateAndPagesTheirView) {
  // This state holds fields the player page must not receive: "by", "source_title" and the "items"
  // list.
  scripted.state =
      R"({"t":"state","current":{"n":3,"title":"T","by":"viewer","source_title":"chat","media":"m"},)"
      R"("items":[{"by":"viewer"}],"volume":70,"playing_here":true})";
  StreamClient dock(server->port(), "GET /events?d=dk HTTP/1.1\r\n" + host + "\r\n");
  StreamClient page(server->port(), "GET /events?k=pk HTTP/1.1\r\n" + host + "\r\n");
  // A client that gives both keys, to show which of the two views it gets.
  StreamClient both(server->port(), "GET /events?k=pk&d=dk HTTP/1.1\r\n" + host + "\r\n");
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: "
      "keep-alive\r\n\r\n";
  // The head ends in CRLF CRLF, which does not contain two line feeds in a row, so the first
  // "\n\n" is the end of the first frame. The comparison therefore covers the head and exactly one
  // message.
  const std::string dock_first = dock.read_until("\n\n");
  EXPECT_EQ(dock_first, head + "data: " + scripted.state + "\n\n");
  // The reduced view has a fixed set of fields: those missing from the state appear as null, the
  // others are dropped, and the keys are sorted. This state has no "pos", so the view says null.
  const std::string view =
      R"({"current":{"channel":null,"duration":null,"media":"m","n":3,"thumbnail":null,"title":"T","video":null},)"
      R"("dur":null,"enabled":null,"look":null,"mode":null,"muted":null,"output":null,"paused":null,)"
      R"("playing_here":true,"pos":null,"t":"state","volume":70})";
  EXPECT_EQ(page.read_until("\n\n"), head + "data: " + view + "\n\n");
  EXPECT_EQ(both.read_until("\n\n"), head + "data: " + scripted.state + "\n\n");  // the dock key wins
  // The hook runs after the first frame went out.
  for (int i = 0; i < 200 && scripted.pages_opened.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  // Three streams are open but only one counts as a player page: the client with both keys is
  // treated as a dock.
  EXPECT_EQ(scripted.pages_opened.load(), 1);
  EXPECT_EQ(server->player_page_count(), 1U);

  // Each pair is the text sent and what a player page gets. Only state messages are reduced;
  // progress, commands and text that is not JSON pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> messages = {
      {R"({"t":"state","current":null})",
       R"({"current":null,"dur":null,"enabled":null,"look":null,"mode":null,)"
       R"("muted":null,"output":null,"paused":null,"playing_here":null,)"
       R"("pos":null,"t":"state","volume":null})"},
      {R"({"t":"progress","pos":1})", R"({"t":"progress","pos":1})"},
      {R"({"t":"cmd","cmd":"seek","pos":3})", R"({"t":"cmd","cmd":"seek","pos":3})"},
      {"not json {", "not json {"},
  };
  for (const auto& [text, page_view] : messages) {
    server->music_events_send(text);
    // Ending with the frame, not merely containing it, shows that nothing extra was sent after it.
    EXPECT_TRUE(dock.read_until("data: " + text + "\n\n").ends_with("data: " + text + "\n\n"));
    EXPECT_TRUE(page.read_until("data: " + page_view + "\n\n").ends_with("data: " + page_view + "\n\n"))
        << text;
  }
  page.close();
  EXPECT_EQ(server->player_page_count(), 0U);  // noticed before any keep-alive
}

TEST_F(PageServerTest, AQuietStreamGetsAKeepAliveAfterFifteenSeconds) {
  StreamClient page(server->port(), "GET /events?k=pk HTTP/1.1\r\n" + host + "\r\n");
  page.read_until("\n\n");
  // The stream's thread must already be waiting on the fake clock. Advancing earlier could start
  // its fifteen seconds from the later time, and the keep-alive would not come when expected.
  ASSERT_TRUE(clock.await_waiting(1));
  // One millisecond short of the 15 s, so the next single millisecond has to bring the keep-alive.
  clock.advance(14999ms);
  // The 100 ms here are real time, given to a wrongly early keep-alive to arrive.
  EXPECT_EQ(page.read_until(":\n\n", 100ms).find(":\n\n"), std::string::npos);
  clock.advance(1ms);
  EXPECT_TRUE(page.read_until(":\n\n").ends_with(":\n\n"));
}

TEST_F(PageServerTest, RouletteStream) {
  // The first frame is what the roulette_opening hook returns, sent without any publish.
  StreamClient roulette(server->port(), "GET /roulette/events?k=pk HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_TRUE(roulette
                  .read_until(R"(data: {"t":"options"})"
                              "\n\n")
                  .ends_with("\n\n"));
  server->roulette_events_send(R"({"t":"spin"})");
  EXPECT_TRUE(roulette
                  .read_until(R"(data: {"t":"spin"})"
                              "\n\n")
                  .ends_with("\n\n"));
  // The roulette stream belongs to the page key; the dock key is valid but does not open it.
  EXPECT_EQ(status_of(get("/roulette/events?d=dk")), "HTTP/1.1 404 Not Found");
}

TEST_F(PageServerTest, AClientThatStopsReadingIsDroppedAndTheOthersGoOn) {
  // A send time-out that a busy machine's reader always beats, and one far beyond the stalled client.
  ServerOptions options;
  // The fixture's 300 ms send limit would be too tight for the reader, so this test binds its own
  // server.
  options.first_port = 0;
  options.last_port = 0;
  options.send_timeout = 2s;
  auto own = bind_music_server({"pk", "dk"}, scripted.hooks(), clock, options);
  ASSERT_TRUE(own);
  const std::string own_host = "Host: 127.0.0.1:" + std::to_string((*own)->port()) + "\r\n";
  StreamClient stalled((*own)->port(), "GET /events?d=dk HTTP/1.1\r\n" + own_host + "\r\n");
  StreamClient reader((*own)->port(), "GET /events?d=dk HTTP/1.1\r\n" + own_host + "\r\n");
  // Waiting for both first frames makes sure that both streams are open before the flood starts.
  // After this the stalled client never reads again.
  stalled.read_until("\n\n");
  reader.read_until("\n\n");
  const std::string last = R"({"t":"cmd","cmd":"last"})";
  // Both are written by the reading thread and watched by the publishing one.
  std::atomic<bool> got_last{false};
  std::atomic<std::size_t> frames{0};
  std::thread reading([&] {
    // Gives up only after a minute without a new frame: a slow (instrumented) build still moves on.
    std::size_t newlines = 0;
    std::size_t counted = 0;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      const std::string& got = reader.read_until(last, 50ms);
      // Counts only the bytes that are new since the last pass. Each frame holds two line feeds,
      // as the JSON has none of its own. The five in the head count too, so the number runs two
      // ahead of the frames received; the pacing below needs only a rough figure.
      newlines += static_cast<std::size_t>(std::count(got.begin() + counted, got.end(), '\n'));
      counted = got.size();
      // Must come before the store below, which would otherwise hide the progress it looks for.
      if (newlines / 2 > frames.load()) until = std::chrono::steady_clock::now() + 60s;
      frames = newlines / 2;
      if (got.find(last) != std::string::npos) {
        got_last = true;
        return;
      }
      if (reader.closed()) return;
    }
  });
  // The stalled client fills its socket, then its queue passes its bound or its write stalls past
  // the send time-out: it is dropped; the reader, which keeps within a few messages (well inside its
  // own queue's bytes), gets every message.
  const std::string big = R"({"t":"cmd","x":")" + std::string(60000, 'x') + "\"}";
  // 300 messages of about 60 KB are 18 MB, far over the 4 MiB a client's queue may hold, so the
  // stalled client cannot simply buffer them all.
  for (std::size_t i = 0; i < 300; ++i) {
    (*own)->music_events_send(big);
    // Every twentieth message the publisher waits until the reader is about 20 behind. Counting
    // the next 20 sent before it looks again, the backlog stays near 44 messages, some 2.6 MB,
    // under the reader's own bound.
    if (i % 20 == 19) {
      for (int w = 0; w < 2000 && frames.load() + 20 < i && !reader.closed(); ++w)
        std::this_thread::sleep_for(5ms);
    }
  }
  (*own)->music_events_send(last);
  // Join before checking, so that the reader has either seen the last message or given up.
  reading.join();
  EXPECT_TRUE(got_last.load());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((*own)->open_connections() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // The one connection left is the reader's; the stalled client's slot has been given back.
  EXPECT_EQ((*own)->open_connections(), 1U);
  (*own)->stop();
}

// Tests the queue by itself, without sockets, where its bounds can be met exactly.
TEST(PageSubscriber, AFullQueueDropsTheClient) {
  platform::fake::FakeClock clock;
  Subscriber s(clock, false, 3);
  EXPECT_TRUE(s.send("a"));
  EXPECT_TRUE(s.send(""));  // a probe queues nothing
  EXPECT_TRUE(s.send("b"));
  EXPECT_TRUE(s.send("c"));
  // Three messages wait and the bound is three, so the fourth ends the subscription.
  EXPECT_FALSE(s.send("d"));
  std::string out;
  // The three messages still queued are not handed out: once over the bound, the client is
  // finished.
  EXPECT_EQ(s.next(1s, out), Subscriber::Next::ended);

  // Bounded in bytes too; one text over the bound still goes to a client that has read the rest.
  Subscriber bytes(clock, false, 1024, {}, 10);
  // 25 bytes exceed the bound of 10, but nothing is waiting, so the text is taken.
  EXPECT_TRUE(bytes.send(std::string(25, 'x')));
  EXPECT_EQ(bytes.next(1s, out), Subscriber::Next::message);
  EXPECT_TRUE(bytes.send("123456"));
  // 6 + 4 = 10 bytes waiting reaches the bound without passing it; one more byte would make 11.
  EXPECT_TRUE(bytes.send("7890"));
  EXPECT_FALSE(bytes.send("1")) << "11 bytes waiting";
  EXPECT_EQ(bytes.next(1s, out), Subscriber::Next::ended);
}

TEST_F(PageServerTest, TheFortyNinthConnectionIsClosedUnanswered) {
  std::vector<std::unique_ptr<StreamClient>> streams;
  for (int i = 0; i < 48; ++i) {
    streams.push_back(
        std::make_unique<StreamClient>(server->port(), "GET /events?d=dk HTTP/1.1\r\n" + host + "\r\n"));
    // Once its first frame has arrived, a client is past its head, so the server may not close it
    // to make room for a newcomer.
    streams.back()->read_until("\n\n");
  }
  EXPECT_EQ(server->open_connections(), 48U);
  // All 48 slots are held by open streams, so the newcomer is closed without an answer once its
  // wait for a slot is over.
  EXPECT_EQ(get("/assets/app.js"), "");
  // Destroying the client closes its socket, which should free one slot.
  streams.pop_back();
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (server->player_page_count() == 0 && server->open_connections() > 47 &&
         std::chrono::steady_clock::now() < deadline) {
    server->music_events_send("{}");  // the closed one's thread notices at its next write
    std::this_thread::sleep_for(10ms);
  }
  // The same request that was refused at the cap is served now that a slot is free.
  EXPECT_EQ(status_of(get("/assets/app.js")), "HTTP/1.1 200 OK");
}

TEST_F(PageServerTest, AClosedEventStreamFreesItsConnectionAtOnce) {
  ServerOptions options;
  options.first_port = 0;
  options.last_port = 0;
  // A small cap makes a lost slot show quickly: with even one still held, the next round could not
  // open its four streams.
  options.max_connections = 4;
  auto own = bind_music_server({"pk", "dk"}, scripted.hooks(), clock, options);
  ASSERT_TRUE(own);
  const std::string own_host = "Host: 127.0.0.1:" + std::to_string((*own)->port()) + "\r\n";
  // Nothing is sent and the fake clock never reaches a keep-alive: only the close itself can tell.
  for (int round = 0; round < 8; ++round) {
    std::vector<std::unique_ptr<StreamClient>> streams;
    for (int i = 0; i < 4; ++i) {
      // Alternates between the music and roulette streams, so that both kinds must notice the
      // close.
      streams.push_back(std::make_unique<StreamClient>(
          (*own)->port(), std::string(i % 2 ? "GET /events?k=pk" : "GET /roulette/events?k=pk") +
                              " HTTP/1.1\r\n" + own_host + "\r\n"));
      ASSERT_TRUE(streams.back()->read_until("\n\n").ends_with("\n\n"));
    }
    // All slots must really be in use, or the count of zero after closing would prove little.
    EXPECT_EQ((*own)->open_connections(), 4U);
    streams.clear();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((*own)->open_connections() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ((*own)->open_connections(), 0U) << "round " << round;
  }
  EXPECT_EQ(status_of(exchange((*own)->port(), "GET /assets/app.js HTTP/1.1\r\n" + own_host + "\r\n")),
            "HTTP/1.1 200 OK");
}

using net::testing::Drips;

// Drippers that reconnect the moment they are closed never lock a quick client out, on every slot
// or twice as many as there are slots, nor do holders past their heads that owe their bodies: at
// the cap the connection that has held its slot longest without sending its whole request makes
// room, and a quick client's request that waits whole in its socket is not taken for one unsent.
TEST_F(PageServerTest, ReconnectingDrippersNeverKeepAQuickClientOut) {
  // Three loads: as many drippers as slots, twice as many, and twice as many whose heads are
  // complete but whose bodies never are.
  struct Case {
    std::size_t count;
    bool holders;  // a POST's head whole, then its body a byte at a time, never whole
  };
  for (const Case c : {Case{48U, false}, Case{96U, false}, Case{96U, true}}) {
    const std::size_t count = c.count;
    SCOPED_TRACE(std::to_string(count) + (c.holders ? " holders" : " drippers"));
    ServerOptions options;
    options.first_port = 0;
    options.last_port = 0;
    // Much longer than the 100 ms between bytes, so a single wait never ends a dripper; the limit
    // on the whole request, or the need for room, has to do it.
    options.receive_timeout = 5s;
    // Long enough for every dripper to be in before the first is closed, on a loaded machine.
    options.head_timeout = 5s;
    auto own = bind_music_server({"pk", "dk"}, scripted.hooks(), clock, options);
    ASSERT_TRUE(own);
    const std::uint16_t port = (*own)->port();
    const std::string request = "GET /assets/app.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUser-Agent: " + std::string(200, 'a') + "\r\n\r\n";
    // Heads that would take 100 ms a byte, over 20 s each.
    const std::string held = "POST /player?k=pk HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Length: 100\r\n\r\n";
    Drips drips = c.holders ? Drips(port, count, "x", true, held) : Drips(port, count, request, true);
    // The client starts only once every slot is taken, with up to 10 s allowed for that.
    for (int i = 0; i < 1000 && (*own)->open_connections() < 48; ++i) std::this_thread::sleep_for(10ms);
    // One more while the one closed for a newcomer leaves.
    ASSERT_GE((*own)->open_connections(), 48U);
    int asked = 0;
    int answered = 0;
    {
      // The drippers go on beside the client, as another process's would.
      std::jthread dripping([&drips](const std::stop_token& stop) { drips.go_on(stop, 100ms); });
      const auto started = std::chrono::steady_clock::now();
      // Seven seconds run past the 5 s head limit, so the client meets both connections closed for
      // room and connections closed by time.
      while (std::chrono::steady_clock::now() - started < 7s) {
        std::this_thread::sleep_for(100ms);
        ++asked;
        if (status_of(exchange((*own)->port(), request)) == "HTTP/1.1 200 OK") ++answered;
      }
    }
    // With one dripper per slot, each quick request must be answered. With twice as many, nine in
    // ten are enough; the integer form says that 45 of 50 passes and 44 does not.
    if (count == 48U) {
      EXPECT_EQ(answered, asked);
    } else {
      EXPECT_GE(answered * 10, asked * 9) << answered << " of " << asked;
    }
    // The jthread was stopped and joined at the end of the block above, so this count is final and
    // can be read without a lock.
    EXPECT_GE(drips.reconnects, c.holders ? 1U : 48U) << "they were closed and came back";
    (*own)->stop();
  }
}

// At the cap a newcomer waits a moment for a connection that is answering to let go of its slot;
// meanwhile the next newcomer is accepted all the same, not left in the listener's queue.
TEST_F(PageServerTest, ANewcomerWaitingForASlotHoldsNoAccept) {
  platform::fake::TempDir tmp;
  // More than the loopback socket's buffers hold, so its answer is still being written.
  std::ofstream(tmp / "t.webm", std::ios::binary) << std::string(64 << 20, 'm');
  // Set before any client asks, so the hook finds the file on the first request.
  scripted.media = {{1, tmp / "t.webm"}};
  ServerOptions options;
  options.first_port = 0;
  options.last_port = 0;
  // With one slot, the first connection alone puts the server at its cap.
  options.max_connections = 1;
  // Must outlast the whole test: if the unread answer timed out, the slot would come free and
  // nobody would have to wait.
  options.send_timeout = 10s;
  auto own = bind_music_server({"pk", "dk"}, scripted.hooks(), clock, options);
  ASSERT_TRUE(own);
  const std::uint16_t port = (*own)->port();
  const std::string request =
      "GET /media/1?k=pk HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  // The one slot: an answer that does not end while nobody reads it.
  StreamClient playing(port, request);
  // Reads just past the head and then stops, so the socket's buffers fill and the answer stays
  // unfinished.
  ASSERT_NE(playing.read_until("\r\n\r\n").find("200 OK"), std::string::npos);
  // A finished connect only means that the kernel has queued the connection. The listener's queue
  // becomes empty when the server accepts it, so that is what this polls.
  const auto accepted = [port](std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (net::testing::accept_queue(port) != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    return net::testing::accept_queue(port) == 0;
  };
  auto first = net::TcpStream::connect("127.0.0.1", port, 2s);
  ASSERT_TRUE(first);
  ASSERT_TRUE((*first)->write_all(request, 2s));
  // The first newcomer has to be accepted and waiting for the slot before the second one connects.
  ASSERT_TRUE(accepted(5s));
  auto second = net::TcpStream::connect("127.0.0.1", port, 2s);
  ASSERT_TRUE(second);
  const auto asked = std::chrono::steady_clock::now();
  const bool second_accepted = accepted(3s);
  const auto took = std::chrono::steady_clock::now() - asked;
  char c;
  // A read with no wait tells the states apart: timed out means still open and unanswered. Had the
  // first already been closed, a quick accept of the second would prove nothing.
  const auto waiting = (*first)->read_some(std::span<char>(&c, 1), 0ms);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->kind, net::ReadResult::Kind::timed_out) << "the first had stopped waiting";
  EXPECT_TRUE(second_accepted);
  // A newcomer may wait up to a second for a slot. If the accept thread did that waiting itself,
  // the second would be delayed far beyond 50 ms.
  EXPECT_LT(took, 50ms);
}

// Clients on every slot that reconnect the moment they have their answer: the slot a client has
// just left is free for it again, so none of its requests is closed unanswered.
TEST_F(PageServerTest, FortyEightClientsReconnectingAtOnceAreAllAnswered) {
  platform::fake::TempDir tmp;
  std::ofstream(tmp / "t.webm", std::ios::binary) << std::string(256 * 1024, 'm');
  scripted.media = {{1, tmp / "t.webm"}};
  // Bytes 65536 to 131071 inclusive are 65536 bytes, the length the client counts to.
  const std::string request = "GET /media/1?k=pk HTTP/1.1\r\n" + host + "Range: bytes=65536-131071\r\n\r\n";
  // As load tools do: the answer is read by its length and the connection dropped at once, without
  // waiting for the server's close.
  const auto answer_by_length = [&] {
    auto stream = net::TcpStream::connect("127.0.0.1", server->port(), 2s);
    // A failed connect or write returns an empty answer, which is counted below as unanswered.
    if (!stream || !(*stream)->write_all(request, 2s)) return std::string();
    std::string got;
    std::array<char, 65536> buffer;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto end = got.find("\r\n\r\n");
      // Enough has come when the head, its 4-byte blank line and 65536 bytes of body are there.
      // Leaving now means the server may still be finishing with this connection when the next one
      // arrives.
      if (end != std::string::npos && got.size() >= end + 4 + 65536) break;
      auto r = (*stream)->read_some(buffer, 100ms);
      if (!r || r->kind == net::ReadResult::Kind::closed) break;
      if (r->kind == net::ReadResult::Kind::data) got.append(buffer.data(), r->size);
    }
    return got;
  };
  std::atomic<int> asked{0};
  std::atomic<int> unanswered{0};
  const auto until = std::chrono::steady_clock::now() + 3s;
  std::vector<std::thread> clients;
  for (int i = 0; i < 48; ++i) {
    clients.emplace_back([&] {
      while (std::chrono::steady_clock::now() < until) {
        const std::string answer = answer_by_length();
        ++asked;
        // Checks the size as well as the status, so an answer cut short counts as a failure too.
        if (status_of(answer) != "HTTP/1.1 206 Partial Content" || body_of(answer).size() != 65536)
          ++unanswered;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(unanswered.load(), 0) << "of " << asked.load();
  // More requests than clients proves that at least one client reconnected, which is the case
  // under test.
  EXPECT_GT(asked.load(), 48);
}

// The head's time runs from the accept, so a late first byte gains nothing; a body has its own time
// from the end of its head.
TEST_F(PageServerTest, TheHeadsTimeRunsFromTheAcceptAndABodyHasItsOwnLimit) {
  ServerOptions options;
  options.first_port = 0;
  options.last_port = 0;
  // So long that it cannot be what closes a connection here; only the head and body limits are
  // left.
  options.receive_timeout = 30s;
  options.head_timeout = 2s;
  options.body_timeout = 1s;
  auto own = bind_music_server({"pk", "dk"}, scripted.hooks(), clock, options);
  ASSERT_TRUE(own);
  const std::uint16_t port = (*own)->port();
  const std::string own_host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Like exchange(), but for a connection that is already open and may have sent part of its
  // request.
  auto read_to_close = [](net::TcpStream& stream, std::chrono::milliseconds limit) {
    std::string got;
    std::array<char, 4096> buffer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = stream.read_some(buffer, 100ms);
      if (!r || r->kind == net::ReadResult::Kind::closed) break;
      if (r->kind == net::ReadResult::Kind::data) got.append(buffer.data(), r->size);
    }
    return got;
  };

  auto late = net::TcpStream::connect("127.0.0.1", port, 2s);
  ASSERT_TRUE(late);
  const auto connected = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(connected + 1900ms);  // the first byte just before the limit
  ASSERT_TRUE((*late)->write_all("G", 1s));
  EXPECT_EQ(read_to_close(**late, 10s), "");
  EXPECT_LT(std::chrono::steady_clock::now() - connected, 3s) << "closed near 2 s, not at 3.9 s";

  // POST /player and /control with their whole heads, then their bodies a byte every 100 ms.
  for (const std::string target : {"/player?k=pk", "/control?d=dk"}) {
    // The body is 20 bytes; at one every 100 ms it would take about 2 s, past the 1 s body limit.
    const std::string body = R"({"t":"report","x":1})";
    auto slow = net::TcpStream::connect("127.0.0.1", port, 2s);
    ASSERT_TRUE(slow);
    ASSERT_TRUE((*slow)->write_all("POST " + target + " HTTP/1.1\r\n" + own_host +
                                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n",
                                   1s));
    const auto head_sent = std::chrono::steady_clock::now();
    bool closed = false;
    for (std::size_t i = 0; i < body.size() && !closed; ++i) {
      char c;
      // The 100 ms read both paces the bytes and watches for the close: a time-out means the
      // server still holds the connection, and anything else ends the loop.
      auto got = (*slow)->read_some(std::span<char>(&c, 1), 100ms);
      closed =
          !got || got->kind != net::ReadResult::Kind::timed_out || !(*slow)->write_all(body.substr(i, 1), 1s);
    }
    (void)read_to_close(**slow, 5s);
    // The read above would wait 5 s if the server did not close, so staying under 3 s shows that
    // the body limit ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - head_sent, 3s) << target;
  }
  std::lock_guard lock(scripted.mutex);
  // A body that was cut off must not reach the music, not even the part that did arrive.
  EXPECT_TRUE(scripted.reports.empty());
  EXPECT_TRUE(scripted.controls.empty());
}

// Resident memory of this process, in bytes. Under the address sanitizer freed memory waits in its
// quarantine first: that is handed back before counting.
std::size_t resident_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_purge_allocator();
#endif
  // The first two numbers in statm are the total and the resident size, both counted in pages.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Dock streams that stop reading while large states are published are dropped once their queues
// pass their byte bound, and what they held is given back.
TEST_F(PageServerTest, StalledStreamsOverTheirByteBoundAreDroppedAndTheirMemoryGivenBack) {
  // A send time-out far beyond the test: only the byte bound can let go of what they hold.
  ServerOptions options;
  options.first_port = 0;
  options.last_port = 0;
  // Keeps the send limit from dropping a client first, which would hide whether the byte bound
  // works.
  options.send_timeout = 60s;
  auto own = bind_music_server({"pk", "dk"}, scripted.hooks(), clock, options);
  ASSERT_TRUE(own);
  const std::string own_host = "Host: 127.0.0.1:" + std::to_string((*own)->port()) + "\r\n";
  std::vector<std::unique_ptr<StreamClient>> stalled;
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(
        std::make_unique<StreamClient>((*own)->port(), "GET /events?d=dk HTTP/1.1\r\n" + own_host + "\r\n"));
    ASSERT_TRUE(stalled.back()->read_until("\n\n").ends_with("\n\n"));
  }
  // Measured once the eight streams are open, so the cost of their threads and sockets is not
  // counted as growth.
  const std::size_t before = resident_bytes();
  // 200 states of 200 KB: kept for every client, 320 MB.
  const std::string state = R"({"t":"state","queue":")" + std::string(200 * 1024, 'q') + "\"}";
  const std::string view = R"({"t":"state"})";
  // Passing the ready-made view spares the server from working one out for each of the 200 states.
  for (int i = 0; i < 200; ++i) (*own)->music_events_send(state, view);
  // The subtraction is unsigned, so the smaller value is taken off; memory that shrank counts as
  // no growth instead of a huge number.
  const std::size_t grown = resident_bytes() - std::min(resident_bytes(), before);
  // Eight queues of 4 MiB at most, with room for the allocator's own keeping.
  EXPECT_LT(grown, std::size_t(64) << 20) << grown;
  // Closing the clients must also free whatever their connections still held.
  stalled.clear();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((*own)->open_connections() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ((*own)->open_connections(), 0U);
  // Half the 32 MiB that eight full queues could hold, so queues kept after the close would show.
  EXPECT_LT(resident_bytes() - std::min(resident_bytes(), before), std::size_t(16) << 20);
  (*own)->stop();
}

TEST(PageServerAcceptDeathTest, RunningOutOfDescriptorsWaitsInsteadOfSpinning) {
  // This style starts the test binary afresh for the child instead of only forking, which matters
  // because other tests run threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in a child process, because using up the descriptors would disturb the tests that follow.
  // A failed bind gives -1 and exits with 1; otherwise the child must have used under 100 ms of
  // processor time. _exit leaves without running destructors.
  EXPECT_EXIT(
      {
        platform::fake::FakeClock clock;
        Scripted scripted;
        ServerOptions options;
        options.first_port = 0;
        options.last_port = 0;
        auto bound = bind_music_server({"pk", "dk"}, scripted.hooks(), clock, options);
        const long cpu = bound ? net::testing::cpu_ms_while_out_of_descriptors((*bound)->port()) : -1;
        std::fprintf(stderr, "cpu %ld ms\n", cpu);
        ::_exit(cpu >= 0 && cpu < 100 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PageServerTest, NewKeysEndOldAddressesButNotOpenStreams) {
  StreamClient page(server->port(), "GET /events?k=pk HTTP/1.1\r\n" + host + "\r\n");
  page.read_until("\n\n");
  // Replaces the page key and empties the dock key in one call, while a stream opened with the old
  // key is still running.
  server->set_page_keys({"pk2", ""});
  EXPECT_EQ(status_of(get("/music?k=pk")), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(status_of(get("/music?k=pk2")), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_of(get("/dock?d=")), "HTTP/1.1 403 Forbidden");  // an empty key never matches
  server->music_events_send(R"({"t":"progress"})");
  // The stream was admitted under the old key and is not checked again, so it still gets the
  // message.
  EXPECT_TRUE(page.read_until(R"({"t":"progress"})").ends_with("\n\n"));
}

// A page that goes away in the middle of a file (OBS reloading its source) ends that answer only:
// the program lives on, whatever the socket's end says to the file still being sent into it.
TEST_F(PageServerTest, APageGoneInTheMiddleOfAFileEndsOnlyItsAnswer) {
  platform::fake::TempDir tmp;
  // 32 MiB is more than the socket buffers take, so the server is still sending when the client
  // leaves.
  std::ofstream(tmp / "t.webm", std::ios::binary) << std::string(32 << 20, 'm');
  scripted.media = {{1, tmp / "t.webm"}};
  const std::string request = "GET /media/1?k=pk HTTP/1.1\r\n" + host + "\r\n";
  // Even rounds close normally and odd ones reset, since the two reach the sender as different
  // errors.
  for (int round = 0; round < 8; ++round) {
    StreamClient gone(server->port(), request);
    ASSERT_NE(gone.read_until("\r\n\r\n").find("200 OK"), std::string::npos);
    if (round % 2 == 1) {
      // A reset rather than a close: the next piece meets a socket already torn down.
      const linger hard{1, 0};
      ::setsockopt(gone.raw().fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    gone.close();
  }
  // The server shares this process, so a signal raised by writing to a closed socket would already
  // have ended the test run. This request also shows that the server still answers.
  StreamClient next(server->port(), "GET /media/1?k=pk HTTP/1.1\r\n" + host + "Range: bytes=0-9\r\n\r\n");
  EXPECT_NE(next.read_until("mmmmmmmmmm").find("206"), std::string::npos);
}

TEST_F(PageServerTest, MediaRanges) {
  platform::fake::TempDir tmp;
  std::string bytes(1000, '\0');
  // Repeating the alphabet makes a range that starts or ends a byte off differ from the expected
  // text.
  for (int i = 0; i < 1000; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
  std::ofstream(tmp / "t.webm", std::ios::binary) << bytes;
  std::ofstream(tmp / "track.WEBM", std::ios::binary) << "x";
  std::ofstream(tmp / "7.m4a", std::ios::binary) << "x";
  std::ofstream(tmp / "empty.ogg", std::ios::binary) << "";
  // Item 4 is an empty file, and item 5 names a file that was never created.
  scripted.media = {{1, tmp / "t.webm"},
                    {2, tmp / "track.WEBM"},
                    {3, tmp / "7.m4a"},
                    {4, tmp / "empty.ogg"},
                    {5, tmp / "deleted.mp4"}};
  struct Case {
    std::uint64_t n;
    std::string range;  // "" for none
    std::string status;
    std::string content_range;  // "" for none
    // The end is exclusive, unlike in Content-Range: "bytes 100-199" is from 100 to 200.
    std::size_t from, to;       // the bytes of the body
  };
  // A suffix counts from the end: -100 of 1000 bytes starts at 900, and -5000 is held to the whole
  // file. An end past the file is cut to 999. A start at or past the size, a reversed range and an
  // empty suffix give 416. Without a dash or the exact "bytes=" prefix the header is ignored and
  // 200 is sent. Unreadable numbers and lists of ranges give the whole file, but as 206. "+1-+2"
  // is read as 1 to 2.
  const std::vector<Case> cases = {
      {1, "", "200 OK", "", 0, 1000},
      {1, "bytes=0-", "206 Partial Content", "bytes 0-999/1000", 0, 1000},
      {1, "bytes=100-199", "206 Partial Content", "bytes 100-199/1000", 100, 200},
      {1, "bytes=900-5000", "206 Partial Content", "bytes 900-999/1000", 900, 1000},
      {1, "bytes=-100", "206 Partial Content", "bytes 900-999/1000", 900, 1000},
      {1, "bytes=-5000", "206 Partial Content", "bytes 0-999/1000", 0, 1000},
      {1, "bytes=500-100", "416 Range Not Satisfiable", "bytes */1000", 0, 0},
      {1, "bytes=1000-", "416 Range Not Satisfiable", "bytes */1000", 0, 0},
      {1, "bytes=-0", "416 Range Not Satisfiable", "bytes */1000", 0, 0},
      {1, "bytes=-", "206 Partial Content", "bytes 0-999/1000", 0, 1000},
      {1, "bytes=x-y", "206 Partial Content", "bytes 0-999/1000", 0, 1000},
      {1, "bytes=5", "200 OK", "", 0, 1000},
      {1, "items=0-5", "200 OK", "", 0, 1000},
      {1, "bytes=0-10, 20-30", "206 Partial Content", "bytes 0-999/1000", 0, 1000},
      {1, "BYTES=0-10", "200 OK", "", 0, 1000},
      {1, "bytes=+1-+2", "206 Partial Content", "bytes 1-2/1000", 1, 3},
      {4, "", "200 OK", "", 0, 0},
      {4, "bytes=0-", "416 Range Not Satisfiable", "bytes */0", 0, 0},
  };
  for (const auto& c : cases) {
    // The extra spaces around the value check that the server trims it.
    const std::string answer =
        get("/media/" + std::to_string(c.n) + "?k=pk", c.range.empty() ? "" : "Range:  " + c.range + " \r\n");
    EXPECT_EQ(status_of(answer), "HTTP/1.1 " + c.status) << c.range;
    const bool has_range = answer.find("Content-Range: " + c.content_range + "\r\n") != std::string::npos;
    EXPECT_EQ(has_range, !c.content_range.empty()) << c.range << "\n" << answer;
    if (c.status.starts_with("416")) {
      EXPECT_EQ(body_of(answer), "") << c.range;
      // The 416 answer still states its length, so a client does not wait for a body.
      EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(body_of(answer),
                bytes.substr(c.from, c.to - c.from).substr(0, c.n == 4 ? 0 : std::string::npos))
          << c.range;
      EXPECT_NE(answer.find("Content-Length: " + std::to_string(c.n == 4 ? 0 : c.to - c.from) + "\r\n"),
                std::string::npos);
    }
  }
  // A range of megabytes arrives whole and exact.
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
  std::ofstream(tmp / "big.webm", std::ios::binary) << big;
  scripted.media[6] = tmp / "big.webm";
  // Bytes 1000 to 2999999 inclusive are 2999000 bytes, out of 3 * 1048576 = 3145728.
  const std::string ranged = get("/media/6?k=pk", "Range: bytes=1000-2999999\r\n");
  EXPECT_NE(ranged.find("Content-Range: bytes 1000-2999999/3145728\r\n"), std::string::npos);
  // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of data.
  EXPECT_TRUE(body_of(ranged) == big.substr(1000, 2999000));
  EXPECT_TRUE(body_of(get("/media/6?k=pk")) == big);
  EXPECT_NE(get("/media/1?k=pk").find("Content-Type: video/webm\r\n"), std::string::npos);
  // The extension is matched with its case, so ".WEBM" is not recognised and gets the general
  // type.
  EXPECT_NE(get("/media/2?k=pk").find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_NE(get("/media/3?k=pk").find("Content-Type: audio/mp4\r\n"), std::string::npos);
  // The hook does return a path for item 5, but the file does not exist, and the client sees the
  // same answer as for an unknown item.
  EXPECT_TRUE(body_of(get("/media/5?k=pk")) == "gone");
  EXPECT_EQ(status_of(get("/media/1?d=dk")), "HTTP/1.1 404 Not Found");
}

TEST(PageTexts, TemplatesAndQueryParameters) {
  config::testing::use_app_catalogues();
  // The language is set for the whole process, so it has to go back to English below for the tests
  // that expect English pages.
  i18n::i18n_set_lang(i18n::Lang::uk);
  // Only the first of each placeholder is replaced: the second language mark is still there in the
  // result. The "{" and quote that follow are the start of the strings' JSON object.
  EXPECT_TRUE(
      fill_page_template("/*LANG*/ /*LANG*/ /*STRINGS*/{} /*STRINGS*/{}").starts_with("uk /*LANG*/ {\""));
  EXPECT_TRUE(fill_page_template("/*STRINGS*/{}x").ends_with("}x"));
  EXPECT_TRUE(page_strings_json().starts_with(R"({"s":{"overlay.)"));
  i18n::i18n_set_lang(i18n::Lang::en);
  struct Case {
    std::string target;
    char name;
    std::optional<std::string> value;
  };
  // The first match wins and its value is returned undecoded, as in "a%20". "k=" is present but
  // empty, while a bare "k" counts as missing. The name must match whole, so "kk" is not "k".
  const std::vector<Case> cases = {
      {"/m?k=a", 'k', "a"},
      {"/m?x=1&k=a", 'k', "a"},
      {"/m?kk=a", 'k', std::nullopt},
      {"/m?k=", 'k', ""},
      {"/m", 'k', std::nullopt},
      {"/m?k=a%20&k=b", 'k', "a%20"},
      {"/m?d=1&k", 'k', std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = query_parameter(c.target, c.name);
    // Copies the value into an optional string, so that missing and empty stay different in the
    // comparison.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.value) << c.target;
  }
}

}  // namespace
}  // namespace zt::music
