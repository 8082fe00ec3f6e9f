/*
 * Checks resolve_media_file against a real folder tree built anew for each test: a plain name and
 * an inner link that must resolve, then a table of refused names with the error key expected for
 * each.
 */
#include "platform/linux/shell/media_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zt::platform::linux_shell {
namespace {

namespace fs = std::filesystem;

class MediaFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be writable and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/zt-media-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    media_ = root_ / "media";
    fs::create_directories(media_ / "sub");
    std::ofstream(media_ / "clip.webm") << "v";
    std::ofstream(media_ / "sub" / "deep.png") << "p";
    std::ofstream(root_ / "secret.txt") << "s";
    fs::create_symlink(root_ / "secret.txt", media_ / "escape.png");
    fs::create_symlink(media_ / "clip.webm", media_ / "alias.webm");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, media_;
};

TEST_F(MediaFile, ServesOnlyPlainNamesInsideTheFolder) {
  auto ok = resolve_media_file(media_.string(), "clip.webm");
  ASSERT_TRUE(ok);
  // The expected path is made canonical too, as the temporary folder may itself be reached through
  // a link.
  EXPECT_EQ(*ok, fs::canonical(media_ / "clip.webm").string());
  // A link that stays inside the folder is fine; what counts is where it leads.
  EXPECT_TRUE(resolve_media_file(media_.string(), "alias.webm"));

  struct Case {
    std::string name;
    std::string key;
  };
  // The NUL case passes its length, 9 + 1 + 4 = 14; without it the string would end at the NUL and
  // name the existing clip.webm.
  const Case cases[] = {
      {"", "media.bad_name"},
      {".", "media.bad_name"},
      {"..", "media.bad_name"},
      {"../secret.txt", "media.bad_name"},
      {"sub/deep.png", "media.bad_name"},
      {"sub\\deep.png", "media.bad_name"},
      {"a..b.png", "media.bad_name"},
      {std::string("clip.webm\0.png", 14), "media.bad_name"},
      {"escape.png", "media.outside"},
      {"missing.png", "media.not_found"},
      {"sub", "media.not_found"},  // a folder is no media file
  };
  for (const auto& c : cases) {
    auto r = resolve_media_file(media_.string(), c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().key, c.key) << c.name;
  }
}

}  // namespace
}  // namespace zt::platform::linux_shell
