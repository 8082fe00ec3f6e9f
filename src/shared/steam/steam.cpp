/*
 * Finds Steam's folders, games and accounts by walking the disk and reading Steam's text files
 * afresh on each call. The home folder leads to the install path, and from there one path goes
 * through the libraries to an app's folder, the other through the userdata folders to key files
 * and accounts. Three ways of reading are used: a parsed tree for registry.vdf, a split at quotes
 * line by line for the library list and manifests, and a plain text search for loginusers.vdf.
 */
#include "shared/steam/steam.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "shared/steam/key_values.hpp"

namespace zt::steam {
namespace fs = std::filesystem;
namespace {

// Steam IDs of individual accounts: the account id in the low 32 bits, the universe, type and
// instance bits above it.
constexpr std::uint64_t kSteamIdBase = 76561197960265728ULL;

// Steam folders, libraries and key files are often links (a library on a second disk): the time is
// the target's, and a link that leads nowhere gives none.
std::optional<std::int64_t> own_mtime_ns(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds and nanoseconds are joined into one number so that two files written within the same
  // second still compare in order: 700 s and 5 ns give 700'000'000'005.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
         static_cast<std::int64_t>(info.st_mtim.tv_nsec);
}

bool is_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts plain decimal digits that fit 32 bits. "4294967295" is read, "4294967296" overflows and
// gives nothing, and so do "", "+5" and "5 ".
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!is_ascii_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Replaces from left to right without looking at its own output: three backslashes with a pair
// replaced by one become two, one from the pair and one left over. `from` must not be empty,
// because the search moves on by its length.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

// A manifest's install folder is a single folder name below steamapps/common: a value that would
// climb out of it or name the common folder itself is no install folder.
bool is_plain_folder_name(std::string_view name) {
  // Two dots are refused anywhere in the name, so "a..b" is turned down along with "..".
  return !name.empty() && name != "." && name.find("..") == std::string_view::npos &&
         name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

// A game folder may be a link (to another disk); what it leads to must not be the common folder
// itself or a folder above it, or the game's files would be looked for (and written) in Steam's own.
bool resolves_below(const fs::path& candidate, const fs::path& common) {
  std::error_code error;
  // canonical() follows every link and fails when the path does not exist, so a link that leads
  // nowhere is refused here.
  const fs::path target = fs::canonical(candidate, error);
  if (error) return false;
  const fs::path above = fs::canonical(common, error);
  if (error) return false;
  // Every component of the target matching the start of the common folder: the same or above.
  return std::mismatch(target.begin(), target.end(), above.begin(), above.end()).first != target.end();
}

const KvBlock* child_block(const KvBlock& block, std::string_view key) {
  const KvEntry* entry = find_entry_ascii_nocase(block, key);
  return entry != nullptr ? entry->value.block() : nullptr;
}

}  // namespace

fs::path home_folder() {
  // An empty HOME counts as unset, otherwise the paths built from it would be relative to the
  // working directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() answers -1 when the system names no size, so a fixed size stands in.
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r() returns 0 even when the user has no entry and then leaves `found` null, so both
  // are tested. The entry's strings lie in `buffer`; the returned path takes its own copy before
  // the buffer is freed.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return fs::path(found->pw_dir);
  }
  return {};
}

bool is_existing_folder(const fs::path& path) {
  std::error_code error;
  // status() looks through links: a link to a folder counts as a folder, a dangling one does not.
  const fs::file_status status = fs::status(path, error);
  return !error && fs::is_directory(status);
}

bool is_plain_file(const fs::path& path) {
  std::error_code error;
  // As with folders, a link to a regular file is accepted.
  const fs::file_status status = fs::status(path, error);
  return !error && fs::is_regular_file(status);
}

void for_each_quoted_field(std::string_view text,
                           const std::function<void(std::string_view key, std::string_view value)>& line) {
  std::size_t at = 0;
  // `at` may equal the size, when the text is empty or ends in a line feed; that last empty line
  // has one piece and makes no call.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view current = text.substr(at, end - at);
    // A carriage return is dropped only where a line feed followed it; on a last line without one
    // it stays.
    if (!last && !current.empty() && current.back() == '\r') current.remove_suffix(1);
    // Pieces 1 and 3 of the cut at every quote; a fifth piece (or more) must merely exist.
    std::string_view pieces[4];
    // The line "a" "1" is cut into five pieces: nothing, a, a blank, 1, nothing. A line with just
    // "c" has three and is passed over. If the last quote is missing there are four, and the value
    // runs to the line end. Counting stops at five, so a line full of quotes costs no more.
    std::size_t count = 0;
    std::size_t from = 0;
    for (;;) {
      const std::size_t quote = current.find('"', from);
      if (count < 4)
        pieces[count] = current.substr(from, quote == std::string_view::npos ? quote : quote - from);
      ++count;
      if (quote == std::string_view::npos || count > 4) break;
      from = quote + 1;
    }
    // The views point into `text`; a callback that keeps them longer than the text must copy them.
    if (count > 3) line(pieces[1], pieces[3]);
    if (last) break;
    at = end + 1;
  }
}

std::optional<std::string> read_utf8_text(const fs::path& file) {
  auto read = platform::read_file(file);
  // The result has two layers, the read itself and the text in it; both must be there before the
  // text is taken.
  if (!read || !*read) return std::nullopt;
  if (!is_valid_utf8(**read)) return std::nullopt;
  return std::move(**read);
}

std::optional<fs::path> steam_install_path() {
  const fs::path home = home_folder();
  if (home.empty()) return std::nullopt;
  const fs::path candidates[] = {
      home / ".steam" / "steam", home / ".local" / "share" / "Steam",
      home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam"};
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    // Resolving fails on a missing folder or a dangling link, and the next candidate gets its
    // turn. The resolved path is returned, so paths built on it do not depend on the
    // ~/.steam/steam link.
    fs::path resolved = fs::canonical(candidate, error);
    if (!error && is_existing_folder(resolved)) return resolved;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> steam_active_user() {
  const fs::path home = home_folder();
  if (home.empty()) return std::nullopt;
  auto text = read_utf8_text(home / ".steam" / "registry.vdf");
  if (!text) return std::nullopt;
  // The block pointers below lead into this tree, so it has to stay alive until the id is read.
  const KvBlock root = tokenize_key_values(*text);
  const KvBlock* block = &root;
  // Goes down one nested block per name, matching without ASCII case; a missing level ends the
  // search.
  for (std::string_view key : {"Registry", "HKCU", "Software", "Valve", "Steam", "ActiveProcess"}) {
    block = child_block(*block, key);
    if (block == nullptr) return std::nullopt;
  }
  const KvEntry* entry = find_entry_ascii_nocase(*block, "ActiveUser");
  if (entry == nullptr || entry->value.text() == nullptr) return std::nullopt;
  auto id = parse_u32(*entry->value.text());
  // 0 must not get out as an id: active_steam_user_cfg() takes 0 to mean that no account was
  // named.
  if (!id || *id == 0) return std::nullopt;
  return id;
}

std::vector<fs::path> steam_library_folders() {
  std::vector<fs::path> folders;
  auto root = steam_install_path();
  if (!root) return folders;
  // Listed before the library file is read, so an absent or unreadable file still leaves the Steam
  // folder itself.
  folders.push_back(*root);
  auto text = read_utf8_text(*root / "steamapps" / "libraryfolders.vdf");
  if (!text) return folders;
  for_each_quoted_field(*text, [&folders](std::string_view key, std::string_view value) {
    if (key != "path") return;
    // The split at quotes leaves escapes as they are, so the doubled backslashes of the file are
    // turned back into single ones before the path is used.
    fs::path library(replace_all(value, "\\\\", "\\"));
    if (!is_existing_folder(library)) return;
    // A link to a library already listed (or the Steam folder itself) is the same library.
    std::error_code error;
    const fs::path resolved = fs::canonical(library, error);
    if (error) return;
    // Paths are compared in resolved form, but the library is stored as the file spells it. Of a
    // folder and a link to it, the one listed first stays.
    const bool listed = std::any_of(folders.begin(), folders.end(), [&](const fs::path& known) {
      std::error_code known_error;
      return known == library || fs::canonical(known, known_error) == resolved;
    });
    if (listed) return;
    folders.push_back(std::move(library));
  });
  return folders;
}

std::optional<fs::path> find_app_install_dir(std::uint32_t app_id) {
  const std::string manifest = "appmanifest_" + std::to_string(app_id) + ".acf";
  for (const fs::path& library : steam_library_folders()) {
    auto text = read_utf8_text(library / "steamapps" / manifest);
    if (!text) continue;
    std::optional<fs::path> answer;
    for_each_quoted_field(*text, [&](std::string_view key, std::string_view value) {
      // The split has no early stop, so once an answer is set the remaining fields are skipped
      // here. The key is compared exactly, case included.
      if (answer || key != "installdir" || !is_plain_folder_name(value)) return;
      const fs::path common = library / "steamapps" / "common";
      fs::path candidate = common / fs::path(value);
      // The path is returned below common, not as the link's target, although the check follows
      // the link.
      if (is_existing_folder(candidate) && resolves_below(candidate, common)) answer = std::move(candidate);
    });
    // A manifest whose folder is missing does not end the search; a later library may hold the
    // game.
    if (answer) return answer;
  }
  return std::nullopt;
}

std::vector<fs::path> steam_user_dirs() {
  auto root = steam_install_path();
  if (!root) return {};
  struct Listed {
    fs::path path;
    std::int64_t modified_ns;
  };
  std::vector<Listed> listed;
  std::error_code error;
  fs::directory_iterator it(*root / "userdata", error);
  if (error) return {};
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    // A failure partway ends the walk but keeps the folders listed so far.
    if (error) break;
    const fs::path& path = it->path();
    // Digits alone are asked for here. A name too large for 32 bits is still listed and is dropped
    // later, where find_steam_accounts() parses it.
    if (!is_ascii_digits(path.filename().native())) continue;
    auto modified = own_mtime_ns(path);
    if (!modified) continue;
    listed.push_back(Listed{path, *modified});
  }
  // Times are read once before sorting, so a folder written meanwhile cannot upset the comparison.
  // Equal times keep the order of the directory walk, which is not specified.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Listed& a, const Listed& b) { return a.modified_ns > b.modified_ns; });
  std::vector<fs::path> folders;
  folders.reserve(listed.size());
  for (Listed& entry : listed) folders.push_back(std::move(entry.path));
  return folders;
}

std::optional<PickedFile> first_existing_file(std::span<const fs::path> folders, const fs::path& relative) {
  for (std::size_t i = 0; i < folders.size(); ++i) {
    fs::path file = folders[i] / relative;
    // `i` is the position in the span passed in, which lets the caller go on from the next folder.
    if (is_plain_file(file)) return PickedFile{file, own_mtime_ns(file).value_or(0), i};
  }
  return std::nullopt;
}

std::optional<PickedFile> existing_files_with_mtime(std::span<const fs::path> folders,
                                                    const fs::path& relative,
                                                    std::optional<PickedFile> pick) {
  for (std::size_t i = 0; i < folders.size(); ++i) {
    fs::path file = folders[i] / relative;
    if (!is_plain_file(file)) continue;
    const std::int64_t modified = own_mtime_ns(file).value_or(0);
    // On equal times the later folder wins. Starting from a pick of 500, files of 400 and 500
    // leave the second. The new index counts within the `folders` given here, not within the list
    // the first pick came from.
    if (!pick || modified >= pick->modified_ns) pick = PickedFile{std::move(file), modified, i};
  }
  return pick;
}

std::optional<fs::path> active_steam_user_cfg(const fs::path& relative, std::uint32_t account) {
  auto root = steam_install_path();
  if (!root) return std::nullopt;
  // A named account gets its own file or nothing; falling back would hand out another account's
  // keys.
  if (account != 0) {
    fs::path file = *root / "userdata" / std::to_string(account) / relative;
    if (is_plain_file(file)) return file;
    return std::nullopt;
  }
  // An active account without the file is no failure: the search goes on through all account
  // folders.
  if (auto active = steam_active_user()) {
    fs::path file = *root / "userdata" / std::to_string(*active) / relative;
    if (is_plain_file(file)) return file;
  }
  const std::vector<fs::path> folders = steam_user_dirs();
  auto first = first_existing_file(folders, relative);
  if (!first) return std::nullopt;
  // Folders up to the first hit are done with. When the hit was the last folder this span is empty
  // and the hit stays.
  auto later = std::span(folders).subspan(first->folder_index + 1);
  // A value is certain here, because the pick passed in holds one and is only ever replaced by
  // another.
  return existing_files_with_mtime(later, relative, std::move(first))->path;
}

std::optional<std::string> steam_persona_names(std::string_view login_users, std::uint32_t account) {
  // Account 1 is looked up as "76561197960265729". The quotes belong to the search text, so the
  // number cannot match inside a longer one.
  const std::string needle = '"' + std::to_string(kSteamIdBase + account) + '"';
  const std::size_t entry = login_users.find(needle);
  if (entry == std::string_view::npos) return std::nullopt;
  const std::size_t open = login_users.find('{', entry);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = login_users.find('}', open);
  if (close == std::string_view::npos) return std::nullopt;
  // The search for the name is confined to this entry's braces, so an account without a name does
  // not take that of the next one.
  const std::string_view body = login_users.substr(open, close - open);
  constexpr std::string_view kKey = "\"PersonaName\"";
  std::size_t at = body.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  at += kKey.size();
  // Only white space may stand between the key and the opening quote of its value.
  while (at < body.size() && (body[at] == ' ' || body[at] == '\t' || body[at] == '\r' || body[at] == '\n' ||
                              body[at] == '\v' || body[at] == '\f')) {
    ++at;
  }
  if (at >= body.size() || body[at] != '"') return std::nullopt;
  // The name ends at the next quote; a backslash before it does not keep it open.
  const std::size_t end = body.find('"', at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return utf8_lossy(body.substr(at + 1, end - at - 1));
}

std::vector<SteamAccount> find_steam_accounts(std::string_view game) {
  std::vector<fs::path> key_files;
  // The game id is matched exactly, case included.
  if (game == "cs2") {
    key_files = {fs::path("730") / "local" / "cfg" / "cs2_user_keys_0_slot0.vcfg",
                 fs::path("730") / "remote" / "cfg" / "cs2_user_keys_0_slot0.vcfg"};
  } else if (game == "dota2") {
    key_files = {fs::path("570") / "remote" / "cfg" / "dotakeys_personal.lst"};
  } else {
    return {};
  }
  std::vector<SteamAccount> accounts;
  for (const fs::path& folder : steam_user_dirs()) {
    auto id = parse_u32(folder.filename().native());
    if (!id) continue;
    std::optional<std::int64_t> newest;
    for (const fs::path& key_file : key_files) {
      auto modified = own_mtime_ns(folder / key_file);
      // The newest of the game's key files counts, and an account that has none of them is left
      // out below.
      if (modified && (!newest || *modified > *newest)) newest = modified;
    }
    // Times before 1970 are negative and would turn into huge numbers in the unsigned `played_at`.
    if (!newest || *newest < 0) continue;
    std::optional<std::string> name;
    if (auto root = steam_install_path()) {
      if (auto text = read_utf8_text(*root / "config" / "loginusers.vdf"))
        name = steam_persona_names(*text, *id);
    }
    // Nanoseconds become whole seconds. Without a name in loginusers.vdf the account is shown by
    // its id, as in "Steam 222".
    accounts.push_back(SteamAccount{*id, name ? std::move(*name) : "Steam " + std::to_string(*id),
                                    static_cast<std::uint64_t>(*newest / 1'000'000'000)});
  }
  // The folders came ordered by their own times, which may differ from those of the key files, so
  // the accounts are sorted again.
  std::stable_sort(accounts.begin(), accounts.end(),
                   [](const SteamAccount& a, const SteamAccount& b) { return a.played_at > b.played_at; });
  return accounts;
}

std::vector<std::uint32_t> filter_installed_steam_ids(std::span<const std::uint32_t> ids) {
  std::vector<std::uint32_t> kept;
  for (std::uint32_t id : ids) {
    // Each id walks the libraries and reads manifests anew, repeated ids included.
    if (find_app_install_dir(id)) kept.push_back(id);
  }
  return kept;
}

}  // namespace zt::steam
