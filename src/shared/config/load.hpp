// Loading config.json at start: whatever lies on disk, a complete `Config` comes back.
//
// A file that is fine is taken as it is. One that is JSON but not the current layout (an older
// version's, or one with a bad value somewhere) is copied aside byte for byte and every setting of it
// that still reads is salvaged onto the defaults. One that is not JSON at all is copied aside and the
// defaults take its place. The legacy rules are moved into key actions once, and the repeat timing of
// moved actions is repaired once, each followed by a save. Loading never renames, truncates or
// deletes config.json; only a save replaces it.
//
// A config.json that exists but cannot be read (no access, an I/O error) is not replaced at all: the
// run gets the defaults and the read failure, and must refuse every save (SettingsStore does). So
// is a damaged one whose copy aside failed (a full disk): the run gets what was salvaged and the
// copy's failure. Bad UTF-8 in a text is read as U+FFFD, after the file is copied aside. No copy
// keeps a token in clear.
//
// Loading runs once on the set-up thread, before anything else touches the settings; it takes no
// lock, logs nothing and reports nothing but the read failure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "codec/json/value.hpp"
#include "codec/records/settings.hpp"
#include "core/result.hpp"
#include "platform/clock.hpp"
#include "platform/sealer.hpp"
#include "shared/config/sealing.hpp"

namespace zt::config {

// A config.json that loading could not take as it was, copied aside byte for byte but for its clear
// tokens (backups.hpp).
struct SetAside {
  std::filesystem::path copy;
  // Not JSON at all: the run is on the defaults. Otherwise what still read was kept.
  bool on_defaults = false;
};

struct LoadedConfig {
  records::Config config;
  // Set when config.json exists but could not be read ("file.read_failed" {path, error}), or when
  // a damaged one could not be copied aside ("file.write_failed" {path, error}).
  std::optional<Fail> read_failure;
  // Set when a damaged config.json was copied aside.
  std::optional<SetAside> set_aside;
  // Set when the seal key could not be read: the sealed texts, for every later save to write back.
  std::optional<KeptSeals> kept_seals;
};

// `clock` dates the copies; `sealer` opens the sealed tokens and seals them again when a migration
// saves.
[[nodiscard]] LoadedConfig config_load(const std::filesystem::path& folder, platform::Clock& clock,
                                       platform::Sealer& sealer);

}  // namespace zt::config
