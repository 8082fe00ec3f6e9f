#include "platform/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "core/utf8.hpp"
#include "platform/linux/unique_fd.hpp"

namespace zt::platform {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

std::unexpected<Fail> io_fail(std::string key, const std::filesystem::path& path, int error_number) {
  return fail(std::move(key), {{"path", path_text(path)}, {"error", error_text(error_number)}});
}

[[maybe_unused]] bool is_plain_name(std::string_view name) {  // for the assertion below
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Makes the rename or link durable. The new file is already in place when this runs, so a folder
// that refuses to be synced (some file systems do) must not turn a done write into a failure.
void sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.is_open()) ::fsync(fd.get());
}

// Writes the whole temporary file next to `target` and syncs it; removes it again on failure.
Result<std::filesystem::path> write_temp(const std::filesystem::path& target, std::string_view bytes,
                                         std::string_view temp_name) {
  assert(is_plain_name(temp_name) && "a temporary name is a plain file name");
  assert(temp_name != target.filename().native() && "the temporary file cannot be the target");
  const std::filesystem::path folder = target.parent_path();
  ZT_TRY(create_folders(folder));
  const std::filesystem::path temp = folder / temp_name;

  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (!fd.is_open()) return io_fail("file.write_failed", target, errno);
  // fchmod: the mode must not depend on the umask, nor on a leftover temporary file's mode.
  if (::fchmod(fd.get(), kFileMode) != 0 || !write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 ||
      fd.close() != 0) {
    const int error_number = errno;
    ::unlink(temp.c_str());
    return io_fail("file.write_failed", target, error_number);
  }
  return temp;
}

}  // namespace

Status create_folders(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : folder) {
    prefix /= part;
    struct stat info {};
    if (::stat(prefix.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      return io_fail("file.create_folder_failed", prefix, ENOTDIR);
    }
    if (errno != ENOENT) return io_fail("file.create_folder_failed", prefix, errno);
    if (::mkdir(prefix.c_str(), kFolderMode) == 0) {
      ::chmod(prefix.c_str(), kFolderMode);  // the umask may have taken bits away
      continue;
    }
    const int error_number = errno;
    // Another writer may have made it in the meantime.
    if (error_number == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return io_fail("file.create_folder_failed", prefix, error_number);
  }
  return ok();
}

Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes,
                            std::string_view temp_name) {
  const std::filesystem::path temp = ZT_TRY(write_temp(target, bytes, temp_name));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error_number = errno;
    ::unlink(temp.c_str());
    return io_fail("file.replace_failed", target, error_number);
  }
  sync_folder(target.parent_path());
  return ok();
}

Result<CreateOutcome> write_file_once(const std::filesystem::path& target, std::string_view bytes,
                                      std::string_view temp_name) {
  const std::filesystem::path temp = ZT_TRY(write_temp(target, bytes, temp_name));
  // link(2), unlike rename(2), refuses to replace: of two writers racing here exactly one wins.
  const int linked = ::link(temp.c_str(), target.c_str());
  const int error_number = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    if (error_number == EEXIST) return CreateOutcome::existing_kept;
    return io_fail("file.create_failed", target, error_number);
  }
  sync_folder(target.parent_path());
  return CreateOutcome::created;
}

Result<std::optional<std::string>> read_file(const std::filesystem::path& file) {
  // O_NONBLOCK: opening a FIFO waits for a writer otherwise; a regular file ignores the flag.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.is_open()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return io_fail("file.read_failed", file, errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return io_fail("file.read_failed", file, errno);
  // A FIFO, a device (a link to /dev/zero) or a socket is nobody's settings file.
  if (S_ISDIR(info.st_mode)) return io_fail("file.read_failed", file, EISDIR);
  if (!S_ISREG(info.st_mode)) {
    return fail("file.read_failed", {{"path", path_text(file)}, {"error", "not a regular file"}});
  }
  auto too_large = [&] {
    return fail("file.read_failed", {{"path", path_text(file)}, {"error", "larger than the program reads"}});
  };
  if (static_cast<std::uint64_t>(info.st_size) > kMaxReadBytes) return too_large();
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_fail("file.read_failed", file, errno);
    }
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(got) > kMaxReadBytes) return too_large();
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<std::string>(std::move(content));
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  const std::int64_t modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                                   static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return FileStamp{modified_ns, static_cast<std::uint64_t>(info.st_size)};
}

std::string pid_temp_name(std::string_view stem) {
  std::string name(stem);
  name += '.';
  name += std::to_string(::getpid());
  name += ".tmp";
  return name;
}

void remove_dead_temp_files(const std::filesystem::path& folder, std::string_view stem) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return;
  const std::string prefix = std::string(stem) + ".";
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return;
    const std::string name = it->path().filename().native();
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    const std::string_view digits =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
  }
}

std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

std::string error_text(int error_number) {
  // strerrordesc_np: glibc's untranslated table, no buffer and no locale, so thread-safe; strerror
  // would follow LC_MESSAGES once the toolkit has called setlocale.
  if (const char* text = ::strerrordesc_np(error_number)) return text;
  return "Unknown error " + std::to_string(error_number);
}

}  // namespace zt::platform
