/*
 * Calls the record writer on real files in a temporary folder and compares the results byte for
 * byte. One test covers creating and replacing a record, the other the ids and folders for which
 * nothing may be written.
 */
#include "zav/registry/app_registry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/fake/temp_dir.hpp"

namespace zt::zav {
namespace {

// A file that cannot be opened reads as "", so absence has to be checked with `exists` instead.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AppRegistry, WritesTheThreeValuesOfItsOwnRecord) {
  platform::fake::TempDir dir;
  // The test does not create these folders; the write has to do so.
  const auto apps = dir / "config" / "Orvane Inc" / "Apps";
  app_registry_write(apps, {"stream", "ZAV Tiller", "0.7.2", "/opt/zav-tiller/bin/zav-tiller", 123});
  EXPECT_EQ(read(apps / "stream.json"),
            "{\n  \"Exe\": \"/opt/zav-tiller/bin/zav-tiller\",\n  \"Name\": \"ZAV Tiller\",\n  \"Version\": "
            "\"0.7.2\"\n}");

  // Again, with no executable path found: replaced, "Exe" empty; other applications' records stay.
  std::ofstream(apps / "Stream.json") << "other";
  // The last value, the time of registration, is not part of the record, so its change from 123 to
  // 0 leaves no trace in the file.
  app_registry_write(apps, {"stream", "ZAV Tiller", "0.7.3", "", 0});
  EXPECT_EQ(read(apps / "stream.json"),
            "{\n  \"Exe\": \"\",\n  \"Name\": \"ZAV Tiller\",\n  \"Version\": \"0.7.3\"\n}");
  EXPECT_EQ(read(apps / "Stream.json"), "other");
}

TEST(AppRegistry, FailuresAndOddIdsWriteNothingAndDoNotThrow) {
  platform::fake::TempDir dir;
  for (const char* id : {"", ".", "..", "../escape", "a/b"}) {
    app_registry_write(dir / "Apps", {id, "n", "v", "e", 0});
  }
  // Even the folder is missing, which shows that the ids were refused before any file work began.
  EXPECT_FALSE(std::filesystem::exists(dir / "Apps"));
  EXPECT_FALSE(std::filesystem::exists(dir / "escape.json"));

  // The folder's place is taken by a file: nothing happens, quietly.
  std::ofstream(dir / "Taken") << "x";
  app_registry_write(dir / "Taken", {"stream", "n", "v", "e", 0});
  EXPECT_EQ(read(dir / "Taken"), "x");
}

}  // namespace
}  // namespace zt::zav
