#include "platform/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>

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

namespace {

// A file written before the process that now has its writer's id started, give or take the
// rounding of the boot time and the clock ticks.
constexpr std::int64_t kStartSlackNs = 2'000'000'000;

// When the process `pid` started, in nanoseconds since 1970; none when that cannot be read.
std::optional<std::int64_t> process_start_ns(pid_t pid) {
  auto stat_text = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto boot_text = read_file("/proc/stat");
  if (!stat_text || !*stat_text || !boot_text || !*boot_text) return std::nullopt;
  // The fields after the name (which may hold spaces and parentheses): the 22nd is the start, in
  // clock ticks since boot.
  const std::string& stat = **stat_text;
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  const std::size_t btime_at = (*boot_text)->find("\nbtime ");
  if (btime_at == std::string::npos) return std::nullopt;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return std::nullopt;
  try {
    const std::int64_t boot_s = std::stoll((*boot_text)->substr(btime_at + 7));
    const std::int64_t ticks = std::stoll(field);
    return boot_s * 1'000'000'000 + ticks * (1'000'000'000 / ticks_per_second);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

bool temp_writer_gone(const std::filesystem::path& file, long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  // The id may have been given to another process since (or be ours again, in a fresh start).
  const std::optional<FileStamp> stamp = file_stamp(file);
  const std::optional<std::int64_t> started = process_start_ns(static_cast<pid_t>(pid));
  return stamp && started && stamp->modified_ns + kStartSlackNs < *started;
}

void remove_dead_temp_files(const std::filesystem::path& folder, std::string_view stem) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return;
  const std::string prefix = std::string(stem) + ".";
  constexpr std::string_view kSuffix = ".tmp";
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return;
    const std::string name = it->path().filename().native();
    if (!name.starts_with(prefix) || !name.ends_with(kSuffix) ||
        name.size() <= prefix.size() + kSuffix.size())
      continue;
    // "<stem>.<pid>.tmp", or "<stem>.<more>.<pid>.tmp" for a file named after the stem (a copy set
    // aside, "settings.json.bad-<secs>").
    std::string_view middle = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
    const std::string_view digits = middle.substr(middle.rfind('.') + 1);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    if (temp_writer_gone(it->path(), std::stol(std::string(digits)))) ::unlink(it->path().c_str());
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
