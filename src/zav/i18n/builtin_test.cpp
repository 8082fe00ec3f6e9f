#include "zav/i18n/builtin.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "embedded/kit_catalogue.hpp"

namespace zt::i18n {
namespace {

std::string read_source_file(const std::string& rel) {
  const char* root = std::getenv("ZT_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/" + rel, std::ios::binary);
  EXPECT_TRUE(in) << rel;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BuiltinCatalogues : public ::testing::Test {
 protected:
  void SetUp() override { i18n_reset_for_tests(); }
  void TearDown() override { i18n_reset_for_tests(); }
};

// The program's catalogue is read from the source tree here: what the pages and the back end load
// must pass the loader's own format checks, not only the script's.
TEST_F(BuiltinCatalogues, KitAndProgramLoadAndMerge) {
  const std::string ru = read_source_file("ui/i18n/app/ru.json");
  const std::string uk = read_source_file("ui/i18n/app/uk.json");
  const std::string en = read_source_file("ui/i18n/app/en.json");
  const CatalogueTriple app[] = {{ru, uk, en}};
  auto status = register_catalogues(app);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(i18n_translate(Lang::ru, "lang.self"), "Русский");
  EXPECT_EQ(i18n_translate(Lang::uk, "lang.self"), "Українська");
  EXPECT_EQ(i18n_translate(Lang::en, "lang.self"), "English");
  EXPECT_EQ(i18n_translate(Lang::en, "updates.downloading", {{"version", "0.8.0"}}),
            "Downloading update 0.8.0");
  // The embedded kit is byte for byte the file the pages load.
  EXPECT_EQ(kit_catalogue().uk, read_source_file("ui/i18n/kit/uk.json"));
}

TEST_F(BuiltinCatalogues, FirstBadTripleStopsTheStart) {
  const CatalogueTriple app[] = {{R"({"a": "ru"})", R"({"a": 1})", R"({"a": "en"})"}};
  auto status = register_catalogues(app);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "uk: a: only strings and objects are allowed");
  EXPECT_EQ(i18n_translate(Lang::ru, "a"), "ru");  // registered before the error stays
  EXPECT_EQ(i18n_translate(Lang::en, "a"), "a");   // nothing after it
  EXPECT_EQ(i18n_translate(Lang::en, "twitch.timeout"), "Twitch didn't answer in time");
}

TEST(EmbeddedFiles, ExactNamesOnly) {
  const auto files = embedded::kit_catalogue();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, "en.json");  // sorted by path
  EXPECT_NE(embedded::find(embedded::kit_catalogue(), "ru.json"), nullptr);
  for (const char* near : {"ru.jso", "ru.json ", "/ru.json", "./ru.json", "RU.json", ""}) {
    EXPECT_EQ(embedded::find(embedded::kit_catalogue(), near), nullptr) << near;
  }
}

}  // namespace
}  // namespace zt::i18n
