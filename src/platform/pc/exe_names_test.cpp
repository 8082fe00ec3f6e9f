/*
 * Checks the name rules on literal inputs, so no Wine or sandbox is needed. Command lines use the
 * sv suffix because they hold NUL bytes, at which a conversion from a plain C string would stop.
 */
#include "platform/pc/exe_names.hpp"

#include <gtest/gtest.h>

namespace zt::platform {
namespace {

TEST(ExeNames, MatchIgnoresCaseAndAnOptionalExe) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  const Case cases[] = {
      {"dota2.exe", "dota2", true}, {"DOTA2.EXE", "dota2.exe", true},
      {"dota2", "Dota2.Exe", true}, {"dota2.exe", "dota2.exe.exe", false},
      {"dota", "dota2", false},     {".exe", "", false},
      {"cs2", "cs2", true},         {"game.exe", "game.ex", false},
  };
  // The streamed names tell which row failed, as all rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(exe_names_match(c.a, c.b), c.match) << c.a << " vs " << c.b;
}

TEST(ExeNames, SplitTrimsAndDropsEmptyPieces) {
  // The text after "dota2.exe" holds one empty and one blank piece; both must vanish.
  EXPECT_EQ(split_exe_list(" cs2.exe , dota2.exe,, "), (std::vector<std::string>{"cs2.exe", "dota2.exe"}));
  EXPECT_TRUE(split_exe_list(" , ").empty());
}

TEST(ExeNames, ProgramNameSeesThroughWine) {
  using namespace std::string_view_literals;
  // Proton: the loader's command line starts with the Windows path.
  EXPECT_EQ(program_name("/usr/lib/wine/wine64-preloader", "C:\\Games\\Dota\\dota2.exe\0-console\0"sv),
            "dota2.exe");
  // Started by hand: "wine64 game.exe".
  EXPECT_EQ(program_name("/usr/lib/wine/wine64-preloader", "wine64\0/home/s/My Game/Game.EXE\0"sv),
            "Game.EXE");
  // Native programs keep their own name, whatever their arguments look like.
  EXPECT_EQ(program_name("/usr/bin/firefox", "firefox\0setup.exe\0"sv), "firefox");
  // An empty command line yields no arguments, which leaves the executable's own file name.
  EXPECT_EQ(program_name("/opt/a/cs2", ""sv), "cs2");
  // The lone byte 0xff is not valid UTF-8 and comes out as U+FFFD, the three bytes ef bf bd.
  EXPECT_EQ(program_name("/opt/a/b\xff", ""sv), "b\xef\xbf\xbd");
}

TEST(ExeNames, HostPidNeedsOneSandboxedMatch) {
  const std::vector<std::string> one = {"Name:\tx\nNSpid:\t4242\n", "Name:\ty\nNSpid:\t900\t2\n",
                                        "NSpid:\t901\t3\n"};
  // Only the second text ends in 2, and its first field is 900.
  EXPECT_EQ(host_pid_from_nspid(2, one), 900);
  EXPECT_EQ(host_pid_from_nspid(4242, one), std::nullopt);  // not sandboxed
  const std::vector<std::string> two = {"NSpid:\t900\t2\n", "NSpid:\t950\t2\n"};
  // 900 and 950 both end in inner pid 2, so neither may be chosen.
  EXPECT_EQ(host_pid_from_nspid(2, two), std::nullopt);
}

}  // namespace
}  // namespace zt::platform
