// A Steam installation built in a temporary home folder, for tests of everything that looks for
// Steam, its libraries, games, accounts and key files.
//
// Making one points $HOME at the temporary folder and clears USERPROFILE and LOCALAPPDATA; the
// destructor puts all three back. The layout is the native one: ~/.local/share/Steam with
// ~/.steam/steam a link to it, ~/.steam/registry.vdf beside it. Tests run one at a time in their
// process, so changing the environment here is safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/temp_dir.hpp"

namespace zt::fakes {

class SteamTree {
 public:
  // With `with_steam` false the home folder has no Steam at all.
  explicit SteamTree(bool with_steam = true);
  SteamTree(const SteamTree&) = delete;
  SteamTree& operator=(const SteamTree&) = delete;
  ~SteamTree();

  [[nodiscard]] const std::filesystem::path& home() const { return temp_.path(); }
  // The Steam folder as its links resolve.
  [[nodiscard]] std::filesystem::path root() const;

  // Writes libraryfolders.vdf with these "path" lines (written as given: escape them yourself).
  void write_library_folders(const std::vector<std::string>& paths) const;
  // A manifest naming `install_dir` in `library`, and that folder below steamapps/common unless
  // `make_folder` is false. Gives the install folder.
  std::filesystem::path install_app(const std::filesystem::path& library, std::uint32_t app_id,
                                    std::string_view name, std::string_view install_dir,
                                    bool make_folder = true) const;
  // registry.vdf naming `account` as the active user.
  void set_active_user(std::uint32_t account) const;
  // userdata/<account>, written at `modified_s` (Unix seconds).
  std::filesystem::path add_account(std::uint32_t account, std::int64_t modified_s) const;
  // A file below userdata/<account> holding `text`, modified at `modified_s`.
  std::filesystem::path write_account_file(std::uint32_t account, const std::filesystem::path& relative,
                                           std::string_view text, std::int64_t modified_s) const;
  void write_login_users(std::string_view text) const;
  // The Proton prefix's user folder of `app_id` in the Steam folder's library (made).
  std::filesystem::path proton_user_folder(std::uint32_t app_id) const;

  // Writes `text` to `file` (folders made), modified at `modified_s` when given.
  static void write(const std::filesystem::path& file, std::string_view text,
                    std::optional<std::int64_t> modified_s = std::nullopt);
  static void set_modified(const std::filesystem::path& path, std::int64_t modified_s);

 private:
  platform::fake::TempDir temp_;
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved_;
};

}  // namespace zt::fakes
