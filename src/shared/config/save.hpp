// Writing config.json.
//
// The new text goes to config.json.<pid>.tmp in the same folder, is synced, and replaces config.json
// in one rename, so a crash at any moment leaves either the old file or the new one, never a part of one.
// The file is mode 0600 and a folder made on the way 0700: it holds sealed tokens, and an older file
// may have held them in clear.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "codec/records/settings.hpp"
#include "core/result.hpp"
#include "platform/sealer.hpp"
#include "shared/config/sealing.hpp"

namespace zt::config {

inline constexpr std::string_view kConfigFile = "config.json";

// The bytes config.json gets for `c`: its tokens sealed (sealing.hpp; `kept`, the sealed texts kept
// while the seal key cannot be read), written indented. Fails as seal_for_file does; the unchecked
// form gives "" then.
[[nodiscard]] Result<std::string> config_file_text_checked(const records::Config& c, platform::Sealer& sealer,
                                                           const KeptSeals* kept = nullptr);
[[nodiscard]] std::string config_file_text(const records::Config& c, platform::Sealer& sealer,
                                           const KeptSeals* kept = nullptr);

// Writes `c` (left unchanged) to <folder>/config.json, creating the folder and its parents. Saves of
// one process are serialised by the SettingsStore; another process's saves write a temporary file of
// their own, and the last rename wins. Temporary files of writers that died are removed first. Fails with the
// platform's "file.create_folder_failed", "file.write_failed" or "file.replace_failed" {path, error},
// or with the seal's error for a token changed while the seal key cannot be read; config.json is
// then as it was.
[[nodiscard]] Status config_save(const std::filesystem::path& folder, const records::Config& c,
                                 platform::Sealer& sealer, const KeptSeals* kept = nullptr);

}  // namespace zt::config
