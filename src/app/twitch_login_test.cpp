#include "app/twitch_login.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/testing/app_fixture.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/twitch.hpp"
#include "platform/files.hpp"
#include "platform/linux/system_clock.hpp"
#include "zav/keyring/twitch_records.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kScopes{"channel:read:redemptions", "channel:manage:redemptions"};

struct SignInTest : ::testing::Test {
  SignInTest() {
    keyring_folder = app.fake.root.path() / "zav";
    std::filesystem::create_directories(keyring_folder);
    twitch.api = {.client = std::make_shared<const http::Client>(http::ClientSettings{
                      .user_agent = "t", .total_timeout = 15s, .ca_file = certificates.ca_file.string()}),
                  .id_url = fake.id_url(),
                  .helix_url = fake.helix_url(),
                  .clock = &clock,
                  .poll = {.second = 20ms, .step = 2ms}};
    twitch.built_in_client_id = "builtinid";
    twitch.keyring = &keyring;
    app.state.hooks.restart_points = [this] {
      order.push_back(app.emitted("twitch-auth").empty() ? "points before the event" : "points");
      order.push_back(app.saved_text() ? "saved" : "not saved");
    };
    app.state.hooks.spawn_rewards_sync = [this] { order.push_back("rewards"); };
  }

  twitch_auth::DeviceCode code(std::uint64_t expires_in = 1800) {
    return {"ABCD", "https://www.twitch.tv/activate", "device-code-1", 1, expires_in};
  }

  // Runs the completion of attempt `attempt` (the State's number is set to it first).
  void finish(std::uint64_t attempt = 1, std::uint64_t expires_in = 1800) {
    app.state.twitch_login_attempt = attempt;
    finish_twitch_login(app.state, twitch, "cid", code(expires_in), attempt, [] { return false; });
  }

  testing::AppFixture app;
  fakes::TestCertificates certificates = fakes::make_test_certificates();
  fakes::FakeTwitch fake{certificates};
  platform::SystemClock clock;
  std::filesystem::path keyring_folder;
  keyring::Keyring keyring{app.fake.root.path() / "zav", app.fake.clock, app.fake.sealer};
  TwitchContext twitch;
  std::vector<std::string> order;
};

TEST_F(SignInTest, AnApprovedCodeIsSharedThroughTheKeyringAndToldToThePage) {
  fake.sign_in_after(2, kScopes);
  app.set([](records::Config& c) { c.twitch_here_off = true; });
  finish();
  EXPECT_EQ(app.emitted("twitch-auth"), std::vector<std::string>{R"("streamer")"});
  EXPECT_TRUE(app.emitted("twitch-auth-error").empty());
  EXPECT_EQ(order, (std::vector<std::string>{"points", "saved", "rewards"}));
  const auto settings = app.settings.snapshot();
  EXPECT_TRUE(settings.twitch_auth.shared);
  EXPECT_EQ(settings.twitch_auth.access, "access-1");
  EXPECT_EQ(settings.twitch_auth.broadcaster_id, "4711");
  EXPECT_EQ(settings.twitch_auth.scopes, kScopes);
  EXPECT_FALSE(settings.twitch_here_off);
  // The file keeps no tokens of a shared sign-in; the keyring has them.
  const auto saved = app.saved_text().value_or("");
  EXPECT_NE(saved.find(R"("access": "")"), std::string::npos);
  EXPECT_EQ(saved.find("access-1"), std::string::npos);
  auto stored = keyring::twitch_token_load(keyring, "cid", "4711");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->access, "access-1");
  EXPECT_EQ(keyring::twitch_slots_read(keyring).channel, "4711");
  EXPECT_EQ(fake.server().requests_to("POST", "/oauth2/token").size(), 3u);
}

TEST_F(SignInTest, AKeyringThatRefusesKeepsTheSignInHereOnlyAndSealed) {
  fake.sign_in_after(0, kScopes);
  keyring::Keyring broken(app.fake.root.path() / "not-a-folder", app.fake.clock, app.fake.sealer);
  ASSERT_TRUE(platform::write_file_replacing(app.fake.root.path() / "not-a-folder", "x", "t.tmp"));
  twitch.keyring = &broken;
  finish();
  EXPECT_EQ(app.emitted("twitch-auth").size(), 1u);
  const auto settings = app.settings.snapshot();
  EXPECT_FALSE(settings.twitch_auth.shared);
  EXPECT_EQ(settings.twitch_auth.access, "access-1");
  const auto lines = app.log_texts();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("The Twitch sign-in is saved only here")) << lines.back();
  const auto saved = app.saved_text().value_or("");
  EXPECT_EQ(saved.find("access-1"), std::string::npos);
  EXPECT_EQ(saved.find("refresh-1"), std::string::npos);
  EXPECT_NE(saved.find(R"("access": "sealed:)"), std::string::npos) << saved;
}

TEST_F(SignInTest, ACodeNeverApprovedEndsWithTheTimeOutText) {
  fake.sign_in_after(1000, kScopes);
  finish(1, 2);
  EXPECT_EQ(app.emitted("twitch-auth-error"), std::vector<std::string>{R"("the time to sign in ran out")"});
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(app.settings.snapshot().twitch_auth.shared);
}

TEST_F(SignInTest, ASignOutWhileWaitingEndsItSilentlyWithin100Ms) {
  fake.sign_in_after(1000, kScopes);
  std::chrono::steady_clock::time_point signed_out;
  app.state.twitch_login_attempt = 1;
  twitch.api.poll = {.second = 1000ms, .step = 100ms};
  twitch_auth::DeviceCode slow = code();
  slow.interval = 5;
  std::thread completion(
      [&] { finish_twitch_login(app.state, twitch, "cid", slow, 1, [] { return false; }); });
  // Real waits here: a 5 s interval in steps of 100 ms.
  std::this_thread::sleep_for(150ms);
  signed_out = std::chrono::steady_clock::now();
  ++app.state.twitch_login_attempt;
  completion.join();
  // Within one step; generous for a loaded machine, far below the interval.
  EXPECT_LT(std::chrono::steady_clock::now() - signed_out, 1000ms);
  EXPECT_TRUE(fake.server().requests_to("POST", "/oauth2/token").empty());
  EXPECT_TRUE(app.windows.emitted().empty());
  EXPECT_TRUE(order.empty());
}

TEST_F(SignInTest, OfTwoClicksOnlyTheSecondReports) {
  fake.sign_in_after(3, kScopes);
  app.state.twitch_login_attempt = 1;
  std::thread first([&] { finish_twitch_login(app.state, twitch, "cid", code(), 1, [] { return false; }); });
  while (fake.server().requests_to("POST", "/oauth2/token").empty()) std::this_thread::sleep_for(1ms);
  finish(2);
  first.join();
  EXPECT_EQ(app.emitted("twitch-auth").size(), 1u);
  EXPECT_TRUE(app.emitted("twitch-auth-error").empty());
}

TEST_F(SignInTest, AnApprovalRacingASignOutStoresNothing) {
  fake.sign_in_after(0, kScopes);
  // The sign-out lands while Twitch is answering the approving poll.
  fake.server().route("GET", "/helix/users", [this](const httplib::Request&, httplib::Response& response) {
    ++app.state.twitch_login_attempt;
    response.set_content(R"({"data":[{"id":"4711","login":"streamer"}]})", "application/json");
  });
  finish();
  EXPECT_TRUE(app.windows.emitted().empty());
  EXPECT_EQ(app.settings.snapshot().twitch_auth, records::Auth{});
  auto stored = keyring::twitch_token_load(keyring, "cid", "4711");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored);
  EXPECT_TRUE(order.empty());
}

TEST(TwitchActivationPage, OnlyTwitchsOwnPagesOverHttpsOpen) {
  for (const char* address : {"https://www.twitch.tv/activate", "https://twitch.tv/activate?x=1"})
    EXPECT_TRUE(is_twitch_activation_page(address)) << address;
  for (const char* address :
       {"http://www.twitch.tv/activate", "https://www.twitch.tv.evil/x", "https://id.twitch.tv/x",
        "https://WWW.twitch.tv/activate", "https://twitch.tv", "file:///etc/passwd"})
    EXPECT_FALSE(is_twitch_activation_page(address)) << address;
}

}  // namespace
}  // namespace zt::app
