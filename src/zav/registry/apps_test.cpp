/*
 * Drives apps_register, apps_list and app_entry_from_value against a fake clock, sealer and
 * folders, so that times, seal counts and failures are exact. The fixture gives two views of one
 * list: ids() reads it through apps_list, while stored_apps() unseals the raw value and so shows
 * elements that apps_list cannot read. Tests that need old or damaged lists plant them with
 * store_apps_text() before registering. A registration always goes to the keyring, and reaches the
 * registry folder only when one is passed.
 */
#include "zav/registry/apps.hpp"

#include <gtest/gtest.h>

#include "codec/json/parse.hpp"
#include "zav/keyring/test_support.hpp"

namespace zt::zav {
namespace {

using keyring::testing::KeyringTest;

class Apps : public KeyringTest {
 protected:
  // Seen is left at 0 because the registration stamps its own time; the tests check the stamped
  // value, not this one.
  AppEntry app(std::string id, std::string version = "1") {
    return {id, "App " + id, version, "/opt/" + id, 0};
  }

  // The stored "apps" value, opened as the other programs open it.
  json::Value stored_apps() {
    auto entries = entries_on_disk();
    auto it = entries.find("apps");
    if (it == entries.end()) return json::Value();
    // EXPECT is used because GoogleTest's ASSERT macros need a function returning void. A failed
    // unseal is recorded and yields a default value, which the caller's is_array() check then
    // stops.
    auto value = keyring::keyring_unseal(keyring_, it->second);
    EXPECT_TRUE(value);
    return value ? *value : json::Value();
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& a : apps_list(keyring_)) out.push_back(a.id);
    return out;
  }
  // Takes JSON text, so a plain string needs its own quotes, as in "\"keep me\"". The second entry
  // is there to show that a registration leaves its neighbours alone. A failed ASSERT here leaves
  // only this helper, not the calling test.
  void store_apps_text(std::string_view plain) {
    json::Object entries;
    entries.emplace("apps", json::Value(keyring::testing::stored_text(plain)));
    entries.emplace("other", json::Value(keyring::testing::stored_text("\"keep me\"")));
    auto lock = keyring::keyring_lock(keyring_).value();
    ASSERT_TRUE(keyring::keyring_store(keyring_, lock, entries));
  }
};

TEST_F(Apps, ARegistrationMovesTheApplicationToTheEndWithItsTime) {
  fake_.clock.set_unix_ms(1'000'000);
  ASSERT_TRUE(apps_register(keyring_, app("stream"), std::nullopt));
  ASSERT_TRUE(apps_register(keyring_, app("Stream"), std::nullopt));  // another application: case counts
  ASSERT_TRUE(apps_register(keyring_, app("desk"), std::nullopt));
  fake_.clock.set_unix_ms(2'500'000);
  // The list was stream, Stream, desk. The old "stream" is dropped and the new one appended, and
  // 2,500,000 ms is stored as 2500 s.
  ASSERT_TRUE(apps_register(keyring_, app("stream", "2"), std::nullopt));
  EXPECT_EQ(ids(), (std::vector<std::string>{"Stream", "desk", "stream"}));
  const auto apps = apps_list(keyring_);
  EXPECT_EQ(apps.back().seen, 2500u);
  EXPECT_EQ(apps.back().version, "2");
  EXPECT_EQ(apps.front().seen, 1000u);
}

TEST_F(Apps, EveryOldElementOfTheIdGoes) {
  // Two elements carry the id "stream", one as an object and one in the array form, where the id
  // comes first. Both must go, leaving desk and the new entry.
  store_apps_text(R"([{"id":"stream"},{"id":"desk"},["stream","old"]])");
  ASSERT_TRUE(apps_register(keyring_, app("stream"), std::nullopt));
  EXPECT_EQ(ids(), (std::vector<std::string>{"desk", "stream"}));
}

TEST_F(Apps, ElementsWeCannotReadStayAsTheyAre) {
  // A negative seen and a numeric exe make the first two elements unreadable, while "old" is
  // readable. With the new entry that makes four. The second comes back with its members in name
  // order, so its text differs from the input although its content does not.
  store_apps_text(R"([{"id":"desk","seen":-1},{"id":"cam","exe":7},{"id":"old"}])");
  ASSERT_TRUE(apps_register(keyring_, app("stream"), std::nullopt));
  auto list = stored_apps();
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.as_array().size(), 4u);
  EXPECT_EQ(json::json_value_to_string(list.as_array()[0]), R"({"id":"desk","seen":-1})");
  EXPECT_EQ(json::json_value_to_string(list.as_array()[1]), R"({"exe":7,"id":"cam"})");
  // The list as a whole no longer reads for this program, but nobody's entry was lost.
  EXPECT_TRUE(apps_list(keyring_).empty());
  // Other entries of the keyring are untouched.
  EXPECT_TRUE(entries_on_disk().contains("other"));
}

TEST_F(Apps, AListThatIsNoArrayIsReplaced) {
  store_apps_text(R"({"id":"desk"})");
  ASSERT_TRUE(apps_register(keyring_, app("stream"), std::nullopt));
  EXPECT_EQ(ids(), (std::vector<std::string>{"stream"}));
}

TEST_F(Apps, TheSameRegistrationInTheSameSecondWritesNothing) {
  // 5,000,100 ms and 5,000,900 ms both fall in second 5000, so the second registration would store
  // an identical entry.
  fake_.clock.set_unix_ms(5'000'100);
  ASSERT_TRUE(apps_register(keyring_, app("stream"), std::nullopt));
  const auto before = platform::file_stamp(file());
  const auto seals = fake_.sealer.seal_calls();
  fake_.clock.set_unix_ms(5'000'900);
  const auto registry = fake_.folders.app_registry_dir();
  ASSERT_TRUE(apps_register(keyring_, app("stream"), registry));
  // The two checks catch different work: the counter shows that nothing was sealed again, the
  // stamp that the file was not replaced.
  EXPECT_EQ(fake_.sealer.seal_calls(), seals);
  EXPECT_EQ(platform::file_stamp(file()), before);
  // The registry record is written all the same.
  auto record = json::parse_json(keyring::testing::read_raw(registry / "stream.json")).value();
  EXPECT_EQ(json::json_value_to_string(record), R"({"Exe":"/opt/stream","Name":"App stream","Version":"1"})");
}

TEST_F(Apps, AKeyringFailureLeavesTheRegistryAlone) {
  // The registry folder is passed on purpose: the keyring step comes first, and its failure must
  // end the call before stream.json is written.
  keyring::testing::write_raw(file(), "{}");
  fake_.sealer.fail_next_seal(Fail("keyring.seal_failed"));
  const auto registry = fake_.folders.app_registry_dir();
  auto result = apps_register(keyring_, app("stream"), registry);
  ASSERT_FALSE(result);
  EXPECT_FALSE(std::filesystem::exists(registry / "stream.json"));
}

TEST(AppEntry, ReadsObjectsAndArrays) {
  auto parse = [](std::string_view text) { return json::parse_json(text).value(); };
  // An unknown member such as "x" is ignored and an absent name reads as empty. The array form is
  // positional: id, name, version, exe, seen.
  auto a = app_entry_from_value(parse(R"({"id":"s","seen":5,"x":[1]})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, "s");
  EXPECT_EQ(a->seen, 5u);
  EXPECT_EQ(a->name, "");
  auto b = app_entry_from_value(parse(R"(["s","n","v","e",9])"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->exe, "e");
  // Refused are a sixth array element, a fractional time, a null id and a value that is neither
  // object nor array.
  for (const char* bad : {R"(["s","n","v","e",9,1])", R"({"seen":1.5})", R"({"id":null})", R"("s")"}) {
    EXPECT_FALSE(app_entry_from_value(parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace zt::zav
