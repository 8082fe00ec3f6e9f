/*
 * Exercises the program scan at each level: the parsing of one desktop entry, the folding of equal
 * names, the folders taken from the environment, and a whole scan over a tree of files. The
 * whole-scan tests write entries and Steam manifests to disk, run scan_installed_programs on
 * explicit folders and compare the sorted result. The environment test changes variables of the
 * whole process, so it unsets them again before it checks the defaults.
 */
#include "effects/installed_programs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fakes/steam_tree.hpp"

namespace zt::effects {
namespace {
namespace fs = std::filesystem;
using fakes::SteamTree;

// The extra text follows Exec, so it still belongs to the [Desktop Entry] group unless it opens a
// group of its own.
std::string entry(std::string_view name, std::string_view extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=true\n" +
         std::string(extra);
}

TEST(DesktopEntries, NamesOfListedEntries) {
  struct Case {
    const char* name;
    std::string text;
    std::string language;
    std::optional<std::string> expected;
  };
  // For uk_UA.UTF-8 the exact Name[uk_UA] must beat Name[uk], while ru_RU.UTF-8 has only Name[ru]
  // to fall back on. The lone byte E9 is not valid UTF-8 and must come out as U+FFFD, the bytes EF
  // BF BD.
  const Case cases[] = {
      {"plain", entry("Foo"), "en_US.UTF-8", "Foo"},
      {"localised by country", entry("Files", "Name[uk]=Файли\nName[uk_UA]=Файли UA\n"), "uk_UA.UTF-8",
       "Файли UA"},
      {"localised by language", entry("Files", "Name[ru]=Файлы\n"), "ru_RU.UTF-8", "Файлы"},
      {"other language falls back", entry("Files", "Name[de]=Dateien\n"), "uk_UA.UTF-8", "Files"},
      {"no display", entry("Foo", "NoDisplay=true\n"), "en", std::nullopt},
      {"hidden", entry("Foo", "Hidden=true\n"), "en", std::nullopt},
      {"link", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n", "en", std::nullopt},
      {"no type", "[Desktop Entry]\nName=Foo\n", "en", std::nullopt},
      {"another group first", "[Desktop Action x]\n" + entry("Foo"), "en", std::nullopt},
      {"keys of a later group ignored", entry("Foo") + "[Desktop Action new]\nName=New Window\n", "en",
       "Foo"},
      {"empty file", "", "en", std::nullopt},
      {"not utf-8", entry("Caf\xe9"), "en", "Caf\xef\xbf\xbd"},
      {"crlf and blanks", "[Desktop Entry]\r\nType = Application\r\nName = Spaced \r\n", "C", "Spaced"},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_entry_name(c.text, c.language), c.expected) << c.name;
}

// Three application folders inside the home of one SteamTree, so a scan sees desktop entries and
// Steam games together.
struct XdgTree {
  XdgTree() {
    system_one = steam.home() / "usr-local" / "applications";
    system_two = steam.home() / "usr" / "applications";
    user = steam.home() / ".local" / "share" / "applications";
    // All three exist even when a test puts nothing into one of them.
    for (const auto& folder : {system_one, system_two, user}) fs::create_directories(folder);
  }
  // The order of the folders matters: of two equal names, the one from the earlier folder is
  // expected to survive.
  std::vector<InstalledProgram> scan() const {
    return scan_installed_programs(ProgramScan{{system_one, system_two, user}, "en_US.UTF-8"});
  }
  static void write(const fs::path& file, std::string_view text) { SteamTree::write(file, text); }

  SteamTree steam;
  fs::path system_one;
  fs::path system_two;
  fs::path user;
};

TEST(InstalledPrograms, DesktopEntriesAndSteamGamesSortedAndDeduplicated) {
  XdgTree tree;
  tree.write(tree.system_one / "foo.desktop", entry("Foo"));
  tree.write(tree.user / "foo.desktop", entry("Foo"));  // the same name in the user's folder
  // Differs from Foo only in ASCII case, so it must fold into the same entry.
  tree.write(tree.system_two / "FOO2.DESKTOP", entry("FOO"));
  // This entry and the next three carry names of uninstallers, readmes and help (the Russian one
  // means "delete the game"); none of them may appear in the result.
  tree.write(tree.system_two / "uninstall.desktop", entry("Uninstall Foo"));
  tree.write(tree.system_two / "readme.desktop", entry("Foo Readme"));
  tree.write(tree.system_two / "help.desktop", entry("Help Desk"));
  tree.write(tree.system_two / "udal.desktop", entry("Удалить игру"));
  tree.write(tree.system_two / "cyr.desktop", entry("Блокнот"));
  tree.write(tree.system_two / "zeta.desktop", entry("zeta"));
  // Folder c is three levels below the root and still read; d, one deeper, is not, so Depth Four
  // must be missing.
  tree.write(tree.system_two / "a" / "b" / "c" / "deep3.desktop", entry("Depth Three"));
  tree.write(tree.system_two / "a" / "b" / "c" / "d" / "deep4.desktop", entry("Depth Four"));
  tree.write(tree.system_two / "tool.sh", "#!/bin/sh\n");
  tree.write(tree.system_two / "nodisplay.desktop", entry("Hidden Tool", "NoDisplay=true\n"));
  tree.write(tree.system_two / "empty.desktop", "");
  fs::create_directory_symlink(tree.system_two, tree.system_two / "loop");  // walks stop at depth 3

  const fs::path library = tree.steam.root();
  tree.steam.install_app(library, 570, "Foo", "foo");
  // Both redistributables are expected to be left out by the scan, though they are installed like
  // the game above.
  tree.steam.install_app(library, 228980, "Steamworks Common Redistributables", "common");
  tree.steam.install_app(library, 1, "DirectX Runtime Redistributable", "dx");
  SteamTree::write(library / "steamapps" / "appmanifest_.acf",
                   "\"AppState\"\n{\n\t\"name\"\t\t\"Bare\"\n}\n");
  // A manifest without a name gives nothing to show, so app 9 must be absent. The one before it
  // has a name but no id, and stays.
  SteamTree::write(library / "steamapps" / "appmanifest_9.acf", "\"AppState\"\n{\n\t\"appid\"\t\"9\"\n}\n");

  const auto list = tree.scan();
  std::vector<std::string> shown;
  for (const auto& program : list) shown.push_back(program.name + "|" + program.source);
  // The three Foo entries from the folders become one, and the Steam game Foo stays beside it
  // because its source differs. The Cyrillic name comes last, as its UTF-8 bytes lie above ASCII.
  EXPECT_EQ(shown, (std::vector<std::string>{"Bare|steam", "Depth Three|start", "Foo|start", "Foo|steam",
                                             "zeta|start", "Блокнот|start"}));
  const auto foo = std::find_if(list.begin(), list.end(), [](const auto& p) { return p.name == "Foo"; });
  // The first match is the "start" entry, and its path shows that the system_one file won over the
  // user's.
  EXPECT_EQ(foo->path, (tree.system_one / "foo.desktop").string());
  // The front entry is Bare: its manifest has no id, so nothing follows the last slash.
  EXPECT_EQ(list.front().path, "steam://rungameid/");
  const auto game = std::find_if(list.begin(), list.end(),
                                 [](const auto& p) { return p.source == "steam" && p.name == "Foo"; });
  EXPECT_EQ(game->path, "steam://rungameid/570");
}

TEST(InstalledPrograms, NothingInstalledAndUnreadableFolders) {
  SteamTree none(false);
  EXPECT_TRUE(scan_installed_programs(ProgramScan{{none.home() / "nowhere"}, "en"}).empty());

  XdgTree tree;
  tree.write(tree.system_two / "locked" / "a.desktop", entry("Locked"));
  // Root ignores these mode bits and would list Locked as well. It sorts before Open, so checking
  // only the last name holds for either user.
  fs::permissions(tree.system_two / "locked", fs::perms::none);
  tree.write(tree.system_two / "b.desktop", entry("Open"));
  const auto list = tree.scan();
  // Restored before the checks, because a failing ASSERT leaves the test at once and the folder
  // would stay locked.
  fs::permissions(tree.system_two / "locked", fs::perms::owner_all);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().name, "Open");
}

// Only neighbours are compared: "/b" falls to "/a", but "/c" stays because the last kept entry
// before it is from Steam. A full clean-up therefore needs a list where equal names of one source
// lie together.
TEST(InstalledPrograms, DedupKeepsOneOfEachSource) {
  std::vector<InstalledProgram> list = {{"Foo", "/a", "start"},
                                        {"FOO", "/b", "start"},
                                        {"foo", "steam://1", "steam"},
                                        {"Foo", "/c", "start"},
                                        {"Bar", "/d", "start"}};
  dedup_program_entries(list);
  EXPECT_EQ(list, (std::vector<InstalledProgram>{{"Foo", "/a", "start"},
                                                 {"foo", "steam://1", "steam"},
                                                 {"Foo", "/c", "start"},
                                                 {"Bar", "/d", "start"}}));
}

TEST(InstalledPrograms, EnvironmentFolders) {
  SteamTree tree(false);
  ::setenv("XDG_DATA_DIRS", "/one:relative:/two/", 1);
  ::setenv("XDG_DATA_HOME", "/home-data", 1);
  // The relative folder is dropped, and the trailing slash of /two/ must not double. EXPECT lets a
  // failed check still reach the unsetenv calls below.
  EXPECT_EQ(program_scan_from_environment("en").application_folders,
            (std::vector<fs::path>{"/one/applications", "/two/applications", "/home-data/applications"}));
  ::unsetenv("XDG_DATA_DIRS");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(program_scan_from_environment("en").application_folders,
            (std::vector<fs::path>{"/usr/local/share/applications", "/usr/share/applications",
                                   tree.home() / ".local/share/applications"}));
}

}  // namespace
}  // namespace zt::effects
