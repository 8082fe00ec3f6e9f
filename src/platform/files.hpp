// Reading and writing the program's own files.
//
// Every file the program writes for itself goes through write_file_replacing: a temporary file in the
// same folder, all bytes, fsync, rename over the target, fsync of the folder. Readers of the target
// (other programs of the maker included) so see the old file or the new one, never a part of one.
// New files are mode 0600 and new folders 0700.
//
// Thread rules: any thread. Two writers that use the same temporary name at the same time overwrite
// each other's temporary file: callers serialise those (their own lock or mutex) or pick distinct
// names (pid_temp_name).
//
// Failure keys, each with {path} (the target, as text) and {error} (the system's error text):
//   "file.create_folder_failed"  a folder on the way could not be made (or is a file)
//   "file.write_failed"          the temporary file could not be created, written or synced
//   "file.replace_failed"        the rename over the target failed
//   "file.create_failed"         write_file_once could not put its file in place
//   "file.read_failed"           the file exists (or may exist) but could not be read
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zt::platform {

// Makes `folder` and every missing parent, each new one mode 0700. Folders that exist keep their
// mode.
[[nodiscard]] Status create_folders(const std::filesystem::path& folder);

// Replaces `target` with `bytes` through the temporary file `temp_name` (a plain file name, put in
// the target's folder). Creates missing folders. On any failure the temporary file is removed and
// the target is as it was.
[[nodiscard]] Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes,
                                          std::string_view temp_name);

enum class CreateOutcome : std::uint8_t { created, existing_kept };

// Creates `target` holding `bytes` only if it does not exist yet, atomically: the temporary file is
// written in full and then hard-linked into place, so no reader ever sees a partial file and a file
// another writer put there first is never replaced (that one stays: existing_kept).
[[nodiscard]] Result<CreateOutcome> write_file_once(const std::filesystem::path& target,
                                                    std::string_view bytes, std::string_view temp_name);

// What read_file reads at most: far beyond any settings, catalogue or key-bind file.
inline constexpr std::uint64_t kMaxReadBytes = 64u << 20;

// The whole content of `file`; nothing when it does not exist. Any other failure (no access, a
// folder of that name, anything but a regular file such as a FIFO or a device, a file larger than
// kMaxReadBytes, an I/O error) is "file.read_failed", so callers can tell "absent" from "could not
// be read". Never waits on a FIFO.
[[nodiscard]] Result<std::optional<std::string>> read_file(const std::filesystem::path& file);

// Last-write time and size, as a cheap "has it changed" test.
struct FileStamp {
  std::int64_t modified_ns;  // since 1970-01-01 UTC
  std::uint64_t size;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// Nothing when the file's metadata cannot be read (it does not exist, for one).
[[nodiscard]] std::optional<FileStamp> file_stamp(const std::filesystem::path& file);

// "<stem>.<process id>.tmp": a temporary name no other process uses ("keyring.4120.tmp",
// "settings.json.4120.tmp").
[[nodiscard]] std::string pid_temp_name(std::string_view stem);

// Whether the writer of a temporary file named with its process id is gone: no such process, or one
// that started after the file was last written (the id was given again, our own included). False
// when that cannot be told.
[[nodiscard]] bool temp_writer_gone(const std::filesystem::path& file, long pid);

// Removes the "<stem>.<pid>.tmp" files in `folder` (and "<stem>.<more>.<pid>.tmp", the temporary
// files of files named after the stem) whose writer is gone: what a writer killed half-way left.
// Never the temporary file of a live writer. Errors are ignored.
void remove_dead_temp_files(const std::filesystem::path& folder, std::string_view stem);

// A path as valid UTF-8 text for messages and records (bad bytes become U+FFFD).
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// The system's text for an errno value ("No such file or directory"), in English whatever the
// process locale, and safe to call from any thread.
[[nodiscard]] std::string error_text(int error_number);

}  // namespace zt::platform
