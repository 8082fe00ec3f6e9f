/*
 * Checks the settings functions on real files in a temporary folder, comparing exact bytes where
 * the written form matters. Reading is lenient, with bad content giving an empty object, while
 * updating must keep or set aside whatever the file held. The cases therefore cover damaged text,
 * unreadable paths and leftovers of other writers as well as normal round trips. The last two
 * tests are tables for the language members and for locale names.
 */
#include "zav/settings/settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/fake/temp_dir.hpp"

namespace zt::zav {
namespace {

using i18n::Lang;

// Does not create folders, and a failed open goes unnoticed, so the parent folder must exist
// already.
void write(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SettingsFile, ReadsAnObjectOrNothing) {
  platform::fake::TempDir dir;
  const auto path = dir / "settings.json";
  EXPECT_EQ(settings_read(path), json::Value::object());  // missing

  struct Case {
    const char* text;
    const char* lang;  // "" when the read must be empty
  } cases[] = {
      {R"({"lang": "ru"})", "ru"},
      {"\xEF\xBB\xBF{\"lang\": \"uk\"}", "uk"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"lang\": \"en\"}", "en"},
      {"[1, 2]", ""},
      {"\"ru\"", ""},
      {"{\"lang\": ", ""},
      {"{\"lang\": \"\xff\"}", ""},
      {"", ""},
  };
  // Each case overwrites the same file. One or two byte-order marks are skipped; an array, a bare
  // string, cut-off JSON, an invalid UTF-8 byte and an empty file all give an empty object.
  for (const auto& c : cases) {
    write(path, c.text);
    const json::Value v = settings_read(path);
    ASSERT_TRUE(v.is_object()) << c.text;
    if (*c.lang) {
      ASSERT_NE(v.find("lang"), nullptr) << c.text;
      EXPECT_EQ(v.find("lang")->as_string(), c.lang);
    } else {
      EXPECT_TRUE(v.as_object().empty()) << c.text;
    }
  }
  // A folder where the file should be reads as empty too.
  std::filesystem::create_directory(dir / "folder.json");
  // Reading a folder fails rather than reporting a missing file, and settings_read treats both
  // alike. settings_update does not, as a later test shows.
  EXPECT_EQ(settings_read(dir / "folder.json"), json::Value::object());
}

TEST(SettingsFile, WritesSortedIndentedAndKeepsOtherMembers) {
  platform::fake::TempDir dir;
  const auto path = dir / "ZAV" / "settings.json";  // the folder is made on the way

  ASSERT_TRUE(lang_store_setting(path, Lang::ru, true, 1700000000000));
  EXPECT_EQ(read(path), "{\n  \"asked\": true,\n  \"lang\": \"ru\",\n  \"updated\": 1700000000000\n}");

  // The folder exists by now, made by the first store. This text has a byte-order mark, no
  // indentation and unsorted members, to show that all three are normalised.
  write(path,
        "\xEF\xBB\xBF{\"zeta\": [1, {\"b\": null}], \"theme\": \"fog\", \"lang\": \"uk\", \"Extra\": 1.5}");
  ASSERT_TRUE(settings_update(path, {"theme", json::Value("night")}, {"theme_asked", json::Value(true)}, 42));
  // "Extra" comes first because upper-case letters precede lower-case ones in byte order. The
  // nested "zeta" value and the language survive an update that names neither.
  EXPECT_EQ(read(path),
            "{\n  \"Extra\": 1.5,\n  \"lang\": \"uk\",\n  \"theme\": \"night\",\n  \"theme_asked\": true,\n"
            "  \"updated\": 42,\n  \"zeta\": [\n    1,\n    {\n      \"b\": null\n    }\n  ]\n}");

  // Not an object: kept aside, then replaced by the written members alone.
  write(path, "[1, 2]");
  ASSERT_TRUE(lang_store_setting(path, Lang::ru, true, 7000));
  EXPECT_EQ(read(path), "{\n  \"asked\": true,\n  \"lang\": \"ru\",\n  \"updated\": 7000\n}");
  // The suffix is the update time in whole seconds: 7000 ms gives 7.
  EXPECT_EQ(read(path.parent_path() / "settings.json.bad-7"), "[1, 2]");

  // No temporary file stays behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path())) ++files;
  // The two files are settings.json and settings.json.bad-7.
  EXPECT_EQ(files, 2u);
}

TEST(SettingsFile, TheOtherProgramsMembersAreNeverLost) {
  platform::fake::TempDir dir;
  const auto path = dir / "settings.json";
  // Cut short by a crash of another program: kept aside before a fresh file is written.
  const std::string truncated = R"({"lang": "uk", "other_app": {"volume": 3)";
  write(path, truncated);
  ASSERT_TRUE(lang_store_setting(path, Lang::ru, true, 9000));
  EXPECT_EQ(read(dir / "settings.json.bad-9"), truncated);
  // A file that cannot be read is not written over at all.
  std::filesystem::remove(path);
  // A folder at the file's own path makes the read fail, so the update returns before it writes or
  // copies anything.
  std::filesystem::create_directories(path / "inside");
  auto refused = lang_store_setting(path, Lang::en, true, 10000);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
}

TEST(SettingsFile, WhatDeadWritersLeftIsRemovedAndNothingElse) {
  platform::fake::TempDir dir;
  const auto path = dir / "settings.json";
  // Yields a process id that belonged to a real process and is no longer running. The child leaves
  // with _exit so that it runs none of the test's cleanup, and it has to be waited for, since a
  // zombie still holds its id.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // a writer killed half-way, gone since
  const std::string dead = "settings.json." + std::to_string(child) + ".tmp";
  // The parent process is running during the test, so its file must stay. This process's own id
  // would not do: the update uses that name for its own temporary file.
  const std::string alive = "settings.json." + std::to_string(::getppid()) + ".tmp";
  // Has the dead process's id but another file's prefix, so it shows that the cleanup is limited
  // to the target's name.
  const std::string other = "keyring." + std::to_string(child) + ".tmp";
  for (const std::string& name : {dead, alive, other}) write(dir / name, "{\"la");
  ASSERT_TRUE(lang_store_setting(path, Lang::uk, true, 1000));
  EXPECT_FALSE(std::filesystem::exists(dir / dead));
  EXPECT_TRUE(std::filesystem::exists(dir / alive));
  EXPECT_TRUE(std::filesystem::exists(dir / other));
  EXPECT_EQ(lang_setting_read(path).lang, Lang::uk);
}

TEST(SettingsFile, AWriteErrorComesBackAsText) {
  platform::fake::TempDir dir;
  // A regular file stands where the parent folder is needed, so nothing can be stored beneath it.
  // The call must report that and leave the blocking file unchanged.
  write(dir / "ZAV", "a file where the folder should be");
  auto stored = lang_store_setting(dir / "ZAV" / "settings.json", Lang::en, true, 1);
  ASSERT_FALSE(stored);
  EXPECT_FALSE(stored.error().empty());
  EXPECT_EQ(read(dir / "ZAV"), "a file where the folder should be");
}

// Tags ignore case, region and surrounding blanks, so "EN-gb" is English and " uk " Ukrainian,
// while "ua" is no known language. Only a JSON boolean counts for "asked": 1 and "true" both read
// as false.
TEST(SettingsFile, LanguageMembers) {
  struct Case {
    const char* text;
    std::optional<Lang> lang;
    bool asked;
  } cases[] = {
      {R"({"lang": "EN-gb", "asked": true})", Lang::en, true},
      {R"({"lang": " uk ", "asked": 1})", Lang::uk, false},
      {R"({"lang": "ua", "asked": false})", std::nullopt, false},
      {R"({"lang": 2, "asked": "true"})", std::nullopt, false},
      {R"({})", std::nullopt, false},
  };
  for (const auto& c : cases) {
    platform::fake::TempDir dir;
    write(dir / "settings.json", c.text);
    const LangSetting s = lang_setting_read(dir / "settings.json");
    EXPECT_EQ(s.lang, c.lang) << c.text;
    EXPECT_EQ(s.asked, c.asked) << c.text;
  }
}

// The name is cut at the first separator and compared whole, without regard to case: "RU_ru" gives
// "ru", but "ukr" does not match "uk". An empty name falls through to English.
TEST(SettingsFile, SystemLanguageFromTheLocale) {
  struct Case {
    const char* locale;
    Lang lang;
  } cases[] = {
      {"uk_UA.UTF-8", Lang::uk}, {"ru_RU.UTF-8", Lang::ru},
      {"ru", Lang::ru},          {"uk.UTF-8", Lang::uk},
      {"RU_ru", Lang::ru},       {"be_BY.UTF-8", Lang::en},
      {"en_US.UTF-8", Lang::en}, {"C", Lang::en},
      {"C.UTF-8", Lang::en},     {"", Lang::en},
      {"ukr", Lang::en},         {"uk@latin", Lang::uk},
  };
  for (const auto& c : cases) EXPECT_EQ(system_lang_from_locale(c.locale), c.lang) << c.locale;
}

}  // namespace
}  // namespace zt::zav
