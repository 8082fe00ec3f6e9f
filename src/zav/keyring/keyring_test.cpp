#include "zav/keyring/keyring.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "zav/keyring/test_support.hpp"
#include "zav/keyring/twitch_records.hpp"

namespace zt::keyring {
namespace {

using testing::folder_names;
using testing::KeyringTest;
using testing::read_ok;
using testing::read_raw;
using testing::stored;
using testing::stored_text;
using testing::write_raw;

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(ZT_KEYRING_TESTDATA) / "keyring.json";

TEST_F(KeyringTest, WritesTheFileOtherProgramsReadByteForByte) {
  // Another program's file: compact, another version, a member of its own at the top, and entries
  // this program does not know (one of them not a sealed text at all).
  write_raw(file(), R"({"x-top":true,"v":7,"entries":{"other:thing":"c29tZQ==",)"
                    R"("corvel:settings":{"b":{},"a":[1,2.5,"ü"]}}})");
  ASSERT_TRUE(twitch_token_save(keyring_, "cid",
                                TwitchToken{.access = "a1",
                                            .refresh = "r1",
                                            .scopes = {"chat:read", "user:write:chat"},
                                            .login = "streamer",
                                            .user_id = "42",
                                            .name = "Стример",
                                            .expires = 1'700'003'600}));
  ASSERT_TRUE(twitch_slots_write(keyring_, Slot::channel, "42"));
  ASSERT_TRUE(
      keyring_update(keyring_, "bridge:stream", json::Value(json::Object{{"port", 17500}, {"key", "k"}})));

  EXPECT_EQ(read_raw(file()), read_raw(kGolden));
  // Only the file and its lock: the temporary file was renamed into place.
  EXPECT_EQ(folder_names(keyring_.folder()), (std::vector<std::string>{"keyring.json", "keyring.lock"}));
  EXPECT_EQ(fs::file_size(keyring_.lock_file()), 0u);
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(KeyringTest, AnEmptyKeyringIsAnEmptyObjectAndVersionOne) {
  write_raw(file(), R"({"entries":{"a":")" + stored("x") + R"("},"v":3,"extra":1})");
  ASSERT_TRUE(keyring_update(keyring_, "a", std::nullopt));
  EXPECT_EQ(read_raw(file()), "{\n  \"entries\": {},\n  \"v\": 1\n}");
}

// What reads and writes make of what they find in keyring.json.
TEST_F(KeyringTest, ReadsAndWritesByWhatTheFileHolds) {
  struct Case {
    const char* name;
    std::variant<std::monostate, std::string> file;  // none, or the bytes; "<folder>" makes a folder
    std::string get;                                 // "absent", "value" or the failure key
    std::string write;                               // "ok" or the failure key
    std::vector<std::string> names_after;            // entry names after the write
    bool kept_aside;                                 // the old file kept as keyring.json.bad-<s>
  };
  const std::string sealed = stored(json::Value(json::Object{{"a", 1}}));
  const Case cases[] = {
      {"no file", {}, "absent", "ok", {"new"}, false},
      {"a keyring",
       R"({"entries":{"mine":")" + sealed + R"(","other":5}})",
       "value",
       "ok",
       {"mine", "new", "other"},
       false},
      {"the entry in another form",
       R"({"entries":{"mine":{"a":1}},"v":1})",
       "absent",
       "ok",
       {"mine", "new"},
       false},
      {"no entry", R"({"entries":{},"v":1})", "absent", "ok", {"new"}, false},
      {"not JSON", R"({"entries": {"mine": ")", "keyring.unreadable", "ok", {"new"}, true},
      {"a byte order mark",
       "\xEF\xBB\xBF{\"entries\":{},\"v\":1}",
       "keyring.unreadable",
       "ok",
       {"new"},
       true},
      {"not UTF-8", "{\"entries\":{\"mine\":\"\xff\"},\"v\":1}", "keyring.unreadable", "ok", {"new"}, true},
      {"entries not an object", R"({"entries":[],"v":1})", "keyring.unreadable", "ok", {"new"}, true},
      {"not an object", "[]", "keyring.unreadable", "ok", {"new"}, true},
      {"empty", "", "keyring.unreadable", "ok", {"new"}, true},
      {"cannot be read", "<folder>", "keyring.failed", "keyring.failed", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(keyring_.folder());
    reports_.clear();
    std::string before = "<none>";
    if (const auto* bytes = std::get_if<std::string>(&c.file)) {
      if (*bytes == "<folder>") {
        fs::create_directories(file() / "inside");
      } else {
        write_raw(file(), *bytes);
        before = *bytes;
      }
    }

    const Result<std::optional<json::Value>> got = keyring_get(keyring_, "mine");
    if (c.get == "absent") {
      ASSERT_TRUE(got) << got.error().key;
      EXPECT_EQ(*got, std::nullopt);
    } else if (c.get == "value") {
      ASSERT_TRUE(got) << got.error().key;
      EXPECT_EQ(*got, json::Value(json::Object{{"a", 1}}));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().key, c.get);
    }

    const Status written = keyring_update(keyring_, "new", json::Value("v"));
    const fs::path kept = keyring_.folder() / "keyring.json.bad-1700000000";
    if (c.write == "ok") {
      ASSERT_TRUE(written) << written.error().key;
      std::vector<std::string> names;
      for (const auto& [name, value] : entries_on_disk()) names.push_back(name);
      EXPECT_EQ(names, c.names_after);
      EXPECT_EQ(read_ok(keyring_get(keyring_, "new")), std::optional<json::Value>("v"));
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().key, c.write);
      EXPECT_FALSE(written.error().arg("error").empty());
      EXPECT_TRUE(fs::is_directory(file()));  // never replaced
    }
    if (c.kept_aside) {
      EXPECT_EQ(read_raw(kept), before);
      ASSERT_EQ(reports_.size(), 1u);
      EXPECT_EQ(reports_[0], Fail("keyring.damaged_kept", {{"path", platform::path_text(kept)}}));
    } else {
      EXPECT_FALSE(fs::exists(kept));
      EXPECT_TRUE(reports_.empty());
    }
    // The forgiving read takes whatever cannot be read for an empty keyring.
    if (c.write != "ok") {
      EXPECT_TRUE(keyring_load(keyring_).empty());
    }
  }
}

TEST_F(KeyringTest, WritesOnlyWhenAValueReallyChanges) {
  EXPECT_EQ(keyring_modified_time(keyring_), std::nullopt);
  // An entry of another form, and one sealed with another entropy (another family's, say).
  write_raw(file(), R"({"entries":{"n":5,"foreign":")" +
                        base64_encode(platform::fake::FakeSealer::blob_for("1", "other entropy")) +
                        R"("},"v":1})");
  const json::Value value(json::Object{{"list", json::Array{1, "two"}}});
  ASSERT_TRUE(keyring_update(keyring_, "a", value));
  const std::string after_first = read_raw(file());
  const std::optional<platform::FileStamp> stamp = platform::file_stamp(file());
  const std::size_t seals = fake_.sealer.seal_calls();

  const auto unchanged = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(read_raw(file()), after_first);
    EXPECT_EQ(platform::file_stamp(file()), stamp);
    EXPECT_EQ(fake_.sealer.seal_calls(), seals);
  };
  ASSERT_TRUE(keyring_update(keyring_, "a", value));
  unchanged("setting the value it holds");
  ASSERT_TRUE(keyring_update(keyring_, "missing", std::nullopt));
  unchanged("removing a missing entry");
  ASSERT_TRUE(keyring_update(keyring_, "foreign", std::nullopt));
  unchanged("removing an entry that does not open");
  ASSERT_TRUE(keyring_update(keyring_, "n", std::nullopt));
  unchanged("removing an entry of another form");
  EXPECT_TRUE(keyring_modified_time(keyring_));

  // Setting an entry that does not open replaces it; the number rides along with every write.
  ASSERT_TRUE(keyring_update(keyring_, "foreign", json::Value(2)));
  EXPECT_EQ(read_ok(keyring_get(keyring_, "foreign")), std::optional<json::Value>(2));
  EXPECT_EQ(entries_on_disk().at("n"), json::Value(5));
  EXPECT_EQ(read_ok(keyring_get(keyring_, "n")), std::optional<json::Value>());
  // A different value is a change, whatever the JSON types say alike to a reader.
  ASSERT_TRUE(keyring_update(keyring_, "foreign", json::Value(2.0)));
  EXPECT_EQ(read_ok(keyring_get(keyring_, "foreign")), std::optional<json::Value>(2.0));
}

TEST_F(KeyringTest, AFailedWriteLeavesTheFileAndReleasesTheLock) {
  const std::string original = R"({"entries":{"a":")" + stored("1") + R"("},"v":1})";
  // A second keyring that never waits: it finds the lock free or fails at once.
  const Keyring impatient(keyring_.folder(), fake_.clock, fake_.sealer, {}, LockTiming{{}, {}});
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string key;
  } cases[] = {
      {"the temporary file cannot be made",
       [&] { fs::create_directories(keyring_.folder() / platform::pid_temp_name("keyring") / "x"); },
       "keyring.failed"},
      {"the cipher refuses", [&] { fake_.sealer.fail_next_seal(Fail("seal.seal_failed")); },
       "keyring.seal_failed"},
      {"the key cannot be read",
       [&] {
         fake_.sealer.fail_next_seal(Fail("seal.key_unreadable", {{"path", "k"}, {"error", "e"}}));
       },
       "seal.key_unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(keyring_.folder());
    write_raw(file(), original);
    c.arrange();
    const Status written = keyring_update(keyring_, "a", json::Value(2));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().key, c.key);
    EXPECT_EQ(read_raw(file()), original);
    EXPECT_TRUE(keyring_lock(impatient)) << "the lock was left held";
  }

  // The rename over keyring.json fails (a folder of that name): the temporary file goes too.
  fs::remove_all(keyring_.folder());
  fs::create_directories(file() / "inside");
  {
    Result<KeyringLock> lock = keyring_lock(keyring_);
    ASSERT_TRUE(lock);
    const Status stored_over = keyring_store(keyring_, *lock, Entries{});
    ASSERT_FALSE(stored_over);
    EXPECT_EQ(stored_over.error().key, "keyring.failed");
  }
  EXPECT_EQ(folder_names(keyring_.folder()), (std::vector<std::string>{"keyring.json", "keyring.lock"}));

  // The folder cannot be made: a file stands where a parent folder should be.
  write_raw(fake_.root / "blocked", "");
  const Keyring nowhere(fake_.root / "blocked" / "ZAV", fake_.clock, fake_.sealer);
  const Status no_folder = keyring_update(nowhere, "a", json::Value(1));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), Fail("keyring.failed", {{"error", "Not a directory"}}));

  // The lock file cannot be opened (a folder in its place): its reason at once, not "busy" after
  // the whole wait (the fake clock never moves, so a wait would hang here).
  fs::remove_all(keyring_.folder());
  fs::create_directories(keyring_.lock_file());
  const Status no_lock = keyring_update(keyring_, "a", json::Value(1));
  ASSERT_FALSE(no_lock);
  EXPECT_EQ(no_lock.error(), Fail("keyring.failed", {{"error", "Is a directory"}}));
}

TEST(KeyringHex, TwoLowerCaseDigitsPerByteAppended) {
  std::string text = "key=";
  bytes_to_hex(std::string_view("\x00\x0f\xa0", 3), text);
  EXPECT_EQ(text, "key=000fa0");
  bytes_to_hex("", text);
  EXPECT_EQ(text, "key=000fa0");
}

}  // namespace
}  // namespace zt::keyring
