// The copies of config.json that loading keeps beside it, and finding the newest copy taken before
// the legacy rules were moved.
//
// Every copy holds the exact bytes of a config.json that loading could not take unchanged; none ever
// replaces or removes config.json. <secs> is whole seconds since 1970 by the wall clock (0 before it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt::config {

// A file that is not JSON at all: a new name at each load that finds one.
inline constexpr std::string_view kUnreadablePrefix = "config.json.unreadable-";
// A JSON file that does not read as the current settings: one name, overwritten.
inline constexpr std::string_view kBeforeCurrentLayout = "config.json.before-0.7.2";
// config.json as it was when the legacy rules were moved.
inline constexpr std::string_view kBeforeMigratePrefix = "config.json.before-migrate-";
// The temporary file the copies are written through. It must not start like a backup's name, or a
// copy cut short by a crash would be taken for the newest backup.
inline constexpr std::string_view kCopyTempFile = "config.json.copy.tmp";

[[nodiscard]] std::int64_t unix_seconds(std::int64_t unix_ms);
[[nodiscard]] std::string stamped_name(std::string_view prefix, std::int64_t unix_ms);

// A folder entry's name is valid UTF-8 and begins with the before-migrate prefix (what follows does
// not matter).
[[nodiscard]] bool is_migrate_backup(const std::filesystem::path& entry);
// The folder's before-migrate copies, in no particular order; none when the folder cannot be listed.
// Entries that cannot be read are skipped.
[[nodiscard]] std::vector<std::filesystem::path> scan_migrate_backups(const std::filesystem::path& folder);
// The greater of two paths in byte order: with the ten-digit stamps of the present, the later copy.
[[nodiscard]] const std::filesystem::path& newer_migrate_backup(const std::filesystem::path& a,
                                                                const std::filesystem::path& b);
[[nodiscard]] std::optional<std::filesystem::path> latest_migrate_backup(const std::filesystem::path& folder);

}  // namespace zt::config
