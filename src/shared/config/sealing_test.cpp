/*
 * Checks that tokens sealed for the file come back when the record is unsealed, and what becomes
 * of them when they do not open or cannot be sealed. The usual path is to seal a record, clear its
 * donation token as the file would lack it, unseal it and compare. The fixture offers a temporary
 * folder for the real sealer's key files and a fake sealer whose blobs can be built by hand and
 * whose next seal can be made to fail.
 */
#include "shared/config/sealing.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/base64.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/sodium_random.hpp"
#include "platform/linux/sodium_sealer.hpp"

namespace zt::config {
namespace {

using records::Config;

// Sealers made on different key files hold different keys, which WhatDoesNotOpenIsNoToken relies
// on.
std::unique_ptr<platform::SodiumSealer> sodium_sealer(const std::filesystem::path& key_file,
                                                      platform::Random& random) {
  return platform::SodiumSealer::create(key_file, random).value();
}

// The Cyrillic letters take the round trip through multi-byte UTF-8, and `shared` keeps its
// default so that the Twitch tokens are sealed too.
Config with_tokens() {
  Config c;
  c.token = "alerts-Токен";
  c.twitch_auth = {.access = "abc123access", .refresh = "def456refresh", .login = "me"};
  return c;
}

class Sealing : public ::testing::Test {
 protected:
  platform::fake::TempDir dir_;
  // A fixture member outlives the sealers that are handed a reference to it, since those are
  // locals of the tests.
  std::unique_ptr<platform::SodiumRandom> random_ = platform::SodiumRandom::create().value();
  platform::fake::FakeSealer fake_;
};

TEST_F(Sealing, TokensRoundTripThroughTheRealSealerAndTheFake) {
  auto real = sodium_sealer(dir_ / "ZAV/.seal-key", *random_);
  // The casts give both elements one type; without them the type of the braced list could not be
  // deduced.
  for (platform::Sealer* sealer :
       {static_cast<platform::Sealer*>(real.get()), static_cast<platform::Sealer*>(&fake_)}) {
    Config stored = with_tokens();
    seal_for_file(stored, *sealer);
    EXPECT_TRUE(base64_decode(stored.token_sealed).has_value());
    EXPECT_TRUE(stored.twitch_auth.access.starts_with("sealed:")) << stored.twitch_auth.access;
    EXPECT_TRUE(stored.twitch_auth.refresh.starts_with("sealed:"));
    EXPECT_EQ(stored.twitch_auth.access.find("abc123"), std::string::npos);

    stored.token.clear();  // the file never holds it
    const Config loaded = unseal_alerts_token(stored, *sealer);
    EXPECT_EQ(loaded.token, "alerts-Токен");
    EXPECT_EQ(loaded.token_sealed, stored.token_sealed) << "kept as read";
    EXPECT_EQ(loaded.twitch_auth, with_tokens().twitch_auth);
  }
  // Every save seals anew: two texts, one token.
  Config a = with_tokens();
  Config b = with_tokens();
  // Only the real sealer is asked: the fake is deterministic and would give the same text twice.
  seal_for_file(a, *real);
  seal_for_file(b, *real);
  EXPECT_NE(a.token_sealed, b.token_sealed);
}

TEST_F(Sealing, WhatDoesNotOpenIsNoToken) {
  auto mine = sodium_sealer(dir_ / "mine/.seal-key", *random_);
  auto theirs = sodium_sealer(dir_ / "theirs/.seal-key", *random_);
  (void)mine->seal("x", kSealEntropy);  // my own key exists too; it is just another one
  Config stored = with_tokens();
  seal_for_file(stored, *theirs);
  stored.token.clear();
  const Config loaded = unseal_alerts_token(stored, *mine);
  EXPECT_EQ(loaded.token, "");
  EXPECT_EQ(loaded.twitch_auth.access, "");
  EXPECT_EQ(loaded.twitch_auth.refresh, "");
  // The login is stored in clear, so it survives tokens that do not open.
  EXPECT_EQ(loaded.twitch_auth.login, "me");

  // In turn: characters outside the base64 alphabet, valid base64 that is no blob of the fake, and
  // no text at all.
  for (const char* bad : {"not base64!", "Zm9v", ""}) {
    Config c;
    c.token_sealed = bad;
    EXPECT_EQ(unseal_alerts_token(c, fake_).token, "") << bad;
  }
  Config not_utf8;
  // This blob does open, so only the check of the opened bytes can reject it: 0xff never occurs in
  // UTF-8.
  not_utf8.token_sealed = base64_encode(platform::fake::FakeSealer::blob_for("\xff\xfe", kSealEntropy));
  EXPECT_EQ(unseal_alerts_token(not_utf8, fake_).token, "");
}

TEST_F(Sealing, OlderFormsAreReadAndTheLiveTokenWins) {
  Config plain;
  plain.token_sealed = "plain:abc";
  EXPECT_EQ(unseal_alerts_token(plain, fake_).token, "abc");
  plain.token_sealed = "plain:";
  EXPECT_EQ(unseal_alerts_token(plain, fake_).token, "");

  // An older file's clear "token" wins over its sealed form, and the Twitch tokens are restored
  // all the same.
  Config both;
  both.token = "from-file";
  both.token_sealed = base64_encode(platform::fake::FakeSealer::blob_for("sealed-one", kSealEntropy));
  both.twitch_auth.access =
      "sealed:" + base64_encode(platform::fake::FakeSealer::blob_for("acc", kSealEntropy));
  both.twitch_auth.refresh = "clearrefresh0";
  const Config loaded = unseal_alerts_token(both, fake_);
  EXPECT_EQ(loaded.token, "from-file");
  EXPECT_EQ(loaded.twitch_auth.access, "acc");
  EXPECT_EQ(loaded.twitch_auth.refresh, "clearrefresh0") << "a clear token of an older file";
}

TEST_F(Sealing, AFailedSealStoresNoDonationTokenFailsForATwitchOneAndLeavesASharedSignIn) {
  Config c = with_tokens();
  c.twitch_auth = {};
  // With the sign-in emptied above, the donation token is the only one left to meet this failure.
  fake_.fail_next_seal(Fail("seal.key_unreadable"));
  EXPECT_TRUE(seal_for_file(c, fake_));
  EXPECT_EQ(c.token_sealed, "");
  EXPECT_EQ(c.token, "alerts-Токен") << "the running program keeps its token";

  // A Twitch token written as nothing would end the sign-in at the next start without a word.
  for (const bool access_fails : {true, false}) {
    Config twitch = with_tokens();
    twitch.token.clear();
    // In the second round the refresh token is the only one left to seal, so the failure must land
    // on it.
    if (!access_fails) twitch.twitch_auth.access.clear();
    fake_.fail_next_seal(Fail("seal.key_unreadable"));
    EXPECT_EQ(seal_for_file(twitch, fake_), std::unexpected(Fail("seal.key_unreadable"))) << access_fails;
  }

  Config shared = with_tokens();
  shared.twitch_auth.shared = true;
  shared.token.clear();
  // The count must stand still: a shared sign-in is left alone and an empty donation token needs
  // no seal.
  const std::size_t calls = fake_.seal_calls();
  seal_for_file(shared, fake_);
  EXPECT_EQ(fake_.seal_calls(), calls);
  EXPECT_EQ(shared.token_sealed, "");
}

}  // namespace
}  // namespace zt::config
