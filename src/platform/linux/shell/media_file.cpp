/*
 * Turns a media name into the path of a file to serve, in steps: refuse a name that is not plain,
 * resolve the folder and the file to real paths, check that one lies inside the other, then check
 * the file's type.
 */
#include "platform/linux/shell/media_file.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace zt::platform::linux_shell {
namespace {

Result<std::string> real_path(const std::string& path) {
  // Given nullptr, realpath allocates the buffer with malloc, so free releases it.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail("media.not_found");
  return std::string(resolved.get());
}

}  // namespace

Result<std::string> resolve_media_file(std::string_view media_dir, std::string_view name) {
  if (name.empty() || name == "." || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find("..") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || media_dir.empty()) {
    return fail("media.bad_name", {{"name", name}});
  }
  auto dir = real_path(std::string(media_dir));
  if (!dir) return fail("media.not_found", {{"name", name}});
  auto file = real_path(std::string(media_dir) + "/" + std::string(name));
  if (!file) return fail("media.not_found", {{"name", name}});
  // The prefix alone would let a neighbour through: with the folder /a/media, the path /a/media2/x
  // also starts with it, but has '2' where the '/' must be. The size test keeps that index in
  // range.
  if (file->size() <= dir->size() + 1 || file->compare(0, dir->size(), *dir) != 0 ||
      (*file)[dir->size()] != '/') {
    return fail("media.outside", {{"name", name}});
  }
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("media.not_found", {{"name", name}});
  return *file;
}

}  // namespace zt::platform::linux_shell
