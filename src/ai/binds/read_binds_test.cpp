/*
 * Tests the readers at two levels: read_game_binds runs against a fake Steam tree on disk to show
 * which file is chosen, and the text readers run on strings to show how it is parsed. The tree
 * tests change one tree step by step, so the order of their reads and writes matters. Notes are
 * compared with translation keys such as binds.cs2_missing, which relies on the translation call
 * giving the key back unchanged here.
 */
#include "ai/binds/read_binds.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fakes/steam_tree.hpp"

namespace zt::ai::binds {
namespace {
namespace fs = std::filesystem;
using fakes::SteamTree;

// Relative to an account's own folder, and in step with the paths that the locators build.
const fs::path kCs2Local = fs::path("730") / "local" / "cfg" / "cs2_user_keys_0_slot0.vcfg";
const fs::path kCs2Remote = fs::path("730") / "remote" / "cfg" / "cs2_user_keys_0_slot0.vcfg";
const fs::path kDota = fs::path("570") / "remote" / "cfg" / "dotakeys_personal.lst";

// Wraps the given lines in the two blocks the reader walks through; the version entry is there to
// be passed over.
std::string cs2_file(std::string_view bindings) {
  return "\"config\"\n{\n\t\"version\" \"1\"\n\t\"bindings\"\n\t{\n" + std::string(bindings) + "\t}\n}\n";
}

KeyCombo key(std::string code, std::vector<std::string> mods = {}) {
  return KeyCombo{std::move(code), std::move(mods)};
}

TEST(ReadBinds, Cs2PicksTheNewerAccountFileOrTheGameDefault) {
  SteamTree tree;
  tree.add_account(111, 1000);
  const std::string local = cs2_file("\t\t\"w\"\t\"+forward\"\n");
  const std::string remote = cs2_file("\t\t\"s\"\t\"+forward\"\n");
  // The last argument is the modification time. The remote file is newer, 600 against 500, so its
  // S must win over the local W.
  const fs::path local_file = tree.write_account_file(111, kCs2Local, local, 500);
  const fs::path remote_file = tree.write_account_file(111, kCs2Remote, remote, 600);

  BindsReport report = read_game_binds("cs2", 0);
  EXPECT_TRUE(report.found);
  EXPECT_EQ(report.path, remote_file.string());
  EXPECT_EQ(report.binds.at("+forward"), key("KeyS"));

  SteamTree::set_modified(remote_file, 500);  // equal times keep the local file
  EXPECT_EQ(read_game_binds("cs2", 0).path, local_file.string());

  fs::remove(local_file);  // only the remote one
  EXPECT_EQ(read_game_binds("cs2", 0).path, remote_file.string());

  fs::remove(remote_file);
  // The account files are gone and the game is not installed yet, so there is no default to fall
  // back on.
  EXPECT_EQ(read_game_binds("cs2", 0).note, "binds.cs2_missing");
  EXPECT_FALSE(read_game_binds("cs2", 0).found);

  const fs::path game =
      tree.install_app(tree.root(), 730, "Counter-Strike 2", "Counter-Strike Global Offensive");
  const fs::path defaults = game / "game" / "csgo" / "cfg" / "user_keys_default.vcfg";
  // The default file comes into play only because the account has no key file left.
  SteamTree::write(defaults, cs2_file("\t\t\"SPACE\"\t\"+jump\"\n"));
  report = read_game_binds("cs2", 0);
  EXPECT_EQ(report, (BindsReport{true, defaults.string(), "", {{"+jump", key("Space")}}}));
}

TEST(ReadBinds, Cs2BindingsBlock) {
  struct Case {
    const char* name;
    std::string text;
    bool found;
    BindMap binds;
  };
  // The case with pieces traces both passes: slot1 goes first to MOUSE5 and then to q, while slot2
  // stays on 2. The unknown key name, the nested block and the ten megabytes of open braces must
  // be passed over or end in the note, not in a crash.
  const Case cases[] = {
      {"keyboard beats mouse whichever is first",
       cs2_file("\"MOUSE1\" \"+attack\"\n\"k\" \"+attack\"\n\"j\" \"+lookatweapon\"\n\"MOUSE2\" "
                "\"+lookatweapon\"\n"),
       true,
       {{"+attack", key("KeyK")}, {"+lookatweapon", key("KeyJ")}}},
      {"whole command and its pieces; a piece bound alone keeps its own key",
       cs2_file("\"q\" \" slot1 ; slot2 ;\"\n\"2\" \"slot2\"\n\"MOUSE5\" \"slot1\"\n"),
       true,
       {{"slot1 ; slot2 ;", key("KeyQ")}, {"slot2", key("Digit2")}, {"slot1", key("KeyQ")}}},
      {"unknown key names and nested blocks dropped",
       cs2_file("\"MOUSE_X\" \"yaw\"\n\"x\" { \"a\" \"b\" }\n\"kp_enter\" \"buy\"\n"),
       true,
       {{"buy", key("NumpadEnter")}}},
      {"empty bindings block", cs2_file(""), true, {}},
      {"config holds a string", "\"config\" \"bindings\"", false, {}},
      {"only the first config counts", "\"config\" { }\n" + cs2_file("\"w\" \"+forward\"\n"), false, {}},
      {"config without bindings", "\"Config\" { \"other\" \"1\" }", false, {}},
      {"a file of open braces", std::string(10 * 1024 * 1024, '{'), false, {}},
  };
  // All failing cases share one note, so a single expression covers it for the whole table.
  for (const Case& c : cases) {
    const BindsReport report = read_cs2_binds_text(c.text, "/f");
    EXPECT_EQ(report.found, c.found) << c.name;
    EXPECT_EQ(report.binds, c.binds) << c.name;
    EXPECT_EQ(report.note, c.found ? "" : "binds.cs2_no_bindings") << c.name;
  }
}

TEST(ReadBinds, Dota2KeysBlockOfTheChosenAccount) {
  SteamTree tree;
  tree.add_account(111, 2000);
  tree.add_account(222, 1000);
  // The active account is 111, so asking for 222 below shows that the account number passed in
  // wins.
  tree.set_active_user(111);
  // The block names are in mixed case here and in lower case in the other file, as the lookup
  // ignores ASCII case.
  tree.write_account_file(111, kDota, "\"KeyBindings\" { \"Keys\" { \"Mine\" { \"Key\" \"F1\" } } }", 100);
  const fs::path other = tree.write_account_file(222, kDota, R"("keybindings"
{
  "keys"
  {
    "AbilityPrimary1" { "Action" "+dota_ability_execute 0" "Key" "q" }
    "AbilityPrimary2" { "Key" "w" "Modifier" "LSHIFT+LCTRL" }
    "AbilityUltimate" { "Key" "MOUSE_X" }
    "Courier"         { "Key" "F2" "Modifier" { "x" "y" } }
    "Item0"           { "Key" "z" "Modifier" "WIN" }
    "Item0"           { "Key" "x" }
    "Empty"           { }
    "Loose"           "F3"
  }
}
)",
                                                 100);
  // AbilityUltimate is dropped for its unknown key, and Empty and Loose have no fields to read.
  // Courier keeps F2 because a modifier that is a block is ignored. The second Item0 replaces the
  // first together with its modifier.
  const BindsReport report = read_game_binds("dota2", 222);
  EXPECT_EQ(report, (BindsReport{true,
                                 other.string(),
                                 "",
                                 {{"AbilityPrimary1", key("KeyQ")},
                                  {"AbilityPrimary2", key("KeyW", {"shift", "ctrl"})},
                                  {"Courier", key("F2")},
                                  {"Item0", key("KeyX")}}}));
  EXPECT_EQ(read_game_binds("dota2", 0).binds.begin()->first, "Mine");  // the active account
  // An account that has no file is not replaced by the active one.
  EXPECT_EQ(read_game_binds("dota2", 333).note, "binds.dota_missing");

  // "Keys" with a string in it is found but empty, unlike the two cases below, where the entry is
  // missing.
  EXPECT_EQ(read_dota_binds_text("\"KeyBindings\" { \"Keys\" \"none\" }", "/f"),
            (BindsReport{true, "/f", "", {}}));
  EXPECT_EQ(read_dota_binds_text("\"KeyBindings\" { }", "/f").note, "binds.dota_no_keys");
  EXPECT_EQ(read_dota_binds_text("\"KeyBindings\" { \"other\" \"1\" }", "/f").note, "binds.dota_no_keys");
}

TEST(ReadBinds, KeyFilesThatAreNotTextGiveTheReadError) {
  SteamTree tree;
  tree.add_account(111, 1000);
  // The bytes ff and fe cannot occur in UTF-8, so the file is refused before any parsing.
  tree.write_account_file(111, kDota, "\"KeyBindings\" \xff\xfe", 100);
  const BindsReport report = read_game_binds("dota2", 0);
  EXPECT_FALSE(report.found);
  // Only a part is compared because the note also contains the file's path.
  EXPECT_NE(report.note.find("not UTF-8"), std::string::npos) << report.note;
  EXPECT_TRUE(report.path.empty());
}

TEST(ReadBinds, ApexBindLines) {
  const std::string text =
      "bind_held_US_standard \"MOUSE2\" \"+zoom\" 0\r\n"
      "  bind_US_standard \"MOUSE1\" \"+attack\" 0\r\n"
      "bind_US_standard \"MOUSE4\" \"+melee\" 0\n"
      "bind_US_standard \"v\" \"+melee\" 1\n"
      "bind_US_standard \"e\" \"+use\" 1\n"
      "bind_US_standard \"f\" \"+use\" 0\n"
      "bind \"g\" \"+jump\" 0\n"
      "bind_US_standard \"h\"\n";
  // The held line, the plain "bind" line and the line with one quoted field are skipped. For
  // +melee, v replaces MOUSE4 although its line ends in 1, because a keyboard key beats a mouse
  // button. For +use, f wins over the earlier e, whose line ends in 1 and is moved behind.
  const BindsReport report = read_apex_binds_text(text, "/apex");
  EXPECT_EQ(report.binds,
            (BindMap{{"+attack", key("Mouse1")}, {"+melee", key("KeyV")}, {"+use", key("KeyF")}}));
}

TEST(ReadBinds, ApexAndPubgFindTheirProfileFolders) {
  SteamTree tree;
  // Neither a variable nor a prefix gives a folder yet.
  EXPECT_EQ(read_game_binds("apex", 0).note, "binds.no_profile");
  EXPECT_EQ(read_game_binds("pubg", 0).note, "binds.no_localappdata");

  const fs::path apex = tree.proton_user_folder(1172470) / "Saved Games/Respawn/Apex/local/settings.cfg";
  const fs::path pubg = tree.proton_user_folder(578080) /
                        "AppData/Local/TslGame/Saved/Config/WindowsNoEditor/GameUserSettings.ini";
  // The prefix folders exist by now but hold no settings file, so the note changes from a missing
  // folder to a missing file.
  EXPECT_EQ(read_game_binds("apex", 0).note, "binds.apex_missing");
  EXPECT_EQ(read_game_binds("pubg", 0).note, "binds.pubg_missing");
  SteamTree::write(apex, "bind_US_standard \"SPACE\" \"+jump\" 0\n");
  SteamTree::write(pubg, "[/Script/TslGame.TslGameUserSettings]\nCustomInputSettings=x\n");
  EXPECT_EQ(read_game_binds("apex", 0), (BindsReport{true, apex.string(), "", {{"+jump", key("Space")}}}));
  EXPECT_EQ(read_game_binds("pubg", 0).note, "binds.pubg_default");  // spelled with the g: not the game's key

  // The variables win over the prefix.
  const fs::path own = tree.home() / "profile";
  ::setenv("USERPROFILE", own.c_str(), 1);
  ::setenv("LOCALAPPDATA", "/nonexistent/\xff", 1);
  // USERPROFILE names a folder without the file, and the readable one in the prefix is not used
  // instead. LOCALAPPDATA is not valid UTF-8, so the search ends before a path is built.
  EXPECT_EQ(read_game_binds("apex", 0).note, "binds.apex_missing");
  EXPECT_EQ(read_game_binds("pubg", 0).note, "binds.no_localappdata");
}

TEST(ReadBinds, PubgInputMappings) {
  // The second Jump must lose to the first, Pad has no usable key, and Lean has no scale at all.
  const std::string line =
      "CustomInputSettins=(ActionKeyList=("
      "(ActionName=\"Jump\",Keys=((Key=SpaceBar,bShift=False),(Key=C))),"
      "(ActionName=\"Crouch\",Keys=((Key=Gamepad_FaceButton_Right),(Key=LeftControl,bAlt=True,bShift=True))),"
      "(ActionName=\"Jump\",Keys=((Key=J))),"
      "(ActionName=\"Pad\",Keys=((Key=Gamepad_LeftThumbstick),(Key=UnknownThing))),"
      "(ActionName=\"Targeting\",Keys=((Key=RightMouseButton)))),"
      "AxisKeyList=("
      "(AxisName=\"MoveForward\",Scale=-1.000000,Keys=((Key=S))),"
      "(AxisName=\"MoveForward\",Scale=1.000000,Keys=((Key=W))),"
      "(AxisName=\"Lean\",Keys=((Key=Q)))))";
  // The lines around the mapping and the CR at its end must not affect the result.
  const BindsReport report = read_pubg_binds_text("[Section]\r\n" + line + "\r\nNext=1", "/pubg");
  // Crouch passes over its gamepad button and takes LeftControl. Its modifiers come out as shift,
  // alt although the file names bAlt first. Targeting appears a second time as ADS.
  EXPECT_EQ(report.binds, (BindMap{{"Jump", key("Space")},
                                   {"Crouch", key("ControlLeft", {"shift", "alt"})},
                                   {"Targeting", key("Mouse2")},
                                   {"ADS", key("Mouse2")},
                                   {"MoveForward:-1", key("KeyS")},
                                   {"MoveForward", key("KeyW")},
                                   {"Lean", key("KeyQ")}}));

  // An ADS mapping of its own is kept.
  const BindsReport own = read_pubg_binds_text(
      "CustomInputSettins=((ActionName=\"ADS\",Keys=((Key=Z))),(ActionName=\"Targeting\",Keys=((Key=X))))",
      "/p");
  // Holds although Targeting has a key too, since the copy is made only when ADS is absent.
  EXPECT_EQ(own.binds.at("ADS"), key("KeyZ"));

  // A line of a megabyte of nested parentheses: matched in linear time, nothing found.
  std::string nested = "CustomInputSettins=";
  for (int i = 0; i < 500'000; ++i) nested += '(';
  for (int i = 0; i < 500'000; ++i) nested += ')';
  const BindsReport deep = read_pubg_binds_text(nested, "/p");
  // The settings line exists, so the report is found even though no mapping matches.
  EXPECT_TRUE(deep.found);
  EXPECT_TRUE(deep.binds.empty());
}

TEST(ReadBinds, GamesWithoutAReader) {
  SteamTree tree;
  for (const auto& [game, note] :
       std::vector<std::pair<const char*, const char*>>{{"valorant", "binds.valorant"},
                                                        {"marvel_rivals", "binds.marvel"},
                                                        {"fortnite", "binds.unsupported"},
                                                        {"CS2", "binds.unsupported"}}) {
    // Comparing whole reports also shows that no path is set. "CS2" proves that the game name is
    // case-sensitive.
    EXPECT_EQ(read_game_binds(game, 0), (BindsReport{false, "", note, {}})) << game;
  }
}

}  // namespace
}  // namespace zt::ai::binds
