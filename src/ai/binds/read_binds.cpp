/*
 * Turns a game name into a map from in-game command to key by finding that game's settings file
 * and parsing it. read_game_binds picks a per-game locator, the locator settles on one path,
 * read_with or read_or_missing loads it, and the matching text reader fills the report.
 * Counter-Strike 2 and Apex files list a key and then its command, so their pairs go through
 * map_bind_actions, which settles conflicts. Dota 2 and PUBG files are arranged by action, and
 * their readers build the map themselves.
 */
#include "ai/binds/read_binds.hpp"

#include <re2/re2.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "ai/binds/key_names.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "shared/steam/key_values.hpp"
#include "shared/steam/steam.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::ai::binds {
namespace fs = std::filesystem;
using steam::find_entry_ascii_nocase;
using steam::KvBlock;

namespace {

// Steam's app ids: the first finds the game's install folder, the other two name the compatdata
// folder that holds the Proton prefix.
constexpr std::uint32_t kCs2AppId = 730;
constexpr std::uint32_t kApexAppId = 1172470;
constexpr std::uint32_t kPubgAppId = 578080;

BindsReport not_found(std::string note) {
  BindsReport report;
  report.note = std::move(note);
  return report;
}

BindsReport not_found_key(std::string_view key) {
  return not_found(i18n::tr(key));
}

// A found report may still have no binds: the file was read but gave no usable key.
BindsReport found(std::string path, BindMap binds = {}) {
  BindsReport report;
  report.found = true;
  report.path = std::move(path);
  report.binds = std::move(binds);
  return report;
}

// Lets map_bind_actions replace a mouse or wheel bind with a keyboard one.
bool is_mouse_code(std::string_view code) {
  return code.size() >= 5 && (code.starts_with("Mouse") || code.starts_with("Wheel"));
}

// The whole file as UTF-8 text, or the read error's own text.
std::expected<std::string, std::string> read_text(const fs::path& file) {
  // The result has two layers: the outer one holds a read error, and an empty inner one is
  // reported as a file that does not exist.
  auto read = platform::read_file(file);
  if (!read) return std::unexpected(i18n::tr(read.error()));
  if (!*read) return std::unexpected(platform::path_text(file) + ": " + platform::error_text(ENOENT));
  if (!is_valid_utf8(**read))
    return std::unexpected(platform::path_text(file) + ": the file is not UTF-8 text");
  return std::move(**read);
}

// In nanoseconds, so that two files written within the same second still compare; nothing when
// stat fails.
std::optional<std::int64_t> modified_ns(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// Lines cut at LF with one CR before it removed.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The pieces are views into the text and must not outlive it.
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      // The rest after the last LF is kept as it is: "a\n" gives "a" and an empty line, and a CR
      // at the very end of the text stays.
      lines.push_back(text.substr(at));
      return lines;
    }
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
}

// Empty pieces are kept, so "a;;b" gives "a", "" and "b". The Apex reader needs this to find its
// fields by position.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find(separator, at);
    pieces.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return pieces;
    at = end + 1;
  }
}

// A folder named by an environment variable: nothing when unset or empty, an error when it is
// not valid text.
struct EnvFolder {
  // False for an empty value too, which sends the callers to the Proton prefix.
  bool is_set = false;
  // Counts only when is_set is true. A value that is set but not valid ends the search instead of
  // falling back to the prefix.
  bool is_valid = false;
  fs::path folder;
};

EnvFolder env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return {};
  return EnvFolder{true, is_valid_utf8(value), fs::path(value)};
}

// The game's Windows user folder inside its Proton prefix, in the first library that has one.
std::optional<fs::path> proton_user_folder(std::uint32_t app_id) {
  for (const fs::path& library : steam::steam_library_folders()) {
    fs::path folder = library / "steamapps" / "compatdata" / std::to_string(app_id) / "pfx" / "drive_c" /
                      "users" / "steamuser";
    // Only the user folder is tested. If the settings file is absent from it, later libraries are
    // not tried.
    if (steam::is_existing_folder(folder)) return folder;
  }
  return std::nullopt;
}

// Reads `file` with `reader`; a read failure gives its own text as the note.
template <class Reader>
BindsReport read_with(const fs::path& file, Reader reader) {
  auto text = read_text(file);
  if (!text) return not_found(std::move(text).error());
  // The text dies when this function returns, so the reader's report must own its strings.
  return reader(*text, platform::path_text(file));
}

// Reads `file` with `reader`; any read failure gives the note `missing`.
template <class Reader>
BindsReport read_or_missing(const fs::path& file, std::string_view missing, Reader reader) {
  auto text = read_text(file);
  if (!text) return not_found_key(missing);
  return reader(*text, platform::path_text(file));
}

// The newer of the account's two key files wins, and the game's default file is used only when the
// account has neither. Times of 500 local and 600 remote choose the remote file; 500 and 500
// choose the local one.
BindsReport read_cs2(std::uint32_t account) {
  const fs::path keys = "cs2_user_keys_0_slot0.vcfg";
  const auto local = steam::active_steam_user_cfg(fs::path("730") / "local" / "cfg" / keys, account);
  const auto remote = steam::active_steam_user_cfg(fs::path("730") / "remote" / "cfg" / keys, account);
  std::optional<fs::path> chosen;
  if (local && remote) {
    const auto local_time = modified_ns(*local);
    const auto remote_time = modified_ns(*remote);
    // A file whose time cannot be read loses to the other. When both times fail, this test comes
    // first and the local file is taken.
    if (!remote_time) {
      chosen = local;
    } else if (!local_time) {
      chosen = remote;
    } else {
      chosen = *remote_time > *local_time ? remote : local;
    }
  } else if (local || remote) {
    chosen = local ? local : remote;
  } else if (auto game = steam::find_app_install_dir(kCs2AppId)) {
    fs::path defaults = *game / "game" / "csgo" / "cfg" / "user_keys_default.vcfg";
    // Tested here so that an absent default gives the cs2_missing note instead of a read error.
    if (steam::is_plain_file(defaults)) chosen = std::move(defaults);
  }
  if (!chosen) return not_found_key("binds.cs2_missing");
  return read_with(*chosen, read_cs2_binds_text);
}

// Looks only in the remote folder. An absent file gives its own note, while one that is there but
// cannot be read gives the read error.
BindsReport read_dota(std::uint32_t account) {
  const auto file =
      steam::active_steam_user_cfg(fs::path("570") / "remote" / "cfg" / "dotakeys_personal.lst", account);
  if (!file) return not_found_key("binds.dota_missing");
  return read_with(*file, read_dota_binds_text);
}

BindsReport read_apex() {
  const EnvFolder env = env_folder("USERPROFILE");
  std::optional<fs::path> profile;
  // A set variable wins even when the settings file is not below it: the report then says the file
  // is missing, and the prefix is not searched.
  if (env.is_set) {
    if (env.is_valid) profile = env.folder;
  } else {
    profile = proton_user_folder(kApexAppId);
  }
  if (!profile) return not_found_key("binds.no_profile");
  const fs::path file = *profile / "Saved Games" / "Respawn" / "Apex" / "local" / "settings.cfg";
  return read_or_missing(file, "binds.apex_missing", read_apex_binds_text);
}

BindsReport read_pubg() {
  const EnvFolder env = env_folder("LOCALAPPDATA");
  std::optional<fs::path> local_data;
  if (env.is_set) {
    if (env.is_valid) local_data = env.folder;
  } else if (auto user = proton_user_folder(kPubgAppId)) {
    // LOCALAPPDATA already names this inner folder, but the prefix search stops at the user
    // folder, so the two parts are added here.
    local_data = *user / "AppData" / "Local";
  }
  if (!local_data) return not_found_key("binds.no_localappdata");
  const fs::path file =
      *local_data / "TslGame" / "Saved" / "Config" / "WindowsNoEditor" / "GameUserSettings.ini";
  return read_or_missing(file, "binds.pubg_missing", read_pubg_binds_text);
}

}  // namespace

// Works in two passes, so a key bound to a command alone goes ahead of a key that has it inside a
// chain. With q on "slot1 ; slot2 ;", 2 on "slot2" and MOUSE5 on "slot1", the first pass gives
// slot2 to 2 and slot1 to the mouse button. The second offers q for both and replaces only the
// mouse button.
BindMap map_bind_actions(const std::vector<BindPair>& pairs) {
  BindMap map;
  auto offer = [&map](std::string_view text, const std::string& code) {
    // Drops unbound keys and the empty piece after a closing ';'.
    if (text.empty()) return;
    auto it = map.find(text);
    if (it == map.end()) {
      map.emplace(std::string(text), KeyCombo{code, {}});
    } else if (is_mouse_code(it->second.code) && !is_mouse_code(code)) {
      it->second = KeyCombo{code, {}};
    }
  };
  // Holds the same indexes as pairs, with nothing for an unknown key name, so both passes can skip
  // it.
  std::vector<std::optional<std::string>> codes;
  codes.reserve(pairs.size());
  for (const BindPair& pair : pairs) codes.push_back(source_key_to_code(pair.first));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (codes[i]) offer(trim_unicode_white_space(pairs[i].second), *codes[i]);
  }
  // A command without ';' comes back as one piece equal to the whole, and offering it again
  // changes nothing.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (!codes[i]) continue;
    for (std::string_view piece : split_at(pairs[i].second, ';'))
      offer(trim_unicode_white_space(piece), *codes[i]);
  }
  return map;
}

BindsReport read_cs2_binds_text(std::string_view text, std::string path) {
  const KvBlock root = steam::tokenize_key_values(text);
  const auto* config = find_entry_ascii_nocase(root, "config");
  const KvBlock* config_block = config != nullptr ? config->value.block() : nullptr;
  // An empty config counts as having no bindings, but an empty bindings block further down is a
  // valid result with no binds.
  if (config_block == nullptr || config_block->empty()) return not_found_key("binds.cs2_no_bindings");
  const auto* bindings = find_entry_ascii_nocase(*config_block, "bindings");
  const KvBlock* bindings_block = bindings != nullptr ? bindings->value.block() : nullptr;
  if (bindings_block == nullptr) return not_found_key("binds.cs2_no_bindings");
  std::vector<BindPair> pairs;
  for (const auto& entry : *bindings_block) {
    // Nested blocks have no text and are skipped. The file's order is kept because
    // map_bind_actions favours earlier pairs.
    if (const std::string* command = entry.value.text()) pairs.emplace_back(entry.key, *command);
  }
  return found(std::move(path), map_bind_actions(pairs));
}

BindsReport read_dota_binds_text(std::string_view text, std::string path) {
  const KvBlock root = steam::tokenize_key_values(text);
  const auto* bindings = find_entry_ascii_nocase(root, "keybindings");
  const KvBlock* bindings_block = bindings != nullptr ? bindings->value.block() : nullptr;
  if (bindings_block == nullptr || bindings_block->empty()) return not_found_key("binds.dota_no_keys");
  const auto* keys = find_entry_ascii_nocase(*bindings_block, "keys");
  if (keys == nullptr) return not_found_key("binds.dota_no_keys");
  const KvBlock* keys_block = keys->value.block();
  // A "keys" entry that holds a string gives a found report without binds; only a missing entry
  // gives the note.
  if (keys_block == nullptr) return found(std::move(path));
  BindMap binds;
  for (const auto& action : *keys_block) {
    const KvBlock* fields = action.value.block();
    if (fields == nullptr || fields->empty()) continue;
    const auto* key = find_entry_ascii_nocase(*fields, "key");
    if (key == nullptr || key->value.text() == nullptr) continue;
    auto code = source_key_to_code(*key->value.text());
    if (!code) continue;
    std::vector<std::string> mods;
    const auto* modifier = find_entry_ascii_nocase(*fields, "modifier");
    // A modifier that is not text is ignored, and the key is still bound.
    if (modifier != nullptr && modifier->value.text() != nullptr)
      mods = dota_modifier_words(*modifier->value.text());
    // The last usable entry of an action wins: Item0 on z and later on x ends as x. An entry with
    // an unknown key was skipped above, so it does not erase an earlier one.
    binds.insert_or_assign(action.key, KeyCombo{std::move(*code), std::move(mods)});
  }
  return found(std::move(path), std::move(binds));
}

BindsReport read_apex_binds_text(std::string_view text, std::string path) {
  std::vector<BindPair> plain;
  std::vector<BindPair> second;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim_unicode_white_space(raw);
    // Held binds also begin with "bind_", so they need their own test to keep them out.
    if (line.size() < 5 || !line.starts_with("bind_") || line.starts_with("bind_held_") ||
        line.find("_standard") == std::string_view::npos) {
      continue;
    }
    // Cutting bind_US_standard "v" "+melee" 1 at the quotes puts the key in piece 1, the command
    // in piece 3 and the final number in piece 4. Fewer than five pieces means a quoted field is
    // missing.
    const auto pieces = split_at(line, '"');
    if (pieces.size() < 5) continue;
    BindPair pair{std::string(pieces[1]), std::string(pieces[3])};
    if (trim_unicode_white_space(pieces[4]) == "1") {
      second.push_back(std::move(pair));
    } else {
      plain.push_back(std::move(pair));
    }
  }
  // Lines ending in 1 go behind all others, so they win only when no other line has the command or
  // when their keyboard key replaces a mouse button.
  plain.insert(plain.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
  return found(std::move(path), map_bind_actions(plain));
}

BindsReport read_pubg_binds_text(std::string_view text, std::string path) {
  std::optional<std::string_view> settings;
  for (std::string_view line : split_lines(text)) {
    // The spelling without a "g" is deliberate in the match: a line with the usual spelling is not
    // recognised and leads to the pubg_default note.
    if (line.starts_with("CustomInputSettins=")) {
      settings = line;
      break;
    }
  }
  if (!settings) return not_found_key("binds.pubg_default");

  // Built per request: the reading is rare and the patterns small.
  const RE2 mapping(
      R"re(\((ActionName|AxisName)="([^"]+)"(?:,Scale=(-?[0-9.]+))?,Keys=\(((?:\([^()]*\),?)*)\)\))re");
  // Captures the key's name and, apart from it, the rest of the group, where the modifier flags
  // stand.
  const RE2 key_group(R"re(\(Key=(\w+)([^()]*)\))re");
  BindMap binds;
  re2::StringPiece rest(settings->data(), settings->size());
  re2::StringPiece kind;
  re2::StringPiece name;
  re2::StringPiece scale;
  re2::StringPiece keys;
  // Each match moves rest past the mapping just read, which is what ends the loop.
  while (RE2::FindAndConsume(&rest, mapping, &kind, &name, &scale, &keys)) {
    std::string bind_name(name.data(), name.size());
    // Both directions of an axis share one name, so MoveForward with a scale of -1.000000 is
    // stored as "MoveForward:-1". Only the sign matters, not the size.
    if (!scale.empty() && scale[0] == '-') bind_name += ":-1";
    // A mapping without a usable key stored nothing, so a later one of the same name still gets
    // its turn.
    if (binds.contains(bind_name)) continue;
    re2::StringPiece key_rest = keys;
    re2::StringPiece key_name;
    re2::StringPiece parameters;
    while (RE2::FindAndConsume(&key_rest, key_group, &key_name, &parameters)) {
      const std::string_view key(key_name.data(), key_name.size());
      if (key.starts_with("Gamepad")) continue;
      auto code = unreal_key_to_code(key);
      if (!code) continue;
      binds.emplace(std::move(bind_name),
                    KeyCombo{std::move(*code), pubg_modifier_flags({parameters.data(), parameters.size()})});
      // The first usable key is enough, and the loop has to end here because bind_name has been
      // moved from.
      break;
    }
  }
  // Makes ADS available under that name even when the file binds only Targeting; an ADS bind from
  // the file is kept.
  if (auto targeting = binds.find("Targeting"); targeting != binds.end() && !binds.contains("ADS")) {
    KeyCombo copy = targeting->second;
    binds.emplace("ADS", std::move(copy));
  }
  return found(std::move(path), std::move(binds));
}

// Names must match exactly, so "CS2" is unsupported. The account matters only to cs2 and dota2,
// and the games with a fixed note touch no file.
BindsReport read_game_binds(std::string_view game, std::uint32_t account) {
  if (game == "cs2") return read_cs2(account);
  if (game == "dota2") return read_dota(account);
  if (game == "apex") return read_apex();
  if (game == "pubg") return read_pubg();
  if (game == "valorant") return not_found_key("binds.valorant");
  if (game == "marvel_rivals") return not_found_key("binds.marvel");
  return not_found_key("binds.unsupported");
}

}  // namespace zt::ai::binds
