// The follower look-up through the program's own Twitch requests, against the Twitch fake: the
// request as Helix sees it, a token renewed on the way and written back, and Helix failing.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "app/testing/app_fixture.hpp"
#include "app/voice_road.hpp"
#include "fakes/twitch.hpp"
#include "shared/twitch_auth/time_stamps.hpp"
#include "voice/reading.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

struct FollowerTwitch : ::testing::Test {
  FollowerTwitch() {
    twitch.api = {.client = std::make_shared<const http::Client>(http::ClientSettings{
                      .user_agent = "t", .total_timeout = 5s, .ca_file = certificates.ca_file.string()}),
                  .id_url = fake.id_url(),
                  .helix_url = fake.helix_url(),
                  .clock = &app.fake.clock,
                  .poll = {}};
    twitch.built_in_client_id = "builtinid";
    app.set([](records::Config& c) {
      c.twitch_auth = {.access = "access-0",
                       .refresh = "refresh-0",
                       .broadcaster_id = "4711",
                       .login = "streamer",
                       .scopes = {},
                       .shared = false};
    });
    fake.accept("access-0", "refresh-0");
  }
  std::expected<bool, std::string> allowed(const std::string& user_id, std::uint32_t days = 10) {
    const records::Config settings = app.state.config.snapshot();
    return chat::who_allows(
        audience, settings, records::Who{.followers = true, .min_follow_days = days},
        chat::ChatMessage{.id = "m", .user_id = user_id, .login = "v", .name = "V", .text = "hi"});
  }
  std::vector<fakes::RecordedRequest> lookups() {
    return fake.server().requests_to("GET", "/helix/channels/followers");
  }

  testing::AppFixture app;
  fakes::TestCertificates certificates = fakes::make_test_certificates();
  fakes::FakeTwitch fake{certificates};
  TwitchContext twitch;
  chat::FollowerCache cache;
  chat::AudienceServices audience{
      .clock = app.fake.clock,
      .follower_cache = cache,
      .followers_request = twitch_followers_request(app.state, twitch, {}),
      .days_since_date =
          [this](std::string_view date) { return twitch_auth::days_since_date(app.fake.clock, date); },
      .config = app.state.config,
      .token_saved = [this](const Status& saved) { report_token_save(app.state, saved); }};
};

TEST_F(FollowerTwitch, AFollowerOfLongEnoughAndOneWhoIsNot) {
  const std::int64_t now_s = app.fake.clock.unix_ms() / 1000;
  fake.server().route(
      "GET", "/helix/channels/followers", [&](const httplib::Request& request, httplib::Response& response) {
        if (request.get_param_value("user_id") == "42") {
          const std::time_t at = now_s - 20 * 86400;
          char date[32];
          std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&at));
          return response.set_content(
              std::string(R"({"total":1,"data":[{"user_id":"42","followed_at":")") + date + "\"}]}",
              "application/json");
        }
        response.set_content(R"({"total":0,"data":[]})", "application/json");
      });
  EXPECT_EQ(allowed("42"), true);
  EXPECT_EQ(allowed("42", 30), false);  // from the cache: no second request
  EXPECT_EQ(allowed("a&b=c"), false);
  const auto sent = lookups();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/helix/channels/followers?broadcaster_id=4711&user_id=42");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-0");
  EXPECT_EQ(sent[0].header("Client-Id"), "builtinid");
  // An odd user id stays one query value.
  EXPECT_EQ(sent[1].target, "/helix/channels/followers?broadcaster_id=4711&user_id=a%26b%3Dc");
}

TEST_F(FollowerTwitch, AnExpiredTokenIsRenewedAndWrittenBack) {
  // The stored token has expired: Helix refuses it, the renewal hands out a new one.
  fake.server().route("GET", "/helix/channels/followers",
                      [](const httplib::Request& request, httplib::Response& response) {
                        if (request.get_header_value("Authorization") == "Bearer access-0") {
                          response.status = 401;
                          return response.set_content(R"({"status":401,"message":"Invalid OAuth token"})",
                                                      "application/json");
                        }
                        response.set_content(R"({"data":[]})", "application/json");
                      });
  EXPECT_EQ(allowed("7"), false);
  EXPECT_EQ(fake.refreshes(), 1);
  const auto auth = app.state.config.read([](const records::Config& c) { return c.twitch_auth; });
  EXPECT_NE(auth.access, "access-0");
  EXPECT_EQ(lookups().back().header("Authorization"), "Bearer " + auth.access);
}

// Twitch has taken the old refresh token: a renewal the settings cannot keep signs the streamer out
// at the next start, so the feed says why, once for the program, however often and wherever the
// same cause comes back.
TEST_F(FollowerTwitch, ARenewalThatCannotBeSavedIsToldOnceInTheFeed) {
  fake.server().route("GET", "/helix/channels/followers",
                      [](const httplib::Request& request, httplib::Response& response) {
                        if (request.get_header_value("Authorization") == "Bearer access-0") {
                          response.status = 401;
                          return response.set_content(R"({"status":401,"message":"Invalid OAuth token"})",
                                                      "application/json");
                        }
                        response.set_content(R"({"data":[]})", "application/json");
                      });
  const Fail unreadable("seal.key_unreadable", {{"path", "seal.key"}, {"error", "Permission denied"}});
  app.fake.sealer.fail_next_seal(unreadable);
  EXPECT_EQ(allowed("7"), false);
  EXPECT_EQ(fake.refreshes(), 1);
  const auto told = [&] {
    std::size_t lines = 0;
    for (const std::string& text : app.log_texts())
      lines += text.starts_with("The renewed Twitch sign-in wasn't saved: ") ? 1 : 0;
    return lines;
  };
  EXPECT_EQ(told(), 1u) << ::testing::PrintToString(app.log_texts());
  // Another path of the program meeting the same cause adds no second line.
  report_token_save(app.state, std::unexpected(unreadable));
  EXPECT_EQ(told(), 1u) << ::testing::PrintToString(app.log_texts());
}

TEST_F(FollowerTwitch, HelixFailingGivesItsTextAndCachesNothing) {
  fake.server().answer_in_turn("GET", "/helix/channels/followers",
                               {{.status = 500, .body = R"({"message":"boom"})"},
                                {.status = 200, .body = "not json", .content_type = "text/plain"}});
  for (int i = 0; i < 2; ++i) {
    auto answer = allowed("9");
    ASSERT_FALSE(answer) << i;
    EXPECT_FALSE(answer.error().empty());
  }
  EXPECT_EQ(lookups().size(), 2u);
  EXPECT_TRUE(cache.entries.empty());
}

// At the end of the program a reading waiting on Helix must not hold up the exit: stopping the
// reading threads ends the look-up of the one under way.
TEST_F(FollowerTwitch, StoppingTheReadingsCutsAFollowerLookUpThatNeverAnswers) {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  fake.server().route("GET", "/helix/channels/followers", [&](const httplib::Request&, httplib::Response&) {
    std::unique_lock lock(mutex);
    released_cv.wait(lock, [&] { return released; });
  });
  auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    released_cv.notify_all();
  };
  struct Releases {
    std::function<void()> release;
    ~Releases() { release(); }
  } releases{release};
  // No time-out of its own: only the stop can end the request.
  twitch.api.client = std::make_shared<const http::Client>(
      http::ClientSettings{.user_agent = "t", .ca_file = certificates.ca_file.string()});
  voice::ReadingThreads threads;
  chat::AudienceServices waiting{
      .clock = app.fake.clock,
      .follower_cache = cache,
      .followers_request = twitch_followers_request(app.state, twitch, threads.stopped_check()),
      .days_since_date = {},
      .config = app.state.config};
  const records::Config settings = app.state.config.snapshot();
  std::optional<std::expected<bool, std::string>> answer;
  ASSERT_EQ(threads.start([&] {
    answer = chat::who_allows(waiting, settings, records::Who{.followers = true},
                              chat::ChatMessage{.id = "m", .user_id = "9", .login = "v", .name = "V"});
  }),
            std::nullopt);
  for (int i = 0; i < 600 && lookups().empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(lookups().size(), 1u);
  auto stopped = std::async(std::launch::async, [&] { threads.stop(); });
  const bool ended = stopped.wait_for(30s) == std::future_status::ready;
  release();
  stopped.wait();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  // Later readings are refused.
  EXPECT_EQ(threads.start([] { FAIL(); }), std::nullopt);
}

}  // namespace
}  // namespace zt::app
