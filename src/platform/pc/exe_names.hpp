// How program file names are compared and read, the same for the game setting, the catalogue's
// executable lists and the exclusion lists.
//
// A Windows game runs under Wine or Proton as a Linux process whose own file is Wine's loader; the
// name the streamer knows is the ".exe" in its command line. Native builds of the same game drop the
// ".exe", so a trailing ".exe" is optional on either side of a comparison.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt::platform {

// ASCII case ignored, and a trailing ".exe" (any case) optional on either side: "dota2.exe" matches
// "dota2" and "DOTA2.EXE"; "dota2.exe" does not match "dota2.exe.exe".
[[nodiscard]] bool exe_names_match(std::string_view a, std::string_view b);

// A comma-separated list of file names: each piece trimmed of white space, empty pieces dropped.
[[nodiscard]] std::vector<std::string> split_exe_list(std::string_view text);

// The part after the last '/' or '\'.
[[nodiscard]] std::string_view file_name_of(std::string_view path);

// The program name of a process from its own file's name and its NUL-separated command line: for a
// Wine or Proton process the Windows executable's file name, else the file's own name. The result
// is valid UTF-8.
[[nodiscard]] std::string program_name(std::string_view exe_path, std::string_view cmdline);

// The host pid of a sandboxed process from the "NSpid:" lines of every process's status: the pid a
// sandbox reports is the last field of its NSpid line, the host pid the first. None unless exactly
// one sandboxed process has that inner pid.
[[nodiscard]] std::optional<long> host_pid_from_nspid(long inner_pid,
                                                      const std::vector<std::string>& status_texts);

}  // namespace zt::platform
