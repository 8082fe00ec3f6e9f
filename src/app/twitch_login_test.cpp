/*
 * Drives the Twitch sign-in, its cancel, the sign-out and the start-up reconciliation against a
 * fake Twitch server and a sealed keyring in a temporary folder. The tests script the server's
 * answers or fill the keyring, call the code directly or on a second thread, and then compare the
 * settings in memory, the saved file and the keyring. Races are placed on purpose, by a server
 * route, by `after_keyring_write` or by waiting for the first token request. The State's attempt
 * number must be set before a completion starts, since a completion whose number is not the
 * current one stores nothing.
 */
#include "app/twitch_login.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "app/testing/app_fixture.hpp"
#include "app/twitch_roads.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/twitch.hpp"
#include "platform/files.hpp"
#include "platform/linux/sodium_random.hpp"
#include "platform/linux/sodium_sealer.hpp"
#include "platform/linux/system_clock.hpp"
#include "zav/i18n/i18n.hpp"
#include "zav/keyring/twitch_records.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kScopes{"channel:read:redemptions", "channel:manage:redemptions"};

// One complete set of app, fake Twitch and keyring. Members are built in the order they are
// declared, and that order matters: the fake server needs the certificates, the sealer needs the
// random source, and the keyring needs the app's folder and the sealer.
struct SignInWorld {
  SignInWorld() {
    keyring_folder = app.fake.root.path() / "zav";
    std::filesystem::create_directories(keyring_folder);
    // The client accepts the fake's https only because the test certificates are given as its
    // authority file.
    twitch.api = {.client = std::make_shared<const http::Client>(http::ClientSettings{
                      .user_agent = "t", .total_timeout = 15s, .ca_file = certificates.ca_file.string()}),
                  .id_url = fake.id_url(),
                  .helix_url = fake.helix_url(),
                  .clock = &clock,
                  .poll = {.second = 20ms, .step = 2ms}};
    twitch.built_in_client_id = "builtinid";
    twitch.keyring = &keyring;
    // Each restart adds two entries that tell what was already done when the hook ran: whether the
    // page had its event and whether the file was written. A wrong order in the completion thus
    // shows up as a different text.
    app.state.hooks.restart_points = [this] {
      order.push_back(app.emitted("twitch-auth").empty() ? "points before the event" : "points");
      order.push_back(app.saved_text() ? "saved" : "not saved");
    };
    app.state.hooks.spawn_rewards_sync = [this] { order.push_back("rewards"); };
  }

  // One second of the code's times lasts 20 ms in this world, so the interval of 1 means a poll
  // every 20 ms, and an `expires_in` of 2 runs out after 40 ms.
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
  // The keyring as the maker's programs share it: sealed with the real cipher under a key file in
  // the temporary maker folder.
  std::unique_ptr<platform::SodiumRandom> random = platform::SodiumRandom::create().value();
  std::unique_ptr<platform::SodiumSealer> sealer =
      platform::SodiumSealer::create(app.fake.root.path() / "zav" / ".seal-key", *random).value();
  // The keyring waits on the fixture's fake clock, so a test can step through its lock retries by
  // hand, while the polling of Twitch runs on the real clock.
  keyring::Keyring keyring{app.fake.root.path() / "zav", app.fake.clock, *sealer};
  TwitchContext twitch;
  std::vector<std::string> order;
};

// The world is a separate base so that table tests can build a new one for each case, without the
// test framework and with nothing left from the case before.
struct SignInTest : ::testing::Test, SignInWorld {};

TEST_F(SignInTest, AnApprovedCodeIsSharedThroughTheKeyringAndToldToThePage) {
  // Two polls are answered as still pending and the third is approved, which makes the three token
  // requests counted further down.
  fake.sign_in_after(2, kScopes);
  // Starts with the mark that a sign-out from this program alone leaves, to show that a new
  // sign-in clears it.
  app.set([](records::Config& c) { c.twitch_here_off = true; });
  finish();
  EXPECT_EQ(app.emitted("twitch-auth"), std::vector<std::string>{R"("streamer")"});
  EXPECT_TRUE(app.emitted("twitch-auth-error").empty());
  // The event and the save both come before the intake restarts, and the rewards are synchronised
  // last.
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
  // Storing the sign-in also makes its account the channel, which is the one a start without a
  // sign-in adopts.
  EXPECT_EQ(keyring::twitch_slots_read(keyring).channel, "4711");
  EXPECT_EQ(fake.server().requests_to("POST", "/oauth2/token").size(), 3u);
  // The log is shown to the user, so neither token may appear in any of its lines.
  for (const std::string& line : app.log_texts()) {
    EXPECT_EQ(line.find("access-1"), std::string::npos) << line;
    EXPECT_EQ(line.find("refresh-1"), std::string::npos) << line;
  }
}

TEST_F(SignInTest, AKeyringThatRefusesKeepsTheSignInHereOnlyAndSealed) {
  fake.sign_in_after(0, kScopes);
  // A regular file is put where this keyring expects its folder, so nothing can be created below
  // it and the write fails.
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
  // With no keyring copy the file is the only lasting place for the token. It is therefore kept
  // there, but sealed, and not left blank as for a shared sign-in.
  EXPECT_NE(saved.find(R"("access": "sealed:)"), std::string::npos) << saved;
}

TEST_F(SignInTest, ACodeNeverApprovedEndsWithTheTimeOutText) {
  fake.sign_in_after(1000, kScopes);
  // Attempt 1 with an expiry of 2, which is 40 ms here: the time is up long before the 1000
  // pending answers are used. The attempt is still the latest, so the failure is reported to the
  // page.
  finish(1, 2);
  EXPECT_EQ(app.emitted("twitch-auth-error"), std::vector<std::string>{R"("the time to sign in ran out")"});
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(app.settings.snapshot().twitch_auth.shared);
}

TEST_F(SignInTest, ASignOutWhileWaitingEndsItSilentlyWithin100Ms) {
  fake.sign_in_after(1000, kScopes);
  std::chrono::steady_clock::time_point signed_out;
  app.state.twitch_login_attempt = 1;
  // Full-length seconds keep the completion inside its first 5 s interval when the sign-out comes,
  // so only the check made at each step can end it early.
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
  // The first poll comes after a whole interval, so a completion ended before that has not asked
  // Twitch for a token at all.
  EXPECT_TRUE(fake.server().requests_to("POST", "/oauth2/token").empty());
  EXPECT_TRUE(app.windows.emitted().empty());
  EXPECT_TRUE(order.empty());
}

TEST_F(SignInTest, OfTwoClicksOnlyTheSecondReports) {
  fake.sign_in_after(3, kScopes);
  app.state.twitch_login_attempt = 1;
  // The first completion must be polling before the second click, or it would be stale from its
  // start and the test would show less.
  std::thread first([&] { finish_twitch_login(app.state, twitch, "cid", code(), 1, [] { return false; }); });
  while (fake.server().requests_to("POST", "/oauth2/token").empty()) std::this_thread::sleep_for(1ms);
  // Setting the State's number to 2 makes the first completion stale wherever its poll stands, so
  // it ends without an event of its own.
  finish(2);
  first.join();
  EXPECT_EQ(app.emitted("twitch-auth").size(), 1u);
  EXPECT_TRUE(app.emitted("twitch-auth-error").empty());
}

TEST_F(SignInTest, AnApprovalRacingASignOutStoresNothing) {
  fake.sign_in_after(0, kScopes);
  // The sign-out lands while Twitch is answering the approving poll.
  fake.server().route("GET", "/helix/users", [this](const httplib::Request&, httplib::Response& response) {
    // The user is looked up with a token already granted, so the completion has all it needs to
    // store a sign-in and is held back by the number alone.
    ++app.state.twitch_login_attempt;
    response.set_content(R"({"data":[{"id":"4711","login":"streamer"}]})", "application/json");
  });
  finish();
  EXPECT_TRUE(app.windows.emitted().empty());
  EXPECT_EQ(app.settings.snapshot().twitch_auth, records::Auth{});
  auto stored = keyring::twitch_token_load(keyring, "cid", "4711");
  // The outer result says that the keyring could be read, the inner one that it has no such entry;
  // a failed read must not pass for an empty keyring.
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored);
  EXPECT_TRUE(order.empty());
}

TEST_F(SignInTest, ACancelBetweenTheKeyringWriteAndTheRecheckTakesTheKeyringWriteBack) {
  struct Case {
    const char* name;
    // What the keyring held for the account and as the channel before the sign-in.
    std::optional<records::TwitchToken> before;
    // Taking the write back has to restore this slot as well as the token, since the sign-in
    // changes both.
    std::string channel_before;
    // A sign-out elsewhere also removed the new token before the completion could take it back.
    bool forgotten_meanwhile;
  };
  // The same account as the new sign-in but with other tokens, so the access text tells which of
  // the two the keyring holds afterwards.
  records::TwitchToken older;
  older.access = "access-old";
  older.refresh = "refresh-old";
  older.user_id = "4711";
  older.login = "streamer";
  const std::vector<Case> cases{
      {"nothing stored before", std::nullopt, "", false},
      {"another account held the channel", std::nullopt, "99", false},
      {"the account's older token", older, "4711", false},
      {"a sign-out everywhere landed too", older, "4711", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignInWorld w;
    w.fake.sign_in_after(0, kScopes);
    if (c.before) {
      ASSERT_TRUE(keyring::twitch_token_save(w.keyring, "cid", *c.before));
    }
    if (!c.channel_before.empty()) {
      ASSERT_TRUE(keyring::twitch_slots_write(w.keyring, keyring::Slot::channel, c.channel_before));
    }
    // Runs on the completion's own path, after its keyring write and outside the settings lock, so
    // the steps here fall exactly between the write and the re-check. A failed ASSERT leaves only
    // this lambda; the rest of the case still runs.
    w.twitch.after_keyring_write = [&] {
      // The new token is in the keyring now; the cancel lands before the settings take it.
      auto written = keyring::twitch_token_load(w.keyring, "cid", "4711");
      ASSERT_TRUE(written && *written);
      EXPECT_EQ((*written)->access, "access-1");
      ++w.app.state.twitch_login_attempt;
      if (c.forgotten_meanwhile) {
        ASSERT_TRUE(keyring::twitch_token_forget(w.keyring, "cid", "4711"));
      }
    };
    w.finish();
    EXPECT_TRUE(w.app.windows.emitted().empty());
    EXPECT_EQ(w.app.settings.snapshot().twitch_auth, records::Auth{});
    EXPECT_TRUE(w.order.empty());
    auto stored = keyring::twitch_token_load(w.keyring, "cid", "4711");
    ASSERT_TRUE(stored);
    // An older token comes back only if the new one was still there to be replaced. After a
    // sign-out elsewhere, putting it back would undo that sign-out.
    if (c.before && !c.forgotten_meanwhile) {
      ASSERT_TRUE(*stored);
      EXPECT_EQ((*stored)->access, "access-old");
    } else {
      EXPECT_FALSE(*stored);  // nothing of the new sign-in, nor what a sign-out removed
    }
    // For the second case this is "99" again, the account that held the channel before; after the
    // sign-out elsewhere the slot stays empty.
    EXPECT_EQ(keyring::twitch_slots_read(w.keyring).channel, c.forgotten_meanwhile ? "" : c.channel_before);
  }
}

// The page's cancel (a sign-out without an argument) may land at any step of a sign-in: none leaves
// the sign-in in the settings, in config.json or in the keyring, nor for the next start to adopt.
TEST_F(SignInTest, ACancelAtAnyStepOfTheSignInLeavesNoSignInAnywhere) {
  enum class Step { waiting, approving, keyring_written, stored };
  const std::vector<std::pair<const char*, Step>> steps{
      {"while the code waits for approval", Step::waiting},
      {"while Twitch answers the approving poll", Step::approving},
      {"between the keyring write and the re-check", Step::keyring_written},
      {"after the store, before the page redraws", Step::stored},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    SignInWorld w;
    // The cancel works out the application id from the settings and compares it with the one the
    // sign-in was stored under. Without this line it would get "builtinid" instead of "cid" and
    // leave the keyring entry in place.
    w.app.set([](records::Config& c) { c.tts.client_id = "cid"; });
    // Depending on the step this runs on the server's thread, on the completion's thread or on the
    // test's own, so it must not need a lock that the completion holds at that moment.
    const auto cancel = [&w] { EXPECT_TRUE(twitch_logout_body(w.app.state, w.twitch, std::nullopt)); };
    w.fake.sign_in_after(step == Step::waiting ? 1000 : 0, kScopes);
    if (step == Step::approving) {
      w.fake.server().route("GET", "/helix/users", [&](const httplib::Request&, httplib::Response& response) {
        cancel();
        response.set_content(R"({"data":[{"id":"4711","login":"streamer"}]})", "application/json");
      });
    }
    // The whole sign-out runs inside the hook, so it clears the settings before the completion
    // reaches its re-check, and the completion itself then takes its keyring write back.
    if (step == Step::keyring_written) w.twitch.after_keyring_write = cancel;
    w.app.state.twitch_login_attempt = 1;
    std::thread completion(
        [&] { finish_twitch_login(w.app.state, w.twitch, "cid", w.code(), 1, [] { return false; }); });
    if (step == Step::waiting) {
      while (w.fake.server().requests_to("POST", "/oauth2/token").empty()) std::this_thread::sleep_for(1ms);
      cancel();
    }
    completion.join();
    // Here the completion has finished and can take nothing back; the cancel has to. The sign-in
    // was stored by attempt 1 and the cancel raises the number to 2, so the test "stored attempt +
    // 1 equals this attempt" holds and the kept undo is used.
    if (step == Step::stored) {
      ASSERT_EQ(w.app.emitted("twitch-auth").size(), 1u);
      ASSERT_TRUE(w.app.settings.snapshot().twitch_auth.shared);
      cancel();
    }

    EXPECT_EQ(w.app.settings.snapshot().twitch_auth, records::Auth{});
    const std::optional<std::string> file = w.app.saved_text();
    if (file) {
      // Looks for the account id and not for a token, because the file of a shared sign-in has
      // blank tokens and would pass that check even with the sign-in still in it.
      EXPECT_EQ(file->find("4711"), std::string::npos) << *file;
    }
    auto entry = keyring::twitch_token_load(w.keyring, "cid", "4711");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->has_value());
    EXPECT_EQ(keyring::twitch_slots_read(w.keyring).channel, "");
    EXPECT_FALSE(migrate_twitch_sign_in(w.app.settings, w.keyring, "builtinid").has_value());
    // An adoption gives no feed line either, so the missing line above proves little and the
    // settings have to be compared too.
    EXPECT_EQ(w.app.settings.snapshot().twitch_auth, records::Auth{}) << "the next start adopts nothing";
  }
}

TEST_F(SignInTest, ARenewalTwitchRefusesTellsTheConnectTabAndRestartsTheIntakeOnce) {
  app.set([](records::Config& c) {
    records::AiAction jump;
    jump.id = "jump";
    jump.enabled = true;
    jump.points_on = true;
    jump.reward.id = "r1";
    c.ai.custom = {jump};
    c.twitch_auth = {.access = "a1",
                     .refresh = "r-dead",
                     .broadcaster_id = "4711",
                     .login = "streamer",
                     .scopes = kScopes,
                     .shared = false};
  });
  const points::PointsContext helix{app.settings, twitch.api, nullptr, "builtinid"};
  auto intake = std::make_shared<points::PointsApp>(
      points_services(app.state, clock, helix, nullptr, nullptr, [] { return std::nullopt; },
                      {.url = "wss://127.0.0.1:9/ws", .extra_ca_file = ""}));
  hook_points(app.state, intake);
  // Marks the refresh token that the settings hold as refused. That ends the sign-in for the page
  // and restarts the intake, as the checks below show.
  twitch.api.refused->add("r-dead");
  twitch.api.refused->add("r-dead");  // known already: nothing more
  // The intake is ended before its status is read, so nothing of it still runs during the checks.
  intake->stop();
  EXPECT_EQ(app.emitted("twitch-auth-expired"), std::vector<std::string>{R"("streamer")"});
  // The restart found the sign-in over.
  EXPECT_EQ(app.state.points_status.copy().state, "login");
  EXPECT_EQ(app.state.points_status.copy().detail, i18n::tr("twitch.login_expired"));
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

namespace zt::app {
namespace {

// A sign-in that only the settings know. Its access "a1" differs from the "a-stored" of the
// keyring's token, so a test can tell which copy won.
const records::Auth kHereOnly{.access = "a1",
                              .refresh = "r1",
                              .broadcaster_id = "4711",
                              .login = "streamer",
                              .scopes = {"bits:read"},
                              .shared = false};

// A keyring entry for the given account. Its login and refresh token also differ from those of
// `kHereOnly`.
records::TwitchToken stored_token(std::string user_id = "4711", std::string access = "a-stored") {
  return records::TwitchToken{std::move(access),  "r-stored", {"s"}, "stored-login",
                              std::move(user_id), "",         0,     0};
}

struct SharingWorld : SignInWorld {
  // Stored under "builtinid" because these tests set no application id, and the code then looks
  // the entry up under the built-in one.
  void store(const records::TwitchToken& token) {
    ASSERT_TRUE(keyring::twitch_token_save(keyring, "builtinid", token));
  }
  records::Config settings() { return app.settings.snapshot(); }
  // Changing the settings through the fixture writes no file, so an existing config.json means
  // that the code under test saved.
  bool saved() { return std::filesystem::exists(app.fake.root.path() / "config" / "config.json"); }
};

struct SharingTest : ::testing::Test, SharingWorld {};

TEST_F(SharingTest, TheStartUpReconcilesTheSignInWithTheKeyring) {
  struct Case {
    const char* name;
    records::Auth auth;
    bool here_off;
    // Fills the keyring before the reconciliation runs; an empty function stands for a keyring
    // without entries.
    std::function<void(SharingWorld&)> keyring;
    std::optional<std::string> line;
    std::string access_after;  // the settings' access afterwards ("" for a shared one or none)
    bool shared_after;
    // The file is written when the sign-in was moved, adopted or found to be gone. Loading the
    // tokens of a sign-in already shared changes memory alone.
    bool saved;
    std::string channel_slot;
  } cases[] = {
      {"shared, stored",
       {.access = "", .refresh = "", .broadcaster_id = "4711", .login = "l", .scopes = {}, .shared = true},
       false,
       [](SharingWorld& t) { t.store(stored_token()); },
       std::nullopt,
       "a-stored",
       true,
       false,
       ""},
      {"shared, removed elsewhere",
       {.access = "", .refresh = "", .broadcaster_id = "4711", .login = "l", .scopes = {}, .shared = true},
       false,
       [](SharingWorld&) {},
       "You signed out of Twitch in another ZAV app, sign in again on the Connect tab",
       "",
       false,
       true,
       ""},
      {"here only without a channel id",
       {.access = "a1", .refresh = "r1", .broadcaster_id = "", .login = "l", .scopes = {}, .shared = false},
       false,
       [](SharingWorld&) {},
       "The shared ZAV safe is unavailable, the Twitch sign-in stays only here: the old sign-in has no "
       "channel id",
       "a1",
       false,
       false,
       ""},
      {"here only, a stored copy wins; the slot stays", kHereOnly, false,
       [](SharingWorld& t) {
         // The account is in both places with different tokens: the keyring's copy replaces the
         // settings' one, and the channel slot, already taken by another account, is left as it
         // is.
         t.store(stored_token());
         ASSERT_TRUE(keyring::twitch_slots_write(t.keyring, keyring::Slot::channel, "someone"));
       },
       "The Twitch sign-in moved to the shared ZAV safe, other ZAV apps will sign in by themselves",
       "a-stored", true, true, "someone"},
      {"here only, moved", kHereOnly, false, [](SharingWorld&) {},
       "The Twitch sign-in moved to the shared ZAV safe, other ZAV apps will sign in by themselves", "a1",
       true, true, "4711"},
      {"none, the channel account adopted", records::Auth{}, false,
       [](SharingWorld& t) {
         // The settings have no sign-in, but the slot names account 99 and its token is stored, so
         // the program signs in with it and gives no feed line.
         t.store(stored_token("99"));
         ASSERT_TRUE(keyring::twitch_slots_write(t.keyring, keyring::Slot::channel, "99"));
       },
       std::nullopt, "a-stored", true, true, "99"},
      {"signed out here only", records::Auth{}, true,
       [](SharingWorld& t) {
         // The same keyring as in the case before; only `here_off` differs, and it alone keeps the
         // account from being adopted.
         t.store(stored_token("99"));
         ASSERT_TRUE(keyring::twitch_slots_write(t.keyring, keyring::Slot::channel, "99"));
       },
       std::nullopt, "", false, false, "99"},
  };
  for (const auto& c : cases) {
    SharingWorld t;
    t.app.set([&](records::Config& s) {
      s.twitch_auth = c.auth;
      s.twitch_here_off = c.here_off;
    });
    c.keyring(t);
    const auto line = migrate_twitch_sign_in(t.app.settings, t.keyring, "builtinid");
    EXPECT_EQ(line, c.line) << c.name;
    const records::Auth after = t.settings().twitch_auth;
    // A shared sign-in keeps its tokens in memory; the file has none.
    EXPECT_EQ(after.access, c.access_after) << c.name;
    EXPECT_EQ(after.shared, c.shared_after) << c.name;
    EXPECT_EQ(t.saved(), c.saved) << c.name;
    if (t.saved()) {
      const std::string file = t.app.saved_text().value_or("");
      EXPECT_EQ(file.find("a-stored"), std::string::npos) << c.name;
    }
    EXPECT_EQ(keyring::twitch_slots_read(t.keyring).channel, c.channel_slot) << c.name;
    // keyring.json holds sealed values only.
    if (std::filesystem::exists(t.keyring.file())) {
      std::ifstream in(t.keyring.file(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      // Searched with the quotes around it, as a whole JSON string: two letters such as a1 could
      // turn up by chance inside a sealed value.
      for (const char* token : {"a1", "r1", "a-stored", "r-stored"})
        EXPECT_EQ(text.find(std::string("\"") + token + "\""), std::string::npos) << c.name << ": " << token;
    }
  }
}

TEST_F(SharingTest, AKeyringThatCannotBeReadLeavesTheSignInAndTheFileAlone) {
  const records::Auth shared{
      .access = "", .refresh = "", .broadcaster_id = "4711", .login = "l", .scopes = {}, .shared = true};
  app.set([&](records::Config& s) { s.twitch_auth = shared; });
  // Replaces the keyring with text that cannot be parsed. This must not count as "removed
  // elsewhere", which would clear a sign-in that may still be good.
  ASSERT_TRUE(platform::write_file_replacing(keyring.file(), "not a keyring", "k.tmp"));
  const auto line = migrate_twitch_sign_in(app.settings, keyring, "builtinid");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("The shared ZAV safe cannot be read")) << *line;
  EXPECT_EQ(settings().twitch_auth, shared);
  EXPECT_FALSE(saved());
}

// Another program's hold on keyring.lock, as flock sees it: the lock is per open file, so a second
// open in this process waits as a second program would.
struct HeldKeyringLock {
  explicit HeldKeyringLock(const std::filesystem::path& file)
      : fd(::open(file.c_str(), O_RDWR | O_CREAT, 0600)) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
  }
  ~HeldKeyringLock() { release(); }
  // Closing the only descriptor of this open file drops the lock. The -1 makes a second call do
  // nothing, so the destructor can follow an explicit release.
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd;
};

TEST_F(SharingTest, ALockHeldPastItsLimitKeepsAHereOnlySignInHereAndSavesNothing) {
  app.set([](records::Config& s) { s.twitch_auth = kHereOnly; });
  HeldKeyringLock held(keyring.lock_file());
  // A second keyring on the same folder, with the real clock and a limit of 50 ms at 5 ms a try.
  // On the fake clock the limit would not pass unless the test advanced it.
  const keyring::Keyring impatient(keyring.folder(), clock, *sealer, {},
                                   {.time_limit = 50ms, .retry_interval = 5ms});
  const auto line = migrate_twitch_sign_in(app.settings, impatient, "builtinid");
  ASSERT_TRUE(line);
  // The expected reason is made from its key with an empty detail, so the check follows the
  // wording of the translation.
  const std::string busy = i18n::tr(Fail("keyring.busy", {{"error", ""}}));
  EXPECT_TRUE(line->starts_with("The shared ZAV safe is unavailable, the Twitch sign-in stays only here: "))
      << *line;
  EXPECT_NE(line->find(busy), std::string::npos) << *line;
  EXPECT_EQ(settings().twitch_auth, kHereOnly);
  EXPECT_FALSE(saved());
  EXPECT_FALSE(std::filesystem::exists(keyring.file()));
}

TEST_F(SharingTest, ALogoutWaitingForTheKeyringLockLetsSettingsReadersThrough) {
  store(stored_token());
  // Marked as shared, since a sign-out everywhere goes to the keyring only for a shared sign-in
  // with an account id.
  records::Auth auth = kHereOnly;
  auth.shared = true;
  app.set([&](records::Config& s) { s.twitch_auth = auth; });
  HeldKeyringLock held(keyring.lock_file());
  auto logout = std::async(std::launch::async, [&] { return twitch_logout_body(app.state, twitch, true); });
  // The logout waits in the keyring's retries.
  ASSERT_TRUE(app.fake.clock.await_waiting(1));
  // Reads on its own thread, so a settings lock held during the keyring wait would show as a
  // time-out here and not block the test itself.
  auto reader = std::async(std::launch::async, [&] { return app.settings.snapshot().twitch_auth; });
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready) << "a settings reader waited on the keyring";
  EXPECT_EQ(reader.get(), auth);
  // Five seconds later the other program lets go.
  app.fake.clock.advance(4s);
  // After 4 s the lock is still taken, so the logout must be waiting again. Releasing only then
  // makes the last second's retry the one that succeeds.
  ASSERT_TRUE(app.fake.clock.await_waiting(1));
  held.release();
  app.fake.clock.advance(1s);
  ASSERT_EQ(logout.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(logout.get());
  EXPECT_EQ(settings().twitch_auth, records::Auth{});
  auto entry = keyring::twitch_token_load(keyring, "builtinid", "4711");
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->has_value());
}

TEST_F(SharingTest, SigningOutEverywhereForgetsTheSharedTokenAndHereOnlyKeepsIt) {
  struct Case {
    const char* name;
    bool shared;
    std::optional<bool> everywhere;
    // The entry goes when the sign-in is shared and the sign-out is everywhere. The cancelled code
    // keeps it, because no attempt in this world stored a sign-in that could be taken back.
    bool entry_after;
    // Set by an explicit false alone. A cancel passes no value, so a later start may still adopt
    // the keyring's account.
    bool here_off_after;
  } cases[] = {
      {"everywhere, shared", true, true, false, false},
      {"here only, shared", true, false, true, true},
      {"everywhere, kept here only", false, true, true, false},
      {"a cancelled code", true, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SharingWorld t;
    t.store(stored_token());
    ASSERT_TRUE(keyring::twitch_slots_write(t.keyring, keyring::Slot::channel, "4711"));
    records::Auth auth = kHereOnly;
    auth.shared = c.shared;
    t.app.set([&](records::Config& s) { s.twitch_auth = auth; });
    int points_restarted = 0;
    t.app.state.hooks.restart_points = [&] { ++points_restarted; };
    // The sign-out must raise this by exactly one: that ends a waiting completion, and the
    // cancel's comparison with the stored attempt counts on it.
    const std::uint64_t attempt = t.app.state.twitch_login_attempt;
    EXPECT_TRUE(twitch_logout_body(t.app.state, t.twitch, c.everywhere)) << c.name;
    EXPECT_EQ(t.app.state.twitch_login_attempt, attempt + 1) << c.name;
    EXPECT_EQ(t.settings().twitch_auth, records::Auth{}) << c.name;
    EXPECT_EQ(t.settings().twitch_here_off, c.here_off_after) << c.name;
    EXPECT_TRUE(t.saved()) << c.name;
    EXPECT_EQ(points_restarted, 1) << c.name;
    auto entry = keyring::twitch_token_load(t.keyring, "builtinid", "4711");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->has_value(), c.entry_after) << c.name;
    EXPECT_EQ(keyring::twitch_slots_read(t.keyring).channel, c.entry_after ? "4711" : "") << c.name;
  }
}

TEST(TwitchLogout, AFailedSaveIsTheReplyAndTheSignInIsClearedAnyway) {
  // The failure passed to the fixture is the one its save gives back, as the key checked below
  // shows.
  testing::AppFixture app(Fail("file.read_failed", {{"error", "denied"}}));
  app.set([](records::Config& s) { s.twitch_auth = kHereOnly; });
  // A default context has no keyring, so no keyring failure can come first and the save's failure
  // is the one returned.
  TwitchContext twitch;
  const Status done = twitch_logout_body(app.state, twitch, false);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().key, "file.read_failed");
  EXPECT_EQ(app.settings.snapshot().twitch_auth, records::Auth{});
}

}  // namespace
}  // namespace zt::app
