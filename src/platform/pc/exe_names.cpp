/*
 * Compares and extracts program file names from text the caller has already gathered; nothing here
 * reads the file system or a process. Matching folds ASCII case and strips at most one ".exe" per
 * name. program_name chooses between the process's own file and its first two arguments, then
 * passes the choice through utf8_lossy. The string_view helpers return pieces of their input, so
 * that text must outlive the result.
 */
#include "platform/pc/exe_names.hpp"

#include <cctype>
#include <charconv>
#include <sstream>

#include "core/utf8.hpp"

namespace zt::platform {
namespace {

char lower(char c) {
  // Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
  // through untouched.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool ends_with_exe(std::string_view name) {
  // Strictly more than four characters: a file called just ".exe" keeps its name instead of being
  // stripped to nothing.
  return name.size() > 4 && iequals(name.substr(name.size() - 4), ".exe");
}

std::string_view without_exe(std::string_view name) {
  return ends_with_exe(name) ? name.substr(0, name.size() - 4) : name;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_wine_loader(std::string_view exe_name) {
  return exe_name.starts_with("wine");
}

}  // namespace

bool exe_names_match(std::string_view a, std::string_view b) {
  if (iequals(a, b)) return true;
  return iequals(without_exe(a), without_exe(b)) && !without_exe(a).empty();
}

std::vector<std::string> split_exe_list(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = text.find(',');
    // With no comma left, find gives npos and substr takes the whole rest, so the last piece is
    // handled before the loop breaks.
    const auto piece = trim(text.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::string_view file_name_of(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string program_name(std::string_view exe_path, std::string_view cmdline) {
  const std::string_view own = file_name_of(exe_path);
  // Wine's loader keeps the Windows program first on its command line (Proton: "C:\...\game.exe"),
  // or second after "wine"/"wine64" when started by hand.
  std::vector<std::string_view> args;
  // Two arguments are enough for the choice below. An empty argument still takes its place, and a
  // last one without a closing NUL is kept.
  while (!cmdline.empty() && args.size() < 2) {
    const auto nul = cmdline.find('\0');
    args.push_back(cmdline.substr(0, nul));
    if (nul == std::string_view::npos) break;
    cmdline.remove_prefix(nul + 1);
  }
  if (!args.empty() && ends_with_exe(args[0])) return utf8_lossy(file_name_of(args[0]));
  // A second argument counts only when a Wine loader is involved, since a native program may
  // merely be given an .exe as a file to open.
  if (args.size() == 2 && ends_with_exe(args[1]) &&
      (is_wine_loader(own) || is_wine_loader(file_name_of(args[0])))) {
    return utf8_lossy(file_name_of(args[1]));
  }
  return utf8_lossy(own);
}

std::optional<long> host_pid_from_nspid(long inner_pid, const std::vector<std::string>& status_texts) {
  std::optional<long> found;
  for (const auto& text : status_texts) {
    const auto at = text.find("NSpid:");
    if (at == std::string::npos) continue;
    const auto end = text.find('\n', at);
    // Skips the six characters of "NSpid:" and stops at the line's end, so numbers from later
    // lines are not read: "NSpid:\t900\t2\n" gives 900 and 2.
    std::istringstream line(text.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6));
    std::vector<long> pids;
    for (long p = 0; line >> p;) pids.push_back(p);
    // A single number means the process is in no nested pid namespace, so it is passed over even
    // when that number equals inner_pid.
    if (pids.size() < 2 || pids.back() != inner_pid) continue;
    if (found) return std::nullopt;  // two sandboxes use that number: nothing to go by
    found = pids.front();
  }
  return found;
}

}  // namespace zt::platform
