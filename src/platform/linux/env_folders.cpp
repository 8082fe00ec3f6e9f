/*
 * Works out the program's folders and the session's language once, from environment variables with
 * the account's home folder as a fallback. from_process() hands the real environment and the user
 * database's entry to create(), which settles the home folder first, because the default base
 * folders hang below it, and then fills a new EnvFolders. Only a missing home is an error: the
 * other variables have defaults, except the runtime folder, which may be absent.
 */
#include "platform/linux/env_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/utf8.hpp"

namespace zt::platform {
namespace {

constexpr std::string_view kAppId = "zav-tiller";
constexpr std::string_view kMakerFolder = "ZAV";
constexpr std::string_view kMusicCacheFolder = "zav-stream-music";

// The XDG Base Directory Specification counts relative paths in its variables as invalid.
std::optional<std::filesystem::path> absolute_from(const EnvironmentLookup& environment,
                                                   std::string_view name) {
  // Nothing is expanded, so "~/.cache" does not start with a slash and counts as unset.
  std::optional<std::string> value = environment(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

// The default must stay relative: joining an absolute path with / would drop the home folder.
std::filesystem::path base_dir(const EnvironmentLookup& environment, std::string_view name,
                               const std::filesystem::path& home, std::string_view default_below_home) {
  return absolute_from(environment, name).value_or(home / default_below_home);
}

// The order gettext and GLib look in: LANGUAGE, LC_ALL, LC_MESSAGES, LANG; the first one set and
// not empty decides, and of a colon-separated list its first non-empty entry.
std::string first_language(const EnvironmentLookup& environment) {
  for (std::string_view name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = environment(name);
    if (!value) continue;
    std::string_view rest = *value;
    while (!rest.empty()) {
      // With ":de_DE" the colon is at 0, so the entry is empty and one character is dropped; the
      // next pass finds no colon and takes "de_DE" whole.
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) return utf8_lossy(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return "C";
}

std::optional<std::string> home_from_user_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system names no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An account without an entry is not an error code: the call returns 0 and leaves `found` null.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  // pw_dir points into `buffer`, so the text is copied before the buffer goes away.
  return std::string(found->pw_dir);
}

}  // namespace

Result<std::unique_ptr<EnvFolders>> EnvFolders::from_process() {
  const EnvironmentLookup environment = [](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end in a null byte, which getenv requires, hence the temporary
    // string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return create(environment, home_from_user_database());
}

Result<std::unique_ptr<EnvFolders>> EnvFolders::create(const EnvironmentLookup& environment,
                                                       const std::optional<std::string>& account_home) {
  std::optional<std::filesystem::path> home = absolute_from(environment, "HOME");
  // The account's home must pass the same test as HOME: not empty and absolute.
  if (!home && account_home && !account_home->empty() && account_home->front() == '/') home = *account_home;
  if (!home) return fail("folders.no_home");

  const std::filesystem::path config = base_dir(environment, "XDG_CONFIG_HOME", *home, ".config");
  const std::filesystem::path data = base_dir(environment, "XDG_DATA_HOME", *home, ".local/share");
  const std::filesystem::path cache = base_dir(environment, "XDG_CACHE_HOME", *home, ".cache");

  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<EnvFolders> folders(new EnvFolders());
  folders->config_dir_ = config / kAppId;
  folders->local_data_dir_ = data / kAppId;
  folders->maker_dir_ = data / kMakerFolder;
  folders->music_cache_dir_ = cache / kMusicCacheFolder;
  // No default below home here: unset, empty or relative gives no runtime folder.
  folders->runtime_dir_ = absolute_from(environment, "XDG_RUNTIME_DIR");
  folders->app_registry_dir_ = config / "Orvane Inc" / "Apps";
  folders->system_language_ = first_language(environment);
  return folders;
}

}  // namespace zt::platform
