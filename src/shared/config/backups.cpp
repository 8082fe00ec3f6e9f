#include "shared/config/backups.hpp"

#include <algorithm>
#include <system_error>

#include "core/utf8.hpp"

namespace zt::config {

namespace fs = std::filesystem;

std::int64_t unix_seconds(std::int64_t unix_ms) {
  return std::max<std::int64_t>(0, unix_ms / 1000);
}

std::string stamped_name(std::string_view prefix, std::int64_t unix_ms) {
  return std::string(prefix) + std::to_string(unix_seconds(unix_ms));
}

bool is_migrate_backup(const fs::path& entry) {
  const std::string name = entry.filename().native();
  return is_valid_utf8(name) && name.starts_with(kBeforeMigratePrefix);
}

std::vector<fs::path> scan_migrate_backups(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return found;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (is_migrate_backup(it->path())) found.push_back(it->path());
  }
  return found;
}

const fs::path& newer_migrate_backup(const fs::path& a, const fs::path& b) {
  // Compared as bytes (std::string orders chars as unsigned), not by fs::path's element-wise rules.
  return a.native() < b.native() ? b : a;
}

std::optional<fs::path> latest_migrate_backup(const fs::path& folder) {
  const std::vector<fs::path> backups = scan_migrate_backups(folder);
  if (backups.empty()) return std::nullopt;
  fs::path latest = backups.front();
  for (const fs::path& b : backups) latest = newer_migrate_backup(latest, b);
  return latest;
}

}  // namespace zt::config
