// Where the program keeps its files, and the language the desktop session asks for.
//
// Each folder is decided once when the object is made; none is created here (writers create the
// folders they write into, mode 0700). Paths keep the system's bytes so that they always open; turn
// one into text with path_text() (files.hpp) before it goes into a message.
//
// Thread rules: every member may be called from any thread; nothing here fails after construction.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zt::platform {

class Folders {
 public:
  virtual ~Folders() = default;

  // The program's own settings: config.json, media/.
  [[nodiscard]] virtual std::filesystem::path config_dir() const = 0;
  // The program's own data: tts/, games/, the game-state token.
  [[nodiscard]] virtual std::filesystem::path local_data_dir() const = 0;
  // The folder every program of the maker shares: settings.json, keyring.json, keyring.lock, the
  // sealing key.
  [[nodiscard]] virtual std::filesystem::path maker_dir() const = 0;
  // The music cache (songs can be large, so not the RAM-backed runtime folder); create it 0700.
  [[nodiscard]] virtual std::filesystem::path music_cache_dir() const = 0;
  // The session's runtime folder (sockets, short-lived state); none when the session has no such
  // folder.
  [[nodiscard]] virtual std::optional<std::filesystem::path> runtime_dir() const = 0;
  // The per-application records the maker's installer keeps: <app id>.json files in here.
  [[nodiscard]] virtual std::filesystem::path app_registry_dir() const = 0;

  // The first language the session asks for, as the environment spells it ("uk_UA.UTF-8", "ru",
  // "C"); valid UTF-8. Callers map it onto the interface languages.
  [[nodiscard]] virtual std::string system_language() const = 0;
};

}  // namespace zt::platform
