#include "shared/config/backups.hpp"

#include <algorithm>
#include <system_error>

#include "codec/json/parse.hpp"
#include "core/utf8.hpp"

namespace zt::config {

namespace fs = std::filesystem;

namespace {

// The end of the JSON string whose opening quote is at `open` (one past its closing quote), or the
// text's end when it is cut short.
std::size_t string_end(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  return std::min(i + 1, text.size());
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

// The text a JSON string (between its quotes, still escaped) stands for, as the reader takes it:
// `acc\u0065ss` is "access". A string that does not decode (damaged, cut short) stays as written.
std::string decoded(std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  std::string quoted;
  quoted.reserve(raw.size() + 2);
  quoted.append(1, '"').append(raw).append(1, '"');
  if (!is_valid_utf8(quoted)) return std::string(raw);
  const auto value = json::parse_json(quoted);
  return value && value->is_string() ? value->as_string() : std::string(raw);
}

// Whether the member `key` with the string `value`, both decoded, holds a token in clear.
bool holds_clear_token(std::string_view key, std::string_view value) {
  if (value.empty()) return false;
  if (key == "token") return true;
  if (key == "token_sealed") return value.starts_with("plain:");
  // A Twitch token is letters and digits; a text with ':' is sealed, or damage of a sealed one.
  if (key == "access" || key == "refresh") return value.find(':') == std::string_view::npos;
  return false;
}

}  // namespace

std::string without_clear_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    const std::size_t key_end = string_end(text, i);
    out.append(text.substr(i, key_end - i));
    const std::string_view key = key_end - i >= 2 ? text.substr(i + 1, key_end - i - 2) : std::string_view();
    i = key_end;
    const std::size_t colon = skip_space(text, i);
    if (colon >= text.size() || text[colon] != ':') continue;
    const std::size_t open = skip_space(text, colon + 1);
    if (open >= text.size() || text[open] != '"') continue;
    const std::size_t close = string_end(text, open);
    const std::string_view value =
        close - open >= 2 ? text.substr(open + 1, close - open - 2) : std::string_view();
    out.append(text.substr(i, open - i));
    out += holds_clear_token(decoded(key), decoded(value)) ? std::string_view("\"\"")
                                                           : text.substr(open, close - open);
    i = close;
  }
  return out;
}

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
