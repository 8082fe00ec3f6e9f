/*
 * Drives the Helix calls of channel points against a fake Twitch server and checks what the server
 * received and what the settings hold afterwards. Tests start from the fixture's stored sign-in,
 * usually tell the fake which tokens to take, make the call, then look at the settings, the config
 * file and the recorded requests. Having the fake refuse the stored access token forces a renewal,
 * and with it the write-back and save.
 */
#include "points/credentials.hpp"

#include <gtest/gtest.h>

#include "embedded/app_catalogue.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/twitch.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/system_clock.hpp"
#include "points/eventsub_subscription.hpp"
#include "zav/i18n/builtin.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::points {
namespace {

using namespace std::chrono_literals;

struct HelixCallTest : ::testing::Test {
  HelixCallTest() {
    (void)settings.change([](records::Config& c) {
      c.twitch_auth = {.access = "a1",
                       .refresh = "r1",
                       .broadcaster_id = "42",
                       .login = "streamer",
                       .scopes = {std::string(kReadRedemptions), std::string(kManageRedemptions)},
                       .shared = false};
      return true;
    });
  }
  // A change of the settings stays in memory and leaves no file, so the file's presence shows that
  // a save was made; the tests expecting none rely on that, as set-up changes the settings too.
  [[nodiscard]] bool saved() const { return std::filesystem::exists(folder.path() / "config.json"); }

  // Order matters down to the context: the server and the client need the certificates, the API
  // takes the server's URLs and the clock's address, the store takes the folder and the sealer,
  // and the context refers to store and API.
  fakes::TestCertificates certificates = fakes::make_test_certificates();
  fakes::FakeTwitch twitch{certificates};
  platform::SystemClock clock;
  twitch_auth::TwitchApi api{
      .client = std::make_shared<const http::Client>(http::ClientSettings{
          .user_agent = "t", .total_timeout = 15s, .ca_file = certificates.ca_file.string()}),
      .id_url = twitch.id_url(),
      .helix_url = twitch.helix_url(),
      .clock = &clock,
      .poll = {}};
  platform::fake::TempDir folder;
  platform::fake::FakeSealer sealer;
  config::SettingsStore settings{records::Config{}, folder.path(), sealer};
  PointsContext context{settings, api, nullptr, "builtinid"};
};

TEST_F(HelixCallTest, RenewedTokensAreWrittenBackAndSavedOnce) {
  twitch.accept("unused", "r1");  // a1 is refused; r1 refreshes
  ASSERT_TRUE(helix_call(context, "GET", "/users?id=42"));
  const records::Auth auth = settings.snapshot().twitch_auth;
  EXPECT_EQ(auth.access, "access-101");
  EXPECT_EQ(auth.refresh, "refresh-101");
  // The renewal brings new tokens only; the rest of the sign-in must survive the write-back.
  EXPECT_EQ(auth.broadcaster_id, "42");
  EXPECT_TRUE(saved());
  const auto users = twitch.server().requests_to("GET", "/helix/users");
  // The refused request and its repeat with the new token, which must carry the same query.
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].query, "id=42");
}

TEST_F(HelixCallTest, ARenewalRacingASignOutDoesNotBringTheOldSignInBack) {
  twitch.accept("unused", "r1");
  // Signing out inside the handler fixes the order of the race: the call has already copied
  // refresh r1, the settings are emptied, and only then does the 401 make it renew. The repeat
  // comes with another token and gets the empty object.
  twitch.server().route("GET", "/helix/x",
                        [this](const httplib::Request& request, httplib::Response& response) {
                          if (request.get_header_value("Authorization") == "Bearer a1") {
                            // The sign-out lands while the first request is answered.
                            (void)settings.change([](records::Config& c) {
                              c.twitch_auth = {};
                              return true;
                            });
                            response.status = 401;
                            return;
                          }
                          response.set_content("{}", "application/json");
                        });
  ASSERT_TRUE(helix_call(context, "GET", "/x"));
  // The stored refresh is now empty and no longer r1, so the compare-and-set declines: the call
  // succeeds with the renewed token, but nothing is written or saved.
  EXPECT_EQ(settings.snapshot().twitch_auth, records::Auth{});
  EXPECT_FALSE(saved());
}

TEST_F(HelixCallTest, ARenewalThatCannotBeSavedIsToldOncePerCause) {
  i18n::i18n_reset_for_tests();
  auto file = [](std::string_view name) {
    const auto* found = embedded::find(embedded::app_catalogue(), name);
    return found != nullptr ? found->bytes : std::string_view();
  };
  const i18n::CatalogueTriple catalogue{file("ru.json"), file("uk.json"), file("en.json")};
  ASSERT_TRUE(i18n::register_catalogues(std::span(&catalogue, 1)));
  i18n::i18n_set_lang(i18n::Lang::en);
  std::vector<std::string> lines;
  context.log = [&](std::string_view kind, std::string text) {
    lines.push_back(std::string(kind) + ": " + text);
  };
  // Each round: the stored access token is refused and its refresh renews it; the save's seal fails
  // with `cause` (none: it succeeds).
  const auto renew = [&](const std::string& refresh, std::optional<std::string> cause) {
    twitch.accept("unused", refresh);
    (void)settings.change([&](records::Config& c) {
      c.twitch_auth.access = "stale";
      c.twitch_auth.refresh = refresh;
      return true;
    });
    // Arms one failing seal, for the save that follows the renewal. The call must still succeed:
    // losing the save does not lose Twitch's answer.
    if (cause) sealer.fail_next_seal(Fail("seal.key_unreadable", {{"path", "seal.key"}, {"error", *cause}}));
    ASSERT_TRUE(helix_call(context, "GET", "/users?id=42"));
  };
  // r1 tells its cause, r2 repeats it and stays silent, r3 brings a new cause and is told, r4
  // saves and clears the record, r5 is told again: three lines from five renewals.
  renew("r1", "Permission denied");
  renew("r2", "Permission denied");
  renew("r3", "No such file");
  renew("r4", std::nullopt);
  renew("r5", "No such file");
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  for (const std::string& line : lines)
    EXPECT_TRUE(line.starts_with("error: The renewed Twitch sign-in wasn't saved: ")) << line;
  EXPECT_NE(lines[0].find("Permission denied"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("No such file"), std::string::npos) << lines[1];
  // A save that worked in between: the same cause is news again.
  EXPECT_NE(lines[2].find("No such file"), std::string::npos) << lines[2];
}

TEST_F(HelixCallTest, AnAnswerWithoutRenewalWritesNothing) {
  twitch.accept("a1", "r1");
  ASSERT_TRUE(helix_call(context, "GET", "/users"));
  EXPECT_FALSE(saved());
}

TEST_F(HelixCallTest, TheClientIdIsTheConfiguredOneTrimmedOrTheBuiltInOne) {
  twitch.accept("a1", "r1");
  // Blanks alone count as nothing configured: three spaces trim to empty and the built-in id goes
  // out, while " abc " is sent as abc.
  for (auto [configured, sent] :
       {std::pair{"", "builtinid"}, std::pair{"   ", "builtinid"}, std::pair{" abc ", "abc"}}) {
    (void)settings.change([&](records::Config& c) {
      c.tts.client_id = configured;
      return true;
    });
    ASSERT_TRUE(helix_call(context, "GET", "/users"));
    EXPECT_EQ(twitch.server().requests_to("GET", "/helix/users").back().header("client-id"), sent)
        << configured;
  }
}

TEST_F(HelixCallTest, WithoutBothScopesAndATokenThereAreNoCredentials) {
  // Each lambda has a type of its own; naming the function pointer type lets these captureless
  // ones share a list.
  for (auto change : std::initializer_list<void (*)(records::Auth&)>{
           [](records::Auth& a) { a.scopes = {std::string(kReadRedemptions)}; },
           [](records::Auth& a) { a.access.clear(); },
       }) {
    (void)settings.change([&](records::Config& c) {
      change(c.twitch_auth);
      return true;
    });
    EXPECT_FALSE(points_credentials(context));
    EXPECT_EQ(helix_call(context, "GET", "/users"), std::unexpected(Fail("points.no_login")));
  }
  // Not even a renewal was tried: the missing credentials end the call before any network use.
  EXPECT_TRUE(twitch.server().requests().empty());
}

TEST_F(HelixCallTest, ASubscriptionNamesItsSessionAndARefusalIsItsError) {
  twitch.accept("a1", "r1");
  // The first post gets the 202 and the second the 409, so the two calls below must stay in this
  // order.
  twitch.server().answer_in_turn(
      "POST", "/helix/eventsub/subscriptions",
      {{202, R"({"data":[{"id":"s1","status":"enabled"}]})"},
       {409, R"({"error":"Conflict","status":409,"message":"subscription already exists"})"}});
  const json::Value condition = json::Object{{"broadcaster_user_id", json::Value("42")}};
  EXPECT_TRUE(create_eventsub_subscription(context, "session-1", "channel.follow", "2", condition));
  const auto posts = twitch.server().requests_to("POST", "/helix/eventsub/subscriptions");
  ASSERT_EQ(posts.size(), 1u);
  // Compared as text, so key order and spacing count as well as the values.
  EXPECT_EQ(
      posts[0].body,
      R"({"condition":{"broadcaster_user_id":"42"},"transport":{"method":"websocket","session_id":"session-1"},)"
      R"("type":"channel.follow","version":"2"})");
  EXPECT_EQ(create_eventsub_subscription(context, "session-1", "channel.raid", "1", condition),
            std::unexpected(Fail("twitch.message", {{"message", "subscription already exists"}})));
}

}  // namespace
}  // namespace zt::points
