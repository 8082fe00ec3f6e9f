// Which file tiller://media/<name> may serve.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zt::platform::linux_shell {

// The real path of the media file `name` (already percent-decoded). Only a plain file name is
// taken: no separator, no "..", no NUL. The file's real path (links resolved) must lie inside the
// media folder's real path, so a link placed in the folder cannot reach the rest of the disk; it
// must be a regular file. Fails with "media.bad_name" {name}, "media.not_found" {name} or
// "media.outside" {name}.
[[nodiscard]] Result<std::string> resolve_media_file(std::string_view media_dir, std::string_view name);

}  // namespace zt::platform::linux_shell
