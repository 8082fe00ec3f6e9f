/*
 * Tests the removal of the old local engine on real files in a temporary folder. A table builds a
 * tts folder from a list of names, runs the cleanup once and compares what is left; two more tests
 * cover links and a folder that does not exist.
 */
#include "voice/legacy_cleanup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/fake/temp_dir.hpp"

namespace zt::voice {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders too, so a table entry such as "python/Lib/os.py" is enough to build
// the tree.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(RemoveLegacyLocalTts, RemovesTheOldEngineAndNothingElse) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> left;  // what remains, sorted; "<folder gone>" when the folder went
  };
  // "say-.wav" is the shortest recording name that counts: four bytes of prefix and four of
  // suffix.
  const std::vector<std::string> engine = {"v5_ru.pt",      "v5_ru.pt.part", "installed.ok", "tts_server.py",
                                           "python.tar.gz", "say-.wav",      "say-123.wav"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = engine;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // In the first case "python" lacks python.exe and there is no model, so neither mark is present
  // and even "say-1.wav" stays. The second case shows that names are compared by exact case and by
  // their full ending.
  const Case cases[] = {
      {"unrelated files only",
       {"notes.txt", "say-1.wav", "python/lib.py"},
       {"notes.txt", "python", "say-1.wav"}},
      {"the model, no runtime",
       with({"keep.txt", "Say-x.wav", "say-x.WAV", "say-x.wav.bak"}),
       {"Say-x.wav", "keep.txt", "say-x.WAV", "say-x.wav.bak"}},
      {"runtime only, nothing else",
       {"python/python.exe", "python/Lib/os.py", "say-9.wav"},
       {"<folder gone>"}},
      {"everything", with({"python/python.exe"}), {"<folder gone>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::fake::TempDir dir;
    const fs::path tts = dir.path() / "tts";
    fs::create_directories(tts);
    for (const std::string& file : c.files) touch(tts / file);
    remove_legacy_local_tts(tts);
    std::vector<std::string> left;
    if (!fs::exists(tts)) {
      left.push_back("<folder gone>");
    } else {
      for (const auto& entry : fs::directory_iterator(tts)) left.push_back(entry.path().filename().string());
      // Directory order is unspecified. Sorting goes by bytes, so "Say-x.wav" comes before
      // "keep.txt".
      std::ranges::sort(left);
    }
    EXPECT_EQ(left, c.left);
  }
}

TEST(RemoveLegacyLocalTts, LinksAreRemovedAndNeverFollowed) {
  platform::fake::TempDir dir;
  const fs::path tts = dir.path() / "tts";
  const fs::path outside = dir.path() / "outside";
  touch(outside / "precious.wav");
  touch(tts / "v5_ru.pt");
  // The link bears the name of the folder that is deleted with its contents, so following it would
  // destroy "outside".
  fs::create_directory_symlink(outside, tts / "python");
  fs::create_symlink(outside / "precious.wav", tts / "say-link.wav");
  remove_legacy_local_tts(tts);
  // `symlink_status` looks at the entry itself, so a leftover link would be noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tts)));
  EXPECT_TRUE(fs::exists(outside / "precious.wav"));
}

TEST(RemoveLegacyLocalTts, AMissingFolderIsNothing) {
  platform::fake::TempDir dir;
  remove_legacy_local_tts(dir.path() / "never-made");
  EXPECT_FALSE(fs::exists(dir.path() / "never-made"));
}

}  // namespace
}  // namespace zt::voice
