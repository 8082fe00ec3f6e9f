/*
 * Checks that the games' config files and the install's token end up on disk byte for byte,
 * private to their owner, and whole even when a writer is killed. The config tests build a
 * throwaway Steam tree, run the real writer against it, then compare what lies on disk with golden
 * files, modes and modification times. The token tests feed counting bytes in place of random
 * ones, so the expected token is known beforehand. Some tests fork real child processes, for a
 * dead process id or a writer to kill.
 */
#include "ai/gsi/config_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "fakes/steam_tree.hpp"
#include "platform/fake/fake_random.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/files.hpp"

namespace zt::ai::gsi {
namespace {
namespace fs = std::filesystem;
using fakes::SteamTree;

// The golden files are compared with text made from this token and port 47811, so changing either
// here means changing them too.
constexpr std::string_view kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Falls back to the current directory when the variable is unset. A golden file that cannot be
// opened gives an empty string, which then fails the comparison.
std::string golden(std::string_view name) {
  const char* source = std::getenv("ZT_SOURCE_DIR");
  std::ifstream in(fs::path(source ? source : ".") / "src/ai/gsi/testdata" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The placeholder keeps a file that is not there distinct from an empty one in a failure message.
std::string content(const fs::path& file) {
  return platform::read_file(file).value().value_or("<missing>");
}

// Whole seconds are enough: the tests set the time to 1000, far in the past, so a rewrite moves it
// to the present.
std::int64_t modified(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mtim.tv_sec;
}

struct BothGames {
  BothGames() {
    dota = tree.install_app(tree.root(), 570, "Dota 2", "dota 2 beta");
    cs2 = tree.install_app(tree.root(), 730, "Counter-Strike 2", "Counter-Strike Global Offensive");
    fs::create_directories(cs2 / "game/csgo/cfg");
  }
  // Joins kind and text into one string for each logged line, in the order logged, so a single
  // comparison covers severity, message and order.
  std::vector<std::string> run() {
    std::vector<std::string> lines;
    setup_gsi_configs(47811, kToken, [&](std::string_view kind, std::string text) {
      lines.push_back(std::string(kind) + " " + text);
    });
    return lines;
  }
  fs::path dota_file() const { return dota / "game/dota/cfg/gamestate_integration" / kGsiFileName; }
  fs::path cs2_file() const { return cs2 / "game/csgo/cfg" / kGsiFileName; }

  SteamTree tree;
  fs::path dota;
  fs::path cs2;
};

// The mask drops the file type bits that st_mode also carries.
mode_t mode_of(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(GsiConfigFiles, WritesBothFilesExactlyAndLeavesThemAloneAfterwards) {
  BothGames games;
  // The text is checked before anything is written, so a wrong generator can be told from a wrong
  // write.
  EXPECT_EQ(gsi_config_text("dota2", 47811, kToken), golden("dota2.cfg"));
  EXPECT_EQ(gsi_config_text("cs2", 47811, kToken), golden("cs2.cfg"));

  // The Dota 2 folder does not exist yet: made with its parents.
  EXPECT_EQ(games.run(), (std::vector<std::string>{"info start.gsi_set", "info start.gsi_set"}));
  EXPECT_EQ(content(games.dota_file()), golden("dota2.cfg"));
  EXPECT_EQ(content(games.cs2_file()), golden("cs2.cfg"));
  // A second pass over files that already match still lists both as in place, Dota 2 first.
  const GsiWriteRun first = write_gsi_config(47811, kToken);
  EXPECT_EQ(first.in_place, (std::vector<GsiFile>{{"dota2", games.dota_file()}, {"cs2", games.cs2_file()}}));

  // In place: not written again.
  SteamTree::set_modified(games.dota_file(), 1000);
  SteamTree::set_modified(games.cs2_file(), 1000);
  EXPECT_EQ(games.run().size(), 2U);
  EXPECT_EQ(modified(games.dota_file()), 1000);
  EXPECT_EQ(modified(games.cs2_file()), 1000);

  // In place but readable by others (an earlier build's 0644): only its mode changes. A file its
  // owner made read-only stays so.
  for (const auto& [found, after] : std::vector<std::pair<fs::perms, mode_t>>{
           {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
            0600},
           {fs::perms::owner_all | fs::perms::group_all, 0600},
           {fs::perms::owner_read | fs::perms::group_read, 0400},
           {fs::perms::owner_read | fs::perms::owner_write, 0600}}) {
    fs::permissions(games.cs2_file(), found);
    EXPECT_EQ(games.run(), (std::vector<std::string>{"info start.gsi_set", "info start.gsi_set"}));
    // The expected mode is the found one with only the owner's read and write bits kept: 0644 and
    // 0770 become 0600, 0440 becomes 0400.
    EXPECT_EQ(mode_of(games.cs2_file()), after) << std::oct << static_cast<unsigned>(found);
    // A mode change leaves the modification time alone, so 1000 here proves that the content was
    // not written again.
    EXPECT_EQ(modified(games.cs2_file()), 1000);
    EXPECT_EQ(content(games.cs2_file()), golden("cs2.cfg"));
  }
  fs::permissions(games.cs2_file(), fs::perms::owner_read | fs::perms::owner_write);

  // Anything but the exact bytes is rewritten.
  std::string crlf = golden("cs2.cfg");
  // After the insert the newline sits at `at + 1`, so the search resumes at `at + 2`; one less
  // would find the same newline forever. In "a\nb" the newline moves from 1 to 2 and the search
  // goes on from 3.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
    crlf.insert(at, "\r");
  // Line endings, a byte order mark, another port, and another token of the same length, which a
  // check of the size alone would miss.
  const std::string variants[] = {crlf, "\xEF\xBB\xBF" + golden("cs2.cfg"),
                                  gsi_config_text("cs2", 47812, kToken),
                                  gsi_config_text("cs2", 47811, std::string(64, 'a'))};
  for (const std::string& variant : variants) {
    SteamTree::write(games.cs2_file(), variant, 1000);
    EXPECT_EQ(games.run().size(), 2U);
    EXPECT_EQ(content(games.cs2_file()), golden("cs2.cfg"));
  }
}

TEST(GsiConfigFiles, AFileThatCannotBeWrittenIsLoggedAndTheOtherGameStillSet) {
  BothGames games;
  // Read-only for a user; root writes those, so there a folder stands where the file should be.
  const bool is_root = ::geteuid() == 0;
  if (is_root) {
    fs::create_directories(games.cs2_file());
  } else {
    SteamTree::write(games.cs2_file(), "something else");
    fs::permissions(games.cs2_file(), fs::perms::owner_read);
  }
  const auto lines = games.run();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "info start.gsi_set");
  EXPECT_EQ(lines[1], "error gsi.write_failed");
  const GsiWriteRun run = write_gsi_config(47811, kToken);
  ASSERT_EQ(run.failed.size(), 1U);
  EXPECT_EQ(run.failed[0].game, "cs2");
  EXPECT_EQ(run.failed[0].path, games.cs2_file());
  EXPECT_EQ(run.failed[0].error, platform::error_text(is_root ? EISDIR : EACCES));
  EXPECT_EQ(content(games.dota_file()), golden("dota2.cfg"));
  if (!is_root) {
    // Renaming a new file over this one would need write permission on the folder only, so the old
    // content shows that the file's own read-only mode is respected.
    EXPECT_EQ(content(games.cs2_file()), "something else");
  }
}

TEST(GsiConfigFiles, FilesArePrivateAndWholeAfterAKillMidWrite) {
  BothGames games;
  // An old world-readable file and what a killed writer left beside it.
  SteamTree::write(games.cs2_file(), "\"ZAV Tiller\"\n{\n");
  fs::permissions(games.cs2_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
  const pid_t gone = ::fork();
  // `_exit` skips the exit handlers and stream flushes inherited from the test process, which
  // would otherwise run twice.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // The name carries the id of a process that has ended and been reaped, as a killed writer's
  // would.
  const fs::path left =
      games.cs2_file().parent_path() / (std::string(kGsiFileName) + "." + std::to_string(gone) + ".tmp");
  SteamTree::write(left, "half");
  EXPECT_EQ(games.run().size(), 2U);
  EXPECT_EQ(content(games.cs2_file()), golden("cs2.cfg"));
  EXPECT_FALSE(fs::exists(left));
  for (const fs::path& file : {games.dota_file(), games.cs2_file()}) EXPECT_EQ(mode_of(file), 0600U) << file;

  // A writer killed at any moment leaves the old file or the new one, never a part of one.
  const std::string one = gsi_config_text("cs2", 47811, kToken);
  const std::string two = gsi_config_text("cs2", 47812, kToken);
  std::mt19937 random(48);
  // Starts at 0 so that some kills can land before the first write, when the file from the round
  // before must still stand.
  std::uniform_int_distribution<int> delay_us(0, 3000);
  for (int round = 0; round < 16; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The port alternates because a file that already matches is left alone: with one port the
      // child would soon stop writing. The loop never ends, so the child cannot fall through into
      // the parent's checks or cleanup.
      for (std::uint16_t port = 47811;; port = port == 47811 ? 47812 : 47811)
        (void)write_gsi_config(port, kToken);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // Reaping comes before reading, so the child can no longer change the file during the checks.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string now = content(games.cs2_file());
    EXPECT_TRUE(now == one || now == two) << "round " << round << ": " << now;
    EXPECT_EQ(mode_of(games.cs2_file()), 0600U);
  }
}

TEST(GsiToken, AFolderThatCannotBeSearchedGivesARunTokenAndALine) {
  if (::geteuid() == 0) GTEST_SKIP() << "root searches any folder";
  platform::fake::TempDir folder;
  fs::create_directories(folder / "locked");
  fs::permissions(folder / "locked", fs::perms::none);
  platform::fake::FakeRandom random;
  random.use_counting_bytes(0);
  std::vector<std::string> lines;
  const std::string token =
      load_gsi_token(folder / "locked", random,
                     [&](std::string_view kind, std::string) { lines.push_back(std::string(kind)); });
  // Restored before the checks, so that the temporary folder can be entered again when it is
  // cleaned up.
  fs::permissions(folder / "locked", fs::perms::owner_all);
  EXPECT_EQ(token.size(), 64U);
  // Exactly one line is expected, and the token above is still full length: the failure is
  // reported but does not stop the start.
  EXPECT_EQ(lines, (std::vector<std::string>{"error"}));
}

TEST(GsiConfigFiles, NoSteamOrNoGameWritesAndLogsNothing) {
  SteamTree tree(false);
  EXPECT_TRUE(write_gsi_config(47811, kToken).in_place.empty());
  SteamTree steam;  // Steam without either game
  const GsiWriteRun run = write_gsi_config(47811, kToken);
  // A game that is not installed belongs in neither list; `failed` is for files that could not be
  // written.
  EXPECT_TRUE(run.in_place.empty());
  EXPECT_TRUE(run.failed.empty());
}

TEST(GsiToken, MadeOnceKeptPrivateAndReadBack) {
  platform::fake::TempDir folder;
  platform::fake::FakeRandom random;
  random.use_counting_bytes(0);
  const std::string token = load_gsi_token(folder.path(), random);
  // The 32 bytes 0x00 to 0x1f in lowercase hex, two digits each, which makes 64 characters.
  EXPECT_EQ(token, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  struct stat info {};
  ASSERT_EQ(::stat((folder / "gsi-token").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  // A start killed while it wrote the token left its temporary file: the next start removes it.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const fs::path left = folder / ("gsi-token." + std::to_string(child) + ".tmp");
  SteamTree::write(left, "0000");
  EXPECT_EQ(load_gsi_token(folder.path(), random), token);  // the next start reads it back
  EXPECT_FALSE(fs::exists(left));

  platform::fake::FakeRandom other;
  // Counting from another start keeps the replacement from matching the first token by chance of
  // the fake.
  other.use_counting_bytes(100);
  SteamTree::write(folder / "gsi-token", "cut sho");
  const std::string replaced = load_gsi_token(folder.path(), other);
  EXPECT_NE(replaced, token);
  // Reading with the other random source shows that the replacement comes from the file, not from
  // fresh bytes.
  EXPECT_EQ(load_gsi_token(folder.path(), random), replaced);
}

}  // namespace
}  // namespace zt::ai::gsi
