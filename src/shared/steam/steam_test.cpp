/*
 * Builds small Steam folders on disk with SteamTree and checks what the lookups find in them: the
 * install path, libraries, game folders, account folders, key files and names. The tests count on
 * tree.home() being the home folder the lookups start from. Many give folders and the files in
 * them different times, so that sorting by the wrong one would show. The persona name and quoted
 * field tests need no disk and work on strings.
 */
#include "shared/steam/steam.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fakes/steam_tree.hpp"

namespace zt::steam {
namespace {
namespace fs = std::filesystem;
using fakes::SteamTree;

// The two places find_steam_accounts() looks for "cs2" keys, relative to an account's folder.
const fs::path kCs2Local = fs::path("730") / "local" / "cfg" / "cs2_user_keys_0_slot0.vcfg";
const fs::path kCs2Remote = fs::path("730") / "remote" / "cfg" / "cs2_user_keys_0_slot0.vcfg";

TEST(SteamRoot, FirstExistingRootInOrderResolvedThroughLinks) {
  {
    SteamTree tree;  // ~/.steam/steam links to ~/.local/share/Steam
    EXPECT_EQ(steam_install_path(), tree.root());
  }
  {
    // Both folders exist, so only the order of the candidates decides the answer.
    SteamTree tree(false);  // the link points elsewhere than the data folder: the link wins
    fs::create_directories(tree.home() / "elsewhere");
    fs::create_directories(tree.home() / ".local" / "share" / "Steam");
    fs::create_directories(tree.home() / ".steam");
    fs::create_directory_symlink(tree.home() / "elsewhere", tree.home() / ".steam" / "steam");
    // The answer is a resolved path, so the expected one is resolved as well.
    EXPECT_EQ(steam_install_path(), fs::canonical(tree.home() / "elsewhere"));
  }
  {
    SteamTree tree(false);  // only the Flatpak's folder
    const fs::path flatpak = tree.home() / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
    fs::create_directories(flatpak);
    fs::create_directories(tree.home() / ".steam");
    fs::create_directory_symlink(tree.home() / "gone", tree.home() / ".steam" / "steam");  // dangling
    EXPECT_EQ(steam_install_path(), fs::canonical(flatpak));
  }
  {
    SteamTree tree(false);
    // Without a Steam folder each lookup has to give its empty answer instead of throwing.
    EXPECT_EQ(steam_install_path(), std::nullopt);
    EXPECT_TRUE(steam_library_folders().empty());
    EXPECT_TRUE(steam_user_dirs().empty());
    EXPECT_EQ(find_app_install_dir(570), std::nullopt);
    EXPECT_EQ(active_steam_user_cfg(kCs2Local, 0), std::nullopt);
  }
}

TEST(SteamLibraries, UnescapedExistingAndEachOnce) {
  SteamTree tree;
  const fs::path second = tree.home() / "Games" / "Lib\\Two";  // a backslash in the folder's name
  const fs::path third = tree.home() / "Third";
  fs::create_directories(second);
  fs::create_directories(third);
  fs::create_directory_symlink(third, tree.home() / "third-link");
  // In the file the folder name holds two backslashes, on disk one. Without undoing the escape the
  // library would not be found.
  const std::string escaped = (tree.home() / "Games").string() + "/Lib\\\\Two";
  // Of the six entries, the root is already listed, one folder is missing, one entry is repeated
  // and the last is a link to the third library. Two new libraries remain.
  tree.write_library_folders({tree.root().string(), escaped, (tree.home() / "missing").string(), escaped,
                              third.string(), (tree.home() / "third-link").string()});
  EXPECT_EQ(steam_library_folders(), (std::vector<fs::path>{tree.root(), second, third}));
}

TEST(SteamLibraries, InstallFolderFromTheFirstLibraryThatHasOne) {
  SteamTree tree;
  const fs::path later = tree.home() / "Later";
  fs::create_directories(later);
  tree.write_library_folders({later.string()});
  // The first library has the manifest but not the folder; the search must go on to the second.
  tree.install_app(tree.root(), 570, "Dota 2", "dota 2 beta", false);  // manifest without its folder
  const fs::path dota = tree.install_app(later, 570, "Dota 2", "dota 2 beta");
  EXPECT_EQ(find_app_install_dir(570), dota);
  EXPECT_EQ(find_app_install_dir(730), std::nullopt);

  // An install folder that climbs out of steamapps/common, or names it, is none.
  fs::create_directories(tree.root() / "steamapps" / "outside");
  // common/../outside would lead to the folder just made, so it is the name that gets this one
  // refused and not a missing folder.
  tree.install_app(tree.root(), 10, "Up", "../outside", false);
  // This folder does get created; the slash in its name alone rules it out.
  tree.install_app(tree.root(), 11, "Deep", "a/b");
  tree.install_app(tree.root(), 12, "Empty", "", false);
  for (std::uint32_t id : {10U, 11U, 12U}) EXPECT_EQ(find_app_install_dir(id), std::nullopt) << id;

  // An id that is not installed drops out, and a repeated one is kept twice.
  const std::uint32_t ids[] = {570, 12345, 570};
  EXPECT_EQ(filter_installed_steam_ids(ids), (std::vector<std::uint32_t>{570, 570}));
  EXPECT_TRUE(filter_installed_steam_ids({}).empty());
}

TEST(SteamLinks, LinkedLibrariesGameFoldersAndKeyFilesAreFollowed) {
  SteamTree tree;
  const fs::path disk = tree.home() / "second-disk";
  const fs::path library = disk / "SteamLibrary";
  fs::create_directories(library);
  fs::create_directory_symlink(library, tree.home() / "lib-link");
  fs::create_directory_symlink(tree.home() / "nowhere", tree.home() / "dangling-lib");
  tree.write_library_folders({(tree.home() / "lib-link").string(), (tree.home() / "dangling-lib").string()});
  // A linked library is listed under the link's path, not its target; the dangling one drops out.
  EXPECT_EQ(steam_library_folders(), (std::vector<fs::path>{tree.root(), tree.home() / "lib-link"}));

  // A game in the linked library, one whose folder under steamapps/common is a link to another disk,
  // one whose link leads nowhere, and one whose link leads back to the common folder.
  const fs::path dota = tree.install_app(tree.home() / "lib-link", 570, "Dota 2", "dota 2 beta");
  const fs::path cs2_real = disk / "cs2";
  fs::create_directories(cs2_real);
  tree.install_app(tree.root(), 730, "Counter-Strike 2", "cs2 link", false);
  const fs::path common = tree.root() / "steamapps" / "common";
  fs::create_directories(common);
  // The manifest names the link, and the real folder lies outside the library altogether.
  fs::create_directory_symlink(cs2_real, common / "cs2 link");
  tree.install_app(tree.root(), 20, "Gone", "gone link", false);
  fs::create_directory_symlink(disk / "gone", common / "gone link");
  tree.install_app(tree.root(), 21, "Loop", "up", false);
  // The name "up" is plain and the folder exists, so only resolves_below() can refuse it: the link
  // resolves to the common folder itself.
  fs::create_directory_symlink(common, common / "up");

  struct Case {
    std::uint32_t app;
    std::optional<fs::path> expected;
  };
  // App 730 is expected under the link's path, since the target is used for checking only.
  const Case cases[] = {{570, dota}, {730, common / "cs2 link"}, {20, std::nullopt}, {21, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(find_app_install_dir(c.app), c.expected) << c.app;

  // Key files: a linked one is found with its target's time, a dangling one is not there at all.
  tree.add_account(111, 1000);
  tree.add_account(222, 2000);
  // Written with time 700, while the link to it is made now; the time reported further down tells
  // which of the two was read.
  SteamTree::write(disk / "keys.vcfg", "k", 700);
  fs::create_directories((tree.root() / "userdata" / "111" / kCs2Local).parent_path());
  fs::create_symlink(disk / "keys.vcfg", tree.root() / "userdata" / "111" / kCs2Local);
  fs::create_directories((tree.root() / "userdata" / "222" / kCs2Local).parent_path());
  fs::create_symlink(disk / "no-keys.vcfg", tree.root() / "userdata" / "222" / kCs2Local);
  EXPECT_EQ(active_steam_user_cfg(kCs2Local, 111), tree.root() / "userdata" / "111" / kCs2Local);
  // The dangling link makes the named account count as one without a key file.
  EXPECT_EQ(active_steam_user_cfg(kCs2Local, 222), std::nullopt);
  // Folder 222 is the newer one and is tried first, but its link leads nowhere, so the search
  // moves on to 111.
  EXPECT_EQ(active_steam_user_cfg(kCs2Local, 0), tree.root() / "userdata" / "111" / kCs2Local);
  const auto accounts = find_steam_accounts("cs2");
  ASSERT_EQ(accounts.size(), 1U);
  EXPECT_EQ(accounts[0].id, 111U);
  // 700 is the target's time in seconds; the link's own time would be that of the test run.
  EXPECT_EQ(accounts[0].played_at, 700U);

  // An account folder that is itself a link to a folder elsewhere is listed.
  fs::create_directories(disk / "333");
  fs::create_directory_symlink(disk / "333", tree.root() / "userdata" / "333");
  const auto dirs = steam_user_dirs();
  // Only presence is checked, as this folder's time is that of the test run and its place in the
  // list does not matter here.
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), tree.root() / "userdata" / "333"), dirs.end());
}

TEST(SteamLibraries, HugeManifestIsReadWithoutHarm) {
  SteamTree tree;
  const fs::path manifest = tree.root() / "steamapps" / "appmanifest_99.acf";
  const int fd = ::open(manifest.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 200LL * 1024 * 1024), 0);  // sparse: 200 MB of NUL bytes, no line end
  ::close(fd);
  // NUL bytes are valid UTF-8, but text without a quote holds no field, so no install folder can
  // come of it.
  EXPECT_EQ(find_app_install_dir(99), std::nullopt);
}

TEST(SteamAccounts, FoldersNewestFirstDigitsOnly) {
  SteamTree tree;
  tree.add_account(111, 1000);
  tree.add_account(222, 2000);
  tree.add_account(333, 2000);
  fs::create_directories(tree.root() / "userdata" / "anonymous");
  // The link points to itself, so reading its time fails and the folder is skipped, although its
  // name is all digits.
  fs::create_directory_symlink(tree.root() / "userdata" / "444", tree.root() / "userdata" / "444");  // a loop
  const auto dirs = steam_user_dirs();
  std::vector<std::string> names;
  for (const fs::path& dir : dirs) names.push_back(dir.filename().string());
  ASSERT_EQ(names.size(), 3U);  // the loop leads nowhere: skipped
  // 222 and 333 have equal times and may come in either order; only the place of the oldest is
  // certain.
  EXPECT_EQ(names[2], "111");
  EXPECT_EQ(std::count(names.begin(), names.end(), "anonymous"), 0);
  EXPECT_EQ(active_steam_user_cfg(kCs2Local, 444), std::nullopt);  // the loop is no key file
}

TEST(SteamAccounts, KeyFileOfTheAccountToUse) {
  SteamTree tree;
  tree.add_account(111, 1000);
  tree.add_account(222, 2000);
  // The file times run against the folder times: 222 is the newer folder, 111 has the newer file.
  // Picking by folder would give the wrong answer in the automatic cases.
  const fs::path first = tree.write_account_file(111, kCs2Local, "a", 500);
  const fs::path second = tree.write_account_file(222, kCs2Local, "b", 400);

  struct Case {
    const char* name;
    std::optional<std::uint32_t> active;
    std::uint32_t account;
    std::optional<fs::path> expected;
  };
  // The second case pins down that a named account never falls back, not even to an active account
  // that has the file. In the third the active account wins with the older file, 400 against 500.
  const Case cases[] = {
      {"named account", std::nullopt, 222, second},
      {"named account without the file, active one has it", 111, 333, std::nullopt},
      {"automatic: the active account", 222, 0, second},
      {"automatic: active account 0, the newest file", 0, 0, first},
      {"automatic: no registry, the newest file", std::nullopt, 0, first},
  };
  for (const Case& c : cases) {
    // Each case starts without a registry file, so the active account of the case before cannot
    // leak in. Removing a file that is not there is no error.
    fs::remove(tree.home() / ".steam" / "registry.vdf");
    if (c.active) tree.set_active_user(*c.active);
    EXPECT_EQ(active_steam_user_cfg(kCs2Local, c.account), c.expected) << c.name;
  }

  // Equal times: the account later in folder order (the older folder) wins.
  fs::remove(tree.home() / ".steam" / "registry.vdf");
  SteamTree::set_modified(second, 500);
  // The folders are tried as 222, then 111. With both files at 500, the later one replaces the
  // first pick.
  EXPECT_EQ(active_steam_user_cfg(kCs2Local, 0), first);
  // No account has the remote file, so nothing is found even though both account folders exist.
  EXPECT_EQ(active_steam_user_cfg(kCs2Remote, 0), std::nullopt);
}

TEST(SteamAccounts, PersonaNames) {
  const std::uint64_t base = 76561197960265728ULL;
  // Makes one account's block as loginusers.vdf lays it out, with the 64-bit id as its key.
  auto entry = [base](std::uint32_t id, std::string_view body) {
    return "\t\"" + std::to_string(base + id) + "\"\n\t{\n" + std::string(body) + "\t}\n";
  };
  // Entry 2 has a quote after a backslash in its name, entry 3 a close brace, and entry 4 no name
  // at all.
  const std::string text =
      "\"users\"\n{\n" + entry(1, "\t\t\"AccountName\"\t\"one\"\n\t\t\"PersonaName\"\t\t\"Первый\"\n") +
      entry(2, "\t\t\"PersonaName\"\t\"Bob\\\"s\"\n") + entry(3, "\t\t\"PersonaName\"\t\"a}b\"\n") +
      entry(4, "\t\t\"AccountName\"\t\"four\"\n") + "}\n";
  EXPECT_EQ(steam_persona_names(text, 1), "Первый");
  EXPECT_EQ(steam_persona_names(text, 2), "Bob\\");       // cut at the escaped quote
  EXPECT_EQ(steam_persona_names(text, 3), std::nullopt);  // the entry ends at the brace
  // Entry 4 is the last account, and only the closing brace of its own block bounds the search.
  EXPECT_EQ(steam_persona_names(text, 4), std::nullopt);
  EXPECT_EQ(steam_persona_names(text, 5), std::nullopt);
  // The number is that of account 1, so the entry is found and the search fails at the missing
  // open brace.
  EXPECT_EQ(steam_persona_names("\"76561197960265729\" \"PersonaName\" \"x\"", 1),
            std::nullopt);  // no braces
}

TEST(SteamAccounts, AccountsThatPlayedAGameNewestFirst) {
  SteamTree tree;
  tree.add_account(111, 3000);
  tree.add_account(222, 2000);
  tree.add_account(333, 1000);
  // Account 111 has the newer folder but the older key file, and must come second.
  tree.write_account_file(111, kCs2Remote, "r", 100);
  tree.write_account_file(222, kCs2Local, "l", 200);
  // The larger of this account's two times, 900 and not 200, is the one reported.
  tree.write_account_file(222, kCs2Remote, "r", 900);
  tree.write_login_users(
      "\"users\"\n{\n\t\"76561197960265839\"\n\t{\n\t\t\"PersonaName\"\t\t\"Streamer\"\n\t}\n}\n");
  // 333 has no key file and is left out. 222 is not in loginusers.vdf and gets the name made from
  // its id, while 76561197960265839 is the base plus 111.
  EXPECT_EQ(find_steam_accounts("cs2"),
            (std::vector<SteamAccount>{{222, "Steam 222", 900}, {111, "Streamer", 100}}));
  // Game ids are case-sensitive.
  EXPECT_TRUE(find_steam_accounts("CS2").empty());
  EXPECT_TRUE(find_steam_accounts("apex").empty());
  // The accounts hold cs2 keys only, and those do not count for another game.
  EXPECT_TRUE(find_steam_accounts("dota2").empty());

  tree.write_login_users("no braces at all \"76561197960265839\"");
  // The id still occurs in the text but no block follows it, so the made-up name takes over. The
  // order has not changed, hence index 1.
  EXPECT_EQ(find_steam_accounts("cs2")[1].name, "Steam 111");
}

TEST(SteamText, QuotedFieldSplit) {
  std::vector<std::pair<std::string, std::string>> seen;
  // The second line has seven pieces, of which the third string is ignored; the third line has
  // three and gives nothing; the last line counts although no line feed ends it.
  for_each_quoted_field("\"a\"\t\"1\"\r\n\"b\" \"2\" \"extra\"\n\"c\"\n\"d\" \"3\"",
                        [&](auto key, auto value) { seen.emplace_back(key, value); });
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}, {"d", "3"}}));
}

}  // namespace
}  // namespace zt::steam
