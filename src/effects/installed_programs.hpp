// The programs and Steam games a roulette option or an effect may start: the desktop's application
// entries (the .desktop files of the XDG application folders) and the games of every Steam
// library, sorted by name. Only reads; a folder that is missing or unreadable only makes the list
// shorter, so the scan never fails.
//
// Thread rules: stateless; any thread (the blocking pool runs it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/records/payload_records.hpp"

namespace zt::effects {

using records::InstalledProgram;

// Where the scan looks: the application folders in order (each folder of $XDG_DATA_DIRS, default
// /usr/local/share:/usr/share, then $XDG_DATA_HOME, default ~/.local/share, each joined with
// "applications"), and the language whose localised names are shown (as LC_MESSAGES spells it,
// "uk_UA.UTF-8").
struct ProgramScan {
  std::vector<std::filesystem::path> application_folders;
  std::string language;
};
[[nodiscard]] ProgramScan program_scan_from_environment(std::string language);

// The name of a desktop entry that a menu would list (Type=Application, neither NoDisplay nor
// Hidden), in `language`; nothing for any other entry.
[[nodiscard]] std::optional<std::string> desktop_entry_name(std::string_view text, std::string_view language);

// Appends the listed entries of `folder` and of its folders down to three levels below a root.
void walk_start_menu(const std::filesystem::path& folder, int depth, std::string_view language,
                     std::vector<InstalledProgram>& list);

// Drops each entry whose name equals the last kept one's (ASCII case ignored) from the same source.
void dedup_program_entries(std::vector<InstalledProgram>& list);

[[nodiscard]] std::vector<InstalledProgram> scan_installed_programs(const ProgramScan& scan);

}  // namespace zt::effects
