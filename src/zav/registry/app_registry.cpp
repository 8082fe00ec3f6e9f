/*
 * Builds a three-member JSON record from an application entry and writes it to the registry folder
 * under the entry's id. The id is checked before any file work, and the outcome of the write is
 * dropped, so a caller sees no difference between success and failure.
 */
#include "zav/registry/app_registry.hpp"

#include "codec/json/value.hpp"
#include "codec/json/writer.hpp"
#include "platform/files.hpp"

namespace zt::zav {
namespace {

// A separator would let an id such as "../escape" lead out of the registry folder.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

void app_registry_write(const std::filesystem::path& registry_dir, const AppEntry& entry) {
  if (!is_plain_file_name(entry.id)) return;
  json::Value record = json::Value::object();
  record.set("Exe", json::Value(entry.exe));
  record.set("Name", json::Value(entry.name));
  record.set("Version", json::Value(entry.version));
  const std::string file_name = entry.id + ".json";
  (void)platform::write_file_replacing(registry_dir / file_name, json::json_value_to_pretty_string(record),
                                       platform::pid_temp_name(file_name));
}

}  // namespace zt::zav
