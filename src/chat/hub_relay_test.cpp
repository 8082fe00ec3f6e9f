// The hub thread against the fake relay over HTTPS, its waits on the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>

#include "chat/hub.hpp"
#include "codec/json/writer.hpp"
#include "fakes/relay.hpp"
#include "platform/fake/fake_clock.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::chat {
namespace {

using namespace std::chrono_literals;

std::string describe(const HubEvent& event) {
  if (std::holds_alternative<HubOnline>(event)) return "online";
  if (std::holds_alternative<HubGap>(event)) return "gap";
  if (const auto* direct = std::get_if<HubDirect>(&event))
    return "direct:" + direct->reason.value_or("<none>");
  const auto& note = std::get<HubNotification>(event);
  return "note:" + note.name + ":" + json::json_value_to_string(note.data);
}

// Runs a real hub thread against the relay. Network traffic takes real time, while the waits
// between connections pass only when a test moves `clock_`. The test thread and the hub thread
// share `events_` and `token_`, so both go through `mutex_`.
class HubRelayTest : public ::testing::Test {
 protected:
  void SetUp() override { config::testing::use_app_catalogues(); }
  // The bump makes the hub thread's run out of date, and the reset then waits for the thread to
  // end. Both happen while the members that the sink and the token callback use are still alive. A
  // test that has already reset the hub loses nothing here.
  void TearDown() override {
    generation_.bump();
    hub_.reset();
  }

  // Canned answers must be queued before this call, because the thread connects as soon as it
  // runs. `idle` is measured in real time by the HTTP client, not on the fake clock.
  void start(http::Millis idle = 45s) {
    hub_ = std::make_unique<Hub>(HubOptions{
        .clock = clock_,
        .client = std::make_shared<const http::Client>(http::ClientSettings{
            .user_agent = "test", .total_timeout = 0ms, .connect_timeout = 5s, .ca_file = certs_.ca_file}),
        .service_url = relay_.base_url(),
        .maker_token =
            [this] {
              // The hub thread calls this, and a test may change the token meanwhile.
              std::lock_guard lock(mutex_);
              return token_;
            },
        .idle_timeout = idle});
    hub_->start(HubRun{.channel_id = "b-1",
                       .generation = &generation_,
                       .started = generation_.current(),
                       .sink = [this](const HubEvent& event) {
                         // Runs on the hub thread; the notify wakes `await_events`, which waits on
                         // the same mutex.
                         std::lock_guard lock(mutex_);
                         events_.push_back(describe(event));
                         changed_.notify_all();
                       }});
  }
  // Waits until the events end with `tail`.
  bool await_events(const std::vector<std::string>& tail) {
    // Only the end of the list is compared, so a tail that is already there returns at once. The
    // size check comes first because `events_.end() - tail.size()` would otherwise point before
    // the list. After 15 s of real time the answer is false.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 15s, [&] {
      return events_.size() >= tail.size() &&
             std::equal(tail.begin(), tail.end(), events_.end() - tail.size());
    });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The hub waits out `least` without connecting again, then connects within `most`.
  void expect_wait(platform::Duration least, platform::Duration most) {
    // For 2 s to 3 s the clock moves 1999 ms, where no new connection may exist, and then 1001 ms,
    // which makes 3 s in all. The thread has to be waiting on the clock before each step, or the
    // advance could pass before its wait began.
    const std::size_t before = relay_.connections();
    ASSERT_TRUE(clock_.await_waiting(1));
    clock_.advance(least - 1ms);
    ASSERT_TRUE(clock_.await_waiting(1)) << "connected before the wait was over";
    EXPECT_EQ(relay_.connections(), before);
    clock_.advance(most - least + 1ms);
    EXPECT_TRUE(relay_.await_connections(before + 1));
  }
  std::vector<fakes::RecordedRequest> requests() {
    return relay_.server().requests_to("GET", "/twitch/api/stream");
  }
  // One complete event: the blank line at the end is what makes the reader deliver it. An "event:"
  // line can be put in front, since field order within an event is free.
  static std::string frame(std::string_view data, std::string_view id = {}) {
    std::string text;
    if (!id.empty()) text += "id: " + std::string(id) + "\n";
    return text + "data: " + std::string(data) + "\n\n";
  }

  platform::fake::FakeClock clock_;
  // Declared before `relay_`, which is built from it.
  fakes::TestCertificates certs_ = fakes::make_test_certificates();
  fakes::FakeRelay relay_{certs_};
  Generation generation_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string token_ = "maker-token";
  std::vector<std::string> events_;
  // Declared last, so it is destroyed first: its thread uses the members above.
  std::unique_ptr<Hub> hub_;
};

// The last event is a marker. The hub handles the stream in order, so once "x" is reported
// everything before it has been dealt with, and the full comparison also proves which events were
// dropped.
TEST_F(HubRelayTest, TheRequestAndWhatTheStreamCarries) {
  start();
  ASSERT_TRUE(relay_.await_connections(1));
  relay_.write(": keep-alive\n\n: again\n");
  relay_.write(frame(R"({"event":"channel.chat.message","ch":"b-1","data":{"message_id":"m1"}})"));
  // Another channel's event is dropped, while the next one, which names no channel, is passed on.
  relay_.write(frame(R"({"event":"channel.chat.message","ch":"other","data":{"message_id":"m2"}})"));
  relay_.write(
      frame(R"({"event":"channel.channel_points_custom_reward_redemption.add","data":{"id":"r1"}})"));
  relay_.write("event: hub.gap\n" + frame("{}"));
  // A linked state and an unknown "hub." event are both swallowed, and text that is not JSON is
  // skipped without ending the stream.
  relay_.write(frame(R"({"event":"hub.state","data":{"linked":true}})"));
  relay_.write(frame(R"({"event":"hub.something"})"));
  relay_.write(frame("not json"));
  relay_.write(frame(R"({"event":"x"})"));
  ASSERT_TRUE(await_events({"note:x:null"}));
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "online",
                          R"(note:channel.chat.message:{"message_id":"m1"})",
                          R"(note:channel.channel_points_custom_reward_redemption.add:{"id":"r1"})",
                          "gap",
                          "note:x:null",
                      }));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "ch=b-1");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer maker-token");
  EXPECT_EQ(sent[0].header("X-ZAV-Product"), "stream");
  EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(sent[0].header("Accept-Language"), "en");
  // No id has been seen yet, so the header is left out rather than sent empty.
  EXPECT_FALSE(sent[0].has_header("Last-Event-ID"));
}

TEST_F(HubRelayTest, CommentsAloneReportOnlineOnce) {
  start();
  ASSERT_TRUE(relay_.await_connections(1));
  for (int i = 0; i < 5; ++i) relay_.write(": ping\n");
  // A closing marker: a second "online" would have to come before it.
  relay_.write(frame(R"({"event":"end"})"));
  ASSERT_TRUE(await_events({"note:end:null"}));
  EXPECT_EQ(events(), (std::vector<std::string>{"online", "note:end:null"}));
}

// The id goes 41, 42, then "bad"; the last id line holds a control character and changes nothing.
// The reconnect must therefore send "bad".
TEST_F(HubRelayTest, TheLastEventIdIsCarriedAcrossAFailure) {
  start();
  ASSERT_TRUE(relay_.await_connections(1));
  relay_.write(frame(R"({"event":"a"})", "41"));
  relay_.write(frame(R"({"event":"b"})", "42"));
  relay_.write(frame(R"({"event":"c"})"));  // no id line: still 42
  relay_.write("id: bad\r\n");              // a trailing CR is a line end, so this one counts
  relay_.write("id: x\x01y\n" + frame(R"({"event":"d"})"));
  ASSERT_TRUE(await_events({"note:d:null"}));
  // An orderly end reads "hub.closed"; a broken connection reads "hub.silent" in the tests below.
  relay_.end_stream();
  ASSERT_TRUE(await_events({"direct:" + i18n::tr("hub.closed")}));
  expect_wait(2s, 3s);
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Last-Event-ID"), "bad");
}

TEST_F(HubRelayTest, AJsonAnswerMeansDirectAndFiveMinutes) {
  relay_.answer_next({.status = 200, .body = "{}", .headers = {}, .content_type = "application/json"});
  start();
  ASSERT_TRUE(await_events({"direct:<none>"}));
  // Equal bounds mean no jitter: nothing at 299.999 s, a connection at 300 s.
  expect_wait(300s, 300s);
}

// Three connections, each ended by the relay's own message. "replaced" waits 30 s plus up to 5 s,
// any other reason shown here waits 300 s, and an unlinked state goes direct without a text.
// "online" is reported anew on each connection.
TEST_F(HubRelayTest, ReplacedWaitsThirtyToThirtyFiveSeconds) {
  start();
  ASSERT_TRUE(relay_.await_connections(1));
  relay_.write(frame(R"({"event":"hub.revoked","data":{"why":"replaced"}})"));
  ASSERT_TRUE(await_events({"online", "direct:<none>"}));
  expect_wait(30s, 35s);
  relay_.write(frame(R"({"event":"hub.revoked","data":{"why":"admin"}})"));
  ASSERT_TRUE(await_events({"online", "direct:" + i18n::tr("hub.unlinked")}));
  expect_wait(300s, 300s);
  relay_.write(frame(R"({"event":"hub.state","data":{"linked":false}})"));
  ASSERT_TRUE(await_events({"online", "direct:<none>"}));
}

// The wait is held between 5 s and 300 s: 2 becomes 5, 900 becomes 300, and a missing header gives
// 60.
TEST_F(HubRelayTest, TooManyWaitsTheRetryAfterWithinItsBounds) {
  auto too_many = [](std::vector<std::pair<std::string, std::string>> headers) {
    return fakes::CannedAnswer{
        .status = 429, .body = "", .headers = std::move(headers), .content_type = "text/plain"};
  };
  relay_.answer_next(too_many({{"Retry-After", "2"}}));
  relay_.answer_next(too_many({{"Retry-After", "900"}}));
  relay_.answer_next(too_many({}));
  start();
  const std::string text = "direct:" + i18n::tr("hub.direct", {{"reason", i18n::tr("hub.too_many")}});
  ASSERT_TRUE(await_events({text}));
  expect_wait(5s, 5s);
  expect_wait(300s, 300s);
  expect_wait(60s, 60s);
}

TEST_F(HubRelayTest, FailuresBackOffAndALongConnectionStartsAgain) {
  for (int i = 0; i < 5; ++i) {
    relay_.answer_next({.status = 503,
                        .body = R"({"message": "Busy."})",
                        .headers = {},
                        .content_type = "application/json"});
  }
  start();
  // The full stop of "Busy." is cut before the message goes into the translated sentence.
  ASSERT_TRUE(await_events({"direct:" + i18n::tr("hub.direct", {{"reason", "Busy"}})}));
  // Five failures use up the five queued answers, each wait doubling with up to 1 s of jitter. The
  // fifth wait leads to the connection that streams.
  for (int seconds : {2, 4, 8, 16, 32})
    expect_wait(std::chrono::seconds(seconds), std::chrono::seconds(seconds + 1));
  // The sixth connection streams for ten minutes, then drops: the back-off is 2 s again.
  relay_.write(": up\n");
  // The connection must be up before the clock moves, so that the ten minutes count as its
  // lifetime.
  ASSERT_TRUE(await_events({"online"}));
  clock_.advance(10min);
  relay_.drop();
  ASSERT_TRUE(await_events({"direct:" + i18n::tr("hub.silent")}));
  expect_wait(2s, 3s);
}

TEST_F(HubRelayTest, ALineThatIsNotUtf8EndsTheStream) {
  start();
  ASSERT_TRUE(relay_.await_connections(1));
  // The comment before the bad bytes still counts, so "online" comes first. The break is then
  // treated as an ordinary failure with the 2 s wait.
  relay_.write(": up\ndata: \xff\xfe\n\n");
  ASSERT_TRUE(await_events({"online", "direct:" + i18n::tr("hub.silent")}));
  expect_wait(2s, 3s);
}

TEST_F(HubRelayTest, LoginRefused) {
  relay_.answer_next({.status = 401, .body = "", .headers = {}, .content_type = "text/plain"});
  start();
  ASSERT_TRUE(
      await_events({"direct:" + i18n::tr("hub.direct", {{"reason", i18n::tr("hub.login_refused")}})}));
  expect_wait(300s, 300s);
}

TEST_F(HubRelayTest, WithoutATokenDirectEveryThirtySeconds) {
  token_ = "";
  start();
  ASSERT_TRUE(await_events({"direct:<none>"}));
  // Once the thread waits it has already read the empty token, so the change below cannot be seen
  // early.
  ASSERT_TRUE(clock_.await_waiting(1));
  // The sign-in comes while the thread waits: it looks again only when the 30 s are up.
  {
    std::lock_guard lock(mutex_);
    token_ = "maker-token";
  }
  EXPECT_EQ(relay_.connections(), 0u);
  clock_.advance(30s);
  ASSERT_TRUE(relay_.await_connections(1));
  // Connecting alone reports nothing; "online" needs something to arrive on the stream.
  EXPECT_EQ(events(), (std::vector<std::string>{"direct:<none>"}));
}

// The 45 s is an idle time-out: shown here with a short one. A stream that keeps sending comments
// stays up well past it; one that goes quiet ends "hub.silent".
TEST_F(HubRelayTest, OnlyAQuietStreamTimesOut) {
  start(1000ms);
  ASSERT_TRUE(relay_.await_connections(1));
  // Real time: 2.5 s of comments 150 ms apart, against an idle limit of 1 s. A limit on the total
  // time would have ended the stream.
  const auto until = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < until) {
    relay_.write(": ping\n");
    std::this_thread::sleep_for(150ms);
  }
  EXPECT_EQ(events(), (std::vector<std::string>{"online"}));
  ASSERT_TRUE(await_events({"direct:" + i18n::tr("hub.silent")}));
  // The hub now waits on the fake clock, which nobody moves, so it cannot have reconnected.
  EXPECT_EQ(relay_.connections(), 1u);
}

TEST_F(HubRelayTest, ANewGenerationEndsTheThreadWithoutAWord) {
  start();
  ASSERT_TRUE(relay_.await_connections(1));
  relay_.write(": up\n");
  ASSERT_TRUE(await_events({"online"}));
  // The stream stays quiet: the thread notices the new generation by itself and goes.
  generation_.bump();
  // Returns only when the hub thread has ended, so the list read next is final and would show a
  // late "direct".
  hub_.reset();
  EXPECT_EQ(events(), (std::vector<std::string>{"online"}));
}

}  // namespace
}  // namespace zt::chat
