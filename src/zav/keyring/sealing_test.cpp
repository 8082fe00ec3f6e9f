// Sealing through the keyring with the real cipher: what the maker's other programs open, and what
// nobody else can.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fake/fake_clock.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/sodium_random.hpp"
#include "platform/linux/sodium_sealer.hpp"
#include "core/base64.hpp"
#include "zav/keyring/keyring.hpp"
#include "zav/keyring/test_support.hpp"
#include "zav/keyring/twitch_records.hpp"

namespace zt::keyring {
namespace {

using testing::read_ok;
using testing::read_raw;
using testing::write_raw;

namespace fs = std::filesystem;

// Gives each test its own folder, real key file and real cipher; only the clock is fake, so a blob
// opens or fails here by actual cryptography.
class KeyringSealingTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::SodiumSealer> sealer_for(const fs::path& key_file) {
    return platform::SodiumSealer::create(key_file, *random_).value();
  }
  // Overwrites the whole keyring.json without the lock, dropping other entries. Neither argument
  // is escaped, so both must be free of quotes and backslashes.
  void store_raw(std::string_view name, const std::string& text) {
    write_raw(keyring_.file(), "{\"entries\":{\"" + std::string(name) + "\":\"" + text + "\"},\"v\":1}");
  }

  // Declaration order matters from here on: sealer_ is built from random_ and folder_, and
  // keyring_ points at the clock and at *sealer_, so each must come after what it uses.
  platform::fake::TempDir dir_;
  platform::fake::FakeClock clock_;
  std::unique_ptr<platform::SodiumRandom> random_ = platform::SodiumRandom::create().value();
  fs::path folder_ = dir_ / "ZAV";
  std::unique_ptr<platform::SodiumSealer> sealer_ = sealer_for(folder_ / ".seal-key");
  Keyring keyring_{folder_, clock_, *sealer_};
  const json::Value secret_{json::Object{{"access", "s3cr3t-token"}}};
};

TEST_F(KeyringSealingTest, WhatOneProgramSealsAnotherOfTheSameUserOpens) {
  ASSERT_TRUE(keyring_update(keyring_, "zav:account", secret_));
  EXPECT_EQ(read_ok(keyring_get(keyring_, "zav:account")), std::optional<json::Value>(secret_));
  EXPECT_EQ(read_raw(keyring_.file()).find("s3cr3t"), std::string::npos) << "the token is in the clear";

  struct stat info {};
  ASSERT_EQ(::stat((folder_ / ".seal-key").c_str(), &info), 0);
  // The mask drops the file-type bits and keeps the permission and set-id bits: exactly owner read
  // and write, nothing for group or others.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // Another program: its own sealer over the same key file.
  const auto other_sealer = sealer_for(folder_ / ".seal-key");
  // Folder and clock are shared and only the sealer object differs, so the value can open only if
  // the key comes from the file.
  const Keyring other(folder_, clock_, *other_sealer);
  EXPECT_EQ(read_ok(keyring_get(other, "zav:account")), std::optional<json::Value>(secret_));
}

TEST_F(KeyringSealingTest, ADamagedOrForeignBlobFailsCleanly) {
  const std::string blob = base64_decode(keyring_seal(keyring_, secret_).value()).value();
  const auto stranger = sealer_for(dir_ / "another-user" / ".seal-key");
  // Works on a copy of the decoded bytes and encodes the result again, so the text stays valid
  // base64 and the failure has to come from opening the blob. XOR with 1 guarantees a changed
  // byte.
  const auto flipped = [&](std::size_t at) {
    std::string bytes = blob;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return base64_encode(bytes);
  };
  // Each row spoils one thing. Offset 0 is the version and 3 lies in the nonce; with a 16-byte tag
  // at the end, size - 20 falls four bytes before it, in the ciphertext. The other entropy is also
  // 26 bytes long, so it differs in content, not length. The last two rows open properly and fail
  // only on their plain text.
  const struct {
    const char* name;
    std::string stored;
  } cases[] = {
      {"a flipped byte in the ciphertext", flipped(blob.size() - 20)},
      {"a flipped byte in the tag", flipped(blob.size() - 1)},
      {"a flipped byte in the nonce", flipped(3)},
      {"another version", flipped(0)},
      {"truncated", base64_encode(blob.substr(0, blob.size() - 1))},
      {"only the header", base64_encode(blob.substr(0, 25))},
      {"empty", ""},
      {"another user's key", base64_encode(stranger->seal(R"({"access":"x"})", kSealEntropy).value())},
      {"another entropy",
       base64_encode(sealer_->seal(R"({"access":"x"})", "another-family-entropy-26b").value())},
      {"not base64", "c2VhbGVk!"},
      {"not JSON inside", base64_encode(sealer_->seal("{access", kSealEntropy).value())},
      {"not UTF-8 inside", base64_encode(sealer_->seal("\"\xff\"", kSealEntropy).value())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_raw("twitch:cid:42", c.stored);
    const std::string before = read_raw(keyring_.file());

    const Result<std::optional<json::Value>> got = keyring_get(keyring_, "twitch:cid:42");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().key, "keyring.unreadable");
    // The token reader must pass the failure on; an empty result would look like a streamer who
    // never signed in.
    const Result<std::optional<TwitchToken>> token = twitch_token_load(keyring_, "cid", "42");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().key, "keyring.unreadable");

    // Nothing to remove: the file stays as it is. Setting replaces what cannot be opened.
    ASSERT_TRUE(keyring_update(keyring_, "twitch:cid:42", std::nullopt));
    // store_raw writes compact JSON while the keyring writes it indented, so even a rewrite with
    // the same entries would show up here.
    EXPECT_EQ(read_raw(keyring_.file()), before);
    ASSERT_TRUE(keyring_update(keyring_, "twitch:cid:42", secret_));
    EXPECT_EQ(read_ok(keyring_get(keyring_, "twitch:cid:42")), std::optional<json::Value>(secret_));
  }
}

TEST_F(KeyringSealingTest, AKeyFileThatCannotBeReadFailsWithItsErrorAndIsNeverReplaced) {
  ASSERT_TRUE(keyring_update(keyring_, "a", secret_));
  const std::string before = read_raw(keyring_.file());
  fs::remove(folder_ / ".seal-key");
  // A folder in the key's place makes reading fail even for root, and its child keeps a plain
  // remove from clearing the way for a new key.
  fs::create_directories(folder_ / ".seal-key" / "x");

  const Result<std::optional<json::Value>> got = keyring_get(keyring_, "a");
  ASSERT_FALSE(got);
  // The same sealer used the key a moment ago, so this failure shows it goes back to the file
  // instead of remembering the key. The sealer's own failure arrives here, not
  // "keyring.unreadable".
  EXPECT_EQ(got.error().key, "seal.key_unreadable");
  const Status set = keyring_update(keyring_, "a", json::Value(1));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().key, "seal.key_unreadable");
  ASSERT_TRUE(keyring_update(keyring_, "a", std::nullopt));  // does not open: nothing to remove
  // Covers both calls above: the failed set stopped before replacing the file, and the removal
  // wrote nothing.
  EXPECT_EQ(read_raw(keyring_.file()), before);
  EXPECT_TRUE(fs::is_directory(folder_ / ".seal-key"));
}

}  // namespace
}  // namespace zt::keyring
