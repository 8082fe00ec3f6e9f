/*
 * Answers two questions about a pid from /proc: which program it runs, and which host process it
 * stands for. Both depend on a readable exe link: a name comes from the link's target together
 * with the command line, and a reported pid that has such a link is returned unchanged. Otherwise
 * the status text of the numbered entries is gathered and searched for the inner pid.
 */
#include "platform/linux/pc/proc_info.hpp"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/pc/exe_names.hpp"

namespace zt::platform::linux_proc {
namespace {

std::optional<std::string> read_link(const std::string& path) {
  std::string buffer(4096, '\0');
  const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  // readlink adds no terminator, so its count sets the length; a target over 4096 bytes arrives
  // cut, without an error.
  if (n <= 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::optional<std::string> program_name_of(long pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  auto exe = read_link(base + "/exe");
  if (!exe) return std::nullopt;
  // A replaced binary reads "/path (deleted)": the name before it is still the program's.
  if (exe->ends_with(" (deleted)")) exe->resize(exe->size() - 10);
  return program_name(*exe, read_file(base + "/cmdline").value_or(""));
}

long host_pid(long reported) {
  if (reported <= 0) return reported;
  const std::string base = "/proc/" + std::to_string(reported);
  if (access(base.c_str(), F_OK) == 0 && read_link(base + "/exe")) return reported;
  std::vector<std::string> statuses;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
  if (!dir) return reported;
  while (const dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // A process can end between the listing and this read; its entry is then skipped.
    if (auto text = read_file(std::string("/proc/") + entry->d_name + "/status"))
      statuses.push_back(std::move(*text));
  }
  return host_pid_from_nspid(reported, statuses).value_or(reported);
}

}  // namespace zt::platform::linux_proc
