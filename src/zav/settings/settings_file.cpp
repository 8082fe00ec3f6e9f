#include "zav/settings/settings_file.hpp"

#include <algorithm>
#include <optional>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::zav {

std::filesystem::path settings_path(const std::filesystem::path& maker_dir) {
  return maker_dir / "settings.json";
}

namespace {

// The members of the file's text; none when it is not a JSON object.
std::optional<json::Value> settings_of_text(std::string_view text) {
  // Editors on other systems put byte-order marks in front; some put more than one.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (!is_valid_utf8(text)) return std::nullopt;
  auto parsed = json::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

json::Value settings_read(const std::filesystem::path& path) {
  auto content = platform::read_file(path);
  if (!content || !*content) return json::Value::object();
  return settings_of_text(**content).value_or(json::Value::object());
}

std::expected<void, std::string> settings_update(const std::filesystem::path& path, Member first,
                                                 Member second, std::int64_t now_unix_ms) {
  // The file holds the other programs' members too. One that cannot be read is not written over
  // (its members would be lost); one that does not parse is kept aside before a fresh one is written.
  auto content = platform::read_file(path);
  if (!content) return std::unexpected(i18n::tr(content.error()));
  json::Value current = json::Value::object();
  if (*content) {
    if (auto members = settings_of_text(**content)) {
      current = std::move(*members);
    } else {
      const std::filesystem::path kept =
          path.parent_path() / (path.filename().string() + ".bad-" +
                                std::to_string(std::max<std::int64_t>(0, now_unix_ms / 1000)));
      if (auto copied = platform::write_file_replacing(kept, **content,
                                                       platform::pid_temp_name(kept.filename().string()));
          !copied) {
        return std::unexpected(i18n::tr(copied.error()));
      }
    }
  }
  current.set(first.first, std::move(first.second));
  current.set(second.first, std::move(second.second));
  current.set("updated", json::Value(now_unix_ms));
  const std::string text = json::json_value_to_pretty_string(current);
  // write_file_replacing makes the folders, writes "settings.json.<pid>.tmp" next to the target,
  // renames it over, and removes it again when anything fails. What a writer killed half-way left
  // (this program's or another of the maker's) goes first: the folder is shared by all of them.
  platform::remove_dead_temp_files(path.parent_path(), path.filename().string());
  auto written =
      platform::write_file_replacing(path, text, platform::pid_temp_name(path.filename().string()));
  if (!written) return std::unexpected(i18n::tr(written.error()));
  return {};
}

LangSetting lang_setting_from(const json::Value& settings) {
  LangSetting out;
  if (const json::Value* lang = settings.find("lang"); lang && lang->is_string()) {
    out.lang = i18n::lang_from_tag(lang->as_string());
  }
  if (const json::Value* asked = settings.find("asked"); asked && asked->is_bool())
    out.asked = asked->as_bool();
  return out;
}

LangSetting lang_setting_read(const std::filesystem::path& path) {
  return lang_setting_from(settings_read(path));
}

std::expected<void, std::string> lang_store_setting(const std::filesystem::path& path, i18n::Lang lang,
                                                    bool asked, std::int64_t now_unix_ms) {
  return settings_update(path, {"lang", json::Value(i18n::lang_code(lang))}, {"asked", json::Value(asked)},
                         now_unix_ms);
}

i18n::Lang system_lang_from_locale(std::string_view locale_name) {
  // "uk_UA.UTF-8@euro": the language is what comes before the territory, codeset and modifier.
  const std::string_view language = locale_name.substr(0, locale_name.find_first_of("_-.@"));
  std::string lower(language);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "uk") return i18n::Lang::uk;
  if (lower == "ru") return i18n::Lang::ru;
  return i18n::Lang::en;
}

}  // namespace zt::zav
