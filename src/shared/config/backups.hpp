// The copies of config.json that loading keeps beside it, and finding the newest copy taken before
// the legacy rules were moved.
//
// Every copy holds the bytes of a config.json that loading could not take unchanged, byte for byte
// except that no token stays in it in clear (without_clear_tokens); none ever replaces or removes
// config.json. <secs> is whole seconds since 1970 by the wall clock (0 before it).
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

// `text` with the value of every member that holds a token in clear made "": "token" (the widget
// token under its old clear key), "token_sealed" in the "plain:" form, and "access" or "refresh" that
// is not a sealed text. Sealed texts stay (they open for this user only, and a copy may be the last
// place they are kept); everything else stays byte for byte. Lexical, so it works as well on a file
// that is not JSON at all as on one that is.
[[nodiscard]] std::string without_clear_tokens(std::string_view text);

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
