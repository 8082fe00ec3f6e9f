// The registry of the maker's installed applications: each application of the family records, at
// every start, where its executable is and which version it runs. The list itself lives in the
// keyring ("apps"); beside it, each application keeps a small per-user record of its own that the
// maker's installer and the other applications read: <registry folder>/<id>.json holding
// {"Exe", "Name", "Version"} (Folders::app_registry_dir()).
//
// Thread rules: any thread. Each application writes only its own record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zt::zav {

// One installed application of the family.
struct AppEntry {
  std::string id;          // unique within the family; this program: "stream"
  std::string name;        // product name; this program: "ZAV Tiller"
  std::string version;     // this program: "0.7.2"
  std::string exe;         // full path of the executable, "" when it cannot be found
  std::uint64_t seen = 0;  // Unix seconds of the last registration
  friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

// Writes the application's own record. Failures are not reported: the record is a courtesy to the
// other programs, and a registration never fails because of it. An id that is not a plain file
// name ("", ".", "..", anything with '/' or a NUL) writes nothing.
void app_registry_write(const std::filesystem::path& registry_dir, const AppEntry& entry);

}  // namespace zt::zav
