/*
 * Runs the sealer on real key files in a temporary folder, with libsodium's random bytes except
 * where scripted ones make the blob predictable. The fixture's sealers all point at the same
 * key_file_, so a second sealer plays another program. Failures are told apart by their error
 * keys, and several tests also look at what is left on disk afterwards.
 */
#include "platform/linux/sodium_sealer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <vector>

#include "platform/fake/fake_random.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/files.hpp"
#include "platform/linux/sodium_random.hpp"

namespace zt::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntropy = "abcdefghijklmnopqrstuvwxyz";

class SodiumSealerTest : public testing::Test {
 protected:
  std::unique_ptr<SodiumSealer> make_sealer(Random& random) {
    Result<std::unique_ptr<SodiumSealer>> made = SodiumSealer::create(key_file_, random);
    // ASSERT_TRUE works only in functions that return void, so the failure is recorded here and
    // the caller gets null.
    EXPECT_TRUE(made);
    return made ? std::move(*made) : nullptr;
  }
  std::unique_ptr<SodiumSealer> make_sealer() { return make_sealer(*random_); }

  fake::TempDir dir_;
  // The ZAV folder does not exist at the start, so the first seal has to bring it about as well.
  // Built from dir_, this must stay declared after it.
  fs::path key_file_ = dir_ / "ZAV/.seal-key";
  std::unique_ptr<SodiumRandom> random_ = SodiumRandom::create().value();
};

TEST_F(SodiumSealerTest, TheFirstSealMakesThePrivateKeyThatOthersOpenWith) {
  const auto sealer = make_sealer();
  const Result<std::string> blob = sealer->seal(R"({"access":"t"})", kEntropy);
  ASSERT_TRUE(blob);
  struct stat info {};
  ASSERT_EQ(::stat(key_file_.c_str(), &info), 0);
  // The mask keeps the set-id and sticky bits along with the permissions, so the mode has to be
  // exactly 0600.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 32);

  // Another program (another sealer on the same key file) opens it.
  const auto other = make_sealer();
  EXPECT_EQ(other->unseal(*blob, kEntropy), R"({"access":"t"})");
  // The empty text gives the shortest blob that unseal accepts, 41 bytes.
  EXPECT_EQ(other->unseal(*other->seal("", kEntropy), kEntropy), "");
}

TEST_F(SodiumSealerTest, TheBlobIsVersionNonceAndCiphertext) {
  fake::FakeRandom random;
  // The scripts follow the order in which a first seal draws its bytes: load_key takes the key and
  // then the name, and seal takes the nonce last. Changing that order breaks this test.
  random.script(std::string(32, 'K'));  // the key
  random.script(std::string(8, 's'));   // the temporary key file's name
  random.script("NNNNNNNNNNNNNNNNNNNNNNNN");
  const auto sealer = make_sealer(random);
  const Result<std::string> blob = sealer->seal("hello", kEntropy);
  ASSERT_TRUE(blob);
  ASSERT_EQ(blob->size(), 1 + 24 + 5 + 16u);
  EXPECT_EQ((*blob)[0], '\x01');
  EXPECT_EQ(blob->substr(1, 24), "NNNNNNNNNNNNNNNNNNNNNNNN");
  EXPECT_EQ(read_file(key_file_).value(), std::string(32, 'K'));
}

TEST_F(SodiumSealerTest, BlobsOpenOnlyIntactWithTheirEntropy) {
  const auto sealer = make_sealer();
  const std::string blob = sealer->seal("secret", kEntropy).value();
  std::string flipped = blob;
  // The six letters of "secret" occupy bytes 25 to 30, so this alters the last ciphertext byte and
  // leaves the tag as it was.
  flipped[30] ^= 0x01;
  std::string new_version = blob;
  new_version[0] = '\x02';
  // The cases reach different checks. "header only" has 40 bytes, one too few, and is refused by
  // its length, as is the empty blob; "cut short" still has 46 of its 47 bytes and fails at the
  // tag.
  struct Case {
    std::string name;
    std::string blob;
    std::string_view entropy;
  } cases[] = {
      {"other entropy", blob, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"no entropy", blob, ""},
      {"flipped bit", flipped, kEntropy},
      {"unknown version", new_version, kEntropy},
      {"cut short", blob.substr(0, blob.size() - 1), kEntropy},
      {"header only", blob.substr(0, 1 + 24 + 15), kEntropy},
      {"empty", "", kEntropy},
  };
  for (const Case& c : cases) {
    const Result<std::string> opened = sealer->unseal(c.blob, c.entropy);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().key, "seal.unseal_failed") << c.name;
  }
  // A fresh key (another user's) cannot open it either.
  fs::remove(key_file_);
  // This seal puts a new key in place. Without it the unseal below would fail for want of a key,
  // not because the key is a different one.
  ASSERT_TRUE(sealer->seal("x", kEntropy));
  EXPECT_FALSE(sealer->unseal(blob, kEntropy));
}

TEST_F(SodiumSealerTest, ABadKeyFileIsNeverReplaced) {
  const auto sealer = make_sealer();
  fs::create_directories(key_file_.parent_path());
  std::ofstream(key_file_, std::ios::binary) << "too short";
  // Both calls stop at the key, whose 9 bytes are not the 32 required, before they look at their
  // input.
  for (const Result<std::string>& failed :
       {sealer->seal("x", kEntropy), sealer->unseal(std::string(60, 'b'), kEntropy)}) {
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().key, "seal.key_invalid");
    EXPECT_EQ(failed.error().arg("path"), key_file_.native());
  }
  EXPECT_EQ(read_file(key_file_).value(), "too short");

  fs::remove(key_file_);
  fs::create_directory(key_file_);  // exists, but cannot be read as a file
  const Result<std::string> unreadable = sealer->seal("x", kEntropy);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().key, "seal.key_unreadable");
  EXPECT_EQ(unreadable.error().arg("error"), "Is a directory");
  EXPECT_TRUE(fs::is_directory(key_file_));
}

TEST_F(SodiumSealerTest, UnsealingMakesNoKey) {
  const auto sealer = make_sealer();
  const Result<std::string> opened = sealer->unseal(std::string(60, 'b'), kEntropy);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().key, "seal.no_key");
  // Not even the folder appears, because load_key returns before it gets to writing.
  EXPECT_FALSE(fs::exists(key_file_.parent_path()));
}

TEST_F(SodiumSealerTest, AKeyThatCannotBeMadeFailsTheSeal) {
  // A link to nowhere: reads as absent, yet its name is taken, so no key can be put there.
  fs::create_directories(key_file_.parent_path());
  fs::create_symlink(dir_ / "nowhere", key_file_);
  // This goes through the whole of load_key: the first read finds nothing, the link's name stops
  // the write, and the second read finds nothing again. The error text is therefore the one for
  // ENOENT.
  const Result<std::string> dangling = make_sealer()->seal("x", kEntropy);
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().key, "seal.key_unreadable");
  EXPECT_EQ(dangling.error().arg("error"), "No such file or directory");

  // A folder nobody may create files in (even root cannot in /proc).
  Result<std::unique_ptr<SodiumSealer>> in_proc = SodiumSealer::create("/proc/.seal-key", *random_);
  // Creating a sealer does not touch the key file, so an unusable folder shows only at the first
  // seal.
  ASSERT_TRUE(in_proc);
  const Result<std::string> refused = (*in_proc)->seal("x", kEntropy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "seal.key_create_failed");
  EXPECT_EQ(refused.error().arg("path"), "/proc/.seal-key");
  EXPECT_FALSE(refused.error().arg("error").empty());
}

TEST_F(SodiumSealerTest, RacingFirstSealsAgreeOnOneKey) {
  constexpr int kSealers = 8;
  std::vector<std::future<Result<std::string>>> seals;
  for (int i = 0; i < kSealers; ++i) {
    // Each task makes a sealer of its own, so the threads meet only at the key file and at
    // random_, which has no state of its own to guard.
    seals.push_back(std::async(std::launch::async, [this, i] {
      return make_sealer()->seal("value " + std::to_string(i), kEntropy);
    }));
  }
  // This may run before any key exists, which does no harm: the opener reads the file at each
  // unseal, and by then the awaited seal has returned.
  const auto opener = make_sealer();
  for (int i = 0; i < kSealers; ++i) {
    const Result<std::string> blob = seals[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(blob);
    EXPECT_EQ(opener->unseal(*blob, kEntropy), "value " + std::to_string(i));
  }
  // The single entry left is the key, so the losers' temporary files must be gone too.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file_.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zt::platform
