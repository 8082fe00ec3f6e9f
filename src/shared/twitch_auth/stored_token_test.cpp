/*
 * Tests the keyring side of a Twitch sign-in: taking or refreshing a stored token, two renewals at
 * once, the stored form, and storing a new sign-in. Most tests put an entry for client "cid" and
 * account "4711" into a real keyring file, make the call, and then look at three things: the
 * returned token, the entry or the file's bytes, and the requests the fake Twitch received. The
 * last two show that nothing was written or asked when nothing should have been.
 */
#include "shared/twitch_auth/stored_token.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "codec/json/parse.hpp"
#include "shared/twitch_auth/helix.hpp"
#include "shared/twitch_auth/sign_in_sharing.hpp"
#include "shared/twitch_auth/test_support.hpp"
#include "zav/keyring/twitch_records.hpp"

namespace zt::twitch_auth {
namespace {

using testing::TwitchOnLoopback;

// Every member has a value of its own other than empty or 0, so a member lost or swapped on the
// way shows up in a comparison.
TwitchToken stored_token(std::string access) {
  return TwitchToken{std::move(access), "r1", {"bits:read"}, "streamer", "4711", "Streamer", 99, 5};
}

// Puts a plain JSON value under the account's entry, sealed as the keyring seals.
void store_plain(const TwitchOnLoopback& t, const json::Value& value) {
  ASSERT_TRUE(keyring::keyring_update(t.keyring, keyring::twitch_token_entry("cid", "4711"), value));
}

// The file as it lies on disk, still sealed. Equal bytes before and after a call show that the
// keyring was left as it was.
std::string keyring_bytes(const TwitchOnLoopback& t) {
  std::ifstream in(t.keyring.file(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TwitchToken entry(const TwitchOnLoopback& t) {
  auto token = keyring::twitch_token_load(t.keyring, "cid", "4711");
  EXPECT_TRUE(token && *token);
  // A failed load is recorded by the line above and gives an empty token here, so the test can go
  // on without reading a missing value.
  return token && *token ? **token : TwitchToken{};
}

TEST(StoredToken, ANewerStoredTokenIsTakenWithNoRequestAndNoWrite) {
  TwitchOnLoopback t;
  // The stored access token differs from the refused "a-refused", which is the sign that it has
  // been renewed meanwhile.
  store_plain(t, serialize_twitch_token(stored_token("a-newer")));
  const std::string before = keyring_bytes(t);
  EXPECT_EQ(load_twitch_token(t.keyring, t.api, "cid", "4711", "a-refused", "cid"), stored_token("a-newer"));
  EXPECT_EQ(keyring_bytes(t), before);
  EXPECT_TRUE(t.twitch.server().requests().empty());
}

TEST(StoredToken, AnIncompleteEntryIsWrittenBackWhole) {
  TwitchOnLoopback t;
  // Only three of the eight members. The token is newer than the refused one and needs no refresh,
  // but the value to store is the full form and so differs from this.
  store_plain(t, *json::parse_json(R"({"access":"a-newer","user_id":"4711","refresh":"r"})"));
  const auto taken = load_twitch_token(t.keyring, t.api, "cid", "4711", "a-refused", "cid");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->access, "a-newer");
  auto value = keyring::keyring_get(t.keyring, keyring::twitch_token_entry("cid", "4711"));
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(**value, serialize_twitch_token(*taken));
  EXPECT_EQ((**value).as_object().size(), 8u);
}

TEST(StoredToken, TheRefusedOrAnEmptyTokenIsRefreshedAndWrittenBack) {
  for (const char* stored_access : {"a-refused", ""}) {
    TwitchOnLoopback t;
    t.twitch.accept("unused", "r1");
    store_plain(t, serialize_twitch_token(stored_token(stored_access)));
    // In the second round the stored and the refused token are both empty: an empty access token
    // is refreshed because it is empty, whatever was refused.
    const auto renewed = load_twitch_token(t.keyring, t.api, "cid", "4711", stored_access, "cid");
    ASSERT_TRUE(renewed) << renewed.error().key;
    EXPECT_EQ(renewed->access, "access-101");
    EXPECT_EQ(renewed->refresh, "refresh-101");
    // The refresh lists no scopes and knows no user: the stored ones stay.
    EXPECT_EQ(renewed->scopes, std::vector<std::string>{"bits:read"});
    EXPECT_EQ(renewed->login, "streamer");
    EXPECT_EQ(renewed->name, "Streamer");
    EXPECT_EQ(renewed->user_id, "4711");
    // Leaves a minute of slack for the time between the renewal and this check; the point is that
    // the stored 5 was replaced by the current time.
    EXPECT_GE(renewed->updated, static_cast<std::uint64_t>(t.clock.unix_ms() - 60'000));
    // What the caller gets and what other programs will read must be the same token.
    EXPECT_EQ(entry(t), *renewed);
  }
}

TEST(StoredToken, ARefusedRefreshOrAMissingEntryLeavesTheKeyringAlone) {
  TwitchOnLoopback t;  // r1 is unknown to the fake: the refresh is refused
  store_plain(t, serialize_twitch_token(stored_token("a-refused")));
  const std::string before = keyring_bytes(t);
  EXPECT_EQ(load_twitch_token(t.keyring, t.api, "cid", "4711", "a-refused", "cid"),
            std::unexpected(Fail("twitch.login_expired")));
  EXPECT_EQ(keyring_bytes(t), before);

  // The refused refresh above has already made a request, so the checks below compare with this
  // count and not with zero.
  const std::size_t requests = t.twitch.server().requests().size();
  EXPECT_EQ(load_twitch_token(t.keyring, t.api, "cid", "other", "a", "cid"),
            std::unexpected(Fail("keyring.twitch_removed")));
  // A negative expiry makes the strict reader turn the whole entry down. It then counts as
  // removed, although its access token could be read.
  store_plain(t, *json::parse_json(R"({"access":"a","expires":-1})"));  // not a token
  EXPECT_EQ(load_twitch_token(t.keyring, t.api, "cid", "4711", "a", "cid"),
            std::unexpected(Fail("keyring.twitch_removed")));
  EXPECT_EQ(t.twitch.server().requests().size(), requests);
}

TEST(StoredToken, ASharedSignInIsRenewedThroughTheKeyring) {
  TwitchOnLoopback t;
  t.twitch.accept("a-newer", "r-unused");
  store_plain(t, serialize_twitch_token(stored_token("a-newer")));
  // Only the account id is needed to find the entry. The refresh token and scopes are empty here
  // to show that they are filled in from the keyring.
  records::Auth auth{.access = "a-refused",
                     .refresh = "",
                     .broadcaster_id = "4711",
                     .login = "streamer",
                     .scopes = {},
                     .shared = true};
  ASSERT_TRUE(twitch_request(t.api, &t.keyring, "cid", auth, "GET", "users"));
  EXPECT_EQ(auth.access, "a-newer");
  EXPECT_EQ(auth.refresh, "r1");
  EXPECT_EQ(auth.scopes, std::vector<std::string>{"bits:read"});
  // The stored token was taken and the request repeated with it; the stored "r1" was never spent.
  EXPECT_EQ(t.twitch.refreshes(), 0);
}

TEST(StoredToken, TwoProgramsRefusedAtOnceRefreshOnce) {
  TwitchOnLoopback t;
  t.twitch.accept("unused", "r1");
  store_plain(t, serialize_twitch_token(stored_token("a-refused")));
  // Two renewals at the same moment, each with its own client and its own open keyring lock (flock
  // locks belong to the open file, so two opens contend as two programs do). A forked copy of this
  // process could inherit a lock held by the fake server's thread and never run.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  auto renew = [&] {
    char byte;
    // Blocks until a byte arrives, so neither renewal starts before the pipe is written to. Each
    // takes one byte.
    if (read(go[0], &byte, 1) != 1) return std::string();
    auto client = std::make_shared<const http::Client>(
        http::ClientSettings{.user_agent = "t",
                             .total_timeout = std::chrono::seconds(15),
                             .ca_file = t.certificates.ca_file.string()});
    TwitchApi api = t.api;
    api.client = client;
    // Opened on the same folder as the test's own keyring, so both renewals compete for the same
    // lock and the same entry.
    keyring::Keyring keyring(t.folder.path(), t.clock, t.sealer);
    auto token = load_twitch_token(keyring, api, "cid", "4711", "a-refused", "cid");
    return token ? token->access : std::string();
  };
  std::string other_access;
  std::thread other([&] { other_access = renew(); });
  // Two bytes in one write, one for each renewal. The main thread runs the second renewal itself,
  // so the write has to come first or it would wait for ever.
  ASSERT_EQ(write(go[1], "xx", 2), 2);
  EXPECT_EQ(renew(), "access-101");
  // `other_access` is written by the thread and may be read only after this.
  other.join();
  EXPECT_EQ(other_access, "access-101");
  // One renewal refreshed and stored the new token; the other waited for the lock and then found
  // "access-101" in place of the refused token.
  EXPECT_EQ(t.twitch.refreshes(), 1);
  close(go[0]);
  close(go[1]);
}

TEST(StoredToken, CopiesAndTheStoredFormRoundTrip) {
  const records::Auth auth{
      .access = "a", .refresh = "r", .broadcaster_id = "42", .login = "l", .scopes = {"s"}, .shared = true};
  // A settings record knows no name, expiry or update time, so these are empty and 0. Whether the
  // sign-in is shared is not part of the token.
  EXPECT_EQ(copy_twitch_login(auth), (TwitchToken{"a", "r", {"s"}, "l", "42", "", 0, 0}));
  const TwitchToken token = stored_token("a");
  EXPECT_EQ(deserialize_twitch_token(serialize_twitch_token(token)), token);
  // The array form gives the eight values by position, in the same order as the members of the
  // token.
  EXPECT_EQ(deserialize_twitch_token(
                *json::parse_json(R"(["a","r1",["bits:read"],"streamer","4711","Streamer",99,5])")),
            token);
  EXPECT_EQ(deserialize_twitch_token(*json::parse_json(R"({"expires":-1})")),
            std::unexpected(Fail("keyring.unreadable")));
  EXPECT_EQ(twitch_token_field("user_id"), TwitchTokenField::user_id);
  EXPECT_EQ(twitch_token_field("other"), TwitchTokenField::ignored);
}

TEST(SharedLogin, ASignInTakesItsEntryAndTheChannelSlot) {
  TwitchOnLoopback t;
  // The slot starts with another account, to show that a new sign-in takes it over; a migration at
  // start would leave it.
  ASSERT_TRUE(keyring::twitch_slots_write(t.keyring, keyring::Slot::channel, "someone-else"));
  const records::Auth auth{
      .access = "a", .refresh = "r", .broadcaster_id = "4711", .login = "l", .scopes = {}, .shared = false};
  const SharedLogin stored = store_twitch_login_shared(t.keyring, "cid", auth);
  EXPECT_TRUE(stored.auth.shared);
  EXPECT_FALSE(stored.error);
  EXPECT_EQ(entry(t).access, "a");
  EXPECT_EQ(keyring::twitch_slots_read(t.keyring).channel, "4711");

  // Makes the token step fail. The sign-in then comes back unshared together with the error, so
  // the caller can keep it in the settings.
  t.sealer.fail_next_seal(Fail("keyring.seal_failed"));
  const SharedLogin refused = store_twitch_login_shared(t.keyring, "cid", auth);
  EXPECT_FALSE(refused.auth.shared);
  ASSERT_TRUE(refused.error);
}

}  // namespace
}  // namespace zt::twitch_auth
