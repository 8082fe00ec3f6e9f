// Where Steam, its libraries, games and accounts are on this computer, read from Steam's own text
// files. Only reads: nothing is written, cached or logged, and every failure is an empty answer
// (no folder, a shorter list, the fallback name).
//
// The Steam folder is the first existing one of ~/.steam/steam, ~/.local/share/Steam and the
// Flatpak's ~/.var/app/com.valvesoftware.Steam/.local/share/Steam, resolved through links; below
// it, folders and files count only when they are not symbolic links themselves. The active account
// comes from ~/.steam/registry.vdf.
//
// Thread rules: stateless; any thread, any number at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/records/payload_records.hpp"

namespace zt::steam {

using records::SteamAccount;

// The user's home folder: $HOME, else the password database's entry.
[[nodiscard]] std::filesystem::path home_folder();

// A path that exists, is a directory and is not a symbolic link.
[[nodiscard]] bool is_existing_folder(const std::filesystem::path& path);
// A path that exists, is a plain file and is not a symbolic link.
[[nodiscard]] bool is_plain_file(const std::filesystem::path& path);

// Calls `line` with (key, value) for every line of `text` that holds a quoted key and a quoted
// value: lines cut at LF (one CR before it dropped), each cut at every double quote; a line of more
// than three pieces gives pieces 1 and 3.
void for_each_quoted_field(std::string_view text,
                           const std::function<void(std::string_view key, std::string_view value)>& line);

// A whole file as UTF-8 text: nothing when it is absent, unreadable or not UTF-8.
[[nodiscard]] std::optional<std::string> read_utf8_text(const std::filesystem::path& file);

[[nodiscard]] std::optional<std::filesystem::path> steam_install_path();
// The account id registry.vdf names as the active one; nothing when it names none (or 0).
[[nodiscard]] std::optional<std::uint32_t> steam_active_user();
// The Steam folder first, then every other existing library of libraryfolders.vdf, each once.
[[nodiscard]] std::vector<std::filesystem::path> steam_library_folders();
// The install folder of an app, from the first library whose manifest names an existing one.
[[nodiscard]] std::optional<std::filesystem::path> find_app_install_dir(std::uint32_t app_id);
// The account folders below userdata (names of ASCII digits), the one written last first.
[[nodiscard]] std::vector<std::filesystem::path> steam_user_dirs();

// A key file below an account's folder and its last-modification time.
struct PickedFile {
  std::filesystem::path path;
  std::int64_t modified_ns = 0;  // 0 (1970) when the time cannot be read
  std::size_t folder_index = 0;  // in the folders it was picked from
};
// The first account folder of `folders` holding `relative` as a regular file.
[[nodiscard]] std::optional<PickedFile> first_existing_file(std::span<const std::filesystem::path> folders,
                                                            const std::filesystem::path& relative);
// Starting from `pick`, each later folder whose file is at least as new replaces it.
[[nodiscard]] std::optional<PickedFile> existing_files_with_mtime(
    std::span<const std::filesystem::path> folders, const std::filesystem::path& relative,
    std::optional<PickedFile> pick);
// The key file of `account` (0: the active account, else the account with the newest file).
[[nodiscard]] std::optional<std::filesystem::path> active_steam_user_cfg(
    const std::filesystem::path& relative, std::uint32_t account);

// The persona name of an account in loginusers.vdf's text; nothing when the entry or its name is
// missing.
[[nodiscard]] std::optional<std::string> steam_persona_names(std::string_view login_users,
                                                             std::uint32_t account);
// The accounts that have played "cs2" or "dota2", newest first; any other id gives none.
[[nodiscard]] std::vector<SteamAccount> find_steam_accounts(std::string_view game);

// The ids of `ids` whose game is installed, in order, repeats kept.
[[nodiscard]] std::vector<std::uint32_t> filter_installed_steam_ids(std::span<const std::uint32_t> ids);

}  // namespace zt::steam
