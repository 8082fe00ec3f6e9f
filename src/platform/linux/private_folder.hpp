// The program's own folder for its runtime files (the single instance's socket and lock, the input
// watchdog's records) when there is no $XDG_RUNTIME_DIR: a folder of the user's own in a parent
// open to everyone (/tmp), where anyone may make a name first.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

namespace zt::platform::linux_files {

// How many names "<parent>/<name>-<uid>", then ".1" to ".7", are tried.
inline constexpr int kPrivateFolderNames = 8;

// `folder` made 0700 when missing; true when it is a folder of this user closed to others (never
// through a link). Once it is, nobody else can put, swap or read anything in it, even in /tmp.
inline bool is_private_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The first of "<parent>/<name>-<uid>[.<n>]" that is private to this user. Another user may have
// made some of those names first, to have us talk to a socket of theirs, write over a file of their
// choosing or keep us from starting: such a folder is passed over, and every process of this user
// passes over the same ones and meets in the same folder. When none can be used, the error is the
// first name ("<parent>/<name>-<uid>"), for the message that says so.
inline std::expected<std::string, std::string> private_runtime_folder(std::string_view parent,
                                                                      std::string_view name) {
  const std::string base = std::string(parent) + "/" + std::string(name) + "-" + std::to_string(::getuid());
  for (int n = 0; n < kPrivateFolderNames; ++n) {
    const std::string folder = n == 0 ? base : base + "." + std::to_string(n);
    if (is_private_folder(folder)) return folder;
  }
  return std::unexpected(base);
}

}  // namespace zt::platform::linux_files
