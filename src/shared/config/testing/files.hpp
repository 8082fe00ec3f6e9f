// Small file helpers for this folder's tests: fixtures from testdata/, and what a folder holds.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace zt::config::testing {

// A missing file and an empty one both give the empty string.
inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the bytes can be read back at
// once.
inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Without ZT_SOURCE_DIR the path is relative, so the tests must then run from the source root.
inline std::string fixture(const std::string& name) {
  const char* root = std::getenv("ZT_SOURCE_DIR");
  return read_bytes(std::string(root ? root : ".") + "/src/shared/config/testdata/" + name);
}

// Looks one level deep; a missing folder counts as empty.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

}  // namespace zt::config::testing
