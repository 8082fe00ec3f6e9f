/*
 * Runs the HTTP client against fake servers inside the test process and checks what the caller
 * gets back: an answer with its status and body, or an error told apart by its key. The first
 * fixture makes its test certificates once per suite and builds clients through HttpClients; the
 * second inherits from it and builds a Client directly, so that a test can choose the stop token.
 * Timing tests set the time-out or stop under test far below the client's other limits, so the
 * elapsed time or the key shows which one ended the request.
 */
#include "shared/http/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fakes/http_server.hpp"
#include "net/resolve.hpp"
#include "net/testing/stalls.hpp"
#include "shared/http/clients.hpp"

namespace zt::http {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpServer;

// The other fields keep Request's defaults: method GET, no body limit and no idle time-out, so
// without further settings the client's own time-outs and stop are what bound the request.
Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// With on_body set, the client hands the body over and leaves Response::body empty, so a test has
// to gather the pieces itself. A piece is whatever libcurl delivers in one call, not necessarily
// one server write.
Request streaming(std::string url, std::function<bool(std::string_view)> on_body) {
  Request r = get(std::move(url));
  r.on_body = std::move(on_body);
  return r;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // The certificates live in a static pointer because these hooks run once per suite, before any
  // fixture object exists. HttpClientEndTest inherits both hooks, so its suite makes and deletes a
  // set of its own.
  static void SetUpTestSuite() { certs_ = new fakes::TestCertificates(fakes::make_test_certificates()); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  // Passing the test root as ca_file is what lets a server that uses certs_->server_cert verify.
  // The certificates must exist by then, so this can be called from a test body but not from a
  // static initialiser.
  HttpClients clients() {
    ClientDefaults defaults;
    defaults.ca_file = certs_->ca_file.string();
    return HttpClients(defaults);
  }

  static fakes::TestCertificates* certs_;
};
fakes::TestCertificates* HttpClientTest::certs_ = nullptr;

TEST_F(HttpClientTest, EveryAnswerReachesTheCallerWithItsStatusAndBody) {
  FakeHttpServer server(certs_->server_cert, certs_->server_key);
  server.answer("GET", "/ok", 200, R"({"a":1})");
  server.answer("GET", "/missing", 404, "no such thing", "text/plain");
  server.answer("GET", "/broken", 500, "oops", "text/plain");
  server.answer("POST", "/echo", 201, "made");
  auto http = clients();
  auto client = http.build_http_client(25s);

  struct Case {
    const char* path;
    long status;
    const char* body;
  } cases[] = {{"/ok", 200, R"({"a":1})"}, {"/missing", 404, "no such thing"}, {"/broken", 500, "oops"}};
  for (const auto& c : cases) {
    auto answer = client->send(get(server.base_url() + c.path));
    // GoogleTest evaluates the streamed text only when the assertion fails, so answer.error() is
    // not touched on an answer that holds a value.
    ASSERT_TRUE(answer) << c.path << ": " << answer.error().arg("error");
    EXPECT_EQ(answer->status, c.status) << c.path;
    EXPECT_EQ(answer->body, c.body) << c.path;
  }
  // Asked again outside the loop to show that a 404 is a usable Response whose is_success() is
  // false. The header is looked up in capitals because Response::header ignores ASCII case.
  auto missing = client->send(get(server.base_url() + "/missing"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->is_success());
  EXPECT_EQ(missing->header("CONTENT-TYPE"), "text/plain");

  Request post = get(server.base_url() + "/echo");
  post.method = "POST";
  post.headers = {{"Content-Type", "application/json"}, {"X-ZAV-Product", "stream"}};
  post.body = R"({"q":"x"})";
  auto posted = client->send(post);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 201);

  const auto seen = server.requests();
  // Three requests from the loop, the repeated /missing and the POST make five. A new request
  // above has to be counted here, and seen.back() has to remain the POST.
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& r : seen) EXPECT_EQ(r.header("User-Agent"), "zav-tiller/0.7.2") << r.path;
  EXPECT_EQ(seen.back().body, R"({"q":"x"})");
  EXPECT_EQ(seen.back().header("x-zav-product"), "stream");
  EXPECT_TRUE(server.unscripted().empty());
}

TEST_F(HttpClientTest, OneClientPerTotalTimeout) {
  auto http = clients();
  // Each thread writes its own slot and both are joined before the slots are read, so the array
  // needs no lock. The two calls may race to make the first 25 s client, and must still end up
  // with the same one.
  std::shared_ptr<const Client> from_threads[2];
  std::thread a([&] { from_threads[0] = http.build_http_client(25s); });
  std::thread b([&] { from_threads[1] = http.build_http_client(25s); });
  a.join();
  b.join();
  EXPECT_EQ(from_threads[0], from_threads[1]);
  // 25000 ms equals 25 s once both are durations, so the unit the caller writes must not lead to a
  // second client.
  EXPECT_EQ(from_threads[0], http.build_http_client(25000ms));
  EXPECT_NE(from_threads[0], http.build_http_client(45s));
  EXPECT_NE(http.build_http_client(20s), http.build_http_client(20s + 1ns));  // sub-second part counts

  struct Case {
    std::chrono::nanoseconds total;
    // The expected connect time-out is the total, capped at 10 s: 9999 ms stays 9999 ms, while 45
    // s and 120 s both give 10 s.
    Millis connect;
  } cases[] = {{5s, 5s}, {9999ms, 9999ms}, {10s, 10s}, {45s, 10s}, {120s, 10s}};
  for (const auto& c : cases) {
    // The shared_ptr returned here is a temporary, so the reference s relies on http still holding
    // the client after this statement.
    const auto& s = http.build_http_client(c.total)->settings();
    EXPECT_EQ(s.connect_timeout, c.connect) << c.total.count();
    EXPECT_EQ(s.total_timeout, std::chrono::ceil<Millis>(c.total));
    EXPECT_EQ(s.user_agent, "zav-tiller/0.7.2");
  }
  auto twitch = http.twitch_auth_http_client();
  EXPECT_EQ(twitch, http.twitch_auth_http_client());
  EXPECT_EQ(twitch->settings().total_timeout, 15s);
  // Zero means send() sets no connect time-out of its own and limits the name lookup by the total,
  // here 15 s. The last check shows that an ordinary client with the same 15 s total is still a
  // different one.
  EXPECT_EQ(twitch->settings().connect_timeout, 0ms);
  EXPECT_NE(twitch, http.build_http_client(15s));
}

TEST_F(HttpClientTest, AStallEndsByTheIdleTimeout) {
  FakeHttpServer server;
  server.stall("GET", "/events", "data: hello\n\n");
  auto http = clients();
  std::string received;
  const auto started = std::chrono::steady_clock::now();
  Request request = streaming(server.base_url() + "/events", [&](std::string_view piece) {
    received.append(piece);
    return true;
  });
  // The 45 s total is far away, so the idle time-out has to be what ends this. send() polls for at
  // most 100 ms and for no longer than the quiet time left: after 250 ms of silence it waits 50
  // ms, then gives up at 300 ms.
  request.idle_timeout = 300ms;
  auto answer = http.build_http_client(45s)->send(request);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().key, "http.timeout");
  EXPECT_EQ(received, "data: hello\n\n");
  // The lower bound holds because the quiet period is counted from a moment after started, and is
  // rounded down to whole milliseconds before it is compared.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
}

TEST_F(HttpClientTest, TheTotalTimeoutEndsAStallToo) {
  FakeHttpServer server;
  server.stall("GET", "/slow", "x");
  auto http = clients();
  // No idle time-out is set, so libcurl's own 400 ms limit ends the transfer. send() maps that
  // result code to the same http.timeout key as an idle expiry.
  auto answer = http.build_http_client(400ms)->send(get(server.base_url() + "/slow"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().key, "http.timeout");
}

TEST_F(HttpClientTest, TheCallerCanEndAStream) {
  FakeHttpServer server;
  server.stall("GET", "/events", "data: 1\n\n");
  auto http = clients();
  auto client = http.build_http_client(45s);

  // Returning false makes on_data report a write error to libcurl. send() looks at
  // stopped_by_caller before the result code, so the caller sees http.stopped and not http.failed.
  auto by_callback =
      client->send(streaming(server.base_url() + "/events", [](std::string_view) { return false; }));
  ASSERT_FALSE(by_callback);
  EXPECT_EQ(by_callback.error().key, "http.stopped");

  // Atomic because the stopper thread writes it while the sending thread reads it through
  // should_stop. The server goes quiet after its first piece, so the flag has to be noticed by the
  // polling loop, not by on_body.
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(150ms);
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  Request request = streaming(server.base_url() + "/events", [](std::string_view) { return true; });
  request.should_stop = [&] { return stop.load(); };
  auto by_flag = client->send(request);
  stopper.join();
  ASSERT_FALSE(by_flag);
  EXPECT_EQ(by_flag.error().key, "http.stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(HttpClientTest, ABodyOverItsLimitIsRefusedWhetherAnnouncedOrNot) {
  FakeHttpServer server;
  // The limit is inclusive: 100 bytes pass a max_body of 100, and 101 do not.
  server.answer("GET", "/fits", 200, std::string(100, 'a'), "text/plain");
  server.answer("GET", "/announced", 200, std::string(101, 'a'), "text/plain");
  server.route("GET", "/unannounced", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      // Three pieces of 60 bytes go out, at offsets 0, 60 and 120, and offset 180 ends the body.
      // Being chunked, it has no Content-Length, so the client can only count: 60 fits, and 120
      // passes the limit of 100.
      if (offset >= 180) {
        sink.done();
        return true;
      }
      const std::string piece(60, 'b');
      sink.write(piece.data(), piece.size());
      return true;
    });
  });
  auto http = clients();
  auto client = http.build_http_client(10s);
  for (const bool streamed : {false, true}) {
    for (const char* path : {"/fits", "/announced", "/unannounced"}) {
      SCOPED_TRACE(std::string(path) + (streamed ? " streamed" : " collected"));
      std::string received;
      Request request = get(server.base_url() + path);
      request.max_body = 100;
      if (streamed) {
        request.on_body = [&](std::string_view piece) {
          received.append(piece);
          return true;
        };
      }
      auto answer = client->send(request);
      if (std::string_view(path) == "/fits") {
        ASSERT_TRUE(answer);
        // A streamed body is found in received and a collected one in answer->body; the other of
        // the two stays empty.
        EXPECT_EQ((streamed ? received : answer->body).size(), 100u);
        continue;
      }
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().key, "http.too_large");
      EXPECT_EQ(answer.error().arg("limit"), "100");
      // An announced length is refused before any of the body is handed over.
      EXPECT_LE(received.size(), std::string_view(path) == "/announced" ? 0u : 100u);
    }
  }
}

TEST_F(HttpClientTest, TheFinalHeadIsHandedOverOnceEvenWhenTheBodyBreaksRightAfterIt) {
  FakeHttpServer server;
  server.answer("GET", "/there", 200, "", "text/plain");
  server.route("GET", "/moved",
               [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/there"); });
  // Announces 1000 bytes and sends none, so the head arrives whole and the transfer then fails.
  // The caller must still learn of the 503 through on_head, although send() returns an error.
  server.route("GET", "/broken", [](const httplib::Request&, httplib::Response& response) {
    response.status = 503;
    response.set_content_provider(1000, "application/json",
                                  [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  auto http = clients();
  auto client = http.build_http_client(10s);
  struct Case {
    const char* path;
    bool answered;
    long status;
  } cases[] = {{"/broken", false, 503}, {"/moved", true, 200}, {"/there", true, 200}};
  // For /moved the redirect's own head has a Location header and is skipped, so heads holds 200
  // alone. /there has an empty body, so on_head cannot depend on a first body piece. Comparing
  // whole vectors also catches a second call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<long> heads;
    Request request = get(server.base_url() + c.path);
    request.on_head = [&](long status, const std::vector<Header>&) {
      heads.push_back(status);
      return true;
    };
    auto answer = client->send(request);
    EXPECT_EQ(answer.has_value(), c.answered);
    EXPECT_EQ(heads, std::vector<long>{c.status});
  }
}

TEST_F(HttpClientTest, TlsVerificationStaysOn) {
  FakeHttpServer trusted(certs_->server_cert, certs_->server_key);
  FakeHttpServer stranger(certs_->untrusted_cert, certs_->untrusted_key);
  trusted.answer("GET", "/", 200, "hi");
  stranger.answer("GET", "/", 200, "hi");
  auto http = clients();
  auto client = http.build_http_client(5s);

  auto good = client->send(get(trusted.base_url() + "/"));
  ASSERT_TRUE(good) << good.error().arg("error");
  EXPECT_EQ(good->status, 200);

  auto bad = client->send(get(stranger.base_url() + "/"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().key, "http.failed");
  // The certificate is refused during the handshake, before any HTTP request is sent, so the
  // stranger has nothing to record.
  EXPECT_TRUE(stranger.requests().empty());

  // Without the test root, the system's roots do not know the test authority either.
  HttpClients plain;
  auto untrusting = plain.build_http_client(5s)->send(get(trusted.base_url() + "/"));
  ASSERT_FALSE(untrusting);
  EXPECT_EQ(untrusting.error().key, "http.failed");
}

// Many threads on one client, each request on a fresh TLS connection (the server closes after every
// answer), so that handshakes overlap all the time: what the client's handles share across threads
// must be safe to share (ThreadSanitizer watches this one).
TEST_F(HttpClientTest, EightThreadsOnOneClientEachWithFreshTlsConnections) {
  FakeHttpServer server(certs_->server_cert, certs_->server_key);
  server.route("GET", "/n", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Connection", "close");
    response.set_content("ok", "text/plain");
  });
  auto http = clients();
  auto client = http.build_http_client(20s);
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        auto got = client->send(get(server.base_url() + "/n"));
        // Failures are left out of the count instead of being asserted in the thread, so one lost
        // or damaged answer shows up as a total below 320.
        if (got && got->status == 200 && got->body == "ok") ++answered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 8 * 40);
}

TEST_F(HttpClientTest, TheAccessTokenGoesOnlyToItsHost) {
  FakeHttpServer server;
  server.answer("GET", "/helix/users", 200, "{}");
  auto http = clients();
  auto client = http.twitch_auth_http_client();

  Request request = get(server.base_url() + "/helix/users");
  // The bearer's host is compared with the host in the URL, without the port, so the address alone
  // matches whatever port the server got.
  request.bearer = Bearer{"s3cr3t-t0ken", "127.0.0.1"};
  auto to_its_host = client->send(request);
  ASSERT_TRUE(to_its_host);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer s3cr3t-t0ken");

  // The URL still points at the local server, so the hosts differ and send() fails before it opens
  // a connection. The request count therefore stays at one, and the error may name the permitted
  // host but not the token.
  request.bearer = Bearer{"s3cr3t-t0ken", "api.twitch.tv"};
  auto elsewhere = client->send(request);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().key, "http.failed");
  EXPECT_EQ(elsewhere.error().arg("error").find("s3cr3t"), std::string_view::npos);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, RequestsThatCannotBeBuiltFailForTheCaller) {
  FakeHttpServer server;
  server.answer("GET", "/", 200, "");
  auto http = clients();
  auto client = http.build_http_client(5s);
  // Five copies of a valid request, each spoiled in one way. The first three fail send()'s own
  // checks: a line break in a header value, a colon in a header name, a space in the method. The
  // last two have URLs that are no http or https address.
  std::vector<Request> bad(5, get(server.base_url() + "/"));
  bad[0].headers = {{"X-A", "1\r\nAuthorization: Bearer stolen"}};
  bad[1].headers = {{"Bad:Name", "1"}};
  bad[2].method = "GET /x";
  bad[3].url = "not a url";
  bad[4].url = "file:///etc/passwd";
  for (const auto& request : bad) {
    auto answer = client->send(request);
    ASSERT_FALSE(answer) << request.url;
    EXPECT_EQ(answer.error().key, "http.failed") << request.url;
  }
  EXPECT_TRUE(server.requests().empty());

  // Nobody listening: a failure with the transport's reason.
  std::string closed_url;
  {
    // The inner scope ends the server before the request is sent; its address is copied out first,
    // so it leads to a port that was in use a moment ago.
    FakeHttpServer gone;
    closed_url = gone.base_url() + "/";
  }
  auto refused = client->send(get(closed_url));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "http.failed");
  EXPECT_FALSE(refused.error().arg("error").empty());
}

// The end's stop: a client ends every request on it, whatever phase the request is in, and starts
// none once it has been raised; a request that brings its own stop runs on.
class HttpClientEndTest : public HttpClientTest {
 protected:
  // Both time-outs are 60 s, well beyond the 5 s these tests allow, so a prompt end must come from
  // the stop. The designated initialisers have to follow the order of the fields in
  // ClientSettings.
  std::shared_ptr<const Client> client_with(std::stop_token stop) {
    return std::make_shared<const Client>(ClientSettings{.user_agent = "zav-tiller/test",
                                                         .total_timeout = 60s,
                                                         .connect_timeout = 60s,
                                                         .ca_file = certs_->ca_file.string(),
                                                         .stop = std::move(stop)});
  }
};

TEST_F(HttpClientEndTest, TheStopEndsARequestInEveryPhase) {
  net::testing::SilentServer silent;  // takes the connection, never starts TLS
  FakeHttpServer server(certs_->server_cert, certs_->server_key);
  server.stall("GET", "/head", "");
  net::testing::SilentNameServer dns;
  ASSERT_FALSE(dns.address().empty());

  // Each case pairs a URL that gets stuck in one phase with a test for having reached it. The
  // first two ask the server what it has seen; a lookup leaves no such trace here, so the third
  // goes by the clock.
  struct Case {
    const char* phase;
    std::string url;
    std::function<bool()> reached;
  } cases[] = {
      {"tls handshake", "https://127.0.0.1:" + std::to_string(silent.port()) + "/",
       [&] { return silent.accepted() > 0; }},
      {"body", server.base_url() + "/head", [&] { return !server.requests_to("GET", "/head").empty(); }},
      {"name lookup", "https://stall.invalid:" + std::to_string(silent.port()) + "/",
       [started = std::chrono::steady_clock::now()] {
         return std::chrono::steady_clock::now() - started > 100ms;
       }},
  };
  net::use_name_server(dns.address());
  for (const Case& c : cases) {
    // A stop source cannot be lowered again once raised, and a client keeps the token it was built
    // with, so each case needs a new pair.
    std::stop_source end;
    auto client = client_with(end.get_token());
    // Set up before send(), because send() blocks this thread until the request has ended.
    net::testing::StopWhen raise(end, c.reached);
    Result<Response> answer;
    EXPECT_LT(net::testing::time_of([&] { answer = client->send(get(c.url)); }), 5s) << c.phase;
    ASSERT_FALSE(answer) << c.phase;
    EXPECT_EQ(answer.error().key, "http.stopped") << c.phase;
  }
  net::use_name_server({});
  server.release_stalls();
}

TEST_F(HttpClientEndTest, NothingStartsAfterTheStopButARequestsOwnStopTakesItsPlace) {
  FakeHttpServer server(certs_->server_cert, certs_->server_key);
  server.answer("PATCH", "/settle", 204, "");
  std::stop_source end;
  // Raised before the client exists: send() checks the token before it takes a handle set or looks
  // up the name, so the server must see nothing.
  end.request_stop();
  auto client = client_with(end.get_token());

  Request patch = get(server.base_url() + "/settle");
  patch.method = "PATCH";
  auto refused = client->send(patch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "http.stopped");
  EXPECT_TRUE(server.requests().empty());

  // An empty token is not the same as no token. The optional now holds a value, so send() uses it
  // in place of the client's raised stop, and a token without a source can never be raised.
  // Resetting the optional would bring the client's stop back.
  patch.stop = std::stop_token{};
  auto settled = client->send(patch);
  ASSERT_TRUE(settled) << settled.error().arg("error");
  EXPECT_EQ(settled->status, 204);
}

TEST_F(HttpClientEndTest, NamesAreLookedUpByOurResolverAndTheCertificateStillChecked) {
  FakeHttpServer server(certs_->server_cert, certs_->server_key);
  server.answer("GET", "/ok", 200, "fine", "text/plain");
  // The empty token means that no stop can end these requests.
  auto client = client_with({});
  // Uses a name and not an address, so there is something to look up. The addresses found are
  // handed to libcurl beside the unchanged URL, so the certificate is still checked against
  // localhost.
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/ok";
  // Twice: the second request goes over the connection the first one left.
  for (int i = 0; i < 2; ++i) {
    auto answer = client->send(get(url));
    ASSERT_TRUE(answer) << answer.error().arg("error");
    EXPECT_EQ(answer->body, "fine");
  }
}

}  // namespace
}  // namespace zt::http
