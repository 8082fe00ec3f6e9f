#include "app/page_assets.hpp"

#include <array>
#include <string>

namespace zt::app {
namespace {

// The folders of the pages OBS loads from the page server.
constexpr std::array<std::string_view, 2> kPageFolders{"music/", "roulette/"};
// The files of ui/lib they share; the rest of ui/lib (the main window's) stays unreachable.
constexpr std::array<std::string_view, 2> kSharedFiles{"lib/music_pages.css", "lib/music_pages.js"};

bool in_page_folder(std::string_view path) {
  for (auto folder : kPageFolders)
    if (path.starts_with(folder) && path.size() > folder.size()) return true;
  for (auto file : kSharedFiles)
    if (path == file) return true;
  return false;
}

}  // namespace

std::optional<music::Asset> page_server_asset(platform::shell::AssetTable table, std::string_view path) {
  constexpr std::string_view kAssets = "assets/";
  if (path.starts_with(kAssets)) path.remove_prefix(kAssets.size());
  if (!in_page_folder(path)) return std::nullopt;
  auto bytes = platform::shell::find_asset(table, path);
  if (!bytes) return std::nullopt;
  return music::Asset{*bytes, std::string(platform::shell::content_type_for(path))};
}

}  // namespace zt::app
