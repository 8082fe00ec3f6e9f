/*
 * Saves configs into a temporary folder and checks what ends up on disk: the modes of the file and
 * its folders, the text with its tokens sealed or blank, and what is left after a save that fails.
 * The tests run against the real file system with a fake sealer, so failures are provoked by
 * putting a folder or a file in the way.
 */
#include "shared/config/save.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "codec/records/defaults.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "shared/config/testing/catalogues.hpp"

namespace zt::config {
namespace {

namespace fs = std::filesystem;
using records::Config;

// Reads in binary mode, so the bytes come back unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The mask keeps the permission bits and drops the file type, so results compare directly with
// values such as 0600. A failed stat is reported but does not stop the test.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Each test gets a fixture of its own, and with it a new folder and a new sealer.
class Save : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_app_catalogues(); }
  platform::fake::TempDir dir_;
  platform::fake::FakeSealer sealer_;
};

TEST_F(Save, MakesTheFoldersAndAPrivateFile) {
  // None of the three levels exists yet, so the save has to make the parents too.
  const fs::path folder = dir_ / "a/b/zav-tiller";
  ::umask(022);
  ASSERT_TRUE(config_save(folder, records::config_default(), sealer_));
  // Under the umask set above, a file requested with 0666 would end up as 0644 and a folder
  // requested with 0777 as 0755.
  EXPECT_EQ(mode_of(folder / "config.json"), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
  EXPECT_EQ(file_text(folder / "config.json"), config_file_text(records::config_default(), sealer_));
  EXPECT_FALSE(fs::exists(folder / "config.json.tmp"));
}

TEST_F(Save, TheFileHoldsNoClearTokenAndTheCallersRecordIsLeftAlone) {
  Config c = records::config_default();
  c.token = "widget-token";
  // `shared` is false, so these tokens belong in the file and have to be sealed there.
  c.twitch_auth = {.access = "acc0", .refresh = "ref0", .login = "me", .shared = false};
  const Config before = c;
  ASSERT_TRUE(config_save(dir_.path(), c, sealer_));
  // Holds because config_save seals a clone of the record it is given.
  EXPECT_EQ(c, before);
  const std::string text = file_text(dir_ / "config.json");
  // The sealed token is the first entry, and the text is indented by two spaces.
  EXPECT_TRUE(text.starts_with("{\n  \"token_sealed\": \"")) << text.substr(0, 80);
  EXPECT_EQ(text.find("\"token\""), std::string::npos);
  EXPECT_EQ(text.find("widget-token"), std::string::npos);
  EXPECT_EQ(text.find("acc0"), std::string::npos);
  EXPECT_NE(text.find("\"access\": \"sealed:"), std::string::npos);

  c.token.clear();
  // For a shared sign-in, seal_for_file returns before it seals the Twitch tokens, and the file
  // gets them as empty strings. The cleared widget token leaves no "token_sealed" entry at all.
  c.twitch_auth.shared = true;
  ASSERT_TRUE(config_save(dir_.path(), c, sealer_));
  const std::string shared = file_text(dir_ / "config.json");
  EXPECT_EQ(shared.find("token_sealed"), std::string::npos);
  EXPECT_NE(shared.find("\"access\": \"\""), std::string::npos);
  EXPECT_NE(shared.find("\"refresh\": \"\""), std::string::npos);
  EXPECT_EQ(c.twitch_auth.access, "acc0") << "the record in memory keeps the tokens";
}

TEST_F(Save, AFailedSaveLeavesWhatWasThere) {
  // A folder where config.json should be: the rename over it fails, as over a locked file.
  fs::create_directories(dir_ / "config.json/kept");
  const Status replaced = config_save(dir_.path(), records::config_default(), sealer_);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().key, "file.replace_failed");
  // The folder in the way and its content must survive the failed replacement.
  EXPECT_TRUE(fs::is_directory(dir_ / "config.json/kept"));

  // A file where the folder should be: nothing is written.
  std::ofstream(dir_ / "blocker") << "x";
  // The parent of the requested folder is a regular file, so creating the folder fails, and
  // config_save returns before it builds any text.
  const Status no_folder = config_save(dir_ / "blocker/zav-tiller", records::config_default(), sealer_);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().key, "file.create_folder_failed");
  EXPECT_EQ(sealer_.seal_calls(), 0u);
  EXPECT_EQ(file_text(dir_ / "blocker"), "x");
}

}  // namespace
}  // namespace zt::config
