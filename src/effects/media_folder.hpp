// The media folder: where the pictures and videos of media steps live, how an upload is checked,
// named by its content and stored once, and how files that no setting uses any more are tidied
// away after a settings save.
//
// A stored file is named by the first 8 bytes of the SHA-256 digest of its content (16 lower-case
// hex digits), a point and the lower-cased extension, so the same upload is kept once. The folder is
// made by the first upload, not at start.
//
// Thread rules: any thread. There is no lock on the folder: two uploads of the same content write
// the same bytes to the same name, and a file younger than an hour is never pruned.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "codec/records/settings.hpp"
#include "platform/shell/commands.hpp"

namespace zt::effects {

// The largest upload taken, in bytes (300 MiB).
inline constexpr std::uint64_t kMediaMaxBytes = 314572800;

// <config folder>/media, as text (bytes that are not UTF-8 replaced).
[[nodiscard]] std::string media_folder(const std::filesystem::path& config_dir);

// True for names ending in .mp4, .webm, .mov or .m4v (ASCII case ignored).
[[nodiscard]] bool is_video_file(std::string_view name);

// The stored name of a body with that extension: its digest's first 8 bytes in hex, "." and the
// lower-cased extension.
[[nodiscard]] std::string media_file_name(std::string_view bytes, std::string_view lower_ext);

// Stores an upload: `raw` is the call's raw body with its headers, nullptr when the call carried
// something else (a JSON body). Answers the stored file's name, or the text to show: a translated
// message for a refused upload, the system's own error text for a folder or file that could not
// be made.
[[nodiscard]] std::expected<std::string, std::string> media_save(const std::filesystem::path& media_dir,
                                                                 const platform::shell::RawBody* raw);

// Deletes the part files ("<name>.<pid>.<n>.part") that uploads killed half-way left, whatever
// their age: those whose writer is gone (platform::temp_writer_gone). Run at start and before each
// upload; errors are ignored.
void remove_dead_media_parts(const std::filesystem::path& media_dir);

// Deletes the files of the media folder that no media step of `settings` names and that were last
// written more than 3600 whole seconds before `now_unix_ms`. Reports nothing; a folder that cannot
// be listed, an entry that cannot be read and a deletion that fails are skipped.
void prune_unused_media(const std::filesystem::path& media_dir, const records::Config& settings,
                        std::int64_t now_unix_ms);

}  // namespace zt::effects
