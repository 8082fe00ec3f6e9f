/*
 * Builds one sorted list of what can be launched, from desktop entry files and Steam's app
 * manifests. scan_installed_programs walks the application folders in the order given, appends the
 * Steam games, sorts by lower-cased name and then drops repeats. The sort has to come first,
 * because the dedup compares only neighbours. A folder or file that cannot be read is passed over,
 * so a failure shortens the list and is not reported.
 */
#include "effects/installed_programs.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "shared/steam/steam.hpp"

namespace zt::effects {
namespace fs = std::filesystem;
namespace {

// The folder a walk starts in has depth 0, so folders down to three levels below it are read and
// deeper ones are not.
constexpr int kDeepest = 3;
// Looked for anywhere inside the lower-cased name, so an entry here must itself be lower case; a
// stem such as "удал" covers several word endings.
constexpr std::array<std::string_view, 7> kExcluded = {"uninstall", "удал",   "видал",        "readme",
                                                       "help",      "справк", "documentation"};

// Folds only A to Z; every other byte, those of non-ASCII letters included, must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The views point into `text`, which must outlive them. There is at least one line, and a final
// newline adds an empty one: "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    at = end + 1;
  }
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The locale names a localised key is looked up under, best first: lang_COUNTRY@MODIFIER,
// lang_COUNTRY, lang@MODIFIER, lang (the Desktop Entry Specification's order).
std::vector<std::string> locale_keys(std::string_view language) {
  std::string_view name = language;
  // The encoding plays no part in the lookup, so it is cut out and the rest parsed again:
  // "sr_RS.UTF-8@latin" becomes "sr_RS@latin". The keys own their text, so they outlive `rebuilt`.
  if (const auto dot = name.find('.'); dot != std::string_view::npos) {
    const auto at = name.find('@', dot);
    std::string rebuilt(name.substr(0, dot));
    if (at != std::string_view::npos) rebuilt += name.substr(at);
    return locale_keys(rebuilt);
  }
  std::string_view modifier;
  if (const auto at = name.find('@'); at != std::string_view::npos) {
    // The modifier keeps its '@' and the country its '_', so joining the pieces is enough:
    // "sr_RS@latin" gives "sr_RS@latin", "sr_RS", "sr@latin" and "sr".
    modifier = name.substr(at);
    name = name.substr(0, at);
  }
  std::string_view lang = name;
  std::string_view country;
  if (const auto under = name.find('_'); under != std::string_view::npos) {
    lang = name.substr(0, under);
    country = name.substr(under);
  }
  std::vector<std::string> keys;
  // These locales ask for no translation; with no keys the caller falls back to the plain Name.
  if (lang.empty() || lang == "C" || lang == "POSIX") return keys;
  if (!country.empty() && !modifier.empty())
    keys.push_back(std::string(lang) + std::string(country) + std::string(modifier));
  if (!country.empty()) keys.push_back(std::string(lang) + std::string(country));
  if (!modifier.empty()) keys.push_back(std::string(lang) + std::string(modifier));
  keys.emplace_back(lang);
  return keys;
}

bool is_excluded(std::string_view name) {
  const std::string lower = to_lower_full(name);
  return std::any_of(kExcluded.begin(), kExcluded.end(),
                     [&lower](std::string_view word) { return lower.find(word) != std::string::npos; });
}

void add_steam_games(std::vector<InstalledProgram>& list) {
  for (const fs::path& library : steam::steam_library_folders()) {
    std::error_code error;
    fs::directory_iterator it(library / "steamapps", error);
    // A library without a readable steamapps folder must not stop the scan of the others.
    if (error) continue;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
      if (error) break;
      const std::string file = it->path().filename().native();
      // The prefix is 12 bytes and the suffix 4, hence 16: "appmanifest_440.acf" has 19 bytes,
      // which leaves the 3 of "440".
      if (file.size() < 16 || !file.starts_with("appmanifest_") || !file.ends_with(".acf")) continue;
      const std::string app_id = utf8_lossy(std::string_view(file).substr(12, file.size() - 16));
      auto text = steam::read_utf8_text(it->path());
      if (!text) continue;
      for (std::string_view line : lines_of(*text)) {
        std::vector<std::string_view> parts;
        std::size_t at = 0;
        for (;;) {
          // Cutting at the quotes turns a line of "name" and "Portal" into five parts:
          // indentation, name, the gap, Portal, the rest. So the key is parts[1] and the value
          // parts[3], however the line is indented; nothing past the fifth part is needed.
          const std::size_t quote = line.find('"', at);
          parts.push_back(line.substr(at, quote == std::string_view::npos ? quote : quote - at));
          if (quote == std::string_view::npos || parts.size() > 4) break;
          at = quote + 1;
        }
        if (parts.size() < 4 || parts[1] != "name") continue;
        const std::string_view name = parts[3];
        if (!name.starts_with("Steamworks") && name.find("Redistributable") == std::string_view::npos) {
          list.push_back(InstalledProgram{std::string(name), "steam://rungameid/" + app_id, "steam"});
        }
        // The first name line settles the manifest, even when its value was filtered out, so a
        // later "name" key cannot add a second entry.
        break;
      }
    }
  }
}

}  // namespace

ProgramScan program_scan_from_environment(std::string language) {
  ProgramScan scan;
  scan.language = std::move(language);
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An empty variable counts as unset, and both get the XDG default folders.
  std::string_view list = (dirs != nullptr && dirs[0] != '\0') ? dirs : "/usr/local/share:/usr/share";
  std::size_t at = 0;
  for (;;) {
    const std::size_t colon = list.find(':', at);
    const std::string_view entry = list.substr(at, colon == std::string_view::npos ? colon : colon - at);
    // Empty and relative entries are ignored: "/a::b:/c" adds only /a/applications and
    // /c/applications.
    if (!entry.empty() && entry.front() == '/')
      scan.application_folders.push_back(fs::path(entry) / "applications");
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  const char* home_data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is treated as unset. The user's folder goes last, and that order
  // decides which of two equally named entries the dedup keeps.
  if (home_data != nullptr && home_data[0] == '/') {
    scan.application_folders.push_back(fs::path(home_data) / "applications");
  } else if (const fs::path home = steam::home_folder(); !home.empty()) {
    scan.application_folders.push_back(home / ".local" / "share" / "applications");
  }
  return scan;
}

// Gives the name to show, or nullopt when the entry is not a visible application or has no usable
// name. A file without a Type line is rejected, since is_application starts out false.
std::optional<std::string> desktop_entry_name(std::string_view raw, std::string_view language) {
  const std::string text = utf8_lossy(raw);
  bool in_entry = false;
  bool is_application = false;
  bool is_shown = true;
  std::optional<std::string> plain;
  std::vector<std::optional<std::string>> localised;
  const std::vector<std::string> wanted = locale_keys(language);
  // Slot i holds the translation for wanted[i], so the best locale wins whatever order the file
  // lists them in.
  localised.resize(wanted.size());
  for (std::string_view line : lines_of(text)) {
    line = trim_ascii(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (in_entry) break;  // only the first group counts, and it must be [Desktop Entry]
      in_entry = line == "[Desktop Entry]";
      if (!in_entry) return std::nullopt;
      continue;
    }
    if (!in_entry) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_ascii(line.substr(0, equals));
    const std::string_view value = trim_ascii(line.substr(equals + 1));
    if (key == "Type") {
      is_application = value == "Application";
    } else if (key == "NoDisplay" || key == "Hidden") {
      // One "true" from either key hides the entry for good; a later "false" does not bring it
      // back.
      if (value == "true") is_shown = false;
    } else if (key == "Name") {
      if (!plain) plain = std::string(value);
    } else if (key.starts_with("Name[") && key.ends_with("]")) {
      // "Name[" takes 5 characters and "]" one more: "Name[de]" has 8, so the 2 from position 5
      // are "de".
      const std::string_view locale = key.substr(5, key.size() - 6);
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (locale == wanted[i] && !localised[i]) localised[i] = std::string(value);
      }
    }
  }
  if (!is_application || !is_shown) return std::nullopt;
  // Slots run from best to worst match. An empty translation is passed over for the next one, and
  // the plain Name comes last.
  for (auto& name : localised) {
    if (name && !name->empty()) return std::move(*name);
  }
  if (!plain || plain->empty()) return std::nullopt;
  return plain;
}

void walk_start_menu(const fs::path& folder, int depth, std::string_view language,
                     std::vector<InstalledProgram>& list) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    // A failure part-way ends this folder only; what was already added to the list stays.
    if (error) return;
    const fs::path& path = it->path();
    std::error_code status_error;
    const fs::file_status status = fs::status(path, status_error);  // links followed
    if (status_error) continue;
    if (fs::is_directory(status)) {
      // Since links are followed, a link back to a parent folder would recurse without end but for
      // this limit. The repeats it yields share name and source, so the dedup merges them.
      if (depth < kDeepest) walk_start_menu(path, depth + 1, language, list);
      continue;
    }
    const std::string file = path.filename().native();
    const std::size_t dot = file.rfind('.');
    // A file called just ".desktop" has no stem and is skipped; the extension's case does not
    // matter.
    if (dot == std::string::npos || dot == 0 ||
        !ascii_iequal(std::string_view(file).substr(dot + 1), "desktop"))
      continue;
    // Tested before the read, so that a pipe or device with a matching name is never opened.
    if (!fs::is_regular_file(status)) continue;
    auto text = platform::read_file(path);
    if (!text || !*text) continue;
    auto name = desktop_entry_name(**text, language);
    if (!name || is_excluded(*name)) continue;
    list.push_back(InstalledProgram{std::move(*name), platform::path_text(path), "start"});
  }
}

// Keeps the first of each run of neighbours with the same source and the same name, ASCII case
// aside. A program found both as a desktop entry and as a Steam game keeps both entries.
void dedup_program_entries(std::vector<InstalledProgram>& list) {
  std::vector<InstalledProgram> kept;
  kept.reserve(list.size());
  for (InstalledProgram& entry : list) {
    if (!kept.empty() && kept.back().source == entry.source && ascii_iequal(kept.back().name, entry.name))
      continue;
    kept.push_back(std::move(entry));
  }
  list = std::move(kept);
}

std::vector<InstalledProgram> scan_installed_programs(const ProgramScan& scan) {
  std::vector<InstalledProgram> list;
  for (const fs::path& folder : scan.application_folders) walk_start_menu(folder, 0, scan.language, list);
  add_steam_games(list);
  // Each name is lower-cased once here, not in every comparison; the index leads back to the
  // entry.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(to_lower_full(list[i].name), i);
  // Must be stable: among equal names the desktop entries stay ahead of the Steam games, so those
  // of one source remain neighbours, and the folder scanned first keeps its entry.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<InstalledProgram> sorted;
  sorted.reserve(list.size());
  // Each index occurs once in `keys`, so no entry is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(list[key.second]));
  dedup_program_entries(sorted);
  return sorted;
}

}  // namespace zt::effects
