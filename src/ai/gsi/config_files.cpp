#include "ai/gsi/config_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files.hpp"
#include "shared/steam/key_values.hpp"
#include "shared/steam/steam.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::ai::gsi {
namespace fs = std::filesystem;
namespace {

struct GsiGame {
  std::string_view id;
  std::uint32_t app_id;
  std::string_view folder;  // below the install folder
  std::string_view second;  // the two data lines after "provider"
  std::string_view third;
};

constexpr GsiGame kGames[] = {
    {"dota2", 570, "game/dota/cfg/gamestate_integration", "hero", "items"},
    {"cs2", 730, "game/csgo/cfg", "player_id", "player_weapons"},
};

std::string pair_line(int indent, std::string_view key, std::string_view value) {
  return std::string(static_cast<std::size_t>(indent), ' ') + '"' + std::string(key) + "\" \"" +
         std::string(value) + "\"\n";
}

bool is_token(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// The file carries this install's token, so it is private (0600) and replaced whole through a
// temporary file: a game, or a kill mid-write, never meets half a file. A file the streamer made
// read-only stays as it is; what a writer killed half-way left beside it is removed first.
std::optional<std::string> write_private(const fs::path& file, std::string_view bytes) {
  if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0)
    return platform::error_text(errno);
  platform::remove_dead_temp_files(file.parent_path(), kGsiFileName);
  auto written = platform::write_file_replacing(file, bytes, platform::pid_temp_name(kGsiFileName));
  if (!written) return std::string(written.error().arg("error"));
  return std::nullopt;
}

// Clears the group's and others' bits (and any execute bit) of `file`; its owner's read and write stay
// as they are, so a file the streamer made read-only stays read-only.
std::optional<std::string> narrow_to_private(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return platform::error_text(errno);
  const mode_t mode = info.st_mode & 07777;
  if ((mode & ~mode_t{0600}) == 0) return std::nullopt;
  if (::chmod(file.c_str(), mode & 0600) != 0) return platform::error_text(errno);
  return std::nullopt;
}

}  // namespace

std::string gsi_config_text(std::string_view game, std::uint16_t port, std::string_view token) {
  const GsiGame* found = nullptr;
  for (const GsiGame& entry : kGames) {
    if (entry.id == game) found = &entry;
  }
  if (found == nullptr) return {};
  std::string text = "\"ZAV Tiller\"\n{\n";
  text += pair_line(2, "uri", "http://127.0.0.1:" + std::to_string(port) + "/" + std::string(game));
  text += pair_line(2, "timeout", "5.0");
  text += pair_line(2, "buffer", "0.5");
  text += pair_line(2, "throttle", "1.0");
  text += pair_line(2, "heartbeat", "30.0");
  text += "  \"auth\"\n  {\n";
  text += pair_line(4, "token", token);
  text += "  }\n  \"data\"\n  {\n";
  text += pair_line(4, "provider", "1");
  text += pair_line(4, found->second, "1");
  text += pair_line(4, found->third, "1");
  text += "  }\n}\n";
  return text;
}

GsiWriteRun write_gsi_config(std::uint16_t port, std::string_view token) {
  GsiWriteRun run;
  for (const GsiGame& game : kGames) {
    const auto install = steam::find_app_install_dir(game.app_id);
    if (!install) continue;  // not installed: nothing to say
    const fs::path folder = *install / fs::path(game.folder);
    const fs::path file = folder / kGsiFileName;
    const std::string content = gsi_config_text(game.id, port, token);
    if (auto present = platform::read_file(file); present && *present && **present == content) {
      // Earlier builds wrote these files readable by everyone, and the token lets whoever reads it
      // post game state: a file in place still loses every bit beyond its owner's read and write.
      if (auto error = narrow_to_private(file)) {
        run.failed.push_back(GsiWriteFailure{std::string(game.id), file, std::move(*error)});
        continue;
      }
      run.in_place.push_back(GsiFile{std::string(game.id), file});
      continue;
    }
    std::error_code made;
    fs::create_directories(folder, made);
    if (made) {
      run.failed.push_back(GsiWriteFailure{std::string(game.id), file, platform::error_text(made.value())});
      continue;
    }
    if (auto error = write_private(file, content)) {
      run.failed.push_back(GsiWriteFailure{std::string(game.id), file, std::move(*error)});
      continue;
    }
    run.in_place.push_back(GsiFile{std::string(game.id), file});
  }
  return run;
}

void setup_gsi_configs(std::uint16_t port, std::string_view token, const GsiLog& log) {
  const GsiWriteRun run = write_gsi_config(port, token);
  for (const GsiFile& file : run.in_place) {
    log("info", i18n::tr("start.gsi_set", {{"game", file.game}, {"path", platform::path_text(file.path)}}));
  }
  for (const GsiWriteFailure& failure : run.failed) {
    log("error", i18n::tr("gsi.write_failed", {{"game", failure.game},
                                               {"path", platform::path_text(failure.path)},
                                               {"error", failure.error}}));
  }
}

Result<std::jthread> spawn_gsi_config_writer(std::uint16_t port, std::string token, GsiLog log) {
  try {
    return std::jthread([port, token = std::move(token), log = std::move(log)] {
      pthread_setname_np(pthread_self(), "gsi-config");
      setup_gsi_configs(port, token, log);
    });
  } catch (const std::system_error& error) {
    return std::unexpected(Fail("gsi.thread_failed", {{"error", std::string(error.what())}}));
  }
}

std::string load_gsi_token(const fs::path& folder, platform::Random& random, const GsiLog& log) {
  const fs::path file = folder / kTokenFileName;
  auto read_token = [&file]() -> std::optional<std::string> {
    auto read = platform::read_file(file);
    if (!read || !*read) return std::nullopt;
    std::string text = std::move(**read);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!is_token(text)) return std::nullopt;
    return text;
  };
  // What a start killed while writing the token left, whether the token was put in place or not.
  platform::remove_dead_temp_files(folder, kTokenFileName);
  if (auto kept = read_token()) return *kept;
  (void)platform::create_folders(folder);
  const std::string fresh = hex(random.bytes(32));
  std::error_code looked;
  const fs::file_status status = fs::symlink_status(file, looked);
  if (looked && looked != std::errc::no_such_file_or_directory) {
    // The folder cannot be searched: the games get a token for this run, and the set-up goes on.
    if (log) {
      log("error", i18n::tr("gsi.token_failed", {{"path", platform::path_text(file)},
                                                 {"error", platform::error_text(looked.value())}}));
    }
    return fresh;
  }
  if (!fs::exists(status)) {
    auto made = platform::write_file_once(file, fresh, platform::pid_temp_name(kTokenFileName));
    if (made && *made == platform::CreateOutcome::existing_kept) {
      if (auto theirs = read_token()) return *theirs;  // another start made it first
    }
    return fresh;
  }
  // A file that holds no token (cut short, edited by hand) is replaced.
  (void)platform::write_file_replacing(file, fresh, platform::pid_temp_name(kTokenFileName));
  return fresh;
}

}  // namespace zt::ai::gsi
