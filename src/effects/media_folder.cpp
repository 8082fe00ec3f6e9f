/*
 * Keeps uploaded pictures and videos in one folder, under names made from their content, and
 * deletes those that the settings no longer use. media_save checks the upload, derives the name,
 * returns at once if that file exists and otherwise writes it through a part file.
 * prune_unused_media gathers the file names of the steps in the settings and removes other files
 * once they are old enough. Several threads and processes may use the folder together, so part
 * names carry the process id and a counter, the one piece of shared state in memory.
 */
#include "effects/media_folder.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <set>
#include <system_error>

#include "platform/files.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::effects {
namespace {

// Lower case and without the dot, as media_save compares them. is_video_file has its own list, so
// a new video type belongs in both.
constexpr std::array<std::string_view, 10> kAllowed = {"png",  "jpg", "jpeg", "gif", "webp",
                                                       "apng", "mp4", "webm", "mov", "m4v"};
// One hour of grace, during which a stored file that no step names yet survives pruning.
constexpr std::int64_t kKeepSeconds = 3600;

// Changes A to Z only, whatever the locale; the bytes of other UTF-8 letters pass unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Takes a translation key, not a text; the message is in the language current at the time of the
// call.
std::unexpected<std::string> refused(std::string_view key) {
  return std::unexpected(i18n::tr(key));
}

// The system's own words of a file failure (its {error} argument), else the whole message.
std::string system_text(const Fail& failure) {
  for (const auto& arg : failure.args) {
    if (arg.name == "error") return arg.value;
  }
  return i18n::tr(failure);
}

// Steps of other kinds give a null pointer and are passed over; a file used twice is held once.
void add_names(const std::vector<records::Step>& steps, std::set<std::string, std::less<>>& names) {
  for (const auto& step : steps) {
    if (const auto* media = std::get_if<records::Media>(&step.variant())) names.insert(media->file);
  }
}

}  // namespace

std::string media_folder(const std::filesystem::path& config_dir) {
  return platform::path_text(config_dir / "media");
}

// Judges by the ending alone, in any ASCII case, and never opens the file.
bool is_video_file(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (std::string_view ext : {".mp4", ".webm", ".mov", ".m4v"}) {
    if (lower.size() > ext.size() - 1 && lower.ends_with(ext)) return true;
  }
  return false;
}

// Equal bytes with an equal extension give the same name, which is what lets media_save recognise
// a repeat. The extension is appended unchecked, so the caller must have vetted it.
std::string media_file_name(std::string_view bytes, std::string_view lower_ext) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string name;
  // Eight of the 32 digest bytes make 16 hex digits, high half first: 0xA7 becomes "a7".
  for (std::size_t i = 0; i < 8; ++i) {
    name += hex[digest[i] >> 4];
    name += hex[digest[i] & 0xF];
  }
  name += '.';
  name += lower_ext;
  return name;
}

std::expected<std::string, std::string> media_save(const std::filesystem::path& media_dir,
                                                   const platform::shell::RawBody* raw) {
  if (raw == nullptr) return refused("media.not_received");
  if (raw->bytes.empty()) return refused("media.empty");
  // A body of exactly kMediaMaxBytes still passes.
  if (raw->bytes.size() > kMediaMaxBytes) return refused("media.too_big");
  const std::string* ext = raw->header("x-ext");
  if (ext == nullptr || ext->empty()) return refused("media.formats");
  for (char c : *ext) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return refused("media.formats");
  }
  const std::string lower = ascii_lower(*ext);
  // The extension becomes part of a file name, and only the listed ones get through, so no slash
  // or dot can enter it.
  if (std::find(kAllowed.begin(), kAllowed.end(), lower) == kAllowed.end()) return refused("media.formats");

  const std::string name = media_file_name(raw->bytes, lower);
  if (Status made = platform::create_folders(media_dir); !made)
    return std::unexpected(system_text(made.error()));
  const std::filesystem::path target = media_dir / name;
  std::error_code ec;
  // Links are not followed, so even a dangling link counts as stored. If the lookup itself fails,
  // the write below goes ahead and reports its own error.
  if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found && !ec) {
    return name;  // stored already: never rewritten
  }
  // Two uploads of one file at once (two windows, or two programs) each write their own part file;
  // the first link wins and the other finds the file stored. Parts left by a kill go first.
  remove_dead_media_parts(media_dir);
  // The counter separates threads and the process id separates programs, giving
  // "<name>.4242.1.part" for example. remove_dead_media_parts reads the id back from this form, so
  // both must change together.
  static std::atomic<std::uint64_t> uploads{0};
  const std::string part =
      name + "." + std::to_string(::getpid()) + "." + std::to_string(++uploads) + ".part";
  auto written = platform::write_file_once(target, raw->bytes, part);
  if (!written) return std::unexpected(system_text(written.error()));
  return name;
}

void remove_dead_media_parts(const std::filesystem::path& media_dir) {
  std::error_code ec;
  // A missing folder sets ec, and there is nothing to remove.
  std::filesystem::directory_iterator it(media_dir, ec);
  if (ec) return;
  constexpr std::string_view kPart = ".part";
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().native();
    if (!name.ends_with(kPart)) continue;
    // "<name>.<pid>.<n>.part": the writer's id is the next to last part.
    const std::string_view rest = std::string_view(name).substr(0, name.size() - kPart.size());
    const std::size_t count_dot = rest.rfind('.');
    // A dot at position 0 would make count_dot - 1 below search from before the start, so it is
    // ruled out here.
    if (count_dot == std::string_view::npos || count_dot == 0) continue;
    const std::size_t pid_dot = rest.rfind('.', count_dot - 1);
    if (pid_dot == std::string_view::npos) continue;
    // For "ab.png.4242.1.part" rest is "ab.png.4242.1", and the text between its last two dots is
    // "4242".
    const std::string_view pid = rest.substr(pid_dot + 1, count_dot - pid_dot - 1);
    // Digits only and at most nine of them, so stol cannot throw even where long has 32 bits.
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    if (platform::temp_writer_gone(it->path(), std::stol(std::string(pid)))) {
      // A part that cannot be removed is left for a later upload to try again.
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

void prune_unused_media(const std::filesystem::path& media_dir, const records::Config& settings,
                        std::int64_t now_unix_ms) {
  // Every place in the settings that holds steps has to be gathered here; a list left out would
  // lose its files once they pass the hour.
  std::set<std::string, std::less<>> used;
  for (const auto& rule : settings.rules) add_names(rule.steps, used);
  for (const auto& action : settings.ai.custom) add_names(action.extra, used);
  for (const auto& [_, actions] : settings.ai.games) {
    for (const auto& action : actions) add_names(action.extra, used);
  }
  for (const auto& option : settings.roulette.options) add_names(option.steps, used);
  const auto& events = settings.twitch_events;
  for (const auto* action : {&events.follow, &events.raid, &events.sub, &events.resub, &events.gift}) {
    add_names(action->steps, used);
  }

  std::error_code ec;
  std::filesystem::directory_iterator it(media_dir, ec);
  if (ec) return;
  const std::int64_t now_s = now_unix_ms / 1000;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::filesystem::path& entry = it->path();
    struct stat st {};
    // lstat looks at a link itself, so a link is aged and removed as such and its target stays.
    // Folders are left alone.
    if (::lstat(entry.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const std::string name = platform::path_text(entry.filename());
    // Part files are never in the set, so old ones go here too. At an age of 3600 seconds a file
    // stays, at 3601 it is removed.
    if (used.contains(name)) continue;
    // A time in the future keeps the file.
    if (now_s - static_cast<std::int64_t>(st.st_mtim.tv_sec) <= kKeepSeconds) continue;
    std::error_code ignored;
    std::filesystem::remove(entry, ignored);
  }
}

}  // namespace zt::effects
