/*
 * Builds a Steam folder tree under a private home and points HOME at it, so that code looking for
 * Steam finds only what the test wrote. The constructor lays out the empty folders and the
 * destructor restores the environment. The other methods add libraries, apps, accounts and users
 * as text files, nearly all through write(), with modification times set where a test depends on
 * them.
 */
#include "fakes/steam_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace zt::fakes {
namespace fs = std::filesystem;

SteamTree::SteamTree(bool with_steam) {
  for (const char* name : {"HOME", "USERPROFILE", "LOCALAPPDATA"}) {
    const char* value = std::getenv(name);
    saved_.push_back(Saved{name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  ::setenv("HOME", home().c_str(), 1);
  ::unsetenv("USERPROFILE");
  ::unsetenv("LOCALAPPDATA");
  // HOME is redirected even without Steam, which gives the test a home where no Steam is found.
  if (!with_steam) return;
  const fs::path data = home() / ".local" / "share" / "Steam";
  fs::create_directories(data / "steamapps");
  fs::create_directories(data / "userdata");
  fs::create_directories(data / "config");
  fs::create_directories(home() / ".steam");
  // Makes the same data reachable by a second path, ~/.steam/steam; root() returns the resolved
  // one.
  fs::create_directory_symlink(data, home() / ".steam" / "steam");
}

SteamTree::~SteamTree() {
  // The environment belongs to the whole process, so two trees alive at once must go in the
  // reverse order of their making.
  for (const Saved& saved : saved_) {
    if (saved.value) {
      ::setenv(saved.name.c_str(), saved.value->c_str(), 1);
    } else {
      ::unsetenv(saved.name.c_str());
    }
  }
}

fs::path SteamTree::root() const {
  // canonical() throws when the folder does not exist, so methods built on root() need a tree made
  // with Steam.
  return fs::canonical(home() / ".local" / "share" / "Steam");
}

void SteamTree::write(const fs::path& file, std::string_view text, std::optional<std::int64_t> modified_s) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // Checked after close(), since buffered bytes may fail to be written only then. The time is set
  // last because writing would change it.
  if (!out) throw std::runtime_error("cannot write " + file.string());
  if (modified_s) set_modified(file, *modified_s);
}

void SteamTree::set_modified(const fs::path& path, std::int64_t modified_s) {
  // Sets access and modification time alike, in whole seconds since the epoch; a symlink is
  // changed itself, not its target.
  const struct timespec times[2] = {{modified_s, 0}, {modified_s, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path.string());
  }
}

// Lists exactly the given paths, numbered from 0, and replaces the earlier file; root() is not
// added by itself. Paths are written unescaped.
void SteamTree::write_library_folders(const std::vector<std::string>& paths) const {
  std::string text = "\"libraryfolders\"\n{\n";
  int index = 0;
  for (const std::string& path : paths) {
    text += "\t\"" + std::to_string(index++) + "\"\n\t{\n\t\t\"path\"\t\t\"" + path + "\"\n";
    text += "\t\t\"label\"\t\t\"\"\n\t}\n";
  }
  text += "}\n";
  write(root() / "steamapps" / "libraryfolders.vdf", text);
}

// App 620 gets steamapps/appmanifest_620.acf in the library. The folder's path is returned even
// when make_folder is false, which gives an app with a manifest but no files. The library itself
// is not registered here.
fs::path SteamTree::install_app(const fs::path& library, std::uint32_t app_id, std::string_view name,
                                std::string_view install_dir, bool make_folder) const {
  std::string text = "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(app_id) + "\"\n";
  text += "\t\"name\"\t\t\"" + std::string(name) + "\"\n";
  text += "\t\"installdir\"\t\t\"" + std::string(install_dir) + "\"\n}\n";
  write(library / "steamapps" / ("appmanifest_" + std::to_string(app_id) + ".acf"), text);
  const fs::path folder = library / "steamapps" / "common" / install_dir;
  if (make_folder) fs::create_directories(folder);
  return folder;
}

void SteamTree::set_active_user(std::uint32_t account) const {
  write(home() / ".steam" / "registry.vdf",
        "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n"
        "\t\t\t\t\"Steam\"\n\t\t\t\t{\n\t\t\t\t\t\"language\"\t\t\"english\"\n"
        "\t\t\t\t\t\"ActiveProcess\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"pid\"\t\t\"4242\"\n"
        "\t\t\t\t\t\t\"ActiveUser\"\t\t\"" +
            std::to_string(account) + "\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
}

fs::path SteamTree::add_account(std::uint32_t account, std::int64_t modified_s) const {
  const fs::path folder = root() / "userdata" / std::to_string(account);
  fs::create_directories(folder);
  // Set after the folder is made; anything created directly in it later would move its time again.
  set_modified(folder, modified_s);
  return folder;
}

fs::path SteamTree::write_account_file(std::uint32_t account, const fs::path& relative, std::string_view text,
                                       std::int64_t modified_s) const {
  const fs::path folder = root() / "userdata" / std::to_string(account);
  const bool existed = fs::exists(folder);
  struct stat before {};
  // Read before the write, which may create entries in the folder and so change its time. After
  // add_account(7, 1000), writing config/a.vdf with time 2000 leaves the file at 2000 and the
  // folder at 1000. A folder first made here keeps its creation time.
  if (existed) ::lstat(folder.c_str(), &before);
  const fs::path file = folder / relative;
  write(file, text, modified_s);
  // Keep the account folder's own time: tests order accounts by it.
  if (existed) set_modified(folder, before.st_mtim.tv_sec);
  return file;
}

void SteamTree::write_login_users(std::string_view text) const {
  write(root() / "config" / "loginusers.vdf", text);
}

// Lies under the main Steam folder whichever library the app was installed in, and is created if
// needed.
fs::path SteamTree::proton_user_folder(std::uint32_t app_id) const {
  const fs::path folder = root() / "steamapps" / "compatdata" / std::to_string(app_id) / "pfx" / "drive_c" /
                          "users" / "steamuser";
  fs::create_directories(folder);
  return folder;
}

}  // namespace zt::fakes
