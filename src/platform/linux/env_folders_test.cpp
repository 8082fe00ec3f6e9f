/*
 * Checks how EnvFolders turns environment variables into folders and a language, without touching
 * the real process environment. Each test describes an environment as a map, lookup_in() wraps it
 * as the lookup function that create() takes, and folders_for() unwraps the result. The account's
 * home folder is passed in by hand, so the outcome does not depend on the user who runs the tests.
 */
#include "platform/linux/env_folders.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zt::platform {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

// The lambda keeps its own copy of the map, so a lookup made from a temporary stays valid after
// this call.
EnvironmentLookup lookup_in(const Environment& environment) {
  return [environment](std::string_view name) -> std::optional<std::string> {
    // The map's std::less<> comparator lets find() take the string_view without building a string.
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

std::unique_ptr<EnvFolders> folders_for(const Environment& environment,
                                        std::optional<std::string> account_home = std::nullopt) {
  Result<std::unique_ptr<EnvFolders>> made = EnvFolders::create(lookup_in(environment), account_home);
  // A helper that returns a value cannot use ASSERT, so a failure is recorded here and null is
  // returned; callers assert on the pointer before they use it.
  EXPECT_TRUE(made) << (made ? "" : made.error().key);
  return made ? std::move(*made) : nullptr;
}

// With HOME alone set, each base folder takes its default, the runtime folder is absent and the
// language is "C".
TEST(EnvFolders, DefaultsBelowHome) {
  const auto folders = folders_for({{"HOME", "/home/ann"}});
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->config_dir(), "/home/ann/.config/zav-tiller");
  EXPECT_EQ(folders->local_data_dir(), "/home/ann/.local/share/zav-tiller");
  EXPECT_EQ(folders->maker_dir(), "/home/ann/.local/share/ZAV");
  EXPECT_EQ(folders->music_cache_dir(), "/home/ann/.cache/zav-stream-music");
  EXPECT_EQ(folders->app_registry_dir(), "/home/ann/.config/Orvane Inc/Apps");
  EXPECT_EQ(folders->runtime_dir(), std::nullopt);
  EXPECT_EQ(folders->system_language(), "C");
}

// One XDG variable moves several folders: XDG_DATA_HOME decides both the data and the maker
// folder, XDG_CONFIG_HOME both the settings and the application records.
TEST(EnvFolders, AbsoluteXdgVariablesWinAndOthersAreIgnored) {
  const auto set = folders_for({{"HOME", "/home/ann"},
                                {"XDG_CONFIG_HOME", "/cfg"},
                                {"XDG_DATA_HOME", "/data"},
                                {"XDG_CACHE_HOME", "/cache"},
                                {"XDG_RUNTIME_DIR", "/run/user/1000"}});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->config_dir(), "/cfg/zav-tiller");
  EXPECT_EQ(set->local_data_dir(), "/data/zav-tiller");
  EXPECT_EQ(set->maker_dir(), "/data/ZAV");
  EXPECT_EQ(set->music_cache_dir(), "/cache/zav-stream-music");
  EXPECT_EQ(set->app_registry_dir(), "/cfg/Orvane Inc/Apps");
  EXPECT_EQ(set->runtime_dir(), "/run/user/1000");

  // Empty or relative values count as unset, as the XDG Base Directory Specification says.
  const auto ignored = folders_for({{"HOME", "/home/ann"},
                                    {"XDG_CONFIG_HOME", ""},
                                    {"XDG_DATA_HOME", "relative/data"},
                                    {"XDG_CACHE_HOME", "~/.cache"},
                                    {"XDG_RUNTIME_DIR", ""}});
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->config_dir(), "/home/ann/.config/zav-tiller");
  EXPECT_EQ(ignored->maker_dir(), "/home/ann/.local/share/ZAV");
  EXPECT_EQ(ignored->music_cache_dir(), "/home/ann/.cache/zav-stream-music");
  EXPECT_EQ(ignored->runtime_dir(), std::nullopt);
}

TEST(EnvFolders, HomeFallsBackToTheAccountAndFailsWithoutOne) {
  const auto unset = folders_for({}, "/var/lib/ann");
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset->config_dir(), "/var/lib/ann/.config/zav-tiller");
  // A relative HOME is passed over for the account's folder, not resolved against the current
  // directory.
  const auto relative = folders_for({{"HOME", "ann"}}, "/var/lib/ann");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->maker_dir(), "/var/lib/ann/.local/share/ZAV");

  // An empty HOME and no account entry leave nothing to build on, the one case in which create()
  // fails.
  const Result<std::unique_ptr<EnvFolders>> none =
      EnvFolders::create(lookup_in({{"HOME", ""}}), std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().key, "folders.no_home");
}

// Pins the search order and the splitting of lists: an empty variable, or one holding only colons,
// passes the choice to the next variable, and a byte that is not valid UTF-8 comes back as the
// replacement character EF BF BD.
TEST(EnvFolders, SystemLanguageIsTheFirstEntryInLocaleOrder) {
  struct Case {
    Environment environment;
    std::string language;
  } cases[] = {
      {{{"LANGUAGE", "uk:ru"}, {"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "uk"},
      {{{"LANGUAGE", ""}, {"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "ru_RU.UTF-8"},
      {{{"LANGUAGE", "::"}, {"LC_MESSAGES", "uk_UA.UTF-8"}, {"LANG", "ru_RU.UTF-8"}}, "uk_UA.UTF-8"},
      {{{"LANGUAGE", ":de_DE"}}, "de_DE"},
      {{{"LC_MESSAGES", ""}, {"LANG", "ru_UA.UTF-8"}}, "ru_UA.UTF-8"},
      {{{"LANG", "ru\xff"}}, "ru\xef\xbf\xbd"},
      {{}, "C"},
  };
  for (const Case& c : cases) {
    Environment environment = c.environment;
    // HOME is added to each case because create() fails without a home; it has no influence on the
    // language.
    environment.emplace("HOME", "/home/ann");
    const auto folders = folders_for(environment);
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->system_language(), c.language);
  }
}

}  // namespace
}  // namespace zt::platform
