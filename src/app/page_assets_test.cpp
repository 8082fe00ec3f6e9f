/*
 * Runs a table of request paths through page_server_asset over one small asset table, so the cases
 * differ only in their path. A served path has to give both the stored bytes and the content type
 * that goes with its extension, while a refused one has to give no asset at all.
 */
#include "app/page_assets.hpp"

#include <gtest/gtest.h>

#include <array>

namespace zt::app {
namespace {

// Some of these files exist only to be refused: "lib/ipc.js" and "main/index.html" are in the
// table, so their nullopt comes from the folder check, not a failed lookup.
constexpr std::array<embedded::File, 8> kTable{{
    {"lib/ipc.js", "ipc"},
    {"lib/music_pages.css", "fonts"},
    {"lib/music_pages.js", "shared"},
    {"main/index.html", "main"},
    {"music/player.html", "player"},
    {"roulette/fonts/manrope-latin-wght.woff2", "woff"},
    {"roulette/roulette.html", "page"},
    {"roulette/roulette.js", "script"},
}};

TEST(PageServerAsset, ServesOnlyTheObsPagesFoldersAndTheirSharedFile) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> bytes;
    std::string_view type;
  };
  // "assets/" comes off once: "assets/assets/roulette/roulette.js" becomes
  // "assets/roulette/roulette.js", which is in neither page folder. "assets/roulette/" leaves just
  // "roulette/", no longer than the folder itself, so it names no file.
  const Case cases[] = {
      {music::kRoulettePage, "page", "text/html; charset=utf-8"},
      {"music/player.html", "player", "text/html; charset=utf-8"},
      {"assets/roulette/roulette.js", "script", "text/javascript; charset=utf-8"},
      {"assets/roulette/fonts/manrope-latin-wght.woff2", "woff", "font/woff2"},
      {"assets/main/index.html", std::nullopt, ""},
      {"main/index.html", std::nullopt, ""},
      {"assets/roulette/", std::nullopt, ""},
      {"assets/roulette/missing.js", std::nullopt, ""},
      {"assets/assets/roulette/roulette.js", std::nullopt, ""},
      {"assets/lib/music_pages.js", "shared", "text/javascript; charset=utf-8"},
      {"assets/lib/music_pages.css", "fonts", "text/css; charset=utf-8"},
      {"assets/lib/ipc.js", std::nullopt, ""},
      {"assets/lib/", std::nullopt, ""},
      {"lib/ipc.js", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto asset = page_server_asset(kTable, c.path);
    ASSERT_EQ(asset.has_value(), c.bytes.has_value()) << c.path;
    if (!asset) continue;
    EXPECT_EQ(asset->bytes, *c.bytes) << c.path;
    EXPECT_EQ(asset->content_type, c.type) << c.path;
  }
}

}  // namespace
}  // namespace zt::app
