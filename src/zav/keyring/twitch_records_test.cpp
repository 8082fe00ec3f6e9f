/*
 * Seeds keyring.json with sealed or odd entries, calls the sign-in, slot and maker-account
 * functions, and checks both the returned values and what then lies on disk. The fixture writes
 * the file directly, past the lock and the sealer call, so a test can set up states that the
 * writers under test would not produce. Plain texts are compared as exact strings, which also pins
 * member order and defaults. The fake clock supplies the save time, so the expected numbers are
 * fixed.
 */
#include "zav/keyring/twitch_records.hpp"

#include <gtest/gtest.h>

#include "zav/keyring/maker_account.hpp"
#include "zav/keyring/test_support.hpp"

namespace zt::keyring {
namespace {

using testing::KeyringTest;
using testing::read_ok;
using testing::read_raw;
using testing::stored;
using testing::stored_text;
using testing::write_raw;

// The plain text behind a stored entry.
std::string plain_of(const json::Value& stored_value) {
  // The sealed form of an empty text is the part that comes before the payload, so its length is
  // the offset at which the plain text starts. This works because the fake sealer leaves the
  // payload readable behind that part; a change to its blob layout must keep this true.
  const std::string blob = base64_decode(stored_value.as_string()).value();
  return blob.substr(platform::fake::FakeSealer::blob_for("", kSealEntropy).size());
}

// Adds a writer and a reader for the keyring file to the shared fixture. Values handed to the
// writer go in as given, so a case that needs a sealed entry must seal it first.
class TwitchRecordsTest : public KeyringTest {
 protected:
  // keyring.json holding exactly these entries, as another program would have written it.
  void store_entries(const json::Object& entries) {
    // The whole file is replaced, so entries from an earlier loop turn cannot leak into the next
    // case.
    write_raw(file(), json::json_value_to_string(json::Value(json::Object{{"entries", entries}, {"v", 1}})));
  }
  std::string slots_plain() {
    const json::Object entries = entries_on_disk();
    const auto found = entries.find(kSlotsEntry);
    return found == entries.end() ? "<none>" : plain_of(found->second);
  }
};

TEST_F(TwitchRecordsTest, ASavedTokenIsStoredWholeWithTheTimeOfTheSave) {
  fake_.clock.set_unix_ms(1'700'000'123'456);
  const TwitchToken token{
      .access = "a", .refresh = "r", .scopes = {"chat:read"}, .login = "l", .user_id = "42"};
  // The token is passed by value, so the stamp lands in the callee's copy and the local one keeps
  // `updated` at 0. That is why the expected token needs the time set by hand below.
  ASSERT_TRUE(twitch_token_save(keyring_, "cid", token));
  // Members come out in alphabetical order, not in declaration order, and the ones not set here
  // are still written, as "expires" 0 and "name" "".
  EXPECT_EQ(plain_of(entries_on_disk().at("twitch:cid:42")),
            R"({"access":"a","expires":0,"login":"l","name":"","refresh":"r","scopes":["chat:read"],)"
            R"("updated":1700000123456,"user_id":"42"})");
  TwitchToken expected = token;
  expected.updated = 1'700'000'123'456;
  EXPECT_EQ(read_ok(twitch_token_load(keyring_, "cid", "42")), std::optional<TwitchToken>(expected));
  // Another client id is another entry.
  EXPECT_EQ(read_ok(twitch_token_load(keyring_, "other", "42")), std::optional<TwitchToken>());

  // A clock before 1970 saves 0.
  fake_.clock.set_unix_ms(-5);
  // The time is raised to at least 0 before the cast to unsigned; without that, -5 would be stored
  // as 18446744073709551611.
  ASSERT_TRUE(twitch_token_save(keyring_, "cid", token));
  EXPECT_EQ(twitch_token_load(keyring_, "cid", "42").value()->updated, 0u);
}

// Runs the object form and the array form through the strict reader. In an array the values fill
// the members in declaration order, so ["a"] sets only the access text, while a ninth value after
// the eight members fails the read. A second document behind the first, as in the last case, fails
// at the check for the end of the text.
TEST_F(TwitchRecordsTest, AStoredTokenIsReadStrictly) {
  struct Case {
    const char* plain;                 // nullptr: the entry is a number, not a sealed text
    std::optional<TwitchToken> token;  // nothing: unreadable
  } cases[] = {
      {R"({"access":"a","user_id":"42","extra":{"x":[1]}})", TwitchToken{.access = "a", .user_id = "42"}},
      {R"({"access":"a","refresh":"r","scopes":[],"login":"l","user_id":"42"})",
       TwitchToken{.access = "a", .refresh = "r", .login = "l", .user_id = "42"}},
      {R"(["a","r",["s"],"l","42","n",7,8])", TwitchToken{.access = "a",
                                                          .refresh = "r",
                                                          .scopes = {"s"},
                                                          .login = "l",
                                                          .user_id = "42",
                                                          .name = "n",
                                                          .expires = 7,
                                                          .updated = 8}},
      {R"(["a"])", TwitchToken{.access = "a"}},
      {R"({"expires":-1})", std::nullopt},
      {R"({"expires":1.5})", std::nullopt},
      {R"({"updated":"5"})", std::nullopt},
      {R"({"scopes":["a",1]})", std::nullopt},
      {R"({"scopes":"a"})", std::nullopt},
      {R"({"access":null})", std::nullopt},
      {R"({"access":"a","access":"a"})", std::nullopt},
      {R"(["a","r",[],"l","42","n",0,0,0])", std::nullopt},
      {R"("a")", std::nullopt},
      {R"({"access":"a"} {})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    store_entries({{"twitch:cid:42", stored_text(c.plain)}});
    const Result<std::optional<TwitchToken>> loaded = twitch_token_load(keyring_, "cid", "42");
    if (c.token) {
      ASSERT_TRUE(loaded);
      EXPECT_EQ(*loaded, c.token);
    } else {
      // The load itself must fail here; an empty optional would look to a caller like an account
      // that never signed in.
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), Fail("keyring.unreadable"));  // no reader message: it could quote a token
    }
  }
  // Absent, which the caller must be able to tell from unreadable.
  store_entries({{"twitch:cid:42", 5}});
  // The number 5 is no sealed text, so unsealing succeeds with nothing and the load passes that on
  // as an absent token, not as an error.
  EXPECT_EQ(read_ok(twitch_token_load(keyring_, "cid", "42")), std::optional<TwitchToken>());
  store_entries({});
  EXPECT_EQ(read_ok(twitch_token_load(keyring_, "cid", "42")), std::optional<TwitchToken>());
}

// Each case follows the two steps of a forget: the token entry goes first, then the slots are
// read, cleared and compared with the stored value tree. With an extra member "x" the slots read
// as 7 and 8, but the stored tree still differs from the two-member result, so the entry is
// rewritten without "x". With no slots entry there is no old value to match, so one with two empty
// ids is written.
TEST_F(TwitchRecordsTest, ForgettingClearsTheSlotsThatNameTheAccount) {
  struct Case {
    const char* name;
    bool token_stored;
    std::optional<std::string> slots_plain;  // nothing: no slots entry; "<damaged>": does not open
    std::string slots_after;                 // "<none>", or the plain text after the forget
    // Concerns the slots entry alone; the token's removal may rewrite the file even when this is
    // false.
    bool slots_written;
  } cases[] = {
      {"named by both", true, R"({"bot":"42","channel":"42"})", R"({"bot":"","channel":""})", true},
      {"the channel only", true, R"({"bot":"7","channel":"42"})", R"({"bot":"7","channel":""})", true},
      {"the token already gone", false, R"({"bot":"42","channel":"7"})", R"({"bot":"","channel":"7"})", true},
      {"named by neither", true, R"({"bot":"7","channel":"8"})", R"({"bot":"7","channel":"8"})", false},
      {"an exact comparison", true, R"({"bot":"042","channel":"42 "})", R"({"bot":"042","channel":"42 "})",
       false},
      {"no slots yet", true, std::nullopt, R"({"bot":"","channel":""})", true},
      {"slots that do not open", true, "<damaged>", R"({"bot":"","channel":""})", true},
      {"slots with a member twice", true, R"({"bot":"7","bot":"7","channel":"8"})",
       R"({"bot":"","channel":""})", true},
      {"slots with more members", true, R"({"bot":"7","channel":"8","x":1})", R"({"bot":"7","channel":"8"})",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These neighbours share either the client id or the user id with the forgotten token, but not
    // both, so a match on half of the entry name would remove one of them.
    json::Object entries{{"twitch:cid:7", stored("keep")}, {"twitch:other:42", stored("keep")}};
    if (c.token_stored)
      entries.emplace("twitch:cid:42", stored(twitch_token_value({.access = "a", .user_id = "42"})));
    if (c.slots_plain) {
      // The marker stands for a text stored without sealing, which reaches the branch where the
      // entry does not open; other texts are sealed as they are, malformed records included.
      entries.emplace(kSlotsEntry, *c.slots_plain == "<damaged>" ? json::Value("bm90IHNlYWxlZA==")
                                                                 : json::Value(stored_text(*c.slots_plain)));
    }
    store_entries(entries);
    const std::string before = read_raw(file());

    ASSERT_TRUE(twitch_token_forget(keyring_, "cid", "42"));
    const json::Object after = entries_on_disk();
    EXPECT_FALSE(after.contains("twitch:cid:42"));
    EXPECT_TRUE(after.contains("twitch:cid:7") && after.contains("twitch:other:42"));
    EXPECT_EQ(slots_plain(), c.slots_after);
    if (!c.token_stored && !c.slots_written) {
      EXPECT_EQ(read_raw(file()), before);
    }
    // Sealing is skipped when the slots come out equal, so the old sealed text must still be there
    // although the file was rewritten for the token.
    if (c.token_stored && !c.slots_written) {
      // Only the token's removal was written: the slots entry is byte for byte what it was.
      EXPECT_EQ(after.at(std::string(kSlotsEntry)), json::Value(stored_text(*c.slots_plain)));
    }
  }
}

TEST_F(TwitchRecordsTest, ASlotWriteChangesOneSlotAndWritesOnlyAChange) {
  store_entries({{std::string(kSlotsEntry), stored_text(R"({"bot":"9","channel":"42"})")}});
  const std::string before = read_raw(file());
  // The slot already holds "42", so the change yields the stored value and returns before anything
  // is sealed or stored.
  ASSERT_TRUE(twitch_slots_write(keyring_, Slot::channel, "42"));
  EXPECT_EQ(read_raw(file()), before);

  // Ids are compared as text: "0042" differs from "42" and is stored with its zeros.
  ASSERT_TRUE(twitch_slots_write(keyring_, Slot::channel, "0042"));
  EXPECT_EQ(twitch_slots_read(keyring_), (Slots{.channel = "0042", .bot = "9"}));
  ASSERT_TRUE(twitch_slots_write(keyring_, Slot::bot, "5"));
  EXPECT_EQ(twitch_slots_read(keyring_), (Slots{.channel = "0042", .bot = "5"}));

  // Slots that do not read are replaced; the other slot is then empty.
  store_entries({{std::string(kSlotsEntry), stored_text(R"({"bot":5,"channel":"42"})")}});
  // The number under "bot" spoils the whole record, so the channel reads as empty too, although
  // its own value is fine.
  EXPECT_EQ(twitch_slots_read(keyring_), Slots{});
  ASSERT_TRUE(twitch_slots_write(keyring_, Slot::channel, "42"));
  EXPECT_EQ(slots_plain(), R"({"bot":"","channel":"42"})");

  // Reading never fails: a missing entry, or a keyring that cannot be read, gives empty slots.
  store_entries({{std::string(kSlotsEntry), stored_text(R"(["1","2"])")}});
  // The array form follows the declaration, channel first and then bot, which is the reverse of
  // the alphabetical order seen in the stored objects.
  EXPECT_EQ(twitch_slots_read(keyring_), (Slots{.channel = "1", .bot = "2"}));
  write_raw(file(), "not json");
  EXPECT_EQ(twitch_slots_read(keyring_), Slots{});
}

// Of these cases only a sealed object with a text under "access" yields a token. The others give
// an empty text and no error, whether the entry is missing, does not open or holds another shape.
TEST_F(TwitchRecordsTest, TheMakerServiceTokenIsTheAccountsAccessText) {
  const struct {
    std::optional<json::Value> entry;  // the stored value of "zav:account"; nothing: no entry
    std::string token;
  } cases[] = {
      {std::nullopt, ""},
      {stored(json::Value(json::Object{{"access", "tok"}, {"refresh", "r"}})), "tok"},
      {stored(json::Value(json::Object{{"access", 5}})), ""},
      {stored(json::Value(json::Object{{"refresh", "r"}})), ""},
      {stored(json::Value("tok")), ""},
      {json::Value("bm90IHNlYWxlZA=="), ""},               // does not open
      {json::Value(json::Object{{"access", "tok"}}), ""},  // not sealed: not ours to read
  };
  for (const auto& c : cases) {
    json::Object entries;
    // Leaving the entry out keeps the missing case apart from an entry that is present but
    // unreadable.
    if (c.entry) entries.emplace(kMakerAccountEntry, *c.entry);
    store_entries(entries);
    EXPECT_EQ(maker_service_token(keyring_), c.token);
  }
}

}  // namespace
}  // namespace zt::keyring
