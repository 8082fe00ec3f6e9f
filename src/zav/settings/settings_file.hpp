// settings.json: the language and theme every program of the maker shares, in the maker's folder.
//
// One JSON object; this program reads and writes "lang", "asked", "theme", "theme_asked" and
// "updated" (Unix milliseconds of the last write), and keeps every other member as it found it,
// since the other programs may keep theirs in the same file. Written indented by two blanks, members
// in byte order of their names, no byte-order mark, through a temporary file and a rename.
//
// Thread rules: any thread; callers in one process serialise read-modify-writes with their own
// mutex (the settings-file mutex of SharedSettings).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codec/json/value.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::zav {

// <maker folder>/settings.json.
[[nodiscard]] std::filesystem::path settings_path(const std::filesystem::path& maker_dir);

// The file's object; an empty object when it is missing, unreadable, not JSON or not an object.
// Leading byte-order marks are skipped. Never fails.
[[nodiscard]] json::Value settings_read(const std::filesystem::path& path);

// Sets both members and "updated" = `now_unix_ms` over what the file holds now, and replaces the
// file. A file that exists but cannot be read is left alone and its read error comes back (the
// other programs' members are never lost); one that is not a JSON object is first copied to
// "settings.json.bad-<unix seconds>". A write error comes back as its text; the file is then as it
// was.
using Member = std::pair<std::string, json::Value>;
[[nodiscard]] std::expected<void, std::string> settings_update(const std::filesystem::path& path,
                                                               Member first, Member second,
                                                               std::int64_t now_unix_ms);

struct LangSetting {
  bool asked = false;
  std::optional<i18n::Lang> lang;
};
[[nodiscard]] LangSetting lang_setting_from(const json::Value& settings);
[[nodiscard]] LangSetting lang_setting_read(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> lang_store_setting(const std::filesystem::path& path,
                                                                  i18n::Lang lang, bool asked,
                                                                  std::int64_t now_unix_ms);

// The interface language of the desktop session from its locale name ("uk_UA.UTF-8", "ru", "C"):
// Ukrainian or Russian when it says so, English for everything else.
[[nodiscard]] i18n::Lang system_lang_from_locale(std::string_view locale_name);

}  // namespace zt::zav
