#include "shared/config/save.hpp"

#include "codec/json/writer.hpp"
#include "codec/records/writers.hpp"
#include "platform/files.hpp"
#include "shared/config/sealing.hpp"
#include "shared/config/snapshots.hpp"

namespace zt::config {

Result<std::string> config_file_text_checked(const records::Config& c, platform::Sealer& sealer,
                                             const KeptSeals* kept) {
  records::Config copy = clone_config(c);
  ZT_TRY(seal_for_file(copy, sealer, kept));
  std::string text;
  text.reserve(128);
  json::Writer writer(text, json::Form::indented);
  records::write_config_pretty(copy, writer);
  return text;
}

std::string config_file_text(const records::Config& c, platform::Sealer& sealer, const KeptSeals* kept) {
  return config_file_text_checked(c, sealer, kept).value_or(std::string());
}

Status config_save(const std::filesystem::path& folder, const records::Config& c, platform::Sealer& sealer,
                   const KeptSeals* kept) {
  // The folder first: without it nothing is sealed or written.
  ZT_TRY(platform::create_folders(folder));
  const std::string text = ZT_TRY(config_file_text_checked(c, sealer, kept));
  // Two programs saving one folder each write a temporary file of their own; what a killed one left
  // goes now.
  platform::remove_dead_temp_files(folder, kConfigFile);
  return platform::write_file_replacing(folder / kConfigFile, text, platform::pid_temp_name(kConfigFile));
}

}  // namespace zt::config
